/*
 * Runs the simulated machine's file system against a real temporary folder and checks that it
 * refuses what Windows refuses. Setup writes go through the plain file system, so the rules under
 * test don't get in their way, and the results are mostly read back from the disk directly. The
 * groups cover files held by programs, locks, open handles and current folders, then letter case,
 * name and length rules, drive capacity, and how a process comes by its file system. A typical
 * refusal test takes a snapshot of the tree, tries an operation, and expects both a Windows error
 * number and an unchanged tree.
 */
#include "platform/machine_files/machine_file_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/fs/file_system_errors.h"
#include "common/fs/file_write_error.h"
#include "common/fs/whole_file.h"
#include "common/time/fake_clock.h"
#include "platform/file_lock/exclusive_file_lock.h"
#include "tests/support/process_holding_file.h"
#include "tests/support/process_in_folder.h"
#include "tests/support/running_program.h"
#include "tests/support/temp_dir.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using common::fs::WindowsFileError;

using ::morvantel::testing::ProcessHoldingFile;
using ::morvantel::testing::ProcessInFolder;
using ::morvantel::testing::RunningProgram;

// The Windows error the operation fails with; nothing when it does not fail so.
std::optional<int> WindowsErrorOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const fs::filesystem_error& error) {
    // Only errors of the Windows category count. Another file system error is reported as a test
    // failure, so a plain Linux error with the same number can't pass for the expected one.
    if (error.code().category() == common::fs::WindowsFileErrorCategory()) {
      return error.code().value();
    }
    ADD_FAILURE() << "failed otherwise: " << error.what();
  }
  return std::nullopt;
}

// What the operation's failure says; empty when it does not fail.
std::string FailureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const fs::filesystem_error& error) {
    return error.what();
  }
  return "";
}

// Every entry below the folder with the content of each file: what "nothing changed" is.
std::vector<std::string> TreeOf(const fs::path& folder) {
  std::vector<std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string line = entry.path().lexically_relative(folder).string();
    // A file is recorded with its size, such as "Setup/x.lock = 5", and a folder by its path
    // alone.
    if (entry.is_regular_file()) line += " = " + std::to_string(fs::file_size(entry.path()));
    tree.push_back(line);
  }
  // Directory iteration has no fixed order, so two snapshots compare equal only once sorted.
  std::sort(tree.begin(), tree.end());
  return tree;
}

class MachineFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(drive_ / "Morvantel"); }

  // Writes a file below the drive past the machine's rules, creating its folders first, and
  // returns its real path.
  fs::path Write(const fs::path& relative, const std::string& content) {
    const fs::path file = drive_ / relative;
    fs::create_directories(file.parent_path());
    common::fs::PlainFileSystem().WriteFile(file, content);
    return file;
  }

  const ::morvantel::testing::TempDir dir_{"morvantel-machine-files"};
  const fs::path drive_ = dir_ / "C";
  // Built from dir_, which is declared above it and so exists by then. No drive has a capacity
  // here.
  MachineFileSystem files_{dir_.path(), DriveCapacities{}};
};

// --- Files in use

class FilesInUseTest : public MachineFileSystemTest {
 protected:
  // Puts two files in use in sibling folders: a running program below Services and a held lock in
  // Setup. The plain files written first create the folders that both need.
  void SetUp() override {
    MachineFileSystemTest::SetUp();
    Write("Morvantel/Apps/Instance/Services/Application Service/appsettings.json", "{}");
    Write("Morvantel/Apps/Instance/Setup/other.txt", "other");
    program_.emplace(drive_ / "Morvantel/Apps/Instance/Services/Application Service/host.exe");
    ASSERT_TRUE(program_->running());
    lock_ =
        ExclusiveFileLock::Take(drive_ / "Morvantel/Apps/Instance/Setup/run.lock", clock_, 0s, 0s);
    // Without the lock, the refusals below would have nothing to refuse, so the test stops here.
    ASSERT_TRUE(lock_.has_value());
  }

  fs::path Instance() const { return drive_ / "Morvantel/Apps/Instance"; }
  fs::path Services() const { return Instance() / "Services"; }
  fs::path Host() const { return Services() / "Application Service" / "host.exe"; }
  fs::path Setup() const { return Instance() / "Setup"; }
  fs::path Lock() const { return Setup() / "run.lock"; }

  // Declared before the lock, so the clock is destroyed after it.
  common::time::FakeClock clock_;
  std::optional<RunningProgram> program_;
  std::optional<ExclusiveFileLock> lock_;
};

TEST_F(FilesInUseTest, WhatWindowsRefusesFailsWithTheSharingViolationAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void()> operation;
  };
  const fs::path elsewhere = drive_ / "Morvantel" / "Elsewhere";
  // Written before the snapshot below, so it belongs to the tree that must not change.
  const fs::path spare = Write("Morvantel/spare.txt", "spare");
  // Covers the file itself as source and as target, its folder, and folders far above it. The last
  // four cases repeat this for a lock, which is held and not run.
  const std::vector<Case> cases = {
      {"rename the folder of a running program", [&] { files_.Rename(Services(), elsewhere); }},
      {"rename a folder far above it", [&] { files_.Rename(drive_ / "Morvantel", dir_ / "M"); }},
      {"remove the tree above it", [&] { files_.RemoveTree(Instance()); }},
      {"remove the running program", [&] { files_.Remove(Host()); }},
      {"overwrite the running program", [&] { files_.WriteFile(Host(), "new"); }},
      {"open it for writing", [&] { files_.Open(Host(), common::fs::OpenMode::Replace); }},
      {"copy over it", [&] { files_.CopyFile(spare, Host()); }},
      {"rename a file over it", [&] { files_.Rename(spare, Host()); }},
      {"remove the held lock", [&] { files_.Remove(Lock()); }},
      {"rename the held lock", [&] { files_.Rename(Lock(), Setup() / "other.lock"); }},
      {"rename the lock's folder", [&] { files_.Rename(Setup(), Instance() / "Moved"); }},
      {"remove the lock's folder", [&] { files_.RemoveTree(Setup()); }},
  };
  // One snapshot serves all the cases: a refused operation may change nothing, so each case starts
  // from the same tree.
  const std::vector<std::string> before = TreeOf(dir_);
  for (const Case& c : cases) {
    // 32 is Windows' sharing violation, whose text the next test checks.
    EXPECT_EQ(WindowsErrorOf(c.operation), 32) << c.name;
    EXPECT_EQ(TreeOf(dir_), before) << c.name;
  }
}

