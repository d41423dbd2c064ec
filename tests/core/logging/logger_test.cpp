/*
 * Checks the logger's contract against a fake clock, a string stream as console and a temporary
 * folder, so expected output can be written out byte for byte. A write is stamped from the clock
 * and goes to the console, to the day's file once Initialize has succeeded, and to the diagnostics
 * hook if one is set; WriteToFile skips the console. Most tests share one fixture and compare
 * these targets after a few writes. Others cover the daily file name, folder creation, failing
 * file access, the mapping of level names to numbers, and concurrent writers.
 */
#include "core/logging/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "tests/support/civil_ticks.h"
#include "tests/support/machine_files.h"
#include "tests/support/param_names.h"
#include "tests/support/temp_dir.h"

namespace morvantel::core::logging {
namespace {

namespace stdfs = std::filesystem;
using common::time::FakeClock;
using ::morvantel::testing::TempDir;

using ::morvantel::testing::Ticks;

// A file that can't be read gives the same empty string as an empty one, so a missing log shows up
// as a failed comparison with the expected text rather than as an exception.
std::string ReadFile(const stdfs::path& path) {
  return common::fs::TryReadWholeFile(path).value_or("");
}

// Member order matters: the logger is built from the clock and console, and the file path from the
// folder, so each must be declared after what it uses.
class LoggerTest : public ::testing::Test {
 protected:
  // The last argument is the seven-digit fraction of the second, giving the stamp
  // 2026-12-14T07:04:27.1234567Z. Time stands still unless a test moves it, so several lines may
  // carry the same stamp.
  FakeClock clock_{Ticks(2026, 12, 14, 7, 4, 27, 1234567)};
  std::ostringstream console_;
  Logger logger_{clock_, console_};
  TempDir folder_;
  stdfs::path todays_file_ = folder_.path() / "logs" / "setup-20261214.log";
};

TEST_F(LoggerTest, WritesTheStampedLineToTheConsoleAndAppendsItToTheDailyFile) {
  logger_.Initialize(folder_.path());
  logger_.Write("WARN", "x");

  const std::string line = "2026-12-14T07:04:27.1234567Z [WARN] x\r\n";
  EXPECT_EQ(console_.str(), line);
  EXPECT_EQ(logger_.LogFilePath(), todays_file_);
  EXPECT_EQ(ReadFile(todays_file_), line);
}

TEST_F(LoggerTest, AFileOnlyLineGoesToTheFileAndTheHookButNotTheConsole) {
  std::vector<std::string> hooked;
  // The hook captures a local by reference while the logger belongs to the fixture, so nothing may
  // be logged once the test body has returned.
  logger_.SetDiagnosticsHook([&](std::string_view, int level, std::string_view message) {
    hooked.push_back(std::to_string(level) + " " + std::string(message));
  });
  logger_.Initialize(folder_.path());
  logger_.WriteToFile("WARN", "shown elsewhere");

  EXPECT_EQ(console_.str(), "");
  EXPECT_EQ(ReadFile(todays_file_), "2026-12-14T07:04:27.1234567Z [WARN] shown elsewhere\r\n");
  EXPECT_EQ(hooked, std::vector<std::string>{"3 shown elsewhere"});
}

struct LevelCase {
  // A pointer to member lets one test body run every level method.
  void (Logger::*write)(std::string_view);
  std::string message;
  std::string line;

  // GoogleTest finds this by argument-dependent lookup. PrintToString quotes and escapes the text,
  // so the trailing \r\n stays visible in a failure message.
  friend void PrintTo(const LevelCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.line);
  }
};

// Only the parameter interface is added, because TestWithParam would bring in a second
// ::testing::Test base beside the one from LoggerTest.
class LoggerLevelTest : public LoggerTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LoggerLevelTest, EachLevelWritesItsBracketedName) {
  (logger_.*GetParam().write)(GetParam().message);
  EXPECT_EQ(console_.str(), GetParam().line);
}

// The cases also pin down that non-ASCII text passes through unchanged and that an empty message
// still leaves the space after the bracket.
INSTANTIATE_TEST_SUITE_P(
    Levels, LoggerLevelTest,
    ::testing::Values(LevelCase{&Logger::Info, "Bootstrapper started",
                                "2026-12-14T07:04:27.1234567Z [INFO] Bootstrapper started\r\n"},
                      LevelCase{&Logger::Warn, "--iis \u00e9",
                                "2026-12-14T07:04:27.1234567Z [WARN] --iis \u00e9\r\n"},
                      LevelCase{&Logger::Error, "", "2026-12-14T07:04:27.1234567Z [ERROR] \r\n"}),
    morvantel::test_names::NamedByText([](const LevelCase& c) { return c.line; }));

