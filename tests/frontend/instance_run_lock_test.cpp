/*
 * Exercises the lock that keeps two setup runs from working on one instance name at once, with a
 * temporary folder in the place of ProgramData. A name is reduced to one lock file whatever its
 * case, spaces or hyphens, and that file is where two runs meet. The holder's record in it is read
 * back to check what a run says about itself and what a refused run is told. Waiting goes through
 * a fake clock, so the time is added up from recorded sleeps and not really spent.
 */
#include "frontend/instance_run_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <numeric>

#include "common/instance_layout/setup_run_files.h"
#include "common/time/fake_clock.h"
#include "tests/support/instance_names.h"
#include "tests/support/temp_dir.h"

namespace morvantel::frontend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// A machine's ProgramData, which Windows keeps and the locks only borrow.
class InstanceNameRunLockTest : public ::testing::Test {
 protected:
  // ProgramData exists before any lock is taken, so the tests can tell it from the folders a lock
  // creates below it.
  InstanceNameRunLockTest() { fs::create_directories(program_data_); }

  // Turns the result into an optional and passes the reason out separately. The refusal string is
  // written only on failure, so a caller that got a lock finds it unchanged.
  std::optional<InstanceNameRunLock> Take(std::string_view name, std::string& refusal,
                                          std::string_view dir = "/m/C/Morvantel") {
    auto taken = InstanceNameRunLock::Take(program_data_, morvantel::testing::ParsedName(name),
                                           "install", dir, clock_);
    if (!taken) {
      refusal = taken.Refusal();
      return std::nullopt;
    }
    // Moves the lock out of the local result, so that it stays held by the caller after this
    // function returns.
    return std::move(*taken);
  }

  morvantel::testing::TempDir scratch_;
  // Initialised from scratch_, so it has to stay declared after it.
  fs::path program_data_ = scratch_ / "C" / "ProgramData";
  common::time::FakeClock clock_;
};

TEST_F(InstanceNameRunLockTest, RecordsTheRunAndItsFolderAndLeavesNothingOnceReleased) {
  std::string refusal;
  std::optional<InstanceNameRunLock> lock = Take("Plant-7", refusal);
  ASSERT_TRUE(lock.has_value()) << refusal;
  // Plant-7 becomes plant7.lock: lower case, with the hyphen dropped.
  const fs::path file = program_data_ / "morvantel-setup" / "instance-runs" / "plant7.lock";
  const std::string record = platform::ExclusiveFileLock::ReadHolder(file);
  // The line ending is part of the match, so a longer process number that merely starts with the
  // same digits does not pass.
  EXPECT_THAT(record, HasSubstr("pid=" + std::to_string(::getpid()) + "\r\n"));
  EXPECT_THAT(record, HasSubstr("verb=install\r\n"));
  EXPECT_THAT(record, HasSubstr("dir=/m/C/Morvantel\r\n"));

  // The folder settled at a prompt replaces the one first recorded; the start stays.
  const std::string started = record.substr(record.find("started="));
  lock->RecordInstallDir("/m/D/Branch");
  const std::string rewritten = platform::ExclusiveFileLock::ReadHolder(file);
  EXPECT_THAT(rewritten, HasSubstr("dir=/m/D/Branch\r\n"));
  // The old folder must be gone, not just followed by the new one.
  EXPECT_THAT(rewritten, Not(HasSubstr("/m/C/Morvantel")));
  // The first substr kept everything from "started=" on. Cutting it at the line end leaves the
  // start time alone, since the folder line is expected to differ.
  EXPECT_THAT(rewritten, HasSubstr(started.substr(0, started.find("\r\n"))));

  // Guards compares the reduced names: PLANT7 and Plant 7 both come to plant7, the name this lock
  // was taken for, while Plant8 does not.
  EXPECT_TRUE(lock->Guards(morvantel::testing::ParsedName("PLANT7")));
  EXPECT_TRUE(lock->Guards(morvantel::testing::ParsedName("Plant 7")));
  EXPECT_FALSE(lock->Guards(morvantel::testing::ParsedName("Plant8")));
  lock->Release();
  // A released lock guards nothing, not even the name it was taken for.
  EXPECT_FALSE(lock->Guards(morvantel::testing::ParsedName("Plant7")));
  EXPECT_FALSE(fs::exists(program_data_ / "morvantel-setup")) << "no folder of the lock's stays";
  EXPECT_TRUE(fs::is_directory(program_data_)) << "ProgramData is the machine's";
}