TEST_F(FilesInUseTest, TheRefusalSaysWhatWindowsSays) {
  try {
    files_.Remove(Host());
    FAIL() << "the running program was removed";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code().message(),
              "The process cannot access the file because it is being used by another process.");
    // The error carries the path the caller gave, so the operator can see which file was refused.
    EXPECT_EQ(error.path1(), Host());
  }
}

// Windows says only that the folder is in use; the operator is told which file holds it.
TEST_F(FilesInUseTest, AFoldersRefusalNamesTheFileInsideThatHoldsIt) {
  // The message tells the two kinds of use apart: a process "holds" a lock and "runs" a program.
  // The path in it is the file found inside, not the folder that was to be removed.
  EXPECT_THAT(FailureOf([&] { files_.RemoveTree(Setup()); }),
              ::testing::HasSubstr("cannot remove: another process holds " + Lock().string()));
  EXPECT_THAT(FailureOf([&] { files_.Rename(Services(), Instance() / "Moved"); }),
              ::testing::HasSubstr("cannot rename: another process runs " + Host().string()));
}

TEST_F(FilesInUseTest, ARunningProgramMayBeRenamedAndWhatIsNotInUseGoes) {
  // Windows lets the file of a running program be renamed, though not removed or overwritten. This
  // is how a new build can take the name while the old one still runs.
  files_.Rename(Host(), Host().parent_path() / "host.exe.old");
  EXPECT_TRUE(fs::exists(Host().parent_path() / "host.exe.old"));
  // Being in the same folder as a file in use does not protect a file.
  EXPECT_TRUE(files_.Remove(Setup() / "other.txt"));
  EXPECT_TRUE(files_.Remove(Host().parent_path() / "appsettings.json"));
}

TEST_F(FilesInUseTest, OnceTheLockIsLetGoItsFolderGoes) {
  lock_.reset();
  // Puts the lock's file there again, so the count below does not depend on whether letting go
  // removed it. The three entries are the folder, other.txt and run.lock.
  Write("Morvantel/Apps/Instance/Setup/run.lock", "left");
  EXPECT_EQ(files_.RemoveTree(Setup()), 3u);
  EXPECT_FALSE(fs::exists(Setup()));
}

TEST_F(FilesInUseTest, PathsInAnotherCaseMeetTheSameRules) {
  // No such spelling exists on the disk, so the running program is found only if the path is first
  // resolved to the real folders.
  const fs::path other_case = drive_ / "MORVANTEL/apps/INSTANCE/services";
  EXPECT_EQ(WindowsErrorOf([&] { files_.RemoveTree(other_case); }), 32);
  EXPECT_TRUE(fs::exists(Host()));
}

// --- Files open in another process

// A file that another process of this Linux machine merely has open, without a lock, as
// `sleep 300 <app.log` has it: Windows' command shell opens a redirected file sharing reading
// and writing, not deleting.
class FilesOpenElsewhereTest : public MachineFileSystemTest {
 protected:
  // The log must exist before the other process opens it, and the holder must really have it open
  // before a test begins.
  void SetUp() override {
    MachineFileSystemTest::SetUp();
    Write("Morvantel/Web/Logs/app.log", "logged");
    Write("Morvantel/Web/Web.config", "<configuration/>");
    holder_.emplace(Log());
    ASSERT_TRUE(holder_->holding());
  }

  fs::path Web() const { return drive_ / "Morvantel" / "Web"; }
  fs::path Log() const { return Web() / "Logs" / "app.log"; }

  std::optional<ProcessHoldingFile> holder_;
};

TEST_F(FilesOpenElsewhereTest, NeitherTheFileNorAFolderAboveItGoesAndNothingChanges) {
  struct Case {
    const char* name;
    std::function<void()> operation;
  };
  const fs::path spare = Write("Morvantel/spare.txt", "spare");
  // Removing the file, replacing it by a rename, and moving or removing any of the folders above
  // it would all take away a name that the other process has open without sharing deletion.
  const std::vector<Case> cases = {
      {"remove the open file", [&] { files_.Remove(Log()); }},
      {"remove it in another case", [&] { files_.Remove(drive_ / "MORVANTEL/web/logs/APP.LOG"); }},
      {"rename a file over it", [&] { files_.Rename(spare, Log()); }},
      {"remove its folder's tree", [&] { files_.RemoveTree(Web() / "Logs"); }},
      {"rename its folder", [&] { files_.Rename(Web() / "Logs", Web() / "OldLogs"); }},
      {"move the folder above", [&] { files_.Rename(Web(), drive_ / "Web"); }},
      {"rename the drive's folder above", [&] { files_.Rename(drive_ / "Morvantel", dir_ / "M"); }},
      {"remove the tree far above", [&] { files_.RemoveTree(drive_ / "Morvantel"); }},
  };
  // Taken once the log is open and the spare file written; each refused case must leave exactly
  // this tree.
  const std::vector<std::string> before = TreeOf(dir_);
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsErrorOf(c.operation), 32) << c.name;
    EXPECT_EQ(TreeOf(dir_), before) << c.name;
  }
  // The rename names Web, but the message points to the log two levels below, the file the
  // operator has to free.
  EXPECT_THAT(FailureOf([&] { files_.Rename(Web(), drive_ / "Web"); }),
              ::testing::HasSubstr("cannot rename: another process holds " + Log().string()));
}

