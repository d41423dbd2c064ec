#include "core/framework/install_swap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "common/json/json_writer.h"
#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/framework_install_cancelled.h"
#include "core/framework/framework_install_run.h"
#include "core/framework/host_files.h"
#include "core/framework/instance_framework_paths.h"
#include "core/framework/instance_pool_router.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/civil_ticks.h"
#include "tests/support/file_protection.h"
#include "tests/support/instance_names.h"
#include "tests/support/native_path.h"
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
  const auto target = root / "Services" / "Workflow Service";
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
  for (const auto& placement : placements) {
    EXPECT_TRUE(placement.Target.starts_with(morvantel::testing::NativeTextWithSeparator(target)))
        << placement.Target;
  }
  // Built beside the live folder, from it, and renamed into its place; the record is gone.
  EXPECT_TRUE(
      log.Has("deploy[WorkflowService]: restored " + target.string() + " -> " +
              (root / "Services" / ".building-Workflow_Service-20260301081500123").string() +
              "; payload will be overlaid on top"));
  EXPECT_EQ(Children(root),
            (std::vector<std::string>{".backup-Workflow_Service-20260301081500123", "Services"}));
  EXPECT_EQ(Children(root / "Services"), (std::vector<std::string>{"Workflow Service"}));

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

// A host folder of an installation folder whose other instances' hosts run from it, as a
// second instance's install meets it: the live folder holds an earlier deployment of the
// payload, its configuration and a file of its own beside it.
class SharedHostFolder {
 public:
  SharedHostFolder() {
    WriteFile(payload() / "Morvantel.Application.Service.exe", "host v1");
    WriteFile(payload() / "Lib.dll", "lib v1");
    WriteFile(payload() / "appsettings.json", "{\"payload\": true}");
    WriteFile(target() / "Morvantel.Application.Service.exe", "host v1");
    WriteFile(target() / "Lib.dll", "lib v1");
    WriteFile(target() / "appsettings.json", "{\"Alpha\": 5005}");
    WriteFile(target() / "federation-nodes.json", "[]");
  }
  std::filesystem::path payload() const { return dir_ / "payload"; }
  std::filesystem::path root() const { return dir_ / "Morvantel"; }
  std::filesystem::path target() const { return root() / "Services/Application Service"; }

  std::vector<PoolPlacement> Deploy(RollbackList& rollback, CapturingSink& log,
                                    const HostSwapSeams& seams) const {
    return InstallLayoutRouter::DeployServiceOrWebDir(
        payload(), target(), root(), "ApplicationService", "1.0.0", rollback, &log, clock_,
        "Morvantel.Application.Service.exe", seams);
  }
  // What the swap's own build of the folder places.
  std::vector<PoolPlacement> PlacementsOfABuild() const {
    TempDir copy;
    host_files::CopyTreeOverwrite(target(), copy / "live");
    return InstancePoolRouter::DeployHostDir({.BinariesDir = payload(),
                                              .TargetDir = target(),
                                              .PreviousDir = copy / "live",
                                              .Label = "ApplicationService",
                                              .Release = "1.0.0",
                                              .PurgeStaleManagedFiles = true,
                                              .BuildDir = copy / "build"},
                                             nullptr);
  }

 private:
  TempDir dir_;
  common::time::FakeClock clock_{TicksWithMilliseconds(2026, 3, 1, 8, 15, 0, 123)};
};

struct SharedFolderCase {
  const char* label;
  // Changes the live folder or the payload before the install.
  void (*arrange)(const SharedHostFolder& scene);
  bool kept;
};

class SharedHostFolderTest : public ::testing::TestWithParam<SharedFolderCase> {};

