#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace morvantel::core::diagnostics {

// Shown lines are cut to this many characters.
inline constexpr std::size_t kMaxShownLineCharacters = 300;
// In each run of stack frames only the first ones are shown; the rest are counted.
inline constexpr std::size_t kShownStackFrames = 4;

// A line as an operator may see it: trailing white space removed; the install directory
// (ignoring case, and in its forward-slash spelling) replaced by "<installdir>", so a
// report can be shared without the server's layout; values that look like secrets
// replaced by "***"; cut to 300 characters followed by " ...(truncated)".
std::string Sanitize(std::string_view line, std::string_view install_dir);

// The install directory and the secrets masked as Sanitize does, nothing trimmed or cut.
std::string MaskForReport(std::string_view text, std::string_view install_dir);

// Values of keys that name a password, secret, token, API key or connection string
// ("Password=x", "\"token\": \"x\"", "pwd: x") and bearer credentials become "***": the
// whole value, quoted, or to the next ";" or "&" (a connection string or a query), else
// to the end of the line. Child
// processes print their configuration and connection errors quote connection strings;
// neither may reach an install log or a report.
std::string MaskSecrets(std::string_view line);

// A tool's or a file's output as lines: CR LF read as LF, leading empty lines dropped,
// trailing lines that are empty or white space only removed.
std::vector<std::string> SplitOutputLines(std::string_view output);

// Each line sanitized behind four blanks. In each unbroken run of stack frames (lines
// that begin "at " after their indentation) the first four are shown and the others are
// summed up in one "... (n more stack frame(s) omitted)" line.
std::vector<std::string> IndentedLines(const std::vector<std::string>& lines,
                                       std::string_view install_dir);

// The failure's type without its namespaces ("filesystem_error"), a colon, a blank and
// its message, as the report's "unavailable" lines name a failure.
std::string DescribeFailure(const std::exception& failure);
std::string ShortTypeName(const std::exception& failure);

}  // namespace morvantel::core::diagnostics