// What the shell's redirection shares: the file is read, copied and written while it is open.
TEST_F(FilesOpenElsewhereTest, TheOpenFileIsReadCopiedAndWrittenAndWhatBesideItGoes) {
  files_.CopyFile(Log(), Web() / "app.log.copy");
  EXPECT_EQ(common::fs::ReadWholeFile(Web() / "app.log.copy"), "logged");
  // Writing is allowed here, unlike for a running program, because the holder shares reading and
  // writing. Only the name is protected.
  files_.WriteFile(Log(), "rotated");
  EXPECT_EQ(common::fs::ReadWholeFile(Log()), "rotated");
  EXPECT_TRUE(files_.Remove(Web() / "Web.config"));
  EXPECT_TRUE(files_.Remove(Web() / "app.log.copy"));
}

TEST_F(FilesOpenElsewhereTest, OnceTheHolderEndsEverythingGoes) {
  holder_->End();
  files_.Rename(Web(), drive_ / "Web");
  // Four entries: Web, Web.config, Logs and app.log.
  EXPECT_EQ(files_.RemoveTree(drive_ / "Web"), 4u);
  EXPECT_FALSE(fs::exists(drive_ / "Web"));
}

// --- A folder a process stands in

// A shell whose current folder is in the machine (`cd C:\Morvantel\Web`): Windows holds a
// process's current folder open without shared delete, so that folder and every folder above
// it stay where they are; the files in it are the operator's to change.
class FolderInUseTest : public MachineFileSystemTest {
 protected:
  // The process stands in bin, so bin is the folder in use and Web lies above it. The empty folder
  // beside them is for the tests that need one no process uses.
  void SetUp() override {
    MachineFileSystemTest::SetUp();
    Write("Morvantel/Web/bin/site.dll", "site");
    Write("Morvantel/Web/Web.config", "<configuration/>");
    fs::create_directories(Web() / "empty");
    shell_.emplace(Web() / "bin");
    ASSERT_TRUE(shell_->standing());
  }

  fs::path Web() const { return drive_ / "Morvantel" / "Web"; }

  std::optional<ProcessInFolder> shell_;
};

TEST_F(FolderInUseTest, NeitherTheFolderNorOneAboveItMovesOrGoes) {
  struct Case {
    const char* name;
    std::function<void()> operation;
  };
  // The folder in use is tried as the source of a rename and of a removal, directly, under another
  // spelling and through its parents.
  const std::vector<Case> cases = {
      {"rename the folder", [&] { files_.Rename(Web() / "bin", Web() / "bin.old"); }},
      {"rename it in another case",
       [&] { files_.Rename(drive_ / "MORVANTEL/WEB/BIN", Web() / "b"); }},
      {"move the folder above", [&] { files_.Rename(Web(), drive_ / "Web"); }},
      {"rename the drive's folder above", [&] { files_.Rename(drive_ / "Morvantel", dir_ / "M"); }},
      {"remove the folder's tree", [&] { files_.RemoveTree(Web() / "bin"); }},
      {"remove the tree above", [&] { files_.RemoveTree(Web()); }},
  };
  const std::vector<std::string> before = TreeOf(dir_);
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsErrorOf(c.operation), 32) << c.name;
    EXPECT_EQ(TreeOf(dir_), before) << c.name;
  }
  // The message names bin, the folder the process stands in, although the rename asked for Web.
  EXPECT_THAT(FailureOf([&] { files_.Rename(Web(), drive_ / "Web"); }),
              ::testing::HasSubstr("cannot rename: a process has " + (Web() / "bin").string() +
                                   " as its current folder"));
}

TEST_F(FolderInUseTest, TheEmptyFolderItStandsInIsNotRemoved) {
  // Replacing the value ends the first process and starts one in the empty folder instead.
  shell_.emplace(Web() / "empty");
  ASSERT_TRUE(shell_->standing());
  // An empty folder could otherwise be removed at once, so the refusal comes from the process
  // alone and not from the folder's contents.
  EXPECT_EQ(WindowsErrorOf([&] { files_.Remove(Web() / "empty"); }), 32);
  EXPECT_TRUE(fs::is_directory(Web() / "empty"));
}

// The files in the folder and the folders beside it are no one's but the operator's.
TEST_F(FolderInUseTest, WhatIsInTheFolderAndBesideItChanges) {
  // A current folder protects itself and the folders above it, not the files inside, so site.dll
  // can be rewritten, renamed and removed while the process stands beside it.
  files_.WriteFile(Web() / "bin" / "site.dll", "rebuilt");
  files_.Rename(Web() / "bin" / "site.dll", Web() / "bin" / "site.dll.old");
  EXPECT_TRUE(files_.Remove(Web() / "bin" / "site.dll.old"));
  EXPECT_TRUE(files_.Remove(Web() / "Web.config"));
  EXPECT_TRUE(files_.Remove(Web() / "empty"));
  files_.CreateFolders(drive_ / "Morvantel" / "Other");
  files_.Rename(drive_ / "Morvantel" / "Other", drive_ / "Morvantel" / "Moved");
  // The folder is empty, so the count is one, the folder itself.
  EXPECT_EQ(files_.RemoveTree(drive_ / "Morvantel" / "Moved"), 1u);
}

