#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <system_error>

#include "platform/process/stop_requests.h"

namespace morvantel::platform {

namespace {

// The one object the console's control handler reaches; set before the handler is.
StopRequests* handled_requests = nullptr;

// How long the handler of the console's closing keeps the process for the run to stop:
// Windows ends the process when the handler returns, and by itself a few seconds after the
// event whatever the handler does.
constexpr DWORD kCloseGrace = 10000;

BOOL WINAPI OnConsoleControl(DWORD event);

}  // namespace

class ConsoleControlReceiver {
 public:
  static void Receive(StopRequestKind kind) { handled_requests->Receive(kind); }
};

// Windows calls the handler on a thread of its own for each event, so the request is
// received there; no pipe is needed between a signal and a thread as on Linux.
StopRequests::StopRequests() {
  int ends[2];
  // A pipe of the C library, so that WakeDescriptor is a descriptor as elsewhere; a byte
  // in it is the readable state that a wait beside the operator's input looks for.
  if (::_pipe(ends, 64, _O_BINARY | _O_NOINHERIT) != 0) {
    throw std::system_error(errno, std::generic_category(), "_pipe");
  }
  wake_read_ = ends[0];
  wake_write_ = ends[1];
  handled_requests = this;
  if (!::SetConsoleCtrlHandler(&OnConsoleControl, TRUE)) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "SetConsoleCtrlHandler");
  }
}

void StopRequests::Watch() {}

void StopRequests::WakeWaiters() {
  const char byte = 1;
  ::_write(wake_write_, &byte, 1);
}

void StopRequests::EndNow(int exit_code) {
  // At once, as _exit: no static destructors, no handlers of other threads.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(exit_code));
  std::_Exit(exit_code);
}

namespace {

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ConsoleControlReceiver::Receive(StopRequestKind::Interrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      ConsoleControlReceiver::Receive(StopRequestKind::ConsoleClosed);
      // The run ends the process once it has stopped; until then this thread waits.
      ::Sleep(kCloseGrace);
      return TRUE;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      ConsoleControlReceiver::Receive(StopRequestKind::Termination);
      ::Sleep(kCloseGrace);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

}  // namespace morvantel::platform