// While other instances' hosts run from it, a folder that already holds what the swap would
// build stays as it is; one that must change is refused before any host is stopped or
// anything moved: stopped, those hosts would start again from the new folder with this
// instance's configuration. The refusal is the run's (refuse_change_under_other_instances)
// when it names one, the swap's own otherwise.
TEST_P(SharedHostFolderTest, StaysAsItIsOnlyWhenItHoldsThePayloadsFilesAndIsRefusedOtherwise) {
  const SharedFolderCase& c = GetParam();
  SharedHostFolder scene;
  c.arrange(scene);
  const std::vector<PoolPlacement> built = scene.PlacementsOfABuild();
  const std::vector<std::string> hosts = {"Morvantel.Alpha.ApplicationService"};
  for (const bool run_refuses : {false, true}) {
    SCOPED_TRACE(run_refuses ? "the run's refusal" : "the swap's own refusal");
    std::vector<std::string> stopped;
    std::vector<std::string> refused;
    HostSwapSeams seams{.stop_hosts_before_move =
                            [&](const std::filesystem::path&, logging::ProgressSink*) {
                              stopped.push_back("Morvantel.Alpha.ApplicationService");
                              return stopped;
                            },
                        .other_instances_running_from =
                            [&](const std::filesystem::path& host) {
                              EXPECT_EQ(host, scene.target());
                              return hosts;
                            }};
    if (run_refuses) {
      seams.refuse_change_under_other_instances = [&](const std::filesystem::path& host,
                                                      const std::vector<std::string>& running) {
        EXPECT_EQ(host, scene.target());
        refused = running;
        throw std::runtime_error("refused by the run");
      };
    }
    RollbackList rollback;
    CapturingSink log;
    const std::vector<std::string> before = ListFiles(scene.root());

    if (c.kept) {
      EXPECT_EQ(scene.Deploy(rollback, log, seams), built);
      EXPECT_TRUE(log.Has("deploy[ApplicationService]: " + scene.target().string() +
                          " already holds this release's files (each with its SHA-256 digest), "
                          "and hosts of other instances run from it "
                          "(Morvantel.Alpha.ApplicationService): it stays as it is, nothing "
                          "moved and no host stopped"));
    } else if (run_refuses) {
      EXPECT_THAT([&] { scene.Deploy(rollback, log, seams); },
                  ::testing::ThrowsMessage<std::runtime_error>("refused by the run"));
      EXPECT_EQ(refused, hosts);
    } else {
      EXPECT_THAT([&] { scene.Deploy(rollback, log, seams); },
                  ::testing::ThrowsMessage<errors::InstallationAbortedException>(
                      "SETUP-E006: Failed to back up existing " + scene.target().string() +
                      ": it must change for this release while hosts of other instances run "
                      "from it (Morvantel.Alpha.ApplicationService), which would start again "
                      "from the new folder with this instance's configuration; nothing was "
                      "stopped or moved"));
    }

    EXPECT_TRUE(stopped.empty());
    EXPECT_TRUE(rollback.empty());
    EXPECT_EQ(ListFiles(scene.root()), before) << "the folder changed";
    EXPECT_EQ(Children(scene.root()), (std::vector<std::string>{"Services"}));
    EXPECT_EQ(ReadText(scene.target() / "appsettings.json"), "{\"Alpha\": 5005}");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SharedHostFolderTest,
    ::testing::Values(SharedFolderCase{"TheSameRelease", [](const SharedHostFolder&) {}, true},
                      SharedFolderCase{"AnotherBuildOfAFile",
                                       [](const SharedHostFolder& scene) {
                                         WriteFile(scene.payload() / "Lib.dll", "lib v2");
                                       },
                                       false},
                      SharedFolderCase{"AFileThePayloadAdds",
                                       [](const SharedHostFolder& scene) {
                                         WriteFile(scene.payload() / "New.dll", "new");
                                       },
                                       false},
                      // The purge would delete a managed file the payload no longer brings.
                      SharedFolderCase{"AStaleManagedFile",
                                       [](const SharedHostFolder& scene) {
                                         WriteFile(scene.target() / "Old.dll", "old");
                                       },
                                       false},
                      // A preserved configuration file the payload brings must be there, as it is.
                      SharedFolderCase{"AConfigurationFileThePayloadAdds",
                                       [](const SharedHostFolder& scene) {
                                         WriteFile(scene.payload() / "web.config",
                                                   "<configuration/>");
                                       },
                                       false},
                      SharedFolderCase{"ALinkInAPayloadFilesPlace",
                                       [](const SharedHostFolder& scene) {
                                         std::filesystem::remove(scene.target() / "Lib.dll");
                                         std::filesystem::create_symlink(
                                             scene.payload() / "Lib.dll",
                                             scene.target() / "Lib.dll");
                                       },
                                       false}),
    [](const auto& info) { return std::string(info.param.label); });

// Without another instance's host running from it, a folder that already holds the payload
// is swapped as any reinstall swaps it.
TEST(InstallLayoutRouterTest, AFolderNoOtherInstanceRunsFromIsSwappedAsBefore) {
  SharedHostFolder scene;
  const HostSwapSeams seams{.other_instances_running_from = [](const std::filesystem::path&) {
    return std::vector<std::string>{};
  }};
  RollbackList rollback;
  CapturingSink log;

  scene.Deploy(rollback, log, seams);

  EXPECT_EQ(rollback.size(), 1u);
  EXPECT_EQ(
      Children(scene.root()),
      (std::vector<std::string>{".backup-Application_Service-20260301081500123", "Services"}));
}

// A swap that cannot tell whether other instances' hosts run from the folder fails before it
// writes its record or moves anything, saying why, and stops no host.
TEST(InstallLayoutRouterTest, NeighboursThatCannotBeToldFailTheSwapBeforeAnythingMoves) {
  SharedHostFolder scene;
  bool stopped = false;
  const HostSwapSeams seams{
      .stop_hosts_before_move =
          [&](const std::filesystem::path&, logging::ProgressSink*) {
            stopped = true;
            return std::vector<std::string>{};
          },
      .other_instances_running_from = [](const std::filesystem::path&) -> std::vector<std::string> {
        throw std::runtime_error("the services could not be read");
      }};
  RollbackList rollback;
  CapturingSink log;

  try {
    scene.Deploy(rollback, log, seams);
    ADD_FAILURE() << "the swap went on";
  } catch (const errors::InstallationAbortedException& error) {
    EXPECT_EQ(error.ErrorCode(), 6);
    EXPECT_EQ(std::string(error.what()), "SETUP-E006: Failed to back up existing " +
                                             scene.target().string() +
                                             ": the services could not be read");
  }

  EXPECT_FALSE(stopped);
  EXPECT_TRUE(rollback.empty());
  EXPECT_EQ(Children(scene.root()), (std::vector<std::string>{"Services"}));
  EXPECT_EQ(Children(scene.root() / "Services"), (std::vector<std::string>{"Application Service"}));
  EXPECT_EQ(ReadText(scene.target() / "appsettings.json"), "{\"Alpha\": 5005}");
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
  // The failed swaps took back what they made: no record, no folder built.
  EXPECT_EQ(Children(dir.path()), (std::vector<std::string>{"host", "payload"}));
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

struct PreviousInstallCase {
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

// The run's clock in these cases: every backup of 2026-03-01 is of the past.
const std::int64_t kSwapTestNow = SwapTestAt(10, 0);

// No file time decides anything: a finished folder whose files are older than its newest
// backup (copies keep their source's time) is the previous install all the same.
TEST(InstallLayoutRouterTest, TheLiveFolderIsThePreviousInstallUnlessItLacksItsHost) {
  using Kind = SwapTestEntry::Kind;
  const std::string no_exe = "holds no " + std::string(kSwapTestHostExe);
  // A stamp that looks right but is not the program's: each would be taken if it were.
  const auto look_alike = [&](const char* label, SwapTestEntry entry) {
    return PreviousInstallCase{label, true, false, SwapTestAt(9, 30), {entry}, std::nullopt, ""};
  };
  const std::vector<PreviousInstallCase> cases = {
      {"a live folder with its host, older than every backup",
       true,
       true,
       SwapTestAt(7, 0),
       {{SwapTestBackup(9, 0), Kind::Folder, true, SwapTestAt(8, 50)}},
       std::nullopt,
       ""},
      {"a live folder with its host, newer than its backups",
       true,
       true,
       SwapTestAt(9, 30),
       {{SwapTestBackup(9, 0)}, {SwapTestBackup(8, 0)}},
       std::nullopt,
       ""},
      {"a live folder without its executable",
       true,
       false,
       SwapTestAt(9, 30),
       {{SwapTestBackup(9, 0)}},
       SwapTestBackup(9, 0),
       no_exe},
      {"no live folder at all",
       false,
       false,
       0,
       {{SwapTestBackup(9, 0)}},
       SwapTestBackup(9, 0),
       "is missing"},
      {"of several backups the newest by its name, whatever its files' times",
       true,
       false,
       SwapTestAt(9, 30),
       {{SwapTestBackup(8, 0), Kind::Folder, true, SwapTestAt(9, 50)},
        {SwapTestBackup(9, 0), Kind::Folder, true, SwapTestAt(7, 0)}},
       SwapTestBackup(9, 0),
       no_exe},
      {"no backup to take it from", true, false, SwapTestAt(9, 30), {}, std::nullopt, ""},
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
      look_alike("a stamp that is no stamp", {".backup-Application_Service-notastamp"}),
      look_alike("a stamp far in the future", {".backup-Application_Service-29991231235959999"}),
      look_alike("a stamp a millisecond after the run's now",
                 {".backup-Application_Service-20260301100000001"}),
      {"an operator's future-stamped copy beside the program's backup",
       true,
       false,
       SwapTestAt(9, 30),
       {{SwapTestBackup(9, 0)}, {".backup-Application_Service-29991231235959999"}},
       SwapTestBackup(9, 0),
       no_exe},
      {"a backup made at the run's very moment",
       true,
       false,
       SwapTestAt(9, 30),
       {{SwapTestBackup(10, 0)}},
       SwapTestBackup(10, 0),
       no_exe},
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

    const auto found = InstallLayoutRouter::FindPreviousInstallInBackup(
        live, root, kSwapTestHostExe, kSwapTestNow);

    if (!c.taken) {
      EXPECT_EQ(found.has_value(), false) << c.label << ": " << found->Backup;
      continue;
    }
    ASSERT_TRUE(found.has_value()) << c.label;
    EXPECT_EQ(found->Backup, root / *c.taken) << c.label;
    EXPECT_EQ(found->Reason, c.reason) << c.label;
  }
}

TEST(InstallLayoutRouterTest, WithoutAKnownExecutableALiveFolderIsThePreviousInstall) {
  TempDir dir;
  const auto root = dir / "Morvantel";
  const auto web = root / "Web";
  WriteSwapTestHostFolder(root / ".backup-Web-20260301090000000", false, SwapTestAt(9, 0));
  WriteSwapTestHostFolder(web, false, SwapTestAt(8, 0));
  EXPECT_FALSE(
      InstallLayoutRouter::FindPreviousInstallInBackup(web, root, "", kSwapTestNow).has_value());
  std::filesystem::remove_all(web);
  const auto found = InstallLayoutRouter::FindPreviousInstallInBackup(web, root, "", kSwapTestNow);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Backup, root / ".backup-Web-20260301090000000");
}

// The operator's files of a host folder, with the content and the mode each was left with.
struct OperatorHostFile {
  std::string name;
  std::string content;
  std::filesystem::perms mode;
};

const std::vector<OperatorHostFile>& OperatorHostFiles() {
  using std::filesystem::perms;
  static const std::vector<OperatorHostFile> files = {
      {"Custom.config", "operator custom",
       perms::owner_read | perms::owner_write | perms::group_read},
      {"appsettings.Production.json", "operator production",
       perms::owner_read | perms::owner_write},
      {"notes.txt", "operator notes", perms::owner_read | perms::owner_write},
  };
  return files;
}

void WriteOperatorHostFiles(const std::filesystem::path& folder) {
  for (const auto& file : OperatorHostFiles()) {
    WriteFile(folder / file.name, file.content);
    std::filesystem::permissions(folder / file.name, file.mode);
  }
}

// appsettings.Production.json comes with the payload too, whose copy gives its mode; the
// operator's content wins over it, and the other files keep their mode as well.
void ExpectOperatorHostFiles(const std::filesystem::path& folder, const std::string& label) {
  for (const auto& file : OperatorHostFiles()) {
    ASSERT_TRUE(std::filesystem::exists(folder / file.name)) << label << ": " << file.name;
    EXPECT_EQ(ReadText(folder / file.name), file.content) << label << ": " << file.name;
    if (file.name == "appsettings.Production.json") continue;
    EXPECT_EQ(
        std::filesystem::status(folder / file.name).permissions() & std::filesystem::perms::all,
        morvantel::testing::ModeAsKept(file.mode))
        << label << ": " << file.name;
  }
}

TEST(InstallLayoutRouterTest, ALiveFolderWithoutItsHostIsBuiltFromTheNewestBackupOnceItsHostsStop) {
  TempDir dir;
  const auto root = dir / "Morvantel";
  const auto target = root / "Services/Application Service";
  // The by-hand form of a kill of an earlier version: the real tree in its backup, the live
  // folder only begun, and no record.
  const auto interrupted = root / ".backup-Application_Service-20260301090000000";
  WriteFile(interrupted / std::string(kSwapTestHostExe), "old host");
  WriteOperatorHostFiles(interrupted);
  WriteFile(interrupted / "Old.dll", "old");
  std::filesystem::create_directories(target / "BaseSites");
  WriteFile(dir / "payload" / std::string(kSwapTestHostExe), "new host");
  WriteFile(dir / "payload/appsettings.Production.json", "payload production");
  WriteFile(dir / "payload/New.dll", "new");
  common::time::FakeClock clock(TicksWithMilliseconds(2026, 3, 1, 9, 5, 0, 0));
  RollbackList rollback;
  CapturingSink log;
  std::vector<std::string> stopped;
  const HostSwapSeams seams{
      .stop_hosts_of = [&](const std::filesystem::path& host, logging::ProgressSink*) {
        // Before anything is built from the backup.
        EXPECT_EQ(Children(root / "Services"), (std::vector<std::string>{"Application Service"}));
        stopped.push_back(host.string());
      }};

  InstallLayoutRouter::DeployServiceOrWebDir(dir / "payload", target, root, "ApplicationService",
                                             "1.0.0", rollback, &log, clock, kSwapTestHostExe,
                                             seams);

  EXPECT_EQ(stopped, (std::vector<std::string>{target.string()}));
  EXPECT_EQ(ListFiles(target),
            (std::vector<std::string>{"Custom.config", std::string(kSwapTestHostExe), "New.dll",
                                      "appsettings.Production.json", "notes.txt"}));
  ExpectOperatorHostFiles(target, "built from the backup");
  EXPECT_EQ(ReadText(target / std::string(kSwapTestHostExe)), "new host");
  // Nothing was deleted on the way: the backup is as it was, and what the live folder held
  // is a backup of its own.
  EXPECT_EQ(ListFiles(interrupted).size(), 5u);
  const auto kept = root / ".backup-Application_Service-20260301090500000";
  EXPECT_TRUE(std::filesystem::is_directory(kept / "BaseSites"));
  EXPECT_TRUE(log.Has("deploy[ApplicationService]: the previous install is taken from " +
                      interrupted.string() + ", the newest backup of " + target.string() +
                      ": the host directory holds no " + std::string(kSwapTestHostExe)));
  EXPECT_TRUE(
      log.Has("deploy[ApplicationService]: restored " + interrupted.string() + " -> " +
              (root / "Services" / ".building-Application_Service-20260301090500000").string() +
              "; payload will be overlaid on top"));

  // A failure of this run puts back what it found, and the next run finds it again.
  ASSERT_EQ(rollback.size(), 1u);
  rollback.back()();
  EXPECT_TRUE(ListFiles(target).empty());
  EXPECT_TRUE(std::filesystem::is_directory(target / "BaseSites"));
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_EQ(
      InstallLayoutRouter::FindPreviousInstallInBackup(target, root, kSwapTestHostExe, kSwapTestNow)
          ->Backup,
      interrupted);
}

// Three installs of one folder: the third finds a finished live folder whose files (the
// payload's and an operator's licence copied in with its old time) are older than the
// backup the second made. It is the previous install, and nothing says otherwise.
TEST(InstallLayoutRouterTest, AFinishedFolderOlderThanItsBackupIsThePreviousInstall) {
  TempDir dir;
  const auto root = dir / "Morvantel";
  const auto target = root / "Services/Application Service";
  WriteFile(dir / "payload" / std::string(kSwapTestHostExe), "host");
  SetWrittenAtUtc(dir / "payload" / std::string(kSwapTestHostExe), SwapTestAt(6, 0));
  std::filesystem::create_directories(root);
  int stops = 0;
  const HostSwapSeams seams{
      .stop_hosts_of = [&](const std::filesystem::path&, logging::ProgressSink*) { ++stops; }};
  CapturingSink log;
  for (const int minute : {0, 10, 20}) {
    if (minute == 20) {
      WriteFile(target / "licence.lic", "the operator's licence");
      SetWrittenAtUtc(target / "licence.lic", SwapTestAt(5, 0));
    }
    RollbackList rollback;
    const common::time::FakeClock clock(SwapTestAt(9, minute));
    InstallLayoutRouter::DeployServiceOrWebDir(dir / "payload", target, root, "ApplicationService",
                                               "1.0.0", rollback, &log, clock, kSwapTestHostExe,
                                               seams);
  }
  EXPECT_EQ(ReadText(target / "licence.lic"), "the operator's licence");
  EXPECT_TRUE(
      log.StartingWith("deploy[ApplicationService]: the previous install is taken").empty());
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(Children(root),
            (std::vector<std::string>{SwapTestBackup(9, 10), SwapTestBackup(9, 20), "Services"}));
}

// A kill of the swap at one of its steps: the seam throws this, and no handler of the swap
// takes it, so what is on disk is what a kill there leaves.
struct SwapKilledAtStep {};

// An Application Service folder with the operator's files, swapped for a payload.
class SwapScene {
 public:
  SwapScene() {
    WriteFile(live_ / std::string(kSwapTestHostExe), "old host");
    WriteOperatorHostFiles(live_);
    WriteFile(payload_ / std::string(kSwapTestHostExe), "new host");
    WriteFile(payload_ / "appsettings.Production.json", "payload production");
    WriteFile(payload_ / "New.dll", "new");
  }

  void Swap(int minute, RollbackList& rollback, const HostSwapSeams& seams = {},
            logging::ProgressSink* log = nullptr, const std::stop_token& cancellation = {}) const {
    const common::time::FakeClock clock(SwapTestAt(9, minute));
    InstallLayoutRouter::DeployServiceOrWebDir(payload_, live_, root_, "ApplicationService",
                                               "1.0.0", rollback, log, clock, kSwapTestHostExe,
                                               seams, cancellation);
  }
  // The swap at 9:00, ended at the step.
  void SwapKilledAt(SwapStep step) const {
    RollbackList rollback;
    const HostSwapSeams seams{.step_reached = [step](std::string_view, SwapStep reached) {
      if (reached == step) throw SwapKilledAtStep{};
    }};
    EXPECT_THROW(Swap(0, rollback, seams), SwapKilledAtStep) << SwapStepName(step);
    EXPECT_TRUE(rollback.empty());
  }
  std::string Host() const { return ReadText(live_ / std::string(kSwapTestHostExe)); }
  std::filesystem::path RecordFile() const { return SwapRecordPath(live_, root_); }
  std::filesystem::path BuildAt(int minute) const {
    return root_ / "Services" /
           (".building-Application_Service-" +
            common::time::FormatFolderStamp(SwapTestAt(9, minute)));
  }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& live() const { return live_; }

 private:
  TempDir dir_;
  std::filesystem::path root_ = dir_ / "Morvantel";
  std::filesystem::path live_ = root_ / "Services/Application Service";
  std::filesystem::path payload_ = dir_ / "payload";
};

TEST(InstallLayoutRouterTest, AKillAtAnyStepOfASwapIsSettledByWhatItsRecordSays) {
  const struct {
    SwapStep step;
    std::string recorded;  // the step the record says
    bool live_at_kill;     // whether the live folder is there when the kill comes
    bool placed;           // whether the new folder is in place then
  } cases[] = {
      {SwapStep::Begun, "begun", true, false},  {SwapStep::Building, "begun", true, false},
      {SwapStep::Built, "built", true, false},  {SwapStep::Moved, "moved", false, false},
      {SwapStep::Placed, "placed", true, true},
  };
  for (const auto& c : cases) {
    const std::string label(SwapStepName(c.step));
    SwapScene scene;
    scene.SwapKilledAt(c.step);

    const common::json::Value record = common::json::Parse(ReadText(scene.RecordFile()));
    EXPECT_EQ(record.FindLastExact("step")->as_string(), c.recorded) << label;
    EXPECT_EQ(record.FindLastExact("hostDirectory")->as_string(), scene.live().string()) << label;
    EXPECT_EQ(record.FindLastExact("backup")->as_string(), SwapTestBackup(9, 0)) << label;
    EXPECT_EQ(record.FindLastExact("build")->as_string(), scene.BuildAt(0).filename().string())
        << label;
    ASSERT_EQ(std::filesystem::exists(scene.live()), c.live_at_kill) << label;
    if (c.live_at_kill) {
      EXPECT_EQ(scene.Host(), c.placed ? "new host" : "old host") << label;
      ExpectOperatorHostFiles(scene.live(), label + ", at the kill");
    }
    if (c.step == SwapStep::Building) {
      // A file the kill cut off while it was copied.
      std::filesystem::remove(scene.BuildAt(0) / "notes.txt");
      WriteFile(scene.BuildAt(0) / "notes.txt", "");
      std::filesystem::permissions(scene.BuildAt(0) / "notes.txt",
                                   std::filesystem::perms::owner_write);
    }

    CapturingSink log;
    EXPECT_TRUE(InstallLayoutRouter::SettleInterruptedSwap(scene.live(), scene.root(), &log));

    EXPECT_FALSE(std::filesystem::exists(scene.RecordFile())) << label;
    EXPECT_EQ(Children(scene.root() / "Services"),
              (std::vector<std::string>{"Application Service"}))
        << label;
    EXPECT_EQ(scene.Host(), c.placed ? "new host" : "old host") << label;
    ExpectOperatorHostFiles(scene.live(), label + ", settled");
    EXPECT_EQ(std::filesystem::exists(scene.root() / SwapTestBackup(9, 0)), c.placed) << label;
    EXPECT_TRUE(log.Has("Settled the swap of " + scene.live().string() +
                        " that an earlier, interrupted run left at its step '" + c.recorded +
                        "': " +
                        (c.placed ? "its new folder was in place and stays"
                                  : "undone, the folder is as it was before that run")))
        << label;

    // The rerun's swap goes as any other.
    RollbackList rollback;
    scene.Swap(10, rollback);
    EXPECT_EQ(scene.Host(), "new host") << label;
    ExpectOperatorHostFiles(scene.live(), label + ", swapped again");
    EXPECT_FALSE(std::filesystem::exists(scene.RecordFile())) << label;
    EXPECT_EQ(Children(scene.root() / "Services"),
              (std::vector<std::string>{"Application Service"}))
        << label;
  }
}

// Killed between moving the live folder aside and renaming the new one into its place, and
// the rerun fails later: its swap settles the record before anything is judged, so the
// undo of the rerun gives back the operator's folder, never deletes it as a fresh one.
TEST(InstallLayoutRouterTest, AFailedRerunAfterAKillBetweenTheRenamesGivesTheOperatorsFolderBack) {
  SwapScene scene;
  scene.SwapKilledAt(SwapStep::Moved);
  ASSERT_FALSE(std::filesystem::exists(scene.live()));
  const auto paths =
      InstanceFrameworkPaths::For(scene.root(), morvantel::testing::ParsedName("Default"));
  ASSERT_EQ(paths.CategoryDirectory(FrameworkCategoryKind::ApplicationService), scene.live());
  RollbackList rollback;
  const common::time::FakeClock clock(SwapTestAt(9, 10));
  TempDir payload;
  WriteFile(payload / std::string(kSwapTestHostExe), "newer host");

  install_run::DeployHostDirectory(payload.path(), paths, FrameworkCategoryKind::ApplicationService,
                                   "1.0.1", rollback, nullptr, clock, {});
  EXPECT_EQ(scene.Host(), "newer host");
  std::ostringstream errors;
  install_run::RunRollback(rollback, "[test]", errors);

  EXPECT_EQ(errors.str(), "");
  EXPECT_EQ(scene.Host(), "old host");
  ExpectOperatorHostFiles(scene.live(), "given back");
  EXPECT_EQ(Children(scene.root()), (std::vector<std::string>{"Services"}));
}

// A record that is not what a swap of this folder writes names no folder the settling may
// touch: it is reported and removed, and the folders stay as they are.
TEST(InstallLayoutRouterTest, ARecordThatIsNotTheSwapsOwnMovesAndDeletesNothing) {
  const std::string stamp = "20260301090000000";
  const std::string backup = ".backup-Application_Service-" + stamp;
  const auto record = [&](const std::string& host, const std::string& backup_name,
                          const std::string& build, const std::string& step) {
    common::json::Value value = common::json::Value::Object();
    value.Set("hostDirectory", common::json::Value::String(host));
    value.Set("backup", common::json::Value::String(backup_name));
    value.Set("build", common::json::Value::String(build));
    value.Set("step", common::json::Value::String(step));
    return common::json::Write(value);
  };
  TempDir dir;
  const auto root = dir / "Morvantel";
  const auto live = root / "Services/Application Service";
  const std::string build = ".building-Application_Service-" + stamp;
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"no JSON", "moved"},
      {"no object", "[\"moved\"]"},
      {"another host folder's",
       record((root / "Services/Workflow Service").string(), backup, build, "moved")},
      {"an operator's folder as the build", record(live.string(), backup, "Operator", "begun")},
      {"a path as the build", record(live.string(), backup, "../../Operator", "begun")},
      {"another host's build folder",
       record(live.string(), backup, ".building-Workflow_Service-" + stamp, "begun")},
      {"a path as the backup", record(live.string(), "../Operator", build, "moved")},
      {"another host's backup",
       record(live.string(), ".backup-Workflow_Service-" + stamp, build, "moved")},
      {"a step no swap records", record(live.string(), backup, build, "building")},
      {"no step", record(live.string(), backup, build, "")},
  };
  for (const auto& c : cases) {
    // The live folder is missing, as a kill between the renames leaves it: a usable record
    // would move the backup back and delete the build folder.
    std::filesystem::remove_all(root);
    WriteFile(root / "Operator/keep.txt", "operator");
    WriteFile(dir / "Operator/keep.txt", "operator");
    WriteFile(root / "Services" / build / "x.dll", "x");
    WriteFile(root / "Services" / (".building-Workflow_Service-" + stamp) / "x.dll", "x");
    WriteFile(root / backup / std::string(kSwapTestHostExe), "old host");
    WriteFile(root / (".backup-Workflow_Service-" + stamp) / "a.txt", "a");
    const auto file = SwapRecordPath(live, root);
    WriteFile(file, c.text);
    std::vector<std::string> before = ListFiles(dir.path());
    before.erase(
        std::find(before.begin(), before.end(), "Morvantel/.swap-Application_Service.json"));
    CapturingSink log;

    EXPECT_TRUE(InstallLayoutRouter::SettleInterruptedSwap(live, root, &log)) << c.label;

    EXPECT_EQ(ListFiles(dir.path()), before) << c.label;
    ASSERT_EQ(log.lines.size(), 1u) << c.label;
    EXPECT_THAT(log.lines[0], ::testing::StartsWith("[warn] The record of a host folder swap at " +
                                                    file.string() + " could not be used ("))
        << c.label;
    EXPECT_THAT(log.lines[0], ::testing::EndsWith("); it is removed, and " + live.string() +
                                                  " is taken as it stands."))
        << c.label;
  }
  std::filesystem::remove(SwapRecordPath(live, root));
  CapturingSink quiet;
  EXPECT_FALSE(InstallLayoutRouter::SettleInterruptedSwap(live, root, &quiet));
  EXPECT_TRUE(quiet.lines.empty());
}