TEST_F(FolderInUseTest, OnceTheProcessLeavesTheFolderMovesAndGoes) {
  shell_->End();
  files_.Rename(Web(), drive_ / "Web");
  // Five entries: Web, bin, site.dll, Web.config and empty.
  EXPECT_EQ(files_.RemoveTree(drive_ / "Web"), 5u);
  EXPECT_FALSE(fs::exists(drive_ / "Web"));
}

// --- Held files

TEST_F(MachineFileSystemTest, AHoldInAnotherLetterCaseIsTheSameHold) {
  fs::create_directories(drive_ / "A" / "Setup");
  // Taking the hold creates the file, since the test made only its folder.
  std::unique_ptr<common::fs::HeldFile> held = files_.TryHold(drive_ / "A/Setup/x.lock");
  ASSERT_NE(held, nullptr);
  // A file that is already held gives a null pointer, not an exception. The second spelling must
  // lead to the same file, or two holders could each believe they were alone.
  EXPECT_EQ(files_.TryHold(drive_ / "a/SETUP/X.LOCK"), nullptr);
  held->Replace("pid=1");
  EXPECT_EQ(common::fs::ReadWholeFile(drive_ / "A/Setup/x.lock"), "pid=1");

  // Letting go frees the hold but leaves the file with its content.
  held.reset();
  held = files_.TryHold(drive_ / "a/SETUP/X.LOCK");
  ASSERT_NE(held, nullptr) << "a hold let go is free in any case";
  // The second hold reused the entry: it keeps its first spelling, and "pid=1" still makes five
  // bytes.
  EXPECT_EQ(TreeOf(drive_ / "A"), (std::vector<std::string>{"Setup", "Setup/x.lock = 5"}));
  // Unlike a plain release, this removes the file as well.
  held->RemoveAndLetGo();
  EXPECT_EQ(TreeOf(drive_ / "A"), std::vector<std::string>{"Setup"});
}

TEST_F(MachineFileSystemTest, AHeldFileIsNeitherRemovedNorRenamedUntilItIsLetGo) {
  const fs::path setup = drive_ / "Morvantel" / "Setup";
  fs::create_directories(setup);
  std::unique_ptr<common::fs::HeldFile> held = files_.TryHold(setup / "run.lock");
  ASSERT_NE(held, nullptr);
  const std::vector<std::string> before = TreeOf(dir_);
  // A hold taken through this same file system blocks its own other calls too, in whatever case
  // the path is written.
  EXPECT_EQ(WindowsErrorOf([&] { files_.Remove(setup / "RUN.lock"); }), 32);
  EXPECT_EQ(WindowsErrorOf([&] { files_.Rename(setup / "run.lock", setup / "moved.lock"); }), 32);
  EXPECT_EQ(WindowsErrorOf([&] { files_.RemoveTree(drive_ / "morvantel"); }), 32);
  EXPECT_EQ(TreeOf(dir_), before);

  held.reset();
  // The same kind of rename that was refused above now succeeds, so it was the hold that stood in
  // the way.
  files_.Rename(setup / "RUN.LOCK", setup / "moved.lock");
  EXPECT_TRUE(files_.Remove(setup / "moved.lock"));
  EXPECT_TRUE(fs::is_empty(setup));
}

// The holder itself removes what it holds, as Windows lets the one handle that may delete it.
TEST_F(MachineFileSystemTest, TheHolderRemovesItsOwnHeldFileAndItsNameIsFree) {
  const fs::path file = drive_ / "Morvantel" / "run.lock";
  std::unique_ptr<common::fs::HeldFile> held = files_.TryHold(file);
  ASSERT_NE(held, nullptr);
  held->RemoveAndLetGo();
  EXPECT_FALSE(files_.Exists(file));
  // With the entry gone, the new spelling is used as given. A remembered run.lock would have sent
  // the write to the old name.
  files_.WriteFile(drive_ / "Morvantel" / "RUN.LOCK", "new");
  EXPECT_TRUE(fs::exists(drive_ / "Morvantel" / "RUN.LOCK")) << "the old name is not remembered";
}

// --- Letter case

TEST_F(MachineFileSystemTest, APathInAnyCaseReachesTheEntryThatExists) {
  Write("Morvantel/Web.config", "<configuration/>");
  const fs::path other_case = drive_ / "MORVANTEL" / "web.CONFIG";
  EXPECT_TRUE(files_.Exists(other_case));
  // "<configuration/>" is 16 characters long.
  EXPECT_EQ(files_.FileSize(other_case), 16u);
  EXPECT_EQ(files_.TryFileSize(other_case), 16u);
  EXPECT_EQ(files_.Status(other_case).type(), fs::file_type::regular);
  EXPECT_TRUE(files_.SameFile(other_case, drive_ / "Morvantel" / "Web.config"));
  // A missing file is not the same as any other; the answer is false and no error is thrown.
  EXPECT_FALSE(files_.SameFile(other_case, drive_ / "Morvantel" / "none"));
  const auto handle = files_.Open(other_case, common::fs::OpenMode::Read);
  char buffer[32];
  // Read does not end the buffer with a zero, so the string is built from the count it returns.
  EXPECT_EQ(std::string(buffer, handle->Read(buffer, sizeof buffer)), "<configuration/>");
  // The file is the only entry at this point. The folder is added afterwards, so each listing has
  // one entry to check.
  ASSERT_EQ(files_.List(drive_ / "morvantel").size(), 1u);
  // The listing was asked for in lower case but returns the spelling on the disk.
  EXPECT_EQ(files_.List(drive_ / "morvantel")[0].path, drive_ / "Morvantel" / "Web.config");
  fs::create_directories(drive_ / "Morvantel" / "Apps");
  ASSERT_EQ(files_.ListFolders(drive_ / "MORVANTEL").size(), 1u);
  EXPECT_EQ(files_.ListFolders(drive_ / "MORVANTEL")[0].path, drive_ / "Morvantel" / "Apps");
}

