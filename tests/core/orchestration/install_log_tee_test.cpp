/*
 * Checks the two wrappers that an install's progress lines pass through. InstallLogTee stamps each
 * line into a log file of the run and hands it to the caller's sink, and
 * ManifestCheckpointProgress hands lines on and starts a manifest write when one reports a
 * registration. The clock is a fake, so file names and time stamps can be compared exactly.
 * Trouble in either wrapper must not stop the install: without a log file the lines still reach
 * the caller, and an exception from a write is swallowed.
 */
#include "core/orchestration/install_log_tee.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/orchestration/manifest_checkpoint_progress.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/machine_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::CapturingSink;
using morvantel::testing::ReadText;
using ::testing::ElementsAre;

class InstallLogTeeTest : public ::testing::Test {
 protected:
  // The last field counts ticks of 100 nanoseconds: 1230000 of them are 123 milliseconds, the .123
  // in the expected lines.
  common::time::FakeClock clock_{*common::time::FromCivil({2026, 12, 14, 7, 5, 9, 1230000})};
  morvantel::testing::TempDir install_dir_{"morvantel-tee"};
  CapturingSink caller_;
};

TEST_F(InstallLogTeeTest, EveryLineGoesToTheCallerAndToTheRunsLogFile) {
  const auto tee = InstallLogTee::Wrap(&caller_, install_dir_.path().string(), clock_);
  tee->Report("first");
  // The second stamp moves from 09.123 to 10.623, while the file name keeps the 070509 of the
  // start. A run stays in one file however long it takes.
  clock_.Advance(std::chrono::milliseconds(1500));
  tee->Report("[svc] second");

  const fs::path file = install_dir_ / "Logs" / "setup-install-20261214-070509.log";
  // The lines below read this file, so the test ends here if the log went elsewhere.
  ASSERT_EQ(tee->LogFile(), file);
  EXPECT_EQ(ReadText(file),
            "2026-12-14 07:05:09.123  first\r\n2026-12-14 07:05:10.623  [svc] second\r\n");
  EXPECT_THAT(caller_.lines, ElementsAre("first", "[svc] second"));
}

TEST_F(InstallLogTeeTest, WithoutACallerSinkTheLinesGoToTheFileOnly) {
  const auto tee = InstallLogTee::Wrap(nullptr, install_dir_.path().string(), clock_);
  tee->Report("x");
  EXPECT_EQ(ReadText(*tee->LogFile()), "2026-12-14 07:05:09.123  x\r\n");
}

// The line of a failure that the caller reports on its own channels.
TEST_F(InstallLogTeeTest, AWrittenLineGoesToTheFileAndNotToTheCaller) {
  const auto tee = InstallLogTee::Wrap(&caller_, install_dir_.path().string(), clock_);
  tee->Report("first");
  // WriteLine stamps the line as Report does but leaves the caller's sink out, otherwise the
  // caller would show the failure twice.
  tee->WriteLine("Install failed: x");
  EXPECT_EQ(ReadText(*tee->LogFile()),
            "2026-12-14 07:05:09.123  first\r\n2026-12-14 07:05:09.123  Install failed: x\r\n");
  EXPECT_THAT(caller_.lines, ElementsAre("first"));
}

TEST_F(InstallLogTeeTest, ASecondRunInTheSameSecondAppendsToTheSameFile) {
  // Each tee is a temporary that is gone at the end of its statement, so the first run is over
  // when the second begins. File names only go down to the second, which gives both runs the same
  // one, and opening it must not cut off what is there.
  InstallLogTee::Wrap(nullptr, install_dir_.path().string(), clock_)->Report("one");
  InstallLogTee::Wrap(nullptr, install_dir_.path().string(), clock_)->Report("two");
  EXPECT_EQ(ReadText(install_dir_ / "Logs" / "setup-install-20261214-070509.log"),
            "2026-12-14 07:05:09.123  one\r\n2026-12-14 07:05:09.123  two\r\n");
}

TEST_F(InstallLogTeeTest, ABlankInstallDirectoryOnlyPassesLinesOn) {
  // Blanks alone count as no directory. LogFile is then empty, which is how a user of the tee can
  // tell that nothing is recorded.
  const auto tee = InstallLogTee::Wrap(&caller_, "  ", clock_);
  tee->Report("x");
  EXPECT_FALSE(tee->LogFile().has_value());
  EXPECT_THAT(caller_.lines, ElementsAre("x"));
}

