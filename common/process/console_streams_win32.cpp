#include <io.h>
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

#include "common/process/console_streams.h"
#include "common/text/wide_text.h"

namespace morvantel::common::process {

namespace {

// How long one look at the input waits before it looks at the stop descriptor again; a
// pipe's read end cannot be waited on beside another handle.
constexpr DWORD kLookInterval = 50;

HANDLE HandleOf(int descriptor) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

bool IsConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// Whether a byte waits in the pipe; a pipe that cannot be asked (no pipe at all) holds none.
bool PipeHasBytes(HANDLE pipe) {
  DWORD available = 0;
  return ::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0;
}

enum class InputState { Waiting, Readable };

InputState LookAtInput(HANDLE input) {
  if (IsConsoleHandle(input)) {
    // Signalled by any console event; a read then waits for the operator's whole line.
    const DWORD waited = ::WaitForSingleObject(input, kLookInterval);
    return waited == WAIT_OBJECT_0 ? InputState::Readable : InputState::Waiting;
  }
  if (::GetFileType(input) != FILE_TYPE_PIPE) return InputState::Readable;
  DWORD available = 0;
  if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
    // A broken pipe is the end of input; the read tells it.
    return InputState::Readable;
  }
  if (available > 0) return InputState::Readable;
  ::Sleep(kLookInterval);
  return InputState::Waiting;
}

// A console gives its text as UTF-16 whatever the code page: read that way and converted.
StopAwareRead ReadConsoleText(HANDLE input, std::string& appended) {
  wchar_t buffer[1024];
  DWORD got = 0;
  if (!::ReadConsoleW(input, buffer, sizeof buffer / sizeof buffer[0], &got, nullptr) || got == 0) {
    return StopAwareRead::End;
  }
  const std::wstring_view text(buffer, got);
  // Ctrl-Z at the start of a line ends the input as Ctrl-D does on a terminal.
  if (text.starts_with(L'\x1A')) return StopAwareRead::End;
  appended += text::Utf8FromWide(text);
  return StopAwareRead::Data;
}

StopAwareRead ReadBytes(HANDLE input, std::string& appended) {
  char buffer[4096];
  DWORD got = 0;
  if (!::ReadFile(input, buffer, sizeof buffer, &got, nullptr) || got == 0) {
    return StopAwareRead::End;
  }
  appended.append(buffer, got);
  return StopAwareRead::Data;
}

}  // namespace

bool IsTerminal(StandardStream stream) {
  const DWORD which = stream == StandardStream::Input    ? STD_INPUT_HANDLE
                      : stream == StandardStream::Output ? STD_OUTPUT_HANDLE
                                                         : STD_ERROR_HANDLE;
  return IsConsoleHandle(::GetStdHandle(which));
}

StopAwareRead ReadUnlessStopped(int input, int stop, std::string& appended) {
  const HANDLE input_handle = HandleOf(input);
  const HANDLE stop_handle = HandleOf(stop);
  if (input_handle == INVALID_HANDLE_VALUE) return StopAwareRead::End;
  for (;;) {
    if (PipeHasBytes(stop_handle)) return StopAwareRead::Stopped;
    const InputState state = LookAtInput(input_handle);
    if (state == InputState::Waiting) continue;
    if (PipeHasBytes(stop_handle)) return StopAwareRead::Stopped;
    const StopAwareRead read = IsConsoleHandle(input_handle)
                                   ? ReadConsoleText(input_handle, appended)
                                   : ReadBytes(input_handle, appended);
    // Ctrl-C ends a console read with nothing, just before its request is told.
    if (read == StopAwareRead::End && PipeHasBytes(stop_handle)) return StopAwareRead::Stopped;
    return read;
  }
}

std::vector<std::string> ProgramArguments(int, char**) {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (words == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(text::Utf8FromWide(words[i]));
  ::LocalFree(words);
  return arguments;
}

void UseUtf8Console() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

}  // namespace morvantel::common::process