// On a disk that tells cases apart, each of these calls could leave a second entry. Each must
// reach the one that exists, whose first spelling stays.
TEST_F(MachineFileSystemTest, MakingANameThatExistsInAnotherCaseReachesThatEntry) {
  Write("Morvantel/Web.config", "old");
  files_.WriteFile(drive_ / "Morvantel" / "web.config", "new");
  files_.CopyFile(drive_ / "Morvantel" / "web.config", drive_ / "MORVANTEL" / "COPY.txt");
  // The first copy created COPY.txt; this one replaces it and does not add copy.TXT.
  files_.CopyFile(drive_ / "Morvantel" / "web.config", drive_ / "Morvantel" / "copy.TXT");
  // False means that nothing had to be made, because the folder exists under another spelling.
  EXPECT_FALSE(files_.CreateFolders(drive_ / "morvantel"));
  EXPECT_TRUE(files_.CreateFolders(drive_ / "MORVANTEL" / "Apps"));
  EXPECT_FALSE(files_.CreateFolder(drive_ / "morvantel" / "APPS"));

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(drive_ / "Morvantel")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Three entries in byte order, in which capitals come before small letters, each under the name
  // it was first given.
  EXPECT_EQ(names, (std::vector<std::string>{"Apps", "COPY.txt", "Web.config"}));
  EXPECT_EQ(common::fs::ReadWholeFile(drive_ / "Morvantel" / "Web.config"), "new");
}

TEST_F(MachineFileSystemTest, RenamingToAnotherCaseOfTheSameNameChangesItsCase) {
  Write("Morvantel/readme.txt", "text");
  // The target already exists in the sense of the case rules, yet it is the source itself. The
  // rename must change the spelling, neither doing nothing nor treating the file as its own
  // obstacle.
  files_.Rename(drive_ / "Morvantel" / "readme.txt", drive_ / "Morvantel" / "README.txt");
  EXPECT_TRUE(fs::exists(drive_ / "Morvantel" / "README.txt"));
  EXPECT_FALSE(fs::exists(drive_ / "Morvantel" / "readme.txt"));
  EXPECT_TRUE(files_.Remove(drive_ / "morvantel" / "readme.TXT"));
  EXPECT_TRUE(fs::is_empty(drive_ / "Morvantel"));
}

TEST_F(MachineFileSystemTest, PathsOutsideTheRootKeepTheDisksOwnRules) {
  const ::morvantel::testing::TempDir outside{"morvantel-outside"};
  common::fs::PlainFileSystem().WriteFile(outside / "a.txt", "a");
  // Outside the machine's root, the two spellings are two files, as on any Linux disk that tells
  // cases apart.
  files_.WriteFile(outside / "A.txt", "b");
  EXPECT_EQ(common::fs::ReadWholeFile(outside / "a.txt"), "a");
  EXPECT_EQ(common::fs::ReadWholeFile(outside / "A.txt"), "b");
}

// --- Names and lengths as Windows reads them

// A path of the table, below drive C: as the product writes it, or a Windows path written
// with the long-path prefix.
struct WindowsNameCase {
  // Becomes part of the test's name, where GoogleTest allows only letters, digits and underscores.
  const char* name;
  std::string given;         // below the drive, "/"-separated; or "\\?\C:\..."
  std::string reaches;       // the file on the disk the write reaches, below the drive
  std::optional<int> error;  // or the Windows error every operation fails with
};

// "C:\Morvantel\" and a name that makes the Windows form `length` characters long.
std::string NameForLength(std::size_t length) {
  // The prefix has 13 characters, so a length of 259 gives 246 times n and 260 gives 247. The
  // length must be at least 13, since the subtraction is unsigned.
  return std::string(length - std::string_view("C:\\Morvantel\\").size(), 'n');
}

const std::string kLongPath = "Morvantel/" + std::string(200, 'a') + "/" + std::string(100, 'b');

class MachineNameRuleTest : public MachineFileSystemTest,
                            public ::testing::WithParamInterface<WindowsNameCase> {
 protected:
  // A path with the long-path prefix is passed on whole, because it already names its drive; the
  // others are placed below the drive's folder.
  fs::path Given() const {
    const std::string& given = GetParam().given;
    return given.starts_with("\\\\?\\") ? fs::path(given) : drive_ / given;
  }
};

