#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/tool_runner.h"

namespace morvantel::platform {

// A progress sink: takes one line. Absent (empty) sinks are skipped.
using ToolLog = std::function<void(std::string_view line)>;

// How a run is shown in log lines and in the time-out note.
struct ToolRunDisplay {
  // Shown in place of the real argument string when that holds secrets (the values of
  // a service's environment, for one); nothing: the arguments as they are.
  std::optional<std::string> arguments;
  // The account named in the time-out note; CurrentUserName() when nothing.
  std::optional<std::string> user_name;
};

// The text of a tool's time-out: "timed out after 360s and was killed (process tree).
// Awaited: '<file> <arguments>' to exit, run as '<user>'. Collected so far: stdout=<n>
// char(s), stderr=<m> char(s)." Lengths count UTF-16 code units, as Windows text does.
std::string TimeoutNote(std::string_view file, std::string_view arguments,
                        std::chrono::milliseconds time_limit, std::string_view user_name,
                        std::string_view standard_output, std::string_view standard_error);

// A time limit in seconds as the note writes it: "360", "0.3".
std::string FormatLimitSeconds(std::chrono::milliseconds time_limit);

// The UTF-16 length of a UTF-8 text.
std::size_t Utf16Length(std::string_view utf8);

// What a tool wrote, as a line or a message of the run may quote it: trimmed, and its
// control characters escaped (common::text::EscapeControlCharacters), so that neither a
// line break of its own nor a sequence a terminal acts on splits the line or starts one
// that the tool made.
std::string ShownToolText(std::string_view text);

// "[exec] <file> <arguments> -> exit=<code>", plus " stderr=<error text>" (ShownToolText)
// when that is not blank.
std::string ExecLogLine(std::string_view file, std::string_view arguments,
                        const ToolResult& result);

// Runs a tool the way service registration does: output collected as CR LF lines; on a
// time-out the log gets "[exec] TIMEOUT <file> <arguments> -> <note>" (and, when the
// kill was not clean, "[exec] TIMEOUT kill of '<file>' did not complete cleanly: ..."),
// and the error text ends with "[timeout] <note>" CR LF. The exit code is the result's
// (-1 for a killed tool that reported none). ToolStartError passes through.
ToolResult RunWithTimeoutReport(ToolRunner& runner, ToolRequest request, const ToolLog& log,
                                const ToolRunDisplay& display = {});

// A tool ended with an exit code that its caller does not accept.
class ToolCommandError : public std::runtime_error {
 public:
  ToolCommandError(std::string message, ToolResult result);
  int exit_code() const { return result_.exit_code; }
  const ToolResult& result() const { return result_; }

 private:
  ToolResult result_;
};

// RunWithTimeoutReport, then the ExecLogLine; returns the result when the exit code is
// 0 or one of the accepted codes. Otherwise throws ToolCommandError "Command failed
// (<code>): <file> <arguments> -> <error text, ShownToolText>", followed by the hint for
// that code when failure_hint gives a non-empty one.
ToolResult RunOrThrowLogged(ToolRunner& runner, ToolRequest request, const ToolLog& log,
                            const std::vector<int>& accepted_codes,
                            const std::function<std::string(int code)>& failure_hint = {},
                            const ToolRunDisplay& display = {});

}  // namespace morvantel::platform