TEST_F(InstallLogTeeTest, ALogsFolderThatCannotBeMadeOnlyPassesLinesOn) {
  // A file that already has the name Logs makes it impossible to create the folder.
  morvantel::testing::WriteFile(install_dir_ / "Logs", "a file where the folder should be");
  const auto tee = InstallLogTee::Wrap(&caller_, install_dir_.path().string(), clock_);
  tee->Report("x");
  EXPECT_FALSE(tee->LogFile().has_value());
  EXPECT_THAT(caller_.lines, ElementsAre("x"));
}

// On a machine whose names ignore letter case, a "logs" folder already in the installation
// (the setup log's, when the program runs from there) is the per-install log's folder.
TEST_F(InstallLogTeeTest, OnTheMachineALogsFolderInAnotherCaseIsReachedNotMadeASecondTime) {
  const fs::path install = install_dir_ / "C" / "Morvantel";
  fs::create_directories(install / "logs");
  // Kept in a variable so that it is in effect for the whole test, from the creation of the log to
  // the reading of it.
  const morvantel::testing::MachineFilesInstalled machine(install_dir_.path());

  const auto tee = InstallLogTee::Wrap(&caller_, install.string(), clock_);
  tee->Report("x");

  std::vector<std::string> folders;
  // Lists what is really on disk: a second folder spelled Logs would show up here beside the
  // first.
  for (const auto& entry : fs::directory_iterator(install)) {
    folders.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(folders, std::vector<std::string>{"logs"});
  EXPECT_EQ(ReadText(install / "logs" / "setup-install-20261214-070509.log"),
            "2026-12-14 07:05:09.123  x\r\n");
  EXPECT_THAT(caller_.lines, ElementsAre("x"));
}

struct RegistrationLineCase {
  std::string name;
  std::string line;
  bool registration;
};

class RegistrationEventTest : public ::testing::TestWithParam<RegistrationLineCase> {};

TEST_P(RegistrationEventTest, OnlyTheExactPrefixesCount) {
  EXPECT_EQ(ManifestCheckpointProgress::IsRegistrationEvent(GetParam().line),
            GetParam().registration);
}

// The prefix must stand at the very start, in lower case. "[svc]" directly followed by "[prereq]"
// does not count, and of the [host] lines "create:" does but "restart:" does not.
INSTANTIATE_TEST_SUITE_P(
    Lines, RegistrationEventTest,
    ::testing::Values(RegistrationLineCase{"IisStart", "[svc] starting IIS: site", true},
                      RegistrationLineCase{"HostCreate", "[host] create: name=A", true},
                      RegistrationLineCase{"Prerequisite", "[svc][prereq] UNMET: x", false},
                      RegistrationLineCase{"UpperCase", "[SVC] x", false},
                      RegistrationLineCase{"LeadingBlank", " [svc] x", false},
                      RegistrationLineCase{"HostRestart", "[host] restart: A", false}),
    [](const auto& info) { return info.param.name; });

TEST(ManifestCheckpointTest, LinesThatArriveDuringAWriteStartNoneAndLaterOnesDo) {
  CapturingSink inner;
  int writes = 0;
  // The callback needs the object whose constructor it is passed to, so it goes through this
  // pointer, which is set before the first Report.
  ManifestCheckpointProgress* self = nullptr;
  ManifestCheckpointProgress checkpoint(&inner, [&] {
    ++writes;
    // Both lines have registration prefixes and would each start a write at any other time. They
    // arrive while the first is still going on, so they are handed on and nothing more.
    if (writes == 1) {
      self->Report("[svc] during the write");
      self->Report("[host] create: during the write");
    }
  });
  self = &checkpoint;

  checkpoint.Report("[svc] first");
  checkpoint.Report("plain line");
  checkpoint.Report("[host] create: name=after");

  // "[svc] first" makes one write and "[host] create: name=after" the other. The two nested lines
  // and the plain one add none.
  EXPECT_EQ(writes, 2);
  // A line is handed on before its write starts, which is why "[svc] first" stands ahead of the
  // lines reported during that write.
  EXPECT_THAT(inner.lines, ElementsAre("[svc] first", "[svc] during the write",
                                       "[host] create: during the write", "plain line",
                                       "[host] create: name=after"));
}

TEST(ManifestCheckpointTest, AFailingWriteIsSwallowedAndTheNextLineWritesAgain) {
  int writes = 0;
  ManifestCheckpointProgress checkpoint(nullptr, [&] {
    ++writes;
    throw std::runtime_error("disk full");
  });
  EXPECT_NO_THROW(checkpoint.Report("[svc] one"));
  // Had the exception left the object believing that a write was still going on, this line would
  // start none and the count would stay at 1.
  EXPECT_NO_THROW(checkpoint.Report("[svc] two"));
  EXPECT_EQ(writes, 2);
}

}  // namespace
}  // namespace morvantel::core::orchestration