// Each rule: a trailing dot or blank reaches the trimmed name (here a file that exists, which
// the write replaces); a device, a stream or a reserved or control character fails; a path
// past the limit fails unless written with the long-path prefix, which also takes its names
// as they stand. The names that stay valid are written as given.
TEST_P(MachineNameRuleTest, AWriteReachesWhatWindowsReachesOrFailsAsWindowsFails) {
  const WindowsNameCase& c = GetParam();
  Write("Morvantel/app.log", "old");
  Write("Morvantel/Scripts/run.ps1", "old");
  // The folder that the long paths are written into. It is made directly on the disk, before the
  // snapshot, so it doesn't count as a change.
  fs::create_directories(drive_ / "Morvantel" / std::string(200, 'a'));
  const std::vector<std::string> before = TreeOf(dir_);

  const std::optional<int> error = WindowsErrorOf([&] { files_.WriteFile(Given(), "new"); });

  EXPECT_EQ(error, c.error);
  // A refused case has no file to read back, and its reaches field is empty, so the test ends
  // here.
  if (c.error) {
    EXPECT_EQ(TreeOf(dir_), before) << "nothing is written";
    return;
  }
  // Read through the real path on the disk, which shows where the write landed; the line after it
  // asks again through the path as given.
  EXPECT_EQ(common::fs::ReadWholeFile(drive_ / c.reaches), "new");
  EXPECT_TRUE(files_.Exists(Given()));
}

// 123 is Windows' error for an invalid name and 3 its path not found. The limit of 260 characters
// counts the closing zero, so 259 is the longest path that passes. COM with a superscript one is
// still a device, while com10 and CONSOLE are ordinary names. The long-path prefix lifts the
// trimming, the device names and the length, but not the reserved characters. The literal with the
// control character is split because b is a hex digit and would otherwise join the escape.
INSTANTIATE_TEST_SUITE_P(
    Names, MachineNameRuleTest,
    ::testing::Values(
        WindowsNameCase{"TrailingDot", "Morvantel/app.log.", "Morvantel/app.log", std::nullopt},
        WindowsNameCase{"TrailingBlank", "Morvantel/app.log ", "Morvantel/app.log", std::nullopt},
        WindowsNameCase{"DotsAndBlanks", "Morvantel/app.log. .", "Morvantel/app.log", std::nullopt},
        WindowsNameCase{"FolderWithATrailingBlank", "Morvantel/Scripts /run.ps1",
                        "Morvantel/Scripts/run.ps1", std::nullopt},
        WindowsNameCase{"Con", "Morvantel/CON", "", 123},
        WindowsNameCase{"NulWithAnExtension", "Morvantel/nul.txt", "", 123},
        WindowsNameCase{"AuxWithTwoExtensions", "Morvantel/aux.tar.gz", "", 123},
        WindowsNameCase{"Com1InAFolder", "Morvantel/Logs/COM1.log", "", 123},
        WindowsNameCase{"DeviceFolder", "Morvantel/lpt1/a.txt", "", 123},
        WindowsNameCase{"SuperscriptDigit", "Morvantel/COM\xC2\xB9", "", 123},
        WindowsNameCase{"DeviceBeforeATrailingDot", "Morvantel/CON.", "", 123},
        WindowsNameCase{"Stream", "Morvantel/app.log:ads", "", 123},
        WindowsNameCase{"LessThan", "Morvantel/a<b>.txt", "", 123},
        WindowsNameCase{"QuestionMark", "Morvantel/q?.txt", "", 123},
        WindowsNameCase{"Pipe", "Morvantel/a|b", "", 123},
        WindowsNameCase{"Quote", "Morvantel/a\"b", "", 123},
        WindowsNameCase{"Star", "Morvantel/*.txt", "", 123},
        WindowsNameCase{"ControlCharacter",
                        "Morvantel/a\x1b"
                        "b",
                        "", 123},
        WindowsNameCase{"NothingOnceTrimmed", "Morvantel/ . /a.txt", "", 123},
        WindowsNameCase{"Console", "Morvantel/CONSOLE", "Morvantel/CONSOLE", std::nullopt},
        WindowsNameCase{"Con_1", "Morvantel/con_1", "Morvantel/con_1", std::nullopt},
        WindowsNameCase{"DotInside", "Morvantel/a.b", "Morvantel/a.b", std::nullopt},
        WindowsNameCase{"Com10", "Morvantel/com10", "Morvantel/com10", std::nullopt},
        WindowsNameCase{"AtTheLimit", "Morvantel/" + NameForLength(259),
                        "Morvantel/" + NameForLength(259), std::nullopt},
        WindowsNameCase{"PastTheLimit", "Morvantel/" + NameForLength(260), "", 3},
        WindowsNameCase{"PastTheLimitInFolders", kLongPath, "", 3},
        WindowsNameCase{
            "PastTheLimitWithThePrefix",
            "\\\\?\\C:\\Morvantel\\" + std::string(200, 'a') + "\\" + std::string(100, 'b'),
            kLongPath, std::nullopt},
        WindowsNameCase{"TrailingDotWithThePrefix", "\\\\?\\C:\\Morvantel\\app.log.",
                        "Morvantel/app.log.", std::nullopt},
        WindowsNameCase{"DeviceWithThePrefix", "\\\\?\\c:\\Morvantel\\CON", "Morvantel/CON",
                        std::nullopt},
        WindowsNameCase{"ReservedWithThePrefix", "\\\\?\\C:\\Morvantel\\a<b", "", 123}),
    [](const ::testing::TestParamInfo<WindowsNameCase>& info) { return info.param.name; });

