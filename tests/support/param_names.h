#pragma once

// Names for the cases of parameterised tests, so that ctest and GoogleTest show a name a
// reader can place, the same on every run, instead of a case's position or its bytes.

#include <string>
#include <string_view>

namespace morvantel::test_names {

// The text as a test name: ASCII letters and digits kept, each run of other characters
// one "_" (none at either end); "empty" for a text with neither.
inline std::string TestNameOf(std::string_view text) {
  std::string name;
  bool gap = false;
  for (const char c : text) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!kept) {
      gap = !name.empty();
      continue;
    }
    if (gap) name += '_';
    gap = false;
    name += c;
  }
  return name.empty() ? "empty" : name;
}

// A name generator for INSTANTIATE_TEST_SUITE_P: the case's position, then a text that
// describes it ("3_uninstall_help"). The position keeps apart two cases whose texts read
// the same once made a name ("+00:00" and "-00:00").
template <class Describe>
auto NamedByText(Describe describe) {
  return [describe](const auto& info) {
    return std::to_string(info.index) + "_" + TestNameOf(describe(info.param));
  };
}

}  // namespace morvantel::test_names