// The hosts that run from the live folder stop only once the new folder is built and right
// before the live folder moves, and a failure of the install afterwards starts them again
// once their folder is back.
TEST(InstallLayoutRouterTest,
     TheHostsOfTheLiveFolderStopRightBeforeItMovesAndStartAgainOnRollback) {
  SwapScene scene;
  std::vector<std::string> events;
  const HostSwapSeams seams{
      .stop_hosts_before_move =
          [&](const std::filesystem::path& host, logging::ProgressSink*) {
            EXPECT_EQ(host, scene.live());
            events.push_back("stop " + scene.Host());
            return std::vector<std::string>{"Morvantel.Plant.ApplicationService"};
          },
      .start_hosts =
          [&](const std::vector<std::string>& services, logging::ProgressSink*) {
            events.push_back("start " + services.at(0) + " on " + scene.Host());
          },
      .step_reached = [&](std::string_view,
                          SwapStep step) { events.push_back(std::string(SwapStepName(step))); }};
  RollbackList rollback;

  scene.Swap(0, rollback, seams);

  // Stopped only once the new folder is built, right before the live one moves.
  EXPECT_EQ(events, (std::vector<std::string>{"begun", "building", "built", "stop old host",
                                              "moved", "placed"}));
  EXPECT_EQ(scene.Host(), "new host");
  ASSERT_EQ(rollback.size(), 1u);
  events.clear();
  rollback.back()();
  EXPECT_EQ(events, (std::vector<std::string>{
                        "stop new host", "start Morvantel.Plant.ApplicationService on old host"}));
}