// Every operation meets the rules, not the writes alone: one name of each refusal, with every
// operation of the file interface, and the machine's own folders beside its drives, which are
// no Windows paths.
TEST_F(MachineFileSystemTest, EveryOperationOnARefusedPathFailsWithItsError) {
  const fs::path log = Write("Morvantel/app.log", "old");
  // One name breaks the device rule and the other is one character past the length limit, so both
  // error numbers go through every operation in the list.
  for (const auto& [refused, error] : std::vector<std::pair<fs::path, int>>{
           {drive_ / "Morvantel/nul", 123}, {drive_ / "Morvantel" / NameForLength(260), 3}}) {
    // Where an operation takes two paths, the refused one is the target and the log a valid
    // source, so the error can only come from the target.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"status", [&] { files_.Status(refused); }},
        {"list", [&] { files_.List(refused); }},
        {"size", [&] { files_.FileSize(refused); }},
        {"open", [&] { files_.Open(refused, common::fs::OpenMode::Read); }},
        {"hold", [&] { files_.TryHold(refused); }},
        {"create a folder", [&] { files_.CreateFolders(refused); }},
        {"rename to", [&] { files_.Rename(log, refused); }},
        {"copy to", [&] { files_.CopyFile(log, refused); }},
        {"link", [&] { files_.CreateLink(log, refused); }},
        {"remove", [&] { files_.Remove(refused); }},
        {"remove a tree", [&] { files_.RemoveTree(refused); }},
    };
    for (const auto& [name, operation] : operations) {
      EXPECT_EQ(WindowsErrorOf(operation), error) << refused << ": " << name;
    }
    // Questions that are answered with yes or no say no for a refused path and don't throw.
    EXPECT_FALSE(files_.Exists(refused));
    EXPECT_FALSE(files_.SameFile(refused, log));
  }
  // The log was the source of the refused rename, copy and link, and it still has its name and
  // content.
  EXPECT_EQ(common::fs::ReadWholeFile(log), "old");
  try {
    files_.Remove(drive_ / "Morvantel/a<b");
    FAIL() << "a reserved character was taken";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code().message(),
              "The filename, directory name, or volume label syntax is incorrect.");
    EXPECT_EQ(error.path1(), drive_ / "Morvantel/a<b");
  }
  fs::create_directories(dir_ / "state");
  // The state folder lies beside the drive folders and belongs to no drive, so the trailing dot
  // stays part of the name.
  files_.WriteFile(dir_ / "state" / "x.", "state");
  EXPECT_TRUE(fs::exists(dir_ / "state" / "x."));
}

// --- Capacity

class DriveCapacityTest : public MachineFileSystemTest {
 protected:
  // A second view of the same folders in which C holds 1000 bytes. The inherited Write goes past
  // it, so a test can fill the drive to an exact level first.
  MachineFileSystem small_{dir_.path(), DriveCapacities{{'C', 1000}}};
};

TEST_F(DriveCapacityTest, AWritePastTheCapacityFailsAsAFullDiskAndTheOldContentStays) {
  const fs::path file = Write("Morvantel/state.json", std::string(600, 'a'));
  // Of the 1000 bytes, 600 are used. The path need not exist; its drive is what counts.
  EXPECT_EQ(small_.SpaceAvailable(drive_ / "Morvantel" / "none"), 400u);

  // One byte more than the 400 left fails with 112, Windows' error for a full disk.
  EXPECT_EQ(
      WindowsErrorOf([&] { small_.WriteFile(drive_ / "Morvantel/b", std::string(401, 'b')); }),
      112);
  // Even with the 600 old bytes given back, 1001 is one more than the drive holds. The copy that
  // follows needs 600 with 400 free and fails too.
  EXPECT_EQ(WindowsErrorOf([&] { small_.WriteFile(file, std::string(1001, 'c')); }), 112);
  EXPECT_EQ(WindowsErrorOf([&] { small_.CopyFile(file, drive_ / "Morvantel/copy"); }), 112);
  // A failed write must not have emptied or shortened the file it was to replace.
  EXPECT_EQ(common::fs::ReadWholeFile(file), std::string(600, 'a'));
  EXPECT_FALSE(fs::exists(drive_ / "Morvantel/b"));
  EXPECT_FALSE(fs::exists(drive_ / "Morvantel/copy"));

  // Replacing a file gives its old bytes back first.
  small_.WriteFile(file, std::string(1000, 'd'));
  EXPECT_EQ(small_.SpaceAvailable(drive_), 0u);
}

TEST_F(DriveCapacityTest, AnOpenFileTakesNoMoreThanTheDriveHadLeft) {
  Write("Morvantel/state.json", std::string(900, 'a'));
  // 900 bytes are used, so this file can grow to 100. The first write takes 60, and the second, of
  // 41, would need 101.
  const auto handle = small_.Open(drive_ / "Morvantel/new", common::fs::OpenMode::CreateNew);
  handle->Write(std::string(60, 'b'));
  try {
    handle->Write(std::string(41, 'b'));
    FAIL() << "the drive took more than its capacity";
  } catch (const common::fs::FileWriteError& error) {
    EXPECT_EQ(error.code().value(), 112);
    EXPECT_EQ(error.code().message(), "There is not enough space on the disk.");
    // Counts the size the file would have reached, 60 and 41 together, not just the bytes of the
    // failed write.
    EXPECT_EQ(error.bytes(), 101u);
  }
  handle->Close();
  // Nothing of the second write reached the file, not even the 40 bytes that would still have
  // fitted.
  EXPECT_EQ(fs::file_size(drive_ / "Morvantel/new"), 60u);
}

