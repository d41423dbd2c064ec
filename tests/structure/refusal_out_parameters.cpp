/*
 * Finds string parameters that carry a refusal by matching token patterns, without parsing
 * declarations. One pass over the tokens from TokenizeSource keeps a stack of open parentheses, so
 * a match is tied to the name before the innermost one. Type, const, sigil, name and following
 * token are then tested in turn, and the first mismatch drops the candidate.
 */
#include "tests/structure/refusal_out_parameters.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "tests/structure/source_names.h"

namespace morvantel::testing::structure {
namespace {

constexpr std::array<std::string_view, 6> kRefusalWords = {"error",   "reason",  "why",
                                                           "refusal", "message", "failure"};

// Whether the tokens from `at` on spell std::string or string; the index after it, or 0.
std::size_t AfterStringType(const std::vector<SourceToken>& tokens, std::size_t at) {
  if (at + 2 < tokens.size() && tokens[at].text == "std" && tokens[at + 1].text == "::" &&
      tokens[at + 2].text == "string") {
    return at + 3;
  }
  if (at < tokens.size() && tokens[at].text == "string") return at + 1;
  return 0;
}

bool IsConstBefore(const std::vector<SourceToken>& tokens, std::size_t type_at) {
  return type_at > 0 && tokens[type_at - 1].text == "const";
}

}  // namespace

bool NamesARefusal(std::string_view parameter_name) {
  // "load_error" is judged by "error" and matches; "error_text" is judged by "text" and does not.
  const std::size_t underscore = parameter_name.rfind('_');
  const std::string_view last =
      underscore == std::string_view::npos ? parameter_name : parameter_name.substr(underscore + 1);
  return std::find(kRefusalWords.begin(), kRefusalWords.end(), last) != kRefusalWords.end();
}

std::vector<RefusalOutParameter> RefusalOutParameters(std::string_view text,
                                                      const std::string& file) {
  const std::vector<SourceToken> tokens = TokenizeSource(text);
  std::vector<RefusalOutParameter> found;
  // The name before each "(" still open; "" where none stands before it.
  std::vector<std::string> open;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i].text;
    if (token == "(") {
      // An entry is pushed even without a name, so that each ")" pops the entry of its own "(".
      open.push_back(i > 0 && IsIdentifierToken(tokens[i - 1].text) ? tokens[i - 1].text : "");
      continue;
    }
    if (token == ")") {
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (open.empty() || (token != "std" && token != "string")) continue;
    // Taken again here, the "string" of const std::string& would have "::" before it, and the
    // const would be missed.
    if (token == "string" && i > 0 && tokens[i - 1].text == "::") continue;  // seen from "std"
    std::size_t at = AfterStringType(tokens, i);
    if (at == 0 || IsConstBefore(tokens, i)) continue;
    if (at < tokens.size() && tokens[at].text == "const") continue;  // std::string const&
    if (at + 2 >= tokens.size()) continue;
    const std::string& sigil = tokens[at].text;
    const std::string& name = tokens[at + 1].text;
    const std::string& next = tokens[at + 2].text;
    if ((sigil != "&" && sigil != "*") || !IsIdentifierToken(name)) continue;
    // The name must end the parameter or take a default; a range-for's ":" after it, for one, is
    // no match.
    if (next != "," && next != ")" && next != "=") continue;
    if (!NamesARefusal(name)) continue;
    // The line is the type's, not the function's, which differs when a parameter list wraps.
    found.push_back({file, tokens[i].line, open.back(), name});
  }
  return found;
}

std::string Describe(const RefusalOutParameter& parameter) {
  return parameter.file + ":" + std::to_string(parameter.line) + " " + parameter.function +
         "(... std::string& " + parameter.parameter + ")";
}

}  // namespace morvantel::testing::structure
