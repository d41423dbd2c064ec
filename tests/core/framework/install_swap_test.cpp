#include "core/framework/install_swap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/errors/setup_exceptions.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/civil_ticks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::framework {
namespace {

using morvantel::testing::CapturingSink;
using morvantel::testing::ListFiles;
using morvantel::testing::ReadText;
using morvantel::testing::SetWrittenAtUtc;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;

using ::morvantel::testing::TicksWithMilliseconds;

std::vector<std::string> Children(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(InstallLayoutRouterTest, AnExistingHostDirectoryBecomesADatedBackupThatRollbackRestores) {
  TempDir dir;
  const auto root = dir / "Morvantel";
  const auto target = root / "Services/Workflow Service";
  WriteFile(target / "appsettings.json", "operator");
  WriteFile(target / "Old.dll", "old");
  WriteFile(dir / "payload/New.dll", "new");
  WriteFile(dir / "payload/appsettings.json", "payload");
  common::time::FakeClock clock(TicksWithMilliseconds(2026, 3, 1, 8, 15, 0, 123));
  RollbackList rollback;
  CapturingSink log;

  const auto placements = InstallLayoutRouter::DeployServiceOrWebDir(
      dir / "payload", target, root, "WorkflowService", "1.2.3", rollback, &log, clock);

  const auto backup = root / ".backup-Workflow_Service-20260301081500123";
  EXPECT_EQ(ListFiles(backup), (std::vector<std::string>{"Old.dll", "appsettings.json"}));
  EXPECT_EQ(ReadText(target / "appsettings.json"), "operator");
  EXPECT_EQ(ReadText(target / "New.dll"), "new");
  // Only the Application Service purges; the Workflow Service keeps its stale file.
  EXPECT_TRUE(std::filesystem::exists(target / "Old.dll"));
  EXPECT_EQ(placements.size(), 3u);
  EXPECT_TRUE(log.Has("deploy[WorkflowService]: restored " + backup.string() + " -> " +
                      target.string() + "; payload will be overlaid on top"));

  ASSERT_EQ(rollback.size(), 1u);
  rollback.back()();
  EXPECT_FALSE(std::filesystem::exists(backup));
  EXPECT_EQ(ListFiles(target), (std::vector<std::string>{"Old.dll", "appsettings.json"}));
}

TEST(InstallLayoutRouterTest, TheApplicationServicePurgesStaleManagedFiles) {
  TempDir dir;
  const auto target = dir / "Services/Application Service";
  WriteFile(target / "Old.dll", "old");
  WriteFile(dir / "payload/New.dll", "new");
  RollbackList rollback;
  const common::time::FakeClock clock;
  InstallLayoutRouter::DeployServiceOrWebDir(
      dir / "payload", target, dir.path(), "ApplicationService", "1.0.0", rollback, nullptr, clock);
  EXPECT_FALSE(std::filesystem::exists(target / "Old.dll"));
  EXPECT_TRUE(std::filesystem::exists(target / "New.dll"));
}

TEST(InstallLayoutRouterTest, AnAbsentTargetHasNoBackupAndNoRollback) {
  TempDir dir;
  WriteFile(dir / "payload/site.dll", "site");
  RollbackList rollback;
  CapturingSink log;
  const common::time::FakeClock clock;
  const auto placements = InstallLayoutRouter::DeployServiceOrWebDir(
      dir / "payload", dir / "Web", dir.path(), "Web", "1.0.0", rollback, &log, clock);
  EXPECT_TRUE(rollback.empty());
  EXPECT_EQ(placements.size(), 1u);
  EXPECT_EQ(Children(dir.path()), (std::vector<std::string>{"Web", "payload"}));
  EXPECT_TRUE(log.StartingWith("deploy[Web]: restored").empty());
}

TEST(InstallLayoutRouterTest, FailuresAreInstallAbortsWithCodeSix) {
  TempDir dir;
  WriteFile(dir / "host/a.txt", "a");
  WriteFile(dir / "payload/a.txt", "b");
  const struct {
    const char* label;
    std::filesystem::path payload, target, backup_root;
    std::string prefix;
  } cases[] = {
      {"backup root missing", dir / "payload", dir / "host", dir / "no/such/root",
       "SETUP-E006: Failed to back up existing " + (dir / "host").string() + ": "},
      {"payload missing", dir / "no-payload", dir / "fresh", dir.path(),
       "SETUP-E006: Failed to copy payload into " + (dir / "fresh").string() + ": "},
  };
  const common::time::FakeClock clock;
  for (const auto& c : cases) {
    RollbackList rollback;
    try {
      InstallLayoutRouter::DeployServiceOrWebDir(c.payload, c.target, c.backup_root, "Web", "1.0.0",
                                                 rollback, nullptr, clock);
      ADD_FAILURE() << c.label;
    } catch (const errors::InstallationAbortedException& error) {
      EXPECT_EQ(error.ErrorCode(), 6) << c.label;
      EXPECT_TRUE(std::string(error.what()).starts_with(c.prefix)) << error.what();
      EXPECT_NE(error.InnerException(), nullptr) << c.label;
    }
    EXPECT_TRUE(rollback.empty()) << c.label;
  }
  EXPECT_EQ(ReadText(dir / "host/a.txt"), "a");
}

// An install root as a killed swap (or an operator) may leave it: the live Application
// Service folder and folders beside it that look like its backups, each file with the time
// it was written.
constexpr std::string_view kSwapTestHostExe = "Morvantel.Application.Service.exe";

std::int64_t SwapTestAt(int hour, int minute) {
  return ::morvantel::testing::TicksWithMilliseconds(2026, 3, 1, hour, minute, 0, 0);
}

// A host folder's files, all written at one moment.
void WriteSwapTestHostFolder(const std::filesystem::path& folder, bool with_executable,
                             std::int64_t written) {
  std::vector<std::filesystem::path> files = {folder / "appsettings.Production.json",
                                              folder / "BaseSites/ManagementSite/index.html"};
  if (with_executable) files.push_back(folder / std::string(kSwapTestHostExe));
  for (const auto& file : files) {
    WriteFile(file, file.filename().string());
    SetWrittenAtUtc(file, written);
  }
}

struct SwapTestEntry {
  enum class Kind { Folder, File, LinkToFolder };
  std::string path;  // relative to the install root
  Kind kind = Kind::Folder;
  bool with_executable = true;
  std::int64_t written = SwapTestAt(7, 0);
};

struct InterruptedSwapCase {
  const char* label;
  bool live_exists;
  bool live_has_executable;
  std::int64_t live_written;
  std::vector<SwapTestEntry> entries;
  std::optional<std::string> taken;  // the backup built from, relative to the install root
  std::string reason;
};

std::string SwapTestBackup(int hour, int minute) {
  return ".backup-Application_Service-" + common::time::FormatFolderStamp(SwapTestAt(hour, minute));
}

TEST(InstallLayoutRouterTest, AHostDirectoryLeftUnfinishedByAKilledSwapIsTakenFromItsBackup) {
  using Kind = SwapTestEntry::Kind;
  const std::string no_exe = "it holds no " + std::string(kSwapTestHostExe);
  const std::string older = "nothing in it was written after that backup";
  // A stamp that looks right but is not the program's: each would be taken if it were.
  const auto look_alike = [&](const char* label, SwapTestEntry entry) {
    return InterruptedSwapCase{label, true, false, SwapTestAt(9, 30), {entry}, std::nullopt, ""};
  };
  const std::vector<InterruptedSwapCase> cases = {
      {"a backup newer than everything the live folder holds",
       true,
       true,
       SwapTestAt(8, 0),
       {{SwapTestBackup(9, 0)}},
       SwapTestBackup(9, 0),
       older},
      {"a live folder without its executable, newer than the backup",
       true,
       false,
       SwapTestAt(9, 30),
       {{SwapTestBackup(9, 0)}},
       SwapTestBackup(9, 0),
       no_exe},
      {"the live folder intact and newer than the backup: the previous install as always",
       true,
       true,
       SwapTestAt(9, 30),
       {{SwapTestBackup(9, 0)}, {SwapTestBackup(8, 0)}},
       std::nullopt,
       ""},
      {"of several backups the newest is the one the swap made",
       true,
       false,
       SwapTestAt(9, 30),
       {{SwapTestBackup(8, 0), Kind::Folder, true, SwapTestAt(7, 50)},
        {SwapTestBackup(9, 0), Kind::Folder, true, SwapTestAt(8, 50)}},
       SwapTestBackup(9, 0),
       no_exe},
      {"a rerun killed in its turn left an unfinished backup: the one before it is taken",
       true,
       false,
       SwapTestAt(9, 30),
       {{SwapTestBackup(8, 0), Kind::Folder, true, SwapTestAt(7, 50)},
        {SwapTestBackup(9, 0), Kind::Folder, false, SwapTestAt(7, 50)}},
       SwapTestBackup(8, 0),
       no_exe},
      {"no live folder at all", false, false, 0, {{SwapTestBackup(9, 0)}}, std::nullopt, ""},
      {"backups of the other hosts only",
       true,
       false,
       SwapTestAt(9, 30),
       {{".backup-Workflow_Service-20260301090000000"}, {".backup-Web-20260301090000000"}},
       std::nullopt,
       ""},
      look_alike("a stamp of sixteen digits", {".backup-Application_Service-2026030109000000"}),
      look_alike("a stamp with more after it",
                 {".backup-Application_Service-20260301090000000-mine"}),
      look_alike("a stamp that names no moment", {".backup-Application_Service-20261301090000000"}),
      look_alike("the host's name with its blank",
                 {".backup-Application Service-20260301090000000"}),
      look_alike("another host whose name starts alike",
                 {".backup-Application_Service_Old-20260301090000000"}),
      look_alike("another spelling of the prefix",
                 {".Backup-Application_Service-20260301090000000"}),
      look_alike("a file, not a folder",
                 {".backup-Application_Service-20260301090000000", Kind::File}),
      look_alike("a link to a folder elsewhere",
                 {".backup-Application_Service-20260301090000000", Kind::LinkToFolder}),
      look_alike("a backup's name, but not in the install root",
                 {"Services/.backup-Application_Service-20260301090000000"}),
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto root = dir / "Morvantel";
    const auto live = root / "Services/Application Service";
    std::filesystem::create_directories(live / "BaseSites");
    if (c.live_exists) {
      WriteSwapTestHostFolder(live, c.live_has_executable, c.live_written);
    } else {
      std::filesystem::remove_all(live);
    }
    for (const auto& entry : c.entries) {
      const auto path = root / entry.path;
      switch (entry.kind) {
        case SwapTestEntry::Kind::Folder:
          WriteSwapTestHostFolder(path, entry.with_executable, entry.written);
          break;
        case SwapTestEntry::Kind::File:
          WriteFile(path, "operator");
          break;
        case SwapTestEntry::Kind::LinkToFolder:
          WriteSwapTestHostFolder(dir / "elsewhere", true, entry.written);
          std::filesystem::create_directory_symlink(dir / "elsewhere", path);
          break;
      }
    }

    const auto found = InstallLayoutRouter::FindInterruptedSwap(live, root, kSwapTestHostExe);

    if (!c.taken) {
      EXPECT_EQ(found.has_value(), false) << c.label << ": " << found->Backup;
      continue;
    }
    ASSERT_TRUE(found.has_value()) << c.label;
    EXPECT_EQ(found->Backup, root / *c.taken) << c.label;
    EXPECT_EQ(found->Reason, c.reason) << c.label;
  }
}

TEST(InstallLayoutRouterTest, WithoutAKnownExecutableOnlyTheTimesTell) {
  TempDir dir;
  const auto root = dir / "Morvantel";
  const auto web = root / "Web";
  WriteSwapTestHostFolder(root / ".backup-Web-20260301090000000", false, SwapTestAt(8, 0));
  WriteSwapTestHostFolder(web, false, SwapTestAt(8, 0));
  const auto found = InstallLayoutRouter::FindInterruptedSwap(web, root, "");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Backup, root / ".backup-Web-20260301090000000");
  // The finished deploy rewrote the portal's configuration after the swap.
  SetWrittenAtUtc(web / "appsettings.Production.json", SwapTestAt(9, 1));
  EXPECT_FALSE(InstallLayoutRouter::FindInterruptedSwap(web, root, "").has_value());
}

TEST(InstallLayoutRouterTest, ARerunBuildsFromTheInterruptedSwapsBackupAndKeepsWhatTheKillLeft) {
  TempDir dir;
  const auto root = dir / "Morvantel";
  const auto target = root / "Services/Application Service";
  // The by-hand form of the kill: the real tree in its backup, the live folder only begun.
  const auto interrupted = root / ".backup-Application_Service-20260301090000000";
  WriteFile(interrupted / std::string(kSwapTestHostExe), "old host");
  WriteFile(interrupted / "Custom.config", "operator custom");
  WriteFile(interrupted / "appsettings.Production.json", "operator production");
  WriteFile(interrupted / "notes.txt", "operator notes");
  WriteFile(interrupted / "Old.dll", "old");
  for (const auto& file : ListFiles(interrupted))
    SetWrittenAtUtc(interrupted / file, SwapTestAt(8, 0));
  std::filesystem::create_directories(target / "BaseSites");
  WriteFile(dir / "payload" / std::string(kSwapTestHostExe), "new host");
  WriteFile(dir / "payload/appsettings.Production.json", "payload production");
  WriteFile(dir / "payload/New.dll", "new");
  common::time::FakeClock clock(TicksWithMilliseconds(2026, 3, 1, 9, 5, 0, 0));
  RollbackList rollback;
  CapturingSink log;

  InstallLayoutRouter::DeployServiceOrWebDir(dir / "payload", target, root, "ApplicationService",
                                             "1.0.0", rollback, &log, clock, kSwapTestHostExe);

  EXPECT_EQ(ListFiles(target),
            (std::vector<std::string>{"Custom.config", std::string(kSwapTestHostExe), "New.dll",
                                      "appsettings.Production.json", "notes.txt"}));
  EXPECT_EQ(ReadText(target / "appsettings.Production.json"), "operator production");
  EXPECT_EQ(ReadText(target / "Custom.config"), "operator custom");
  EXPECT_EQ(ReadText(target / "notes.txt"), "operator notes");
  EXPECT_EQ(ReadText(target / std::string(kSwapTestHostExe)), "new host");
  // Nothing was deleted on the way: the interrupted backup is as it was, and what the killed
  // run left is a backup of its own.
  EXPECT_EQ(ListFiles(interrupted).size(), 5u);
  const auto kept = root / ".backup-Application_Service-20260301090500000";
  EXPECT_TRUE(std::filesystem::is_directory(kept / "BaseSites"));
  EXPECT_TRUE(log.Has("deploy[ApplicationService]: the previous install is taken from " +
                      interrupted.string() +
                      ", the backup of an interrupted run: the host directory " + target.string() +
                      " was left unfinished (it holds no " + std::string(kSwapTestHostExe) +
                      "); what it held is kept in " + kept.string()));
  EXPECT_TRUE(log.Has("deploy[ApplicationService]: restored " + interrupted.string() + " -> " +
                      target.string() + "; payload will be overlaid on top"));

  // A failure of this run puts back what it found, and the next run finds it again.
  ASSERT_EQ(rollback.size(), 1u);
  rollback.back()();
  EXPECT_TRUE(ListFiles(target).empty());
  EXPECT_TRUE(std::filesystem::is_directory(target / "BaseSites"));
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_EQ(InstallLayoutRouter::FindInterruptedSwap(target, root, kSwapTestHostExe)->Backup,
            interrupted);
}

class InstallBackupPrunerTest : public ::testing::Test {
 protected:
  void Make(const std::string& name) { std::filesystem::create_directories(dir_ / name); }

