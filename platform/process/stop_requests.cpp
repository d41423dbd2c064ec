#include "platform/process/stop_requests.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

namespace morvantel::platform {

namespace {

// What the watching thread and the run share.
std::mutex state_mutex;
int requests_received = 0;
std::optional<StopRequestKind> first_request;
std::function<void()> second_request_last_words;
int second_request_exit_code = EXIT_FAILURE;

}  // namespace

std::string DescribeStopRequest(StopRequestKind kind) {
  switch (kind) {
    case StopRequestKind::Interrupt:
      return "Ctrl-C";
    case StopRequestKind::Termination:
      return "a termination request (SIGTERM)";
    case StopRequestKind::ConsoleClosed:
      return "the console closing";
  }
  return "a stop request";
}

StopRequests& StopRequests::InstallForProcess() {
  // Never destroyed: the watching thread may still wait on it while the process ends.
  static StopRequests* const requests = new StopRequests();
  return *requests;
}

std::optional<StopRequestKind> StopRequests::Received() const {
  const std::lock_guard lock(state_mutex);
  return first_request;
}

void StopRequests::OnSecondRequest(std::function<void()> last_words, int exit_code) {
  const std::lock_guard lock(state_mutex);
  second_request_last_words = std::move(last_words);
  second_request_exit_code = exit_code;
}

void StopRequests::Receive(StopRequestKind kind) {
  std::unique_lock lock(state_mutex);
  if (++requests_received == 1) {
    first_request = kind;
    lock.unlock();
    source_.request_stop();
    WakeWaiters();
    return;
  }
  // The operator asked twice: the run ends now, where it stands. The lock stays held, so
  // that nothing the run does from here on races with the last words.
  if (second_request_last_words) {
    try {
      second_request_last_words();
    } catch (...) {
    }
  }
  EndNow(second_request_exit_code);
}

}  // namespace morvantel::platform
