/*
 * Prepares raw text for the report. Sanitize trims a line, masks the install directory and then
 * the secrets through MaskForReport, and cuts the result last. SplitOutputLines turns output into
 * lines, and IndentedLines sanitizes and indents them while shortening stack traces.
 * DescribeFailure words an exception for the "unavailable" lines, without any masking of its own.
 */
#include "core/diagnostics/diagnostics_text.h"

#include <algorithm>
#include <regex>

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/exception_text.h"

namespace morvantel::core::diagnostics {

namespace {

constexpr std::string_view kInstallDirMask = "<installdir>";
constexpr std::string_view kTruncatedMark = " ...(truncated)";
constexpr std::string_view kSecretMask = "***";
constexpr std::string_view kIndent = "    ";

std::string_view TrimEnd(std::string_view text) {
  while (!text.empty() && common::text::IsAsciiWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Every occurrence of the needle, letters compared ignoring case, replaced by the mask.
std::string ReplaceIgnoringCase(std::string_view text, std::string_view needle,
                                std::string_view mask) {
  // An empty needle would be found at the same position for ever, and the loop below would not
  // end.
  if (needle.empty()) return std::string(text);
  const std::string folded_text = common::text::ToLowerAscii(text);
  const std::string folded_needle = common::text::ToLowerAscii(needle);
  std::string result;
  std::size_t at = 0;
  for (std::size_t found = folded_text.find(folded_needle); found != std::string::npos;
       found = folded_text.find(folded_needle, at)) {
    result.append(text.substr(at, found - at));
    result.append(mask);
    // The search goes on behind the replaced text, so matches do not overlap and the inserted mask
    // is not searched again.
    at = found + needle.size();
  }
  result.append(text.substr(at));
  return result;
}

std::string MaskInstallDir(std::string_view line, std::string_view install_dir) {
  if (common::text::IsBlank(install_dir)) return std::string(line);
  std::string masked = ReplaceIgnoringCase(line, install_dir, kInstallDirMask);
  std::string forward(install_dir);
  std::replace(forward.begin(), forward.end(), '\\', '/');
  // The second pass is needed only when the directory holds a backslash; otherwise both spellings
  // are the same and the first pass has replaced them.
  if (forward != install_dir) masked = ReplaceIgnoringCase(masked, forward, kInstallDirMask);
  return masked;
}

// A key that names a secret, then its separator, then its whole value: quoted, or up to
// the next ";" of a connection string or "&" of a query, else to the end of the line. A
// value may hold blanks ("Password=two words"); cutting it at the first one would show
// the rest.
const std::regex& SecretAssignment() {
  // Built once, on the first call, because compiling a regex is costly and every shown line uses
  // it. The adjacent raw strings form one pattern: group 1 is the key with its separator and is
  // kept, group 2 is the value. So "Password=two words;Server=a" becomes "Password=***;Server=a".
  static const std::regex pattern(
      R"(([A-Za-z0-9_.-]*(?:password|passwd|pwd|secret|token|api[-_]?key|access[-_]?key|)"
      R"(connection[-_]?string|credential|jwt)[A-Za-z0-9_.-]*["']?[ \t]*[:=][ \t]*))"
      R"(("[^"\r\n]*"|'[^'\r\n]*'|[^;&\r\n]+))",
      std::regex::ECMAScript | std::regex::icase);
  return pattern;
}

const std::regex& BearerCredential() {
  static const std::regex pattern(R"(\b(bearer|basic)\s+[A-Za-z0-9._~+/=-]+)",
                                  std::regex::ECMAScript | std::regex::icase);
  return pattern;
}

bool IsStackFrame(std::string_view line) {
  while (!line.empty() && common::text::IsAsciiWhiteSpace(line.front())) line.remove_prefix(1);
  return line.starts_with("at ");
}

std::string OmittedFrames(std::size_t count) {
  return std::string(kIndent) + "... (" + std::to_string(count) + " more stack frame(s) omitted)";
}

}  // namespace

std::string MaskSecrets(std::string_view line) {
  // Keeps the scheme word and hides what follows: "Authorization: Bearer abc" becomes
  // "Authorization: Bearer ***".
  std::string masked = std::regex_replace(std::string(line), BearerCredential(), "$1 ***");
  return std::regex_replace(masked, SecretAssignment(), "$1" + std::string(kSecretMask));
}

std::string MaskForReport(std::string_view text, std::string_view install_dir) {
  return MaskSecrets(MaskInstallDir(text, install_dir));
}

std::string Sanitize(std::string_view line, std::string_view install_dir) {
  // Masking comes before the cut. A directory cut in half at the limit would no longer match, and
  // its first part would be shown.
  std::string text = MaskForReport(TrimEnd(line), install_dir);
  if (common::text::CharacterCount(text) > kMaxShownLineCharacters) {
    text = std::string(common::text::FirstCharacters(text, kMaxShownLineCharacters));
    text += kTruncatedMark;
  }
  return text;
}

std::vector<std::string> SplitOutputLines(std::string_view output) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < output.size(); ++i) {
    // Only the CR of a CR LF pair is dropped; a lone CR stays in its line. "\r\na\r\n\r\n" splits
    // into "", "a", "" and "", and the trimming below leaves "a" alone.
    if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n') continue;
    if (output[i] == '\n') {
      lines.push_back(std::move(current));
      current.clear();
    } else {
      current += output[i];
    }
  }
  // Adds the text after the last line end, even when it is empty. Empty output thus gives one
  // empty line, which is then removed, so the result is an empty list.
  lines.push_back(std::move(current));
  const auto first = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& line) { return !line.empty(); });
  lines.erase(lines.begin(), first);
  while (!lines.empty() && common::text::IsAsciiBlank(lines.back())) lines.pop_back();
  return lines;
}

// Six frames in a row give the first four and then "... (2 more stack frame(s) omitted)". A line
// that is not a frame ends the run, and the next frame starts a new count.
std::vector<std::string> IndentedLines(const std::vector<std::string>& lines,
                                       std::string_view install_dir) {
  std::vector<std::string> shown;
  std::size_t frames_in_run = 0;
  std::size_t omitted = 0;
  const auto end_run = [&] {
    if (omitted > 0) shown.push_back(OmittedFrames(omitted));
    frames_in_run = 0;
    omitted = 0;
  };
  for (const std::string& line : lines) {
    if (!IsStackFrame(line)) {
      end_run();
    } else if (++frames_in_run > kShownStackFrames) {
      ++omitted;
      continue;
    }
    shown.push_back(std::string(kIndent) + Sanitize(line, install_dir));
  }
  // A run that reaches the last line has no following line to end it, so its summary is written
  // here.
  end_run();
  return shown;
}

std::string ShortTypeName(const std::exception& failure) {
  const std::string full = errors::FailureTypeName(failure);
  // Keeps what follows the last "::", so "a::b::c" gives "c"; a name without one is returned
  // whole.
  const std::size_t colons = full.rfind("::");
  return colons == std::string::npos ? full : full.substr(colons + 2);
}

std::string DescribeFailure(const std::exception& failure) {
  return ShortTypeName(failure) + ": " + failure.what();
}

}  // namespace morvantel::core::diagnostics