TEST_F(DriveCapacityTest, AHeldFileTakesNoMoreThanTheDriveHadLeft) {
  Write("Morvantel/state.json", std::string(900, 'a'));
  Write("Morvantel/run.lock", std::string(50, 'o'));
  std::unique_ptr<common::fs::HeldFile> held = small_.TryHold(drive_ / "Morvantel/run.lock");
  ASSERT_NE(held, nullptr);
  held->Replace(std::string(100, 'b'));  // the old 50 bytes and the 50 left
  // The file now has 100 bytes and the drive is full, so a replacement may have 100 again but not
  // 101. After the refusal the earlier content must still be there.
  EXPECT_EQ(WindowsErrorOf([&] { held->Replace(std::string(101, 'c')); }), 112);
  EXPECT_EQ(common::fs::ReadWholeFile(drive_ / "Morvantel/run.lock"), std::string(100, 'b'));
}

TEST_F(DriveCapacityTest, AnOpenFileOnADriveWithACapacityTakesItsLastWriteTimeAndIsReadAnywhere) {
  const fs::path file = drive_ / "Morvantel" / "unpacked.DLL";  // as the disk spells it
  // Opened through another spelling of the folder, then checked through the real one, so the new
  // file must have landed in the existing folder.
  const auto written =
      small_.Open(drive_ / "MORVANTEL" / "unpacked.DLL", common::fs::OpenMode::CreateNew);
  written->Write("0123456789");
  const fs::file_time_type time = fs::file_time_type::clock::now() - 48h;
  // Set after the write, because writing would move the time to the present again. The check comes
  // after Close, which must not change it either.
  written->SetLastWriteTime(time);
  written->Close();
  EXPECT_EQ(fs::last_write_time(file), time);

  const auto read = small_.Open(drive_ / "morvantel" / "UNPACKED.dll", common::fs::OpenMode::Read);
  char buffer[3];
  // Offset 7 of ten bytes leaves exactly three to read, "789".
  ASSERT_EQ(read->ReadAt(7, buffer, sizeof buffer), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(fs::file_size(file), 10u);
}

TEST_F(DriveCapacityTest, ADriveWithoutACapacityIsAsLargeAsTheDisk) {
  fs::create_directories(dir_ / "D");
  const std::string large(2000, 'x');
  // Twice the capacity of C, but D has none set, so the write goes through.
  small_.WriteFile(dir_ / "D" / "big", large);
  EXPECT_EQ(fs::file_size(dir_ / "D" / "big"), 2000u);
}

TEST(DriveCapacitiesTest, AreReadFromTheDrivesSettingByLetter) {
  common::json::Value settings = common::json::Value::Object();
  common::json::Value drives = common::json::Value::Object();
  // Wraps a value as the settings do, in an object with the capacity under its key.
  const auto drive = [](common::json::Value bytes) {
    common::json::Value value = common::json::Value::Object();
    value.Set(std::string(kSettingCapacityBytes), std::move(bytes));
    return value;
  };
  drives.Set("C", drive(common::json::Value::Integer(1048576)));
  // The small letter must come out as D.
  drives.Set("d", drive(common::json::Value::Integer(10)));
  // A number written as text, a negative one and a name of two letters are passed over without an
  // error, and the valid drives are still read.
  drives.Set("E", drive(common::json::Value::String("10")));
  drives.Set("F", drive(common::json::Value::Integer(-1)));
  drives.Set("GH", drive(common::json::Value::Integer(5)));
  settings.Set(std::string(kSettingDrives), std::move(drives));
  EXPECT_EQ(ReadDriveCapacities(settings), (DriveCapacities{{'C', 1048576}, {'D', 10}}));
  // Settings without any drives give no capacities, which leaves each drive as large as the disk.
  EXPECT_TRUE(ReadDriveCapacities(common::json::Value::Object()).empty());
}

// --- The process's file system

TEST(FileSystemForProcessTest, IsTheMachinesWhenTheEnvironmentNamesOne) {
  const ::morvantel::testing::TempDir root{"morvantel-machine-files"};
  fs::create_directories(root / "C");
  common::fs::PlainFileSystem().WriteFile(root / "machine.json",
                                          R"({"drives": {"C": {"capacityBytes": 10}}})");
  // The lookup underneath answers nothing, so the root variable comes from the overlay alone.
  const auto machine = FileSystemForProcess(
      OverlayEnvironmentLookup({{std::string(kMachineRootVariable), root.path().string()}},
                               [](std::string_view) { return std::optional<std::string>(); }));
  // C is empty, so all ten bytes are free; machine.json lies beside the drive and takes none of
  // them.
  EXPECT_EQ(machine->SpaceAvailable(root / "C"), 10u);
  // Tests fill a drive in the middle of a run by editing the settings.
  common::fs::PlainFileSystem().WriteFile(root / "machine.json",
                                          R"({"drives": {"C": {"capacityBytes": 100}}})");
  // The same object gives the new figure, so the capacity has to be read again after the file
  // system was made, not kept from the start.
  EXPECT_EQ(machine->SpaceAvailable(root / "C"), 100u);

  const auto none =
      FileSystemForProcess([](std::string_view) { return std::optional<std::string>(); });
  // Without the variable the process gets the plain file system, and so no Windows rules.
  EXPECT_NE(dynamic_cast<common::fs::PlainFileSystem*>(none.get()), nullptr);
  // A root that names a missing folder falls back to the plain file system too and does not throw.
  const auto missing = FileSystemForProcess(OverlayEnvironmentLookup(
      {{std::string(kMachineRootVariable), (root / "none").string()}}, nullptr));
  EXPECT_NE(dynamic_cast<common::fs::PlainFileSystem*>(missing.get()), nullptr);
}

}  // namespace
}  // namespace morvantel::platform
