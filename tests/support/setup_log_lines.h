#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace morvantel::testing {

// The lines of a CRLF-separated output, without their line ends.
inline std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// True for a line as the setup log writes it: "<UTC stamp, seven fraction digits, Z> [".
inline bool IsSetupLogLine(std::string_view line) {
  static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{7}Z \[)");
  return std::regex_search(line.begin(), line.end(), stamp);
}

// The text without its setup-log lines (each with its CRLF): what a stream carries besides
// the log's console copy, which goes to standard error in "--json" mode.
inline std::string WithoutSetupLog(const std::string& text) {
  std::string kept;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + at, end - at);
    if (!IsSetupLogLine(line)) kept.append(line);
    at = end;
  }
  return kept;
}

// The setup-log lines of the text, without their CRLF.
inline std::vector<std::string> SetupLogLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsSetupLogLine(line)) lines.push_back(line);
  }
  return lines;
}

}  // namespace morvantel::testing
