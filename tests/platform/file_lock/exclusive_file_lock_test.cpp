/*
 * Exercises ExclusiveFileLock on real files in temporary folders: taking and releasing it, the
 * holder record kept in the lock file, the bounded wait for a held lock, and what stays on disk
 * afterwards. Take gets the path, a clock, the longest wait and the pause between tries, and
 * returns an empty optional when the lock stays held. Waiting goes through a FakeClock, so the
 * tests can read the pauses back. The last test uses a second process, since only there can a
 * holder die without running its destructor.
 */
#include "platform/file_lock/exclusive_file_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <numeric>

#include "common/fs/file_system.h"
#include "common/fs/file_system_errors.h"
#include "common/time/fake_clock.h"
#include "tests/support/machine_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morvantel::testing::TempDir;

TEST(ExclusiveFileLockTest, TakesTheFileCreatingItsFoldersAndLeavesTheDiskAsItFoundIt) {
  TempDir dir;
  const fs::path file = dir / "Install" / "Setup" / "run.lock";
  common::time::FakeClock clock;
  {
    // The inner block ends the lock's life before the disk is checked; no Release is called, so
    // the destructor does the clean-up.
    std::optional<ExclusiveFileLock> lock = ExclusiveFileLock::Take(file, clock, 1s, 100ms);
    ASSERT_TRUE(lock.has_value());
    lock->WriteHolder("pid=1\r\n");
    EXPECT_EQ(ExclusiveFileLock::ReadHolder(file), "pid=1\r\n");
    lock->WriteHolder("pid=2\r\n");
    EXPECT_EQ(ExclusiveFileLock::ReadHolder(file), "pid=2\r\n") << "the record is replaced whole";
  }
  EXPECT_FALSE(fs::exists(dir / "Install")) << "the folders the lock made go with it";
  // A free lock is taken on the first try, without a pause.
  EXPECT_TRUE(clock.Sleeps().empty());
}

TEST(ExclusiveFileLockTest, AFolderThatHoldsMoreThanTheLockStays) {
  TempDir dir;
  const fs::path file = dir / "Install" / "Setup" / "run.lock";
  common::time::FakeClock clock;
  std::optional<ExclusiveFileLock> lock = ExclusiveFileLock::Take(file, clock, 1s, 100ms);
  ASSERT_TRUE(lock.has_value());
  // A file the lock did not make keeps Setup, and with it Install, from being removed on release;
  // the lock file itself still goes.
  morvantel::testing::WriteFile(dir / "Install" / "Setup" / "instance-Default.json", "{}");
  lock->Release();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(dir / "Install" / "Setup" / "instance-Default.json"));
}

TEST(ExclusiveFileLockTest, ASecondTakerWaitsItsBoundedTimeThroughTheClockAndGetsNothing) {
  TempDir dir;
  const fs::path file = dir / "Setup" / "run.lock";
  // The holder has a clock of its own, so the pauses read below are the waiter's alone.
  common::time::FakeClock holder_clock;
  std::optional<ExclusiveFileLock> held = ExclusiveFileLock::Take(file, holder_clock, 0ms, 100ms);
  ASSERT_TRUE(held.has_value());
  held->WriteHolder("pid=41\r\n");

  // Each open of the file is its own holder, in this process as in another.
  common::time::FakeClock clock;
  EXPECT_FALSE(ExclusiveFileLock::Take(file, clock, 1000ms, 250ms).has_value());

  const std::vector<std::chrono::milliseconds> sleeps = clock.Sleeps();
  // 1000ms in steps of 250ms makes four pauses, and the waiter gives up once they are used up.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{250ms, 250ms, 250ms, 250ms}));
  EXPECT_EQ(ExclusiveFileLock::ReadHolder(file), "pid=41\r\n") << "the waiter changed nothing";
  held->Release();
  // A wait of 0ms still makes one try, which succeeds because the lock has been released.
  EXPECT_TRUE(ExclusiveFileLock::Take(file, clock, 0ms, 250ms).has_value());
}