// A "--json" run keeps standard output for its records: the console copy moves, the file
// takes every line as before.
TEST_F(LoggerTest, AnotherConsoleTakesTheLaterLinesAndTheFileStaysTheSame) {
  logger_.Initialize(folder_.path());
  logger_.Info("before");
  std::ostringstream standard_error;
  // The logger goes on writing to this local stream, which dies before the fixture's logger does,
  // so no line may follow after the test body.
  logger_.SetConsole(standard_error);
  logger_.Info("after");

  EXPECT_EQ(console_.str(), "2026-12-14T07:04:27.1234567Z [INFO] before\r\n");
  EXPECT_EQ(standard_error.str(), "2026-12-14T07:04:27.1234567Z [INFO] after\r\n");
  EXPECT_EQ(ReadFile(todays_file_),
            "2026-12-14T07:04:27.1234567Z [INFO] before\r\n"
            "2026-12-14T07:04:27.1234567Z [INFO] after\r\n");
}

// A line the run shows another way (a progress line) is kept in the file alone.
TEST_F(LoggerTest, ALineForTheFileOnlyLeavesTheConsoleAlone) {
  logger_.Initialize(folder_.path());
  logger_.WriteToFile("INFO", "[input] shown as progress");
  logger_.Info("both");

  EXPECT_EQ(console_.str(), "2026-12-14T07:04:27.1234567Z [INFO] both\r\n");
  EXPECT_EQ(ReadFile(todays_file_),
            "2026-12-14T07:04:27.1234567Z [INFO] [input] shown as progress\r\n"
            "2026-12-14T07:04:27.1234567Z [INFO] both\r\n");
}

TEST_F(LoggerTest, WithoutInitializeWritesToTheConsoleOnly) {
  logger_.Info("early");
  EXPECT_EQ(console_.str(), "2026-12-14T07:04:27.1234567Z [INFO] early\r\n");
  EXPECT_TRUE(logger_.LogFilePath().empty());
  // An empty folder shows that not even "logs" is made before Initialize.
  EXPECT_TRUE(stdfs::is_empty(folder_.path()));
}

TEST_F(LoggerTest, InitializeCreatesTheLogsFolderWithMissingParents) {
  const stdfs::path base = folder_.path() / "a" / "b";
  logger_.Initialize(base);
  EXPECT_TRUE(stdfs::is_directory(base / "logs"));
  EXPECT_EQ(logger_.LogFilePath(), base / "logs" / "setup-20261214.log");
}

TEST_F(LoggerTest, RunsOfTheSameDayAppendToOneFile) {
  logger_.Initialize(folder_.path());
  logger_.Info("first run");
  // Three hours on is 10:04:27 of the same day, so the second logger arrives at the same file name
  // and has to append, not truncate.
  clock_.Advance(std::chrono::hours(3));
  Logger second_run(clock_, console_);
  second_run.Initialize(folder_.path());
  second_run.Info("second run");

  EXPECT_EQ(ReadFile(todays_file_),
            "2026-12-14T07:04:27.1234567Z [INFO] first run\r\n"
            "2026-12-14T10:04:27.1234567Z [INFO] second run\r\n");
}

TEST_F(LoggerTest, KeepsTheFileOfItsStartDayAfterMidnight) {
  logger_.Initialize(folder_.path());
  // The file name is settled at Initialize, while the stamp is read for each line: the entry says
  // 15 December yet lands in the file of the 14th. A zero fraction is still padded to seven
  // digits.
  clock_.SetUtcTicks(Ticks(2026, 12, 15, 0, 0, 1, 0));
  logger_.Info("after midnight");

  EXPECT_EQ(ReadFile(todays_file_), "2026-12-15T00:00:01.0000000Z [INFO] after midnight\r\n");
  EXPECT_FALSE(stdfs::exists(folder_.path() / "logs" / "setup-20261215.log"));
}

TEST_F(LoggerTest, ALogsFolderThatCannotBeCreatedReachesTheCallerAndLeavesTheConsole) {
  // The temporary stream is closed at the end of this statement, so a regular file already
  // occupies the name "logs" when Initialize tries to create the folder.
  std::ofstream(folder_.path() / "logs") << "a file where the folder should be";

  EXPECT_THROW(logger_.Initialize(folder_.path()), stdfs::filesystem_error);
  // After the failed Initialize the path stays empty, and the logger carries on as a console-only
  // one.
  EXPECT_TRUE(logger_.LogFilePath().empty());
  logger_.Error("still reported");
  EXPECT_EQ(console_.str(), "2026-12-14T07:04:27.1234567Z [ERROR] still reported\r\n");
}

