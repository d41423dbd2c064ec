#include "core/framework/install_swap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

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
