// The framework install's changes to the pool and the install root on the simulated machine,
// whose file system keeps Windows' rules: a folder that is there in another letter case is
// reached rather than made a second time, and a file the machine will not let go stops a
// change before anything of it is lost.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fs/atomic_file.h"
#include "common/fs/file_system_errors.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/framework_install_run.h"
#include "core/framework/offline_framework_loader.h"
#include "core/framework/staged_pool.h"
#include "tests/core/framework/framework_install_test_support.h"
#include "tests/support/instance_names.h"
#include "tests/support/machine_files.h"
#include "tests/support/running_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::framework {
namespace {

namespace fs = std::filesystem;
using install_test::TreeSnapshot;
using morvantel::testing::FileHeldOpen;
using morvantel::testing::ListFiles;
using morvantel::testing::MachineFilesInstalled;
using morvantel::testing::ReadText;
using morvantel::testing::RunningProgram;
using morvantel::testing::ThrownMessage;
using morvantel::testing::WriteFile;

constexpr std::string_view kPoolStamp = "20260301081500000";

// A staged pool in an instance's version folder on drive C: of a machine, and the live pool
// beside it, which the tests lay out as an earlier install left it.
class StagedPoolOnTheMachineTest : public ::testing::Test {
 protected:
  fs::path VersionDir() const { return scratch_ / "C" / "Version"; }
  fs::path StagingDir() const {
    return VersionDir() / (std::string(StagedPool::kFolderPrefix) + std::string(kPoolStamp));
  }
  // The live pool as the install names it.
  fs::path Live() const { return VersionDir() / "Current" / "Nugets"; }
  void Stage(const std::string& relative, const std::string& content) {
    WriteFile(pool_.Root() / relative, content);
  }