  TempDir dir_;
};

// Keeps the newest N of each host: the backup just made always survives, however many
// backups other hosts have.
TEST_F(InstallBackupPrunerTest, KeepsTheNewestBackupsOfEachHost) {
  const std::string t1 = "20260101000000000";
  const std::string t2 = "20260201000000000";
  const struct {
    int keep;
    std::vector<std::string> remaining;
  } cases[] = {
      {3,
       {".backup-", ".backup-Application_Service-" + t1, ".backup-Application_Service-" + t2,
        ".backup-Web-" + t1, ".backup-Web-" + t2, ".backup-Workflow_Service-" + t1,
        ".backup-Workflow_Service-" + t2, "Services"}},
      {1,
       {".backup-", ".backup-Application_Service-" + t2, ".backup-Web-" + t2,
        ".backup-Workflow_Service-" + t2, "Services"}},
      {0, {".backup-", "Services"}},
      {-2, {".backup-", "Services"}},
  };
  for (const auto& c : cases) {
    for (const char* host : {"Application_Service", "Web", "Workflow_Service"}) {
      Make(std::string(".backup-") + host + "-" + t1);
      Make(std::string(".backup-") + host + "-" + t2);
    }
    Make(".backup-");
    Make("Services");
    InstallBackupPruner::Prune(dir_.path(), c.keep);
    EXPECT_EQ(Children(dir_.path()), c.remaining) << c.keep;
    for (const auto& name : Children(dir_.path())) std::filesystem::remove_all(dir_ / name);
  }
}

// Only the backups a swap names so are pruned: an operator's folders that merely begin like
// them stay, however few backups are kept.
TEST_F(InstallBackupPrunerTest, AnOperatorsFoldersNamedLikeBackupsAreNeverPruned) {
  const std::vector<std::string> look_alikes = {".backup-old-configs", ".backup-20260101000000000",
                                                ".backup-Web-2026",
                                                ".backup-Web-20260101000000000-mine"};
  for (const std::string& name : look_alikes) Make(name);
  Make(".backup-Web-20260101000000000");
  InstallBackupPruner::Prune(dir_.path(), 0);
  std::vector<std::string> expected = look_alikes;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Children(dir_.path()), expected);
}

