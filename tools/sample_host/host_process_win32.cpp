#include <windows.h>
#include <winsock2.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/sample_host/host_process.h"

namespace morvantel::tools::sample_host {
namespace {

constexpr DWORD kPauseMilliseconds = 10;
// How long the manager is told a start or a stop may take before it reports progress again.
constexpr DWORD kPendingWaitHintMilliseconds = 30'000;
// The exit code of a host that failed (a port it cannot bind, settings it cannot read).
constexpr DWORD kHostFailedCode = 1;

HANDLE StopEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// The one service this process runs, when the service control manager started it. The
// manager calls the service's main and its control handler without a context of ours.
struct HostService {
  const std::function<int()>* host = nullptr;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  DWORD check_point = 0;
  int exit_code = 0;
};

HostService& TheService() {
  static HostService service;
  return service;
}

void ReportState(DWORD state, DWORD exit_code = 0) {
  HostService& service = TheService();
  if (service.status_handle == nullptr) return;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? ++service.check_point : 0;
  status.dwWaitHint = pending ? kPendingWaitHintMilliseconds : 0;
  if (exit_code != 0) {
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exit_code;
  }
  SetServiceStatus(service.status_handle, &status);
}

DWORD WINAPI OnServiceControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      ReportState(SERVICE_STOP_PENDING);
      SetEvent(StopEvent());
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD argument_count, wchar_t** arguments) {
  HostService& service = TheService();
  const wchar_t* name = argument_count > 0 ? arguments[0] : L"";
  service.status_handle = RegisterServiceCtrlHandlerExW(name, OnServiceControl, nullptr);
  if (service.status_handle == nullptr) {
    service.exit_code = static_cast<int>(kHostFailedCode);
    return;
  }
  ReportState(SERVICE_START_PENDING);
  service.exit_code = (*service.host)();
  ReportState(SERVICE_STOPPED, static_cast<DWORD>(service.exit_code));
}

BOOL WINAPI OnConsoleControl(DWORD control) {
  switch (control) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(StopEvent());
      return TRUE;
    default:
      return FALSE;
  }
}

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

}  // namespace

// A closed connection fails the write that meets it; nothing to do.
void PrepareHostProcess() {}

void ReserveStopRequests() {
  StopEvent();
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// SO_EXCLUSIVEADDRUSE: on Windows SO_REUSEADDR (the HTTP library's default) would let
// another socket take over a bound port; exclusive use keeps it this host's alone.
void KeepPortToItself(NativeSocket socket) {
  const BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

int RunHostProgram(const std::function<int()>& host) {
  HostService& service = TheService();
  service.host = &host;
  // The name is the manager's to give (ServiceMain's first argument): an own-process
  // service's table entry may leave it blank.
  wchar_t blank_name[] = L"";
  const SERVICE_TABLE_ENTRYW table[] = {{blank_name, ServiceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) return service.exit_code;
  // Not started by the service control manager (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT):
  // a console or a test started it.
  return host();
}

void ReportServing() {
  ReportState(SERVICE_RUNNING);
}

void WaitForStopRequest() {
  WaitForSingleObject(StopEvent(), INFINITE);
}

void PauseBriefly() {
  Sleep(kPauseMilliseconds);
}

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> variables;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return variables;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view variable(entry);
    // Entries that start with "=" are the shell's per-drive folders, no variables.
    if (variable.front() != L'=') variables.push_back(Utf8(variable));
    entry += variable.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return variables;
}

}  // namespace morvantel::tools::sample_host
