/*
 * Checks that one setup run at a time holds an install folder, and what a refused run is told
 * about the holder. The tests take the lock through TakeFolderLock, through VerbRunLocks, or
 * directly as a platform file lock where they need a holder record of their own. That record,
 * lines of key=value in the lock file, is what the refusal text is built from. Time comes from
 * fake clocks, so the five-second wait is added up from recorded sleeps.
 */
#include "frontend/run_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <numeric>

#include "common/instance_layout/setup_run_files.h"
#include "common/time/fake_clock.h"
#include "core/errors/result_codes.h"
#include "frontend/verb_run_locks.h"
#include "tests/support/machine_files.h"
#include "tests/support/temp_dir.h"

namespace morvantel::frontend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The lock, or nothing with the refusal kept.
std::optional<InstallFolderRunLock> TakeFolderLock(const fs::path& install_dir,
                                                   std::string_view verb,
                                                   common::time::Clock& clock,
                                                   std::string& refusal) {
  // The refusal text is written only when the lock is not taken; after a success the caller's
  // string still holds whatever an earlier call left there.
  auto taken = InstallFolderRunLock::Take(install_dir, verb, clock);
  if (!taken) {
    refusal = taken.Refusal();
    return std::nullopt;
  }
  // The lock is moved out of the result, so the caller becomes its one owner and decides when to
  // release it.
  return std::move(*taken);
}

TEST(InstallFolderRunLockTest, RecordsTheRunningProcessInTheSetupFolder) {
  morvantel::testing::TempDir dir;
  common::time::FakeClock clock;
  std::string refusal;
  std::optional<InstallFolderRunLock> lock =
      TakeFolderLock(dir / "Morvantel", "uninstall", clock, refusal);
  ASSERT_TRUE(lock.has_value());
  const fs::path file = dir / "Morvantel" / "Setup" / "setup-run.lock";
  EXPECT_EQ(common::instance_layout::RunLockFile(dir / "Morvantel"), file);
  const std::string record = platform::ExclusiveFileLock::ReadHolder(file);
  EXPECT_THAT(record, HasSubstr("pid=" + std::to_string(::getpid()) + "\r\n"));
  EXPECT_THAT(record, HasSubstr("verb=uninstall\r\n"));
  EXPECT_THAT(record, HasSubstr("program="));
  // The test made neither the install folder nor its Setup folder, so both came with the lock and
  // must go with it.
  lock->Release();
  EXPECT_FALSE(fs::exists(dir / "Morvantel")) << "a run lock leaves no folder of its own";
}

// The folder's lock guards the folder as Windows names it, in any letter case.
TEST(InstallFolderRunLockTest, TheVerbsLockGuardsItsFolderInAnyLetterCase) {
  morvantel::testing::TempDir dir;
  common::time::FakeClock clock;
  VerbRunLocks locks("install", core::errors::result_codes::kInstallError, clock);
  ASSERT_FALSE(locks.TakeFolder(dir / "Morvantel").has_value());
  EXPECT_TRUE(locks.GuardsFolder(dir / "Morvantel"));
  // The empty last part adds a trailing separator, which must not make it a different folder.
  EXPECT_TRUE(locks.GuardsFolder(dir / "MORVANTEL" / ""));
  // The folder x is never made, so the dots have to be resolved in the path's text and not on
  // disk.
  EXPECT_TRUE(locks.GuardsFolder(dir / "x" / ".." / "morvantel"));
  // A longer name that merely begins with the guarded one is another folder, and on the next line
  // a folder below the guarded one is not covered either.
  EXPECT_FALSE(locks.GuardsFolder(dir / "Morvantel2"));
  EXPECT_FALSE(locks.GuardsFolder(dir / "Morvantel" / "Apps"));
}

TEST(InstallFolderRunLockTest, ASecondRunWaitsFiveSecondsOnTheClockAndIsToldWhoHoldsTheFolder) {
  morvantel::testing::TempDir dir;
  // The holder gets a clock of its own, so the sleeps counted below belong to the second run
  // alone.
  common::time::FakeClock holder_clock;
  std::optional<platform::ExclusiveFileLock> held = platform::ExclusiveFileLock::Take(
      common::instance_layout::RunLockFile(dir / "Morvantel"), holder_clock, 0ms, 100ms);
  ASSERT_TRUE(held.has_value());
  // Process 4242 is made up; its four values return in the refusal below as the process, program,
  // verb and start time.
  held->WriteHolder(
      "pid=4242\r\nprogram=/opt/setup/morvantel-setup\r\nverb=install\r\n"
      "started=2026-12-16T02:00:00.0000000Z\r\n");

  common::time::FakeClock clock;
  std::string refusal;
  EXPECT_FALSE(TakeFolderLock(dir / "Morvantel", "install", clock, refusal));

  const std::vector<std::chrono::milliseconds> sleeps = clock.Sleeps();
  // The sum is checked and not the single sleeps, so the polling step may change as long as the
  // whole wait stays the same.
  EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0ms), InstallFolderRunLock::kWait);
  EXPECT_EQ(refusal, "Another setup run is working in '" + (dir / "Morvantel").string() +
                         "': process 4242 (/opt/setup/morvantel-setup), running install since "
                         "2026-12-16T02:00:00.0000000Z. This run waited 5 seconds for it and "
                         "changed nothing; run it again once that run has ended.");
}

// On the machine the folder named in another letter case is the same folder, so its run is
// refused and told who holds it; once that run ends the folder is free in any case.
TEST(InstallFolderRunLockTest, OnTheMachineARunIntoTheFolderInAnotherCaseIsRefused) {
  morvantel::testing::TempDir dir;
  fs::create_directories(dir / "C");
  // Stays in scope for the whole test, since the takes below count on the machine's view of letter
  // case.
  const morvantel::testing::MachineFilesInstalled machine(dir);
  common::time::FakeClock clock;
  std::string refusal;
  std::optional<InstallFolderRunLock> first =
      TakeFolderLock(dir / "C" / "Morvantel", "install", clock, refusal);
  ASSERT_TRUE(first.has_value()) << refusal;

  // Both takes come from this one process, so the lock also shuts out a second take by its own
  // holder.
  EXPECT_FALSE(TakeFolderLock(dir / "C" / "MORVANTEL", "uninstall", clock, refusal));
  // The folder is spelled as the refused run named it, while the process number comes from the
  // holder's record.
  EXPECT_THAT(refusal, ::testing::StartsWith("Another setup run is working in '" +
                                             (dir / "C" / "MORVANTEL").string() + "': process " +
                                             std::to_string(::getpid()) + " ("));
  // The verb told is the holder's install, not the uninstall that was refused.
  EXPECT_THAT(refusal, HasSubstr("running install since "));

  first->Release();
  EXPECT_TRUE(TakeFolderLock(dir / "C" / "morvantel", "uninstall", clock, refusal));
}

// An empty record stands for a holder that has the lock but has not written its lines; the text is
// built from the two arguments, with no lock taken.
TEST(InstallFolderRunLockTest, AHolderThatHasNotSaidWhoItIsYetIsStillNamed) {
  EXPECT_EQ(InstallFolderRunLock::DescribeRefusal("/m/C/Morvantel", ""),
            "Another setup run is working in '/m/C/Morvantel': another process (it has not said "
            "which yet). This run waited 5 seconds for it and changed nothing; run it again once "
            "that run has ended.");
}

}  // namespace
}  // namespace morvantel::frontend