TEST_F(InstallBackupPrunerTest, OneHostWithManyBackupsDoesNotCostAnotherItsOnlyOne) {
  for (const char* stamp :
       {"20260101000000000", "20260102000000000", "20260103000000000", "20260104000000000"}) {
    Make(std::string(".backup-Workflow_Service-") + stamp);
  }
  Make(".backup-Application_Service-20250101000000000");
  InstallBackupPruner::Prune(dir_.path(), 2);
  EXPECT_EQ(Children(dir_.path()),
            (std::vector<std::string>{".backup-Application_Service-20250101000000000",
                                      ".backup-Workflow_Service-20260103000000000",
                                      ".backup-Workflow_Service-20260104000000000"}));
}

TEST_F(InstallBackupPrunerTest, AFailedDeleteIsReportedAndPruningGoesOn) {
  Make(".backup-Web-20260101000000000");
  Make(".backup-Web-20260102000000000");
  Make(".backup-Web-20260103000000000");
  std::ostringstream errors;
  const auto locked = [](const std::filesystem::path& path) {
    if (path.filename() == ".backup-Web-20260102000000000") {
      throw std::filesystem::filesystem_error(
          "cannot remove", path, std::make_error_code(std::errc::device_or_resource_busy));
    }
    std::filesystem::remove_all(path);
  };
  InstallBackupPruner::Prune(dir_.path(), 1, locked, errors);
  EXPECT_EQ(Children(dir_.path()), (std::vector<std::string>{".backup-Web-20260102000000000",
                                                             ".backup-Web-20260103000000000"}));
  const std::string expected_start = "[InstallBackupPruner] failed to delete " +
                                     (dir_ / ".backup-Web-20260102000000000").string() + ": ";
  const std::string reported = errors.str();
  EXPECT_TRUE(reported.starts_with(expected_start)) << reported;
  EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1);
}

