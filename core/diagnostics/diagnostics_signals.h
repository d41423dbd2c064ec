#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvantel::core::diagnostics {

// What the report found; the findings choose its next steps.
struct DiagnosticsSignals {
  bool PortListening = false;
  bool ListenerOwnerResolved = false;
  bool ServiceStopped = false;
  bool ServiceMissing = false;
  bool ChildLogHasLines = false;
  bool ChildExitCodeFound = false;
  int ChildExitCode = 0;
  std::optional<std::string> ExceptionType;
  std::optional<std::string> ExceptionMessage;
  bool PlatformTypeMissing = false;
  bool EntryPointMissing = false;
  bool LayoutFileMissing = false;
  bool AccessDenied = false;
  bool RuntimeNotResolvable = false;
  bool SupervisorGaveUp = false;
  bool SupervisorExitCodeFound = false;
  int SupervisorLastExitCode = 0;
  int SupervisorAttempts = 0;
  std::optional<std::string> SupervisorLastProbeError;
};

struct ExtractedException {
  std::string Type;
  std::string Message;
  friend bool operator==(const ExtractedException&, const ExtractedException&) = default;
};

// The exception a log line names: the type-name run ending at the first "Exception:"
// (at least 9 characters: letters, digits, "+", ".", "_" and "`") and the trimmed rest
// of the line as its message.
std::optional<ExtractedException> ExtractException(std::string_view line);

// The child log's exit code, exception and error markers, from its last lines.
void ScanChildLog(const std::vector<std::string>& lines, DiagnosticsSignals& signals);

// Sets the marker signals (entry point, layout file, access, runtime) that the text
// names; letter case ignored.
void ScanMarkers(std::string_view text, DiagnosticsSignals& signals);

// One "key=value" line of the supervisor's give-up marker into the signals; keys exact.
void ReadSupervisorMarkerLine(std::string_view line, DiagnosticsSignals& signals);

// A decimal 32-bit integer, the whole text; nothing for anything else.
std::optional<int> ParseInt32(std::string_view text);

}  // namespace morvantel::core::diagnostics
