#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvantel::testing::structure {

// A name that a source file defines, and where.
struct DefinedName {
  std::string file;  // the tree path, "core/feed/feed_client.cpp"
  int line = 0;      // from 1
  // A class or struct nested in classes is named with them, "Outer::Inner"; namespaces are
  // not part of the name.
  std::string name;
  // "class", "struct", "union", "enum", "function", "constant", "alias" or "matcher".
  std::string kind;
  // What an alias names (its tokens, one space apart), so that two files aliasing one name
  // to the same thing are told apart from a clash; empty for the other kinds.
  std::string aliased;

  friend bool operator==(const DefinedName&, const DefinedName&) = default;
};

// The names of one source file that the structure rules speak of.
struct SourceNames {
  // Classes and structs with linkage: defined outside any anonymous namespace and outside
  // any function. A declaration without a body and a specialisation of a template
  // ("JsonRecord<Manifest>") are no definition of a name.
  std::vector<DefinedName> types;
  // What the file's anonymous namespaces define directly: types, functions, constants and
  // variables, aliases, and GoogleMock matchers. Operators and PrintTo (names a library
  // calls, overloaded on the file's own types) are left out.
  std::vector<DefinedName> file_local;
};

// One token of C++ source: an identifier, a number, a literal (spelt "\"\"" or "''"), or a
// single punctuation character ("::" is one token). Comments and preprocessor lines make no
// tokens.
struct SourceToken {
  std::string text;
  int line = 0;
  // A plain string literal's characters between its quotes, escapes as written; empty for
  // every other token.
  std::string literal = {};
};

std::vector<SourceToken> TokenizeSource(std::string_view text);

// Whether the token is an identifier (a keyword counts as one).
bool IsIdentifierToken(const std::string& text);

// The whole text of a file; throws std::runtime_error when it cannot be read.
std::string ReadSourceText(const std::filesystem::path& file);

// Reads the names from a file's text; `file` is the tree path the names carry. Comments,
// string and character literals and preprocessor lines are passed over.
SourceNames ReadSourceNames(std::string_view text, const std::string& file);

// The same for a file of the tree (a path relative to the root).
SourceNames ReadSourceNamesOfFile(const std::filesystem::path& root, const std::string& file);

// "core/feed/feed_client.cpp:12 (struct Entry)".
std::string Describe(const DefinedName& name);

}  // namespace morvantel::testing::structure