TEST_F(InstallBackupPrunerTest, EnumeratesBackupFoldersOnly) {
  Make(".BACKUP-Web-20260101000000000");
  Make(".backup-");
  Make("backup-Web-20260101000000000");
  WriteFile(dir_ / ".backup-file", "not a folder");
  const auto backups = InstallBackupPruner::EnumerateBackups(dir_.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].Key, "Web-20260101000000000");
  EXPECT_EQ(backups[0].FullPath, dir_ / ".BACKUP-Web-20260101000000000");
  // Nothing to do for a blank or missing root.
  InstallBackupPruner::Prune("", 0);
  InstallBackupPruner::Prune(dir_ / "missing", 0);
  EXPECT_EQ(Children(dir_.path()).size(), 4u);
}

TEST(InstallSwapHelperTest, DeletesTreesAndIgnoresWhatIsNotThere) {
  TempDir dir;
  WriteFile(dir / "tree/a/b.txt", "x");
  WriteFile(dir / "file.txt", "x");
  std::ostringstream errors;
  InstallSwapHelper::TryDeleteDirectory(dir / "tree", errors);
  InstallSwapHelper::TryDeleteDirectory(dir / "missing", errors);
  InstallSwapHelper::TryDeleteDirectory(dir / "file.txt", errors);
  InstallSwapHelper::TryDeleteDirectory("  ", errors);
  EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
  EXPECT_TRUE(std::filesystem::exists(dir / "file.txt"));
  EXPECT_EQ(errors.str(), "");
}

}  // namespace
}  // namespace morvantel::core::framework