  morvantel::testing::TempDir scratch_{"morvantel-pool-machine"};
  MachineFilesInstalled machine_{scratch_.path()};
  RollbackList rollback_;
  std::ostringstream errors_;
  StagedPool pool_{VersionDir(), kPoolStamp};
};

TEST_F(StagedPoolOnTheMachineTest, ACommitReachesThePoolFoldersInTheLetterCaseTheyHave) {
  const fs::path disk_pool = VersionDir() / "current" / "nugets";
  WriteFile(disk_pool / "nugetlibs" / "a" / "1.0" / "A.dll", "old A");
  pool_.Create(rollback_, errors_);
  Stage("NugetLibs/A/1.0/A.dll", "new A");
  Stage("NugetLibs/B/2.0/B.dll", "new B");

  pool_.CommitInto(Live(), rollback_);

  EXPECT_FALSE(fs::exists(VersionDir() / "Current")) << "a second pool was made";
  EXPECT_EQ(ListFiles(disk_pool),
            (std::vector<std::string>{"nugetlibs/B/2.0/B.dll", "nugetlibs/a/1.0/A.dll"}));
  EXPECT_EQ(ReadText(disk_pool / "nugetlibs" / "a" / "1.0" / "A.dll"), "new A");

  install_run::RunRollback(rollback_, "[test]", errors_);

  EXPECT_EQ(ListFiles(VersionDir()),
            (std::vector<std::string>{"current/nugets/nugetlibs/a/1.0/A.dll"}));
  EXPECT_EQ(ReadText(disk_pool / "nugetlibs" / "a" / "1.0" / "A.dll"), "old A");
  EXPECT_FALSE(fs::exists(disk_pool / "nugetlibs" / "B"));
  EXPECT_EQ(errors_.str(), "");
}

TEST_F(StagedPoolOnTheMachineTest,
       AFileTheMachineWillNotLetGoStopsTheCommitAndTheUndoLeavesNoHalf) {
  WriteFile(Live() / "NugetLibs" / "A" / "1.0" / "A.dll", "old A");
  WriteFile(Live() / "NugetPkgs" / "Z.1.0.nupkg", "old Z");
  const auto before = TreeSnapshot(Live());
  pool_.Create(rollback_, errors_);
  // In path order the first two go in before the held one is met.
  Stage("NugetLibs/A/1.0/A.dll", "new A");
  Stage("NugetLibs/M/1.0/M.dll", "new M");
  Stage("NugetPkgs/Z.1.0.nupkg", "new Z");
  const FileHeldOpen held(Live() / "NugetPkgs" / "Z.1.0.nupkg");
  ASSERT_TRUE(held.held());

  try {
    pool_.CommitInto(Live(), rollback_);
    FAIL() << "the held file was moved";
  } catch (const fs::filesystem_error& refused) {
    EXPECT_TRUE(common::fs::IsWindowsFileError(refused.code(),
                                               common::fs::WindowsFileError::kSharingViolation))
        << refused.what();
  }
  install_run::RunRollback(rollback_, "[test]", errors_);

  EXPECT_EQ(TreeSnapshot(Live()), before);
  EXPECT_FALSE(fs::exists(StagingDir()));
  EXPECT_EQ(errors_.str(), "");
}

// Windows lets a running program be renamed but not replaced: the commit moves it aside,
// and the undo puts it back.
TEST_F(StagedPoolOnTheMachineTest, ARunningProgramInThePoolIsMovedAsideAndTheUndoPutsItBack) {
  const fs::path program = Live() / "tools" / "pool-tool.exe";
  const RunningProgram running(program);
  ASSERT_TRUE(running.running());
  const std::string program_bytes = ReadText(program);
  pool_.Create(rollback_, errors_);
  Stage("tools/pool-tool.exe", "new tool");

  pool_.CommitInto(Live(), rollback_);

  EXPECT_EQ(ReadText(program), "new tool");
  EXPECT_EQ(ReadText(StagingDir() / "replaced" / "tools" / "pool-tool.exe"), program_bytes);

  install_run::RunRollback(rollback_, "[test]", errors_);

  EXPECT_EQ(ReadText(program), program_bytes);
  EXPECT_FALSE(fs::exists(StagingDir()));
  EXPECT_EQ(errors_.str(), "");
}

TEST(CreateFoldersWithUndoOnTheMachineTest, AFolderInAnotherLetterCaseIsReachedAndKept) {
  morvantel::testing::TempDir scratch("morvantel-folders-machine");
  fs::create_directories(scratch / "C" / "services");
  const MachineFilesInstalled machine(scratch.path());
  RollbackList rollback;

  install_run::CreateFoldersWithUndo(scratch / "C" / "Services" / "Application Service", rollback);

  EXPECT_TRUE(fs::is_directory(scratch / "C" / "services" / "Application Service"));
  EXPECT_FALSE(fs::exists(scratch / "C" / "Services"));
  std::ostringstream errors;
  install_run::RunRollback(rollback, "[test]", errors);
  EXPECT_TRUE(fs::is_directory(scratch / "C" / "services"));
  EXPECT_TRUE(fs::is_empty(scratch / "C" / "services"));
  EXPECT_EQ(errors.str(), "");
}

// A file the install replaced is put back by a rename of the copy kept before the change,
// also on a disk the failure filled: the undo needs no room.
class FileRestoreOnTheMachineTest : public ::testing::Test {
 protected:
  fs::path Ledger() const { return scratch_ / "C" / "Version" / "Current" / "pool-manifest.json"; }
  std::uintmax_t BytesOnC() const {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(scratch_ / "C")) {
      if (entry.is_regular_file()) bytes += entry.file_size();
    }
    return bytes;
  }

  morvantel::testing::TempDir scratch_{"morvantel-restore-machine"};
  RollbackList rollback_;
  std::ostringstream errors_;
};

TEST_F(FileRestoreOnTheMachineTest, TheFileComesBackByARenameOnAFullDisk) {
  WriteFile(Ledger(), "the ledger before the run");
  {
    const MachineFilesInstalled machine(scratch_.path());
    install_run::RegisterFileRestore(Ledger(), rollback_);
    common::fs::WriteFileAtomically(Ledger(), "the failed run's ledger, a longer one");
  }
  // Drive C: is full now: not one more byte is written there.
  const MachineFilesInstalled full(scratch_.path(), platform::DriveCapacities{{'C', BytesOnC()}});
  EXPECT_THROW(common::fs::WriteFileAtomically(Ledger().parent_path() / "x", "x"),
               fs::filesystem_error);

  const std::vector<std::string> failed = install_run::RunRollback(rollback_, "[test]", errors_);

  EXPECT_TRUE(failed.empty()) << errors_.str();
  EXPECT_EQ(ReadText(Ledger()), "the ledger before the run");
  EXPECT_EQ(ListFiles(Ledger().parent_path()), (std::vector<std::string>{"pool-manifest.json"}));
}

