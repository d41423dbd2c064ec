#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace morvantel::platform {

// How a stop request reached the process.
enum class StopRequestKind {
  Interrupt,      // Ctrl-C (Ctrl-Break on Windows); SIGINT here
  Termination,    // a request to end, from a service manager or a kill; SIGTERM here
  ConsoleClosed,  // the console window or terminal went away; SIGHUP here
};

// The operator's words for one: "Ctrl-C", "a termination request (SIGTERM)", "the console
// closing".
std::string DescribeStopRequest(StopRequestKind kind);

// The process's stop requests as a cancellation of the run, not its death: each one
// Windows delivers as a console control event (Ctrl-C, Ctrl-Break, the console closing)
// and a Linux process as a signal (SIGINT, SIGTERM, SIGHUP). The first request triggers the
// token, which the run looks at where it can stop without leaving a step half done, and
// makes a descriptor readable, so that a wait for the operator's answer ends too. A second
// request ends the process at once, after the last words it was given (releasing what
// must not stay behind).
//
// A write to a standard output or error that was closed (a reader such as "head" that went
// away) fails with an error instead of ending the process, so a closed console never
// changes what the run does; the writer drops what it could not write.
//
// The handlers are the process's own: a program it starts begins with the default
// handling of every signal, as one started from a shell does.
class StopRequests {
 public:
  // Installs the handling once for the process; later calls return the same object.
  static StopRequests& InstallForProcess();

  // Triggered by the first stop request.
  std::stop_token Token() const { return source_.get_token(); }
  // Readable from the first stop request on (it is never read); for poll() beside the
  // descriptor a wait reads from.
  int WakeDescriptor() const { return wake_read_; }
  // The first request's kind, once there was one.
  std::optional<StopRequestKind> Received() const;

  // What a second stop request does before the process ends with the exit code. Runs on
  // the thread that watches for requests, while the run's own thread may be anywhere.
  void OnSecondRequest(std::function<void()> last_words, int exit_code);

  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

 private:
  // The console control handler of the Windows build, which receives requests itself.
  friend class ConsoleControlReceiver;

  StopRequests();
  // The handling of the system's requests, one per build: signals through a pipe to a
  // watching thread here, console control events on Windows.
  void Watch();
  void Receive(StopRequestKind kind);
  // Makes WakeDescriptor readable.
  void WakeWaiters();
  [[noreturn]] static void EndNow(int exit_code);

  std::stop_source source_;
  int signal_read_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
};

}  // namespace morvantel::platform
