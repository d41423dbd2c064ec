#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvantel::platform {

// The Windows command-line conventions, as the C runtime of a Windows program applies
// them to the argument text it receives. Tools take one raw argument string; these two
// functions build such a string from separate values and read it back.
//
// Splitting rules:
// - blanks and tabs outside double quotes separate arguments; runs of them count once;
// - a double quote starts or ends a quoted stretch and is itself dropped;
// - inside a quoted stretch, two double quotes in a row give one literal double quote
//   and the stretch goes on;
// - 2n backslashes followed by a double quote give n backslashes, and the quote acts
//   as above; 2n+1 backslashes followed by a double quote give n backslashes and a
//   literal double quote;
// - backslashes not followed by a double quote are literal.
std::vector<std::string> SplitWindowsCommandLine(std::string_view command_line);

// One value written so that SplitWindowsCommandLine gives it back as one argument:
// unchanged when it is not empty and holds no blank, tab, line break or double quote;
// otherwise enclosed in double quotes, each double quote written as \" with the
// backslashes before it doubled, and trailing backslashes doubled so that the closing
// quote stays a delimiter. The empty value becomes "".
std::string QuoteWindowsArgument(std::string_view value);

// The same quoting, but always enclosed in double quotes, for command lines whose form
// puts quotes around a value whatever it holds (icacls "<path>" /grant "<identity>").
std::string EncloseWindowsArgument(std::string_view value);

// The values quoted one by one and joined with single blanks.
std::string JoinWindowsCommandLine(const std::vector<std::string>& values);

}  // namespace morvantel::platform