TEST_F(FileRestoreOnTheMachineTest, AFileThatWasNotThereGoesAndAStandingInstallDropsTheCopy) {
  const MachineFilesInstalled machine(scratch_.path());
  install_run::RegisterFileRestore(Ledger(), rollback_);
  WriteFile(Ledger(), "made by the run");
  install_run::RunRollback(rollback_, "[test]", errors_);
  EXPECT_FALSE(fs::exists(Ledger()));

  WriteFile(Ledger(), "before");
  install_run::RegisterFileRestore(Ledger(), rollback_);
  common::fs::WriteFileAtomically(Ledger(), "the install's");
  EXPECT_EQ(ListFiles(Ledger().parent_path()).size(), 2u) << "the copy is kept while it runs";
  rollback_.clear();  // the install stood

  EXPECT_EQ(ReadText(Ledger()), "the install's");
  EXPECT_EQ(ListFiles(Ledger().parent_path()), (std::vector<std::string>{"pool-manifest.json"}));
}

// An undo that cannot finish is said with the failure, so that the run does not report the
// install as it was before.
TEST(RollBackAfterTest, AnUndoThatFailedIsSaidWithTheFailure) {
  RollbackList rollback;
  rollback.push_back([] { throw std::runtime_error("cannot write the temporary file"); });
  rollback.push_back([] {});
  std::ostringstream errors;
  const std::exception_ptr failure = std::make_exception_ptr(
      errors::InstallationAbortedException(6, "The disk holding C:\\ is full (x)"));

  const std::string said = ThrownMessage([&] {
    std::rethrow_exception(install_run::RollBackAfter(failure, rollback, "[t]", errors));
  });

  EXPECT_EQ(said,
            "SETUP-E006: The disk holding C:\\ is full (x) The undo of this run could not "
            "finish, so what it changed is not all as it was before: cannot write the temporary "
            "file. Run the same install again with --force once the cause is fixed.");
  EXPECT_EQ(errors.str(), "[t] rollback step failed: cannot write the temporary file\n");

  RollbackList fine;
  fine.push_back([] {});
  EXPECT_EQ(install_run::RollBackAfter(failure, fine, "[t]", errors), failure);
}

// The offline install as a whole, with the machine's file system over the scratch folder.
class OfflineLoaderOnTheMachineTest : public install_test::FrameworkInstallFixture {
 protected:
  FrameworkInstallResult Load(const fs::path& payload, bool reinstall = false) {
    return OfflineFrameworkLoader(Services())
        .LoadFromPayloadAsync(payload, Root(), morvantel::testing::ParsedName(kInstance), &log_, {},
                              reinstall);
  }

  MachineFilesInstalled machine_{scratch_.path()};
};

TEST_F(OfflineLoaderOnTheMachineTest, HostsLandInTheServicesFolderThatIsThereInAnotherCase) {
  WriteFile(Root() / "services" / "readme.txt", "the operator's");

  Load(Payload(SampleOptions()));

  std::vector<std::string> services_folders;
  for (const auto& entry : fs::directory_iterator(Root())) {
    const std::string name = entry.path().filename().string();
    if (name == "services" || name == "Services") services_folders.push_back(name);
  }
  EXPECT_EQ(services_folders, (std::vector<std::string>{"services"}));
  EXPECT_TRUE(fs::exists(Root() / "services" / "Application Service"));
  EXPECT_TRUE(fs::exists(Root() / "services" / "Workflow Service"));
  EXPECT_EQ(ReadText(Root() / "services" / "readme.txt"), "the operator's");
}

TEST_F(OfflineLoaderOnTheMachineTest, AReinstallMeetingAHeldPoolFileIsRefusedAndLeavesAllAsItWas) {
  const fs::path payload = Payload(SampleOptions());
  Load(payload);
  const std::vector<std::string> packages = ListFiles(Pool() / "NugetPkgs");
  ASSERT_FALSE(packages.empty());
  const auto before = TreeSnapshot(Root());
  const FileHeldOpen held(Pool() / "NugetPkgs" / packages.back());
  ASSERT_TRUE(held.held());

  const std::string message = ThrownMessage([&] { Load(payload, /*reinstall=*/true); });

  EXPECT_TRUE(message.starts_with("SETUP-E006: ")) << message;
  EXPECT_NE(message.find("being used by another process"), std::string::npos) << message;
  EXPECT_EQ(TreeSnapshot(Root()), before);
}

}  // namespace
}  // namespace morvantel::core::framework
