#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvantel::testing::structure {

// A place where a source makes a std::filesystem::path from narrow text itself instead of
// through common::fs::PathFromUtf8: on Windows a narrow string given to a path is not read
// as the UTF-8 the program holds, so a name beyond ASCII would reach the system as other
// characters.
struct NarrowPathText {
  std::string file;  // the tree path
  int line = 0;      // from 1
  std::string form;  // "fs::path(text)", "path / text", "replace_filename(text)", ...
};

// The places in a file's text; `file` is the tree path they carry, `aliases` the aliases of
// std::filesystem that the text sees from elsewhere (its own header's). Seen by their
// spelling: a path made from text with an explicit construction (std::filesystem::path(x),
// fs::path{x}, whatever x is but a literal, nothing or wide text), and a path joined,
// renamed or declared with text the source spells as narrow (std::string(...),
// std::to_string(...), or a concatenation with a literal). A conversion the compiler makes
// from a string variable without any such spelling is not seen.
std::vector<NarrowPathText> NarrowPathTexts(std::string_view text, const std::string& file,
                                            const std::set<std::string>& aliases = {});

// "core/deploy/x.cpp:12 (path / text)".
std::string Describe(const NarrowPathText& place);

}  // namespace morvantel::testing::structure