// A run that registers no services starts the stopped hosts from the new folder as soon as
// it is in place; nothing else would.
TEST(InstallLayoutRouterTest, WithoutARegistrationLaterTheStoppedHostsStartFromTheNewFolder) {
  SwapScene scene;
  std::vector<std::string> started;
  const HostSwapSeams seams{
      .stop_hosts_before_move =
          [](const std::filesystem::path&, logging::ProgressSink*) {
            return std::vector<std::string>{"S"};
          },
      .start_hosts_after_move =
          [&](const std::vector<std::string>& services, logging::ProgressSink*) {
            started.push_back(services.at(0) + " on " + scene.Host());
          }};
  RollbackList rollback;

  scene.Swap(0, rollback, seams);

  EXPECT_EQ(started, std::vector<std::string>{"S on new host"});
}

// A host that cannot be stopped would run on from the backup: the swap stops before the
// move, the live folder stays as it is, and the new folder goes.
TEST(InstallLayoutRouterTest, AHostThatCannotStopLeavesTheLiveFolderInPlace) {
  SwapScene scene;
  int starts = 0;
  const HostSwapSeams seams{
      .stop_hosts_before_move = [](const std::filesystem::path&,
                                   logging::ProgressSink*) -> std::vector<std::string> {
        throw std::runtime_error("Morvantel.Plant.ApplicationService could not be stopped");
      },
      .start_hosts = [&](const std::vector<std::string>&, logging::ProgressSink*) { ++starts; }};
  RollbackList rollback;

  try {
    scene.Swap(0, rollback, seams);
    ADD_FAILURE() << "the swap went on";
  } catch (const errors::InstallationAbortedException& failure) {
    EXPECT_EQ(failure.ErrorCode(), 6);
    EXPECT_EQ(std::string(failure.what()),
              "SETUP-E006: Failed to back up existing " + scene.live().string() +
                  ": Morvantel.Plant.ApplicationService could not be stopped");
  }
  EXPECT_EQ(scene.Host(), "old host");
  ExpectOperatorHostFiles(scene.live(), "after the refused stop");
  EXPECT_EQ(Children(scene.root() / "Services"), (std::vector<std::string>{"Application Service"}));
  EXPECT_FALSE(std::filesystem::exists(scene.RecordFile()));
  EXPECT_TRUE(rollback.empty());
  EXPECT_EQ(starts, 0);
}

