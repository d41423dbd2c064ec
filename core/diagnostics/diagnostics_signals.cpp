/*
 * Reads log and marker text and records what it finds in a shared DiagnosticsSignals. ScanChildLog
 * takes the exit code and the exception from the newest line that has one, then joins the lines
 * that look like errors and hands them to ScanMarkers. ReadSupervisorMarkerLine fills the
 * supervisor's fields one line at a time. A signal stays at its earlier value when nothing
 * matches, so the caller starts with a fresh struct.
 */
#include "core/diagnostics/diagnostics_signals.h"

#include <array>
#include <charconv>

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::core::diagnostics {

namespace {

using common::text::ToLowerAscii;

constexpr std::string_view kExceptionMarker = "Exception:";
constexpr std::size_t kMinimumExceptionTypeLength = 9;

// The words that make a child log line worth the marker scan.
constexpr std::array<std::string_view, 12> kErrorWords = {
    "exception", "crit:",     "fail:",        "[err]",     "error",  "failed",
    "denied",    "not found", "no such file", "could not", "cannot", "unable to"};

bool IsTypeNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '.' || c == '_' || c == '`';
}

// "exitCode=" directly followed by digits that make a 32-bit integer, anywhere in the line.
std::optional<int> ExitCodeOf(std::string_view line) {
  static constexpr std::string_view kKey = "exitcode=";
  // Matches are found in the folded copy, but digits are read from the original line at the same
  // offsets. This relies on ASCII folding changing no byte's position.
  const std::string folded = ToLowerAscii(line);
  for (std::size_t at = folded.find(kKey); at != std::string::npos;
       at = folded.find(kKey, at + 1)) {
    const std::size_t digits_start = at + kKey.size();
    std::size_t digits_end = digits_start;
    while (digits_end < line.size() && line[digits_end] >= '0' && line[digits_end] <= '9') {
      ++digits_end;
    }
    if (digits_end == digits_start) continue;
    // A number too large for 32 bits does not end the search; a later "exitCode=" in the same line
    // may still give one.
    if (auto code = ParseInt32(line.substr(digits_start, digits_end - digits_start))) return code;
  }
  return std::nullopt;
}

// Walks from the newest line to the oldest. An accepted line that names no exception type is
// passed over, so an older line can still supply the result.
template <class Accept>
std::optional<ExtractedException> LastException(const std::vector<std::string>& lines,
                                                Accept accept) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!accept(*line)) continue;
    if (auto found = ExtractException(*line)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> ParseInt32(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The stop test refuses trailing characters: "12a" parses as 12 but stops before the end. A
  // leading "-" is accepted; a leading "+" or blank is not.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<ExtractedException> ExtractException(std::string_view line) {
  // The search is case-sensitive, so in "Unhandled exception. System.IO.IOException: disk full"
  // the first word "exception" is passed over. The type becomes "System.IO.IOException", as the
  // walk back stops at the blank, and the message "disk full".
  const std::size_t marker = line.find(kExceptionMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::size_t type_end = marker + kExceptionMarker.size() - 1;  // after its "n"
  std::size_t type_start = type_end;
  while (type_start > 0 && IsTypeNameCharacter(line[type_start - 1])) --type_start;
  if (type_end - type_start < kMinimumExceptionTypeLength) return std::nullopt;
  return ExtractedException{
      std::string(line.substr(type_start, type_end - type_start)),
      std::string(common::text::TrimWhiteSpace(line.substr(marker + kExceptionMarker.size())))};
}

// Only ever sets flags, never clears them. The four groups are independent, so one text can raise
// several.
void ScanMarkers(std::string_view text, DiagnosticsSignals& signals) {
  const auto has = [&](std::string_view word) {
    return common::text::ContainsIgnoreCase(text, word);
  };
  if ((has("InvokeAsync") && (has("No public") || has("not found"))) ||
      has("does not have a public 'Invoke'")) {
    signals.EntryPointMissing = true;
  }
  if (has("FileNotFound") || has("Could not find file") || has("Framework.Version") ||
      has("Portal.Version") || has("instance.json") || has("DirectoryNotFound")) {
    signals.LayoutFileMissing = true;
  }
  if (has("Permission denied") || has("UnauthorizedAccess") || has("Access to the path")) {
    signals.AccessDenied = true;
  }
  if (has("dotnet: not found") || has("command not found") || has("No such file or directory")) {
    signals.RuntimeNotResolvable = true;
  }
}

void ScanChildLog(const std::vector<std::string>& lines, DiagnosticsSignals& signals) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (auto code = ExitCodeOf(*line)) {
      signals.ChildExitCodeFound = true;
      signals.ChildExitCode = *code;
      break;
    }
  }

  // An exception reported as unhandled is preferred even when other exceptions were logged after
  // it. Only without one does the second pass take the newest exception, leaving out lines tagged
  // "[sup]".
  std::optional<ExtractedException> exception = LastException(lines, [](const std::string& line) {
    return common::text::ContainsIgnoreCase(line, "Unhandled exception");
  });
  if (!exception) {
    exception = LastException(lines, [](const std::string& line) {
      return !common::text::ContainsIgnoreCase(line, "[sup]");
    });
  }
  if (exception) {
    signals.ExceptionType = exception->Type;
    signals.ExceptionMessage = exception->Message;
    signals.PlatformTypeMissing =
        common::text::ContainsIgnoreCase(exception->Type, "TypeLoadException") &&
        common::text::ContainsIgnoreCase(exception->Message, "from assembly 'Microsoft.");
  }

  // The filter keeps ordinary lines from raising markers: "Loaded instance.json" holds none of the
  // error words and is dropped, while "Failed to read instance.json" is kept. The line end between
  // the kept lines stops a marker phrase from matching across two of them.
  std::string error_lines;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    for (std::string_view word : kErrorWords) {
      if (common::text::ContainsIgnoreCase(line, word)) {
        error_lines += line;
        error_lines += '\n';
        break;
      }
    }
  }
  if (!error_lines.empty()) ScanMarkers(error_lines, signals);
}

void ReadSupervisorMarkerLine(std::string_view line, DiagnosticsSignals& signals) {
  // Splits at the first "=", so a value may hold more of them: "lastProbeError=GET /?a=b" keeps
  // "GET /?a=b".
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = common::text::TrimWhiteSpace(line.substr(0, equals));
  const std::string_view value = common::text::TrimWhiteSpace(line.substr(equals + 1));
  if (key == "lastExitCode") {
    // A code of 0 is not recorded, since NextSteps reads a recorded code as a crash.
    if (auto code = ParseInt32(value); code && *code != 0) {
      signals.SupervisorExitCodeFound = true;
      signals.SupervisorLastExitCode = *code;
    }
  } else if (key == "attempts") {
    if (auto attempts = ParseInt32(value)) signals.SupervisorAttempts = *attempts;
  } else if (key == "lastProbeError") {
    signals.SupervisorLastProbeError = std::string(value);
  }
}

}  // namespace morvantel::core::diagnostics
