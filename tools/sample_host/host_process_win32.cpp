#include <windows.h>
#include <winsock2.h>

#include <string>
#include <string_view>

#include "tools/sample_host/host_process.h"

namespace morvantel::tools::sample_host {
namespace {

constexpr DWORD kPauseMilliseconds = 10;

HANDLE StopEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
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
