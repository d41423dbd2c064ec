// Stop requests as a cancellation of the run, in a child process of its own each (the
// handling is the whole process's): the first triggers the token and the wake descriptor,
// a second ends the process at once after its last words, and a closed output fails a
// write instead of ending the process.
#include "platform/process/stop_requests.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "common/time/fake_clock.h"
#include "platform/file_lock/exclusive_file_lock.h"
#include "tests/support/temp_dir.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The exit status of the body run in a child process; -1 when it did not exit.
int ExitCodeInAChild(const std::function<void()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits (a safety bound, not a timing) for the first request to be taken in.
bool WokenUp(const StopRequests& requests) {
  pollfd wake{requests.WakeDescriptor(), POLLIN, 0};
  return ::poll(&wake, 1, 30000) == 1;
}

struct RequestCase {
  int signal;
  StopRequestKind kind;
  const char* words;
};

class StopRequestsTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(StopRequestsTest, TheFirstCancelsTheRunAndASecondEndsItAtOnceAfterItsLastWords) {
  const RequestCase c = GetParam();
  EXPECT_EQ(DescribeStopRequest(c.kind), c.words);
  const int code = ExitCodeInAChild([&c] {
    StopRequests& requests = StopRequests::InstallForProcess();
    requests.OnSecondRequest([] { ::_exit(42); }, 43);
    if (requests.Token().stop_requested() || requests.Received()) ::_exit(2);
    std::raise(c.signal);
    if (!WokenUp(requests)) ::_exit(3);
    if (!requests.Token().stop_requested()) ::_exit(4);
    if (requests.Received() != c.kind) ::_exit(5);
    // The process goes on: the run decides where it stops.
    std::raise(SIGINT);
    for (;;) ::pause();
  });
  EXPECT_EQ(code, 42) << "the second request ran the last words";
}

INSTANTIATE_TEST_SUITE_P(
    Requests, StopRequestsTest,
    ::testing::Values(RequestCase{SIGINT, StopRequestKind::Interrupt, "Ctrl-C"},
                      RequestCase{SIGTERM, StopRequestKind::Termination,
                                  "a termination request (SIGTERM)"},
                      RequestCase{SIGHUP, StopRequestKind::ConsoleClosed, "the console closing"}),
    [](const auto& info) { return std::to_string(info.param.signal); });

TEST(StopRequestsTest, ASecondRequestEndsTheProcessWithItsExitCode) {
  EXPECT_EQ(ExitCodeInAChild([] {
              StopRequests& requests = StopRequests::InstallForProcess();
              requests.OnSecondRequest([] {}, 130);
              std::raise(SIGTERM);
              if (!WokenUp(requests)) ::_exit(3);
              std::raise(SIGTERM);
              for (;;) ::pause();
            }),
            130);
}

// A reader that went away ("| head") fails the write; the process does not end.
TEST(StopRequestsTest, AWriteToAClosedOutputFailsInsteadOfEndingTheProcess) {
  EXPECT_EQ(ExitCodeInAChild([] {
              StopRequests::InstallForProcess();
              int ends[2];
              if (::pipe(ends) != 0) ::_exit(2);
              ::close(ends[0]);
              if (::write(ends[1], "x", 1) != -1 || errno != EPIPE) ::_exit(3);
              ::_exit(7);
            }),
            7);
}

// The run's locks go with a process that ends at once: their files and the folders their
// taking made.
TEST(StopRequestsTest, TheLastWordsReleaseEveryRunLock) {
  ::morvantel::testing::TempDir dir;
  const fs::path folder_lock = dir / "Install" / "Setup" / "setup-run.lock";
  const fs::path name_lock = dir / "ProgramData" / "morvantel-setup" / "default.lock";
  EXPECT_EQ(ExitCodeInAChild([&] {
              common::time::FakeClock clock;
              std::optional<ExclusiveFileLock> first =
                  ExclusiveFileLock::Take(name_lock, clock, 0ms, 100ms);
              std::optional<ExclusiveFileLock> second =
                  ExclusiveFileLock::Take(folder_lock, clock, 0ms, 100ms);
              if (!first || !second || !fs::exists(folder_lock)) ::_exit(2);
              StopRequests& requests = StopRequests::InstallForProcess();
              requests.OnSecondRequest(&ExclusiveFileLock::ReleaseAllBeforeTheEnd, 130);
              std::raise(SIGINT);
              if (!WokenUp(requests)) ::_exit(3);
              std::raise(SIGINT);
              for (;;) ::pause();
            }),
            130);
  EXPECT_FALSE(fs::exists(folder_lock));
  EXPECT_FALSE(fs::exists(dir / "Install")) << "the folders the locks made are gone too";
  EXPECT_FALSE(fs::exists(dir / "ProgramData"));
}

}  // namespace
}  // namespace morvantel::platform