// Service names compare ignoring case, so a second run of the name in any case and any
// folder waits five seconds on the clock and is told which run holds it; another name
// goes ahead at once.
TEST_F(InstanceNameRunLockTest, ASecondRunOfTheNameInAnyCaseIsRefusedNamingTheRunThatHoldsIt) {
  // The holder gets a clock of its own, so the sleeps counted below are those of the refused run
  // alone.
  common::time::FakeClock holder_clock;
  // Takes the same file one level lower, which lets the test write a fixed record in place of this
  // process's own. The variable must live to the end of the test, or the lock would be free.
  std::optional<platform::ExclusiveFileLock> held = platform::ExclusiveFileLock::Take(
      common::instance_layout::InstanceRunLockFile(program_data_,
                                                   morvantel::testing::ParsedName("Plant7")),
      holder_clock, 0ms, 100ms);
  ASSERT_TRUE(held.has_value());
  held->WriteHolder(
      "pid=4242\r\nprogram=/opt/setup/morvantel-setup\r\nverb=install\r\n"
      "started=2026-12-16T02:00:00.0000000Z\r\ndir=/m/C/Morvantel\r\n");

  std::string refusal;
  EXPECT_FALSE(Take("PLANT7", refusal, "/m/D/Branch"));

  const std::vector<std::chrono::milliseconds> sleeps = clock_.Sleeps();
  // Only the total is fixed, not the step: ten sleeps of 500 ms and fifty of 100 ms both make five
  // seconds.
  EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0ms), InstanceNameRunLock::kWait);
  // The name is quoted as the refused run gave it, PLANT7, while the process, program, verb,
  // folder and start come from the holder's record.
  EXPECT_EQ(refusal,
            "Another setup run is working on instance 'PLANT7': process 4242 "
            "(/opt/setup/morvantel-setup), running install in '/m/C/Morvantel' since "
            "2026-12-16T02:00:00.0000000Z. This run waited 5 seconds for it and changed nothing; "
            "run it again once that run has ended.");

  std::string other_refusal;
  // Plant7 is still held at this point, so this shows that the lock is per name and not for the
  // whole machine.
  EXPECT_TRUE(Take("Plant8", other_refusal).has_value()) << other_refusal;
}

// The program's folders in ProgramData belong to no run in particular: the last lock to
// go takes them, whichever run made them.
TEST_F(InstanceNameRunLockTest, TheLastLockToGoTakesTheFoldersWhicheverRunMadeThem) {
  std::string refusal;
  std::optional<InstanceNameRunLock> first = Take("Plant1", refusal);
  std::optional<InstanceNameRunLock> second = Take("Plant2", refusal);
  ASSERT_TRUE(first && second) << refusal;
  // Destroying the lock releases it without a call to Release. The folder has to survive, because
  // the second lock's file is still in it.
  first.reset();
  EXPECT_TRUE(fs::exists(common::instance_layout::InstanceRunLockFile(
      program_data_, morvantel::testing::ParsedName("Plant2"))));
  second.reset();
  EXPECT_FALSE(fs::exists(program_data_ / "morvantel-setup"));
}

TEST_F(InstanceNameRunLockTest, ANameTheRuleRefusesTakesNoLock) {
  std::string refusal;
  // A bad name is an exception and not a refusal. It comes before anything is created, so there is
  // no folder to clear away.
  EXPECT_THROW(Take("*", refusal), std::invalid_argument);
  EXPECT_FALSE(fs::exists(program_data_ / "morvantel-setup"));
}

}  // namespace
}  // namespace morvantel::frontend