// On the machine, whose names ignore letter case as Windows' do, a lock asked in another case
// is the same lock, and what it holds stays until it is let go.
TEST(ExclusiveFileLockTest, OnTheMachineTheLockInAnotherCaseIsTheSameLockAndItsFileStays) {
  TempDir dir;
  // C/A exists before the lock is taken, so it is not among the folders the lock removes; only
  // Setup is.
  fs::create_directories(dir / "C" / "A");
  const morvantel::testing::MachineFilesInstalled machine(dir);
  common::time::FakeClock clock;
  std::optional<ExclusiveFileLock> held =
      ExclusiveFileLock::Take(dir / "C" / "A" / "Setup" / "x.lock", clock, 0ms, 100ms);
  ASSERT_TRUE(held.has_value());
  held->WriteHolder("pid=41\r\n");

  const fs::path other_case = dir / "C" / "a" / "SETUP" / "X.lock";
  EXPECT_FALSE(ExclusiveFileLock::Take(other_case, clock, 0ms, 100ms).has_value());
  EXPECT_EQ(ExclusiveFileLock::ReadHolder(other_case), "pid=41\r\n");
  // True only for a sharing violation. A change that goes through, or fails with another file
  // error, gives false and fails the expectation.
  const auto refused = [](const std::function<void()>& change) {
    try {
      change();
    } catch (const fs::filesystem_error& error) {
      return common::fs::IsWindowsFileError(error.code(),
                                            common::fs::WindowsFileError::kSharingViolation);
    }
    return false;
  };
  EXPECT_TRUE(refused([&] { common::fs::Files().Remove(other_case); }));
  EXPECT_TRUE(refused([&] { common::fs::Files().Rename(other_case, dir / "C" / "A" / "y"); }));
  // The folder lies two levels above the lock file, so the held file has to stop the removal of a
  // whole tree around it too.
  EXPECT_TRUE(refused([&] { common::fs::Files().RemoveTree(dir / "C" / "a"); }));
  EXPECT_TRUE(fs::exists(dir / "C" / "A" / "Setup" / "x.lock"));

  held->Release();
  EXPECT_FALSE(fs::exists(dir / "C" / "A" / "Setup")) << "the folder the lock made goes with it";
  EXPECT_TRUE(ExclusiveFileLock::Take(other_case, clock, 0ms, 100ms).has_value());
}

// The lock is the kernel's: a holder that is killed, with no chance to clean up, frees it.
TEST(ExclusiveFileLockTest, AKilledHolderFreesTheFile) {
  TempDir dir;
  const fs::path file = dir / "Setup" / "run.lock";
  int ready[2];
  // The child sends one byte through the pipe once it has tried the lock. Without this the parent
  // could ask for the lock before the child holds it.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    common::time::FakeClock clock;
    std::optional<ExclusiveFileLock> lock = ExclusiveFileLock::Take(file, clock, 0ms, 100ms);
    const char taken = lock ? 'y' : 'n';
    (void)::write(ready[1], &taken, 1);
    // The child must neither return into the test runner nor destroy its lock, so it sleeps here
    // until it is killed.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char taken = 0;
  // The parent has closed its own write end, so if the child dies before writing, this read
  // returns 0 and fails the test instead of blocking forever.
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(taken, 'y');
  common::time::FakeClock clock;
  EXPECT_FALSE(ExclusiveFileLock::Take(file, clock, 0ms, 100ms).has_value());

  ::kill(child, SIGKILL);
  // The wait is needed for the order, not for the status: once the child is reaped its descriptors
  // are closed, and the Take below can't race with its exit.
  int status = 0;
  ::waitpid(child, &status, 0);

  EXPECT_TRUE(fs::exists(file)) << "a killed holder leaves its file";
  // A leftover file doesn't mean a held lock: Take succeeds on the existing file at the first try.
  EXPECT_TRUE(ExclusiveFileLock::Take(file, clock, 0ms, 100ms).has_value());
}

}  // namespace
}  // namespace morvantel::platform