// A stop request before the swap, while its new folder is built, or while the hosts stop
// for the move: the swap ends there, the live folder in its place with the operator's
// files, nothing of the swap left, and the hosts it stopped started again.
TEST(InstallLayoutRouterTest, AStopRequestEndsTheSwapBeforeItsNextChange) {
  const struct {
    std::string name;
    bool stopped_before;    // the token is triggered when the swap begins
    SwapStep stop_at;       // else the step at which the request comes
    bool while_hosts_stop;  // or while the hosts stop for the move
    int hosts_stopped;      // how often the hosts were stopped
  } cases[] = {
      {"before the swap", true, SwapStep::Begun, false, 0},
      {"while the new folder is built", false, SwapStep::Building, false, 0},
      {"once the new folder is built", false, SwapStep::Built, false, 0},
      {"while the hosts stop", false, SwapStep::Placed, true, 1},
  };
  for (const auto& c : cases) {
    SwapScene scene;
    std::stop_source stop;
    if (c.stopped_before) stop.request_stop();
    int stops = 0;
    std::vector<std::string> started;
    const HostSwapSeams seams{
        .stop_hosts_before_move =
            [&](const std::filesystem::path&, logging::ProgressSink*) {
              ++stops;
              if (c.while_hosts_stop) stop.request_stop();
              return std::vector<std::string>{"Morvantel.Plant.ApplicationService"};
            },
        .start_hosts = [&](const std::vector<std::string>& services,
                           logging::ProgressSink*) { started = services; },
        .step_reached =
            [&](std::string_view, SwapStep step) {
              if (!c.while_hosts_stop && step == c.stop_at) stop.request_stop();
            }};
    RollbackList rollback;

    EXPECT_THROW(scene.Swap(0, rollback, seams, nullptr, stop.get_token()),
                 FrameworkInstallCancelledError)
        << c.name;

    EXPECT_EQ(scene.Host(), "old host") << c.name;
    ExpectOperatorHostFiles(scene.live(), c.name);
    EXPECT_EQ(Children(scene.root()), (std::vector<std::string>{"Services"})) << c.name;
    EXPECT_EQ(Children(scene.root() / "Services"),
              (std::vector<std::string>{"Application Service"}))
        << c.name;
    EXPECT_FALSE(std::filesystem::exists(scene.RecordFile())) << c.name;
    EXPECT_TRUE(rollback.empty()) << c.name;
    EXPECT_EQ(stops, c.hosts_stopped) << c.name;
    EXPECT_EQ(started, c.hosts_stopped == 0
                           ? std::vector<std::string>{}
                           : std::vector<std::string>{"Morvantel.Plant.ApplicationService"})
        << c.name;
  }
}