TEST_F(LoggerTest, ALineThatCannotBeAppendedStillReachesTheConsoleAndTheRunGoesOn) {
  // This has to come first: it makes the "logs" folder, and create_directory below adds only the
  // last path level.
  logger_.Initialize(folder_.path());
  std::vector<std::string> hooked;
  logger_.SetDiagnosticsHook(
      [&](std::string_view, int, std::string_view message) { hooked.emplace_back(message); });
  // A folder in the file's place: every append fails, as with a file held open elsewhere.
  stdfs::create_directory(todays_file_);

  EXPECT_NO_THROW(logger_.Error("lost in the file"));
  EXPECT_EQ(console_.str(), "2026-12-14T07:04:27.1234567Z [ERROR] lost in the file\r\n");
  EXPECT_EQ(hooked, std::vector<std::string>{"lost in the file"});

  // Once the obstacle is gone, the next line lands in the file again.
  stdfs::remove(todays_file_);
  logger_.Info("back");
  // Only "back" is in the file: the failed line is not kept for a later retry, and one failure
  // does not switch file output off.
  EXPECT_EQ(ReadFile(todays_file_), "2026-12-14T07:04:27.1234567Z [INFO] back\r\n");
}

// On a machine whose names ignore letter case, the "Logs" folder of an installation that the
// program runs from is the setup log's "logs" folder too: it is reached, not made twice.
TEST_F(LoggerTest, OnTheMachineALogsFolderInAnotherCaseIsReachedNotMadeASecondTime) {
  const TempDir machine_root;
  const stdfs::path install = machine_root.path() / "C" / "Morvantel";
  stdfs::create_directories(install / "Logs");
  // Declared after machine_root so that it is destroyed first, while the folder it was given still
  // exists.
  const ::morvantel::testing::MachineFilesInstalled machine(machine_root.path());

  logger_.Initialize(install);
  logger_.Info("on the machine");

  std::vector<std::string> folders;
  for (const auto& entry : stdfs::directory_iterator(install)) {
    folders.push_back(entry.path().filename().string());
  }
  // The listing shows the spelling on disk, so a second folder "logs" would appear here as an
  // extra entry.
  EXPECT_EQ(folders, std::vector<std::string>{"Logs"});
  EXPECT_EQ(ReadFile(install / "Logs" / "setup-20261214.log"),
            "2026-12-14T07:04:27.1234567Z [INFO] on the machine\r\n");
}

struct MapLevelCase {
  std::string level;
  int number;

  friend void PrintTo(const MapLevelCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.level);
  }
};

// No logger fixture is needed, since MapLevel is called without an object.
class MapLevelTest : public ::testing::TestWithParam<MapLevelCase> {};

TEST_P(MapLevelTest, MapsOnlyTheExactLevelNames) {
  EXPECT_EQ(Logger::MapLevel(GetParam().level), GetParam().number);
}

// Matching is case-sensitive, and whatever is not exactly "ERROR" or "WARN" gets 2, the number of
// INFO: "error", "Warn" and the empty name all do.
INSTANTIATE_TEST_SUITE_P(
    Levels, MapLevelTest,
    ::testing::Values(MapLevelCase{"ERROR", 4}, MapLevelCase{"WARN", 3}, MapLevelCase{"INFO", 2},
                      MapLevelCase{"error", 2}, MapLevelCase{"Warn", 2}, MapLevelCase{"", 2}),
    morvantel::test_names::NamedByText([](const MapLevelCase& c) { return c.level; }));

TEST_F(LoggerTest, HandsEveryMessageToTheDiagnosticsHookUnderTheSetupCategory) {
  // Owning strings are stored because the hook receives string_views, which don't keep their text
  // alive.
  std::vector<std::tuple<std::string, int, std::string>> hooked;
  logger_.SetDiagnosticsHook([&](std::string_view category, int level, std::string_view text) {
    hooked.emplace_back(category, level, text);
  });
  logger_.Warn("w");
  logger_.Error("e");
  logger_.Info("i");
  EXPECT_EQ(hooked, (std::vector<std::tuple<std::string, int, std::string>>{
                        {"Setup", 3, "w"}, {"Setup", 4, "e"}, {"Setup", 2, "i"}}));
}

TEST_F(LoggerTest, LinesFromSeveralThreadsStayWholeAndInTheSameOrderOnConsoleAndFile) {
  logger_.Initialize(folder_.path());
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 100;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is captured by value because the loop changes it while threads are already
    // running.
    writers.emplace_back([this, t] {
      for (int i = 0; i < kLinesEach; ++i) {
        logger_.Info("writer " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  // All writers must have finished before the file and the console stream are read, as reading the
  // stream here takes no lock.
  for (std::thread& writer : writers) writer.join();

  const std::string file = ReadFile(todays_file_);
  // Equality needs both targets written as one step per line; with separate locks, two threads
  // could land in a different order on each.
  EXPECT_EQ(file, console_.str());
  // The writer number is a single \d, which fits threads 0 to 7 but would reject a two-digit one.
  // getline removes the \n and leaves the \r, hence the \r at the end of the pattern.
  const std::regex whole_line(R"(2026-12-14T07:04:27\.1234567Z \[INFO\] writer \d line \d+\r)");
  std::istringstream lines(file);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_TRUE(std::regex_match(line, whole_line)) << line;
  }
  // 8 threads with 100 lines each must give 800, which catches lost lines that the pattern alone
  // would not notice.
  EXPECT_EQ(count, kThreads * kLinesEach);
}

}  // namespace
}  // namespace morvantel::core::logging
