#include "platform/process/stop_requests.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace morvantel::platform {

namespace {

// The write end of the pipe the handlers tell the watching thread through: a write of one
// byte is all a signal handler may safely do.
int signal_write = -1;

void OnStopSignal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t written = ::write(signal_write, &byte, 1);
  errno = saved;
}

// Caught rather than ignored: an ignored signal stays ignored in the programs the run
// starts, a caught one is back to its default there.
void OnBrokenPipe(int) {}

void Handle(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(number, &action, nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "sigaction");
  }
}

// A standard stream the process was started without (">&- 2>&-") leaves its number free,
// and the next descriptor made takes it: the request pipe, whose write end would then carry
// the run's own error output and have it read as a stop request. Each closed one gets the
// end of a pipe that has no other end first: a write to it fails, as it did to the closed
// stream (the broken pipe is caught), and a read of it meets the end of input.
void KeepStandardStreamsOpen() {
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    int ends[2];
    if (::pipe(ends) != 0) continue;
    const int kept = stream == STDIN_FILENO ? ends[0] : ends[1];
    if (kept != stream) ::dup2(kept, stream);
    for (const int end : ends) {
      if (end != stream) ::close(end);
    }
  }
}

void OpenRequestPipe(int& read_end, int& write_end, int write_flags) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  read_end = ends[0];
  write_end = ends[1];
  if (write_flags != 0) ::fcntl(write_end, F_SETFL, ::fcntl(write_end, F_GETFL) | write_flags);
}

StopRequestKind KindOf(int number) {
  if (number == SIGTERM) return StopRequestKind::Termination;
  if (number == SIGHUP) return StopRequestKind::ConsoleClosed;
  return StopRequestKind::Interrupt;
}

}  // namespace

StopRequests::StopRequests() {
  KeepStandardStreamsOpen();
  // A full pipe only drops a request that could not change anything any more.
  OpenRequestPipe(signal_read_, signal_write, O_NONBLOCK);
  OpenRequestPipe(wake_read_, wake_write_, 0);
  std::thread([this] { Watch(); }).detach();
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) Handle(number, &OnStopSignal);
  Handle(SIGPIPE, &OnBrokenPipe);
}

void StopRequests::Watch() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = ::read(signal_read_, &byte, 1);
    if (got == 1) {
      Receive(KindOf(byte));
    } else if (got == 0 || errno != EINTR) {
      return;
    }
  }
}

void StopRequests::WakeWaiters() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_write_, &byte, 1);
}

void StopRequests::EndNow(int exit_code) {
  ::_exit(exit_code);
}

}  // namespace morvantel::platform
