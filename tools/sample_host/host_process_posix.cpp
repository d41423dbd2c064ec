#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include "tools/sample_host/host_process.h"

extern char** environ;

namespace morvantel::tools::sample_host {
namespace {

constexpr int kPauseMilliseconds = 10;

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

}  // namespace

void PrepareHostProcess() {
  signal(SIGPIPE, SIG_IGN);
}

void ReserveStopRequests() {
  // The serving threads inherit the blocked set, so the stop signal reaches only the
  // sigwait of WaitForStopRequest and no blocking call of a serving thread is interrupted.
  const sigset_t stop = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

// Only SO_REUSEADDR: the HTTP library's default also sets SO_REUSEPORT, which would let a
// second host bind a port this one holds.
void KeepPortToItself(NativeSocket socket) {
  const int yes = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

int RunHostProgram(const std::function<int()>& host) {
  return host();
}

// The simulated service manager judges a host by its listeners alone.
void ReportServing() {}

void WaitForStopRequest() {
  const sigset_t stop = StopSignals();
  int received = 0;
  while (sigwait(&stop, &received) != 0) {
  }
}

void PauseBriefly() {
  ::poll(nullptr, 0, kPauseMilliseconds);
}

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    variables.emplace_back(*entry);
  }
  return variables;
}

}  // namespace morvantel::tools::sample_host