// A live folder whose executable was deleted is built from its newest backup, but what the
// live folder holds is newer: its own files win over the backup's, and what only the
// backup has comes back.
TEST(InstallLayoutRouterTest, TheLiveFoldersOwnFilesWinOverTheBackupItIsBuiltFrom) {
  TempDir dir;
  const auto root = dir / "Morvantel";
  const auto target = root / "Services/Application Service";
  const auto backup = root / SwapTestBackup(9, 0);
  WriteFile(backup / std::string(kSwapTestHostExe), "old host");
  WriteFile(backup / "operator.config", "<operator version=\"1\" />");
  WriteFile(backup / "only-in-backup.txt", "kept");
  WriteFile(target / "operator.config", "<operator version=\"2\" />");
  WriteFile(target / "new-by-operator.txt", "added");
  WriteFile(dir / "payload" / std::string(kSwapTestHostExe), "new host");
  WriteFile(dir / "payload/operator.config", "<payload />");
  const common::time::FakeClock clock(SwapTestAt(9, 30));
  RollbackList rollback;
  CapturingSink log;

  InstallLayoutRouter::DeployServiceOrWebDir(dir / "payload", target, root, "ApplicationService",
                                             "1.0.0", rollback, &log, clock, kSwapTestHostExe);

  EXPECT_EQ(ReadText(target / "operator.config"), "<operator version=\"2\" />");
  EXPECT_EQ(ReadText(target / "new-by-operator.txt"), "added");
  EXPECT_EQ(ReadText(target / "only-in-backup.txt"), "kept");
  EXPECT_EQ(ReadText(target / std::string(kSwapTestHostExe)), "new host");
  EXPECT_TRUE(log.Has(
      "deploy[ApplicationService]: laid the host directory's own files over the "
      "backup: " +
      target.string() + " -> " +
      (root / "Services" /
       (".building-Application_Service-" + common::time::FormatFolderStamp(SwapTestAt(9, 30))))
          .string()));
}

