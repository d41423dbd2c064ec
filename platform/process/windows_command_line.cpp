/*
 * Converts between a raw Windows argument string and separate values. The splitter walks the text
 * once, tracking whether it is inside an argument and whether it is inside quotes; the joiner
 * quotes value by value and puts blanks between. Both directions share one backslash rule: the
 * doubling done when quoting is what the splitter's halving undoes, so a change to one needs the
 * matching change in the other.
 */
#include "platform/process/windows_command_line.h"

namespace morvantel::platform {

std::vector<std::string> SplitWindowsCommandLine(std::string_view text) {
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool in_quotes = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if ((c == ' ' || c == '\t') && !in_quotes) {
      if (in_argument) {
        arguments.push_back(std::move(current));
        current.clear();
        in_argument = false;
      }
      ++i;
      continue;
    }
    // Set before the character is examined, so that a bare "" still yields one empty argument.
    in_argument = true;
    if (c == '\\') {
      std::size_t end = i;
      while (end < n && text[end] == '\\') ++end;
      const std::size_t count = end - i;
      if (end < n && text[end] == '"') {
        // Three backslashes and a quote give 3 / 2 = 1 backslash, and the odd one makes the quote
        // literal.
        current.append(count / 2, '\\');
        if (count % 2 == 1) {
          current.push_back('"');
          i = end + 1;
        } else {
          i = end;  // the quote is a delimiter; the next round handles it
        }
      } else {
        current.append(count, '\\');
        i = end;
      }
      continue;
    }
    if (c == '"') {
      if (in_quotes && i + 1 < n && text[i + 1] == '"') {
        current.push_back('"');
        i += 2;
        continue;
      }
      in_quotes = !in_quotes;
      ++i;
      continue;
    }
    current.push_back(c);
    ++i;
  }
  if (in_argument) arguments.push_back(std::move(current));
  return arguments;
}

std::string QuoteWindowsArgument(std::string_view value) {
  if (!value.empty() && value.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(value);
  }
  return EncloseWindowsArgument(value);
}

std::string EncloseWindowsArgument(std::string_view value) {
  std::string quoted = "\"";
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t end = i;
    while (end < value.size() && value[end] == '\\') ++end;
    const std::size_t backslashes = end - i;
    if (end == value.size()) {
      quoted.append(backslashes * 2, '\\');
      break;
    }
    if (value[end] == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
      quoted.push_back('"');
    } else {
      quoted.append(backslashes, '\\');
      quoted.push_back(value[end]);
    }
    i = end + 1;
  }
  quoted.push_back('"');
  return quoted;
}

std::string JoinWindowsCommandLine(const std::vector<std::string>& values) {
  std::string line;
  for (const auto& value : values) {
    // An empty first value is written as "", so the line is no longer empty and the separator
    // still follows it.
    if (!line.empty()) line.push_back(' ');
    line += QuoteWindowsArgument(value);
  }
  return line;
}

}  // namespace morvantel::platform
