#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvantel::testing::structure {

// A parameter through which a function hands back why it refused, instead of returning the
// refusal as its value (a Refusal, a Parsed or an optional reason).
struct RefusalOutParameter {
  std::string file;       // the tree path
  int line = 0;           // from 1
  std::string function;   // the name before the parameter list: "TryBindTcp", "Take"
  std::string parameter;  // "error"
};

// The words this code names a refusal's text by. A parameter is one when its name is one of
// them or ends in one after "_" ("error", "bind_error", "load_reason").
bool NamesARefusal(std::string_view parameter_name);

// The refusal out-parameters of a file's text; `file` is the tree path they carry. One is a
// parameter of a parameter list whose type is a std::string reference or pointer that is not
// const (std::string&, string*, not const std::string& nor std::string const&, nor an
// rvalue), and whose name NamesARefusal: whatever the function returns, a bool or a value.
// A reader that fills a string it was given names it for what it holds (TakeLine(std::string&
// line), AppendQuotedString(std::string& out, ...)) and is not one. Comments, literals and
// preprocessor lines are passed over.
std::vector<RefusalOutParameter> RefusalOutParameters(std::string_view text,
                                                      const std::string& file);

// "core/x.h:12 TryBindTcp(... std::string& error)".
std::string Describe(const RefusalOutParameter& parameter);

}  // namespace morvantel::testing::structure
