#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvantel::testing::structure {

// A function that a source file defines with its body, from the first line of its
// declaration (a template line, the return type) to its closing brace. Lambdas and local
// classes inside a function are part of it; a member function defined in its class is a
// function of its own.
struct FunctionSpan {
  std::string file;  // the tree path
  std::string name;  // as the definition spells it: "Run", "InstallVerb::Run", "operator()"
  int first_line = 0;
  int last_line = 0;

  int Lines() const { return last_line - first_line + 1; }
};

// The functions defined in a file's text, in the order they begin; `file` is the tree path
// they carry. Comments, literals and preprocessor lines are passed over; braces of
// namespaces, classes, enumerations and initialisers are not functions.
std::vector<FunctionSpan> FunctionSpans(std::string_view text, const std::string& file);

// "core/x.cpp:12 Run (130 lines)".
std::string Describe(const FunctionSpan& function);

}  // namespace morvantel::testing::structure