// A run's now after every stamp these tests make, where the moment itself is not the point.
constexpr std::int64_t kLatestMoment = std::numeric_limits<std::int64_t>::max();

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
    InstallBackupPruner::Prune(dir_.path(), c.keep, kLatestMoment);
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
  InstallBackupPruner::Prune(dir_.path(), 0, kLatestMoment);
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
  InstallBackupPruner::Prune(dir_.path(), 2, kLatestMoment);
  EXPECT_EQ(Children(dir_.path()),
            (std::vector<std::string>{".backup-Application_Service-20250101000000000",
                                      ".backup-Workflow_Service-20260103000000000",
                                      ".backup-Workflow_Service-20260104000000000"}));
}

// A folder of the backups' form stamped after the run, or with no real moment, was not made
// by a run of this program: it keeps no place of the backups kept, and it is not deleted.
TEST_F(InstallBackupPrunerTest, AStampAfterTheRunOrNoRealMomentIsNeitherKeptNorDeleted) {
  const std::vector<std::string> look_alikes = {".backup-Web-29991231235959999",
                                                ".backup-Web-20261399000000000"};
  for (const std::string& name : look_alikes) Make(name);
  Make(".backup-Web-20260101000000000");
  Make(".backup-Web-20260102000000000");
  const std::optional<std::int64_t> now = common::time::ParseFolderStamp("20260102000000000");
  ASSERT_TRUE(now.has_value());
  InstallBackupPruner::Prune(dir_.path(), 1, *now);
  EXPECT_EQ(Children(dir_.path()), (std::vector<std::string>{".backup-Web-20260102000000000",
                                                             ".backup-Web-20261399000000000",
                                                             ".backup-Web-29991231235959999"}));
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
  InstallBackupPruner::Prune(dir_.path(), 1, kLatestMoment, locked, errors);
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
  InstallBackupPruner::Prune("", 0, kLatestMoment);
  InstallBackupPruner::Prune(dir_ / "missing", 0, kLatestMoment);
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
