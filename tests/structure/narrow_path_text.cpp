#include "tests/structure/narrow_path_text.h"

#include "tests/structure/file_access_calls.h"
#include "tests/structure/source_names.h"

namespace morvantel::testing::structure {

namespace {

constexpr std::string_view kLiteral = "\"\"";

class NarrowPathReader {
 public:
  NarrowPathReader(std::vector<SourceToken> tokens, std::string file, std::set<std::string> aliases)
      : tokens_(std::move(tokens)), file_(std::move(file)), aliases_(std::move(aliases)) {
    wide_file_ = file_.ends_with("_win32.cpp");
  }

  std::vector<NarrowPathText> Run() {
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      if (NamesPathType(i)) {
        ReadConstruction(i);
        ReadDeclaration(i);
      }
      ReadJoin(i);
      ReadRename(i);
    }
    return std::move(places_);
  }

 private:
  const std::string& At(std::size_t i) const {
    static const std::string kNone;
    return i < tokens_.size() ? tokens_[i].text : kNone;
  }

  void Add(std::size_t i, std::string form) {
    places_.push_back({file_, tokens_[i].line, std::move(form)});
  }

  // "std::filesystem::path" or "<alias>::path" ending at i.
  bool NamesPathType(std::size_t i) const {
    if (At(i) != "path" || i < 2 || At(i - 1) != "::") return false;
    const std::string& scope = At(i - 2);
    return (scope == "filesystem" && i >= 4 && At(i - 3) == "::" && At(i - 4) == "std") ||
           aliases_.contains(scope);
  }

  // The index of the bracket that closes the one at i; the end when none does.
  std::size_t Closing(std::size_t i) const {
    int depth = 0;
    for (std::size_t j = i; j < tokens_.size(); ++j) {
      const std::string& t = At(j);
      if (t == "(" || t == "{" || t == "[") ++depth;
      if (t == ")" || t == "}" || t == "]") {
        if (--depth == 0) return j;
      }
    }
    return tokens_.size();
  }

  // std::string(...), std::string{...}, std::string_view(...) or std::to_string(...) at i.
  bool MakesNarrowString(std::size_t i) const {
    if (At(i) == "::") ++i;
    if (At(i) != "std" || At(i + 1) != "::") return false;
    const std::string& name = At(i + 2);
    const std::string& after = At(i + 3);
    if (name == "to_string") return after == "(";
    return (name == "string" || name == "string_view") && (after == "(" || after == "{");
  }

  // The bracketed tokens from i (an opening bracket) join texts: a "+" of their own level
  // beside a literal or a narrow string made inside them.
  bool JoinsText(std::size_t open) const {
    const std::size_t close = Closing(open);
    bool plus = false;
    bool text = false;
    int depth = 0;
    for (std::size_t j = open; j < close; ++j) {
      const std::string& t = At(j);
      if (t == "(" || t == "{" || t == "[") ++depth;
      if (t == ")" || t == "}" || t == "]") --depth;
      if (depth == 1 && t == "+" && At(j + 1) != "=" && At(j + 1) != "+" && At(j - 1) != "+") {
        plus = true;
      }
      if (t == kLiteral || MakesNarrowString(j)) text = true;
    }
    return plus && text;
  }

  // The expression from i is narrow text by its spelling.
  bool IsNarrowText(std::size_t i) const {
    if (MakesNarrowString(i)) return true;
    return At(i) == "(" && JoinsText(i);
  }

  // std::filesystem::path(x) or fs::path{x}: only nothing, a literal or wide text.
  void ReadConstruction(std::size_t i) {
    const std::string& open = At(i + 1);
    if (open != "(" && open != "{") return;
    const std::string& first = At(i + 2);
    const std::string& second = At(i + 3);
    if (first == ")" || first == "}") return;
    if (first == kLiteral && (second == ")" || second == "}" || second == ",")) return;
    if (first == "std" && second == "::" &&
        (At(i + 4) == "wstring" || At(i + 4) == "wstring_view" || At(i + 4) == "u8string")) {
      return;
    }
    // A Windows-only source hands Windows' own wide answers (a buffer of wchar_t) to a path.
    if (wide_file_ && IsIdentifierToken(first) && second == ")") return;
    Add(i, "path(text)");
  }

  // fs::path name = text; fs::path name(text); fs::path name{text}.
  void ReadDeclaration(std::size_t i) {
    if (!IsIdentifierToken(At(i + 1))) return;
    const std::string& open = At(i + 2);
    if (open == "=" && IsNarrowText(i + 3)) Add(i, "path name = text");
    if ((open == "(" || open == "{") && (MakesNarrowString(i + 3) || JoinsText(i + 2))) {
      Add(i, "path name(text)");
    }
  }

  // path / text, path /= text.
  void ReadJoin(std::size_t i) {
    if (At(i) != "/") return;
    std::size_t operand = i + 1;
    if (At(operand) == "=") ++operand;
    if (IsNarrowText(operand)) Add(i, "path / text");
  }

  // path.replace_filename(text), path.replace_extension(text).
  void ReadRename(std::size_t i) {
    const std::string& name = At(i);
    if (name != "replace_filename" && name != "replace_extension") return;
    if (i == 0 || (At(i - 1) != "." && At(i - 1) != ">") || At(i + 1) != "(") return;
    if (MakesNarrowString(i + 2) || JoinsText(i + 1)) Add(i, name + "(text)");
  }

  std::vector<SourceToken> tokens_;
  std::string file_;
  std::set<std::string> aliases_;
  bool wide_file_ = false;
  std::vector<NarrowPathText> places_;
};

}  // namespace

std::vector<NarrowPathText> NarrowPathTexts(std::string_view text, const std::string& file,
                                            const std::set<std::string>& aliases) {
  std::set<std::string> seen = FilesystemAliases(text);
  seen.insert(aliases.begin(), aliases.end());
  return NarrowPathReader(TokenizeSource(text), file, std::move(seen)).Run();
}

std::string Describe(const NarrowPathText& place) {
  return place.file + ":" + std::to_string(place.line) + " (" + place.form + ")";
}

}  // namespace morvantel::testing::structure
