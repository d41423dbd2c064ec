#include "tests/structure/source_names.h"

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace morvantel::testing::structure {
namespace {

using Token = SourceToken;

bool IsIdentifierStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool IsIdentifierPart(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool IsIdentifier(const std::string& text) {
  return !text.empty() && IsIdentifierStart(text.front());
}

// The prefixes that make the quote after them a string literal of their kind.
bool IsStringPrefix(std::string_view word) {
  static const std::set<std::string_view> kPrefixes = {"R",  "LR", "uR", "UR", "u8R",
                                                       "u8", "u",  "U",  "L"};
  return kPrefixes.contains(word);
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  std::vector<Token> Run() {
    bool line_start = true;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n') {
        ++line_;
        ++at_;
        line_start = true;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++at_;
      } else if (c == '#' && line_start) {
        SkipPreprocessorLine();
      } else if (Starts("//")) {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else if (Starts("/*")) {
        SkipBlockComment();
      } else {
        line_start = false;
        ReadToken();
      }
    }
    return std::move(tokens_);
  }

 private:
  bool Starts(std::string_view what) const { return text_.substr(at_, what.size()) == what; }

  void Advance() {
    if (text_[at_] == '\n') ++line_;
    ++at_;
  }

  void SkipPreprocessorLine() {
    while (at_ < text_.size() && text_[at_] != '\n') {
      if (Starts("\\\n") || Starts("\\\r\n")) {
        // The directive goes on on the next line.
        while (text_[at_] != '\n') Advance();
        Advance();
        continue;
      }
      if (Starts("/*")) {
        SkipBlockComment();
        continue;
      }
      Advance();
    }
  }

  void SkipBlockComment() {
    at_ += 2;
    while (at_ < text_.size() && !Starts("*/")) Advance();
    at_ = std::min(text_.size(), at_ + 2);
  }

  void SkipQuoted(char quote) {
    Advance();
    while (at_ < text_.size() && text_[at_] != quote && text_[at_] != '\n') {
      if (text_[at_] == '\\' && at_ + 1 < text_.size()) Advance();
      Advance();
    }
    if (at_ < text_.size()) Advance();
  }

  // At the opening quote of R"delimiter( ... )delimiter".
  void SkipRawString() {
    const std::size_t open = text_.find('(', at_);
    if (open == std::string_view::npos) {
      at_ = text_.size();
      return;
    }
    const std::string end = ")" + std::string(text_.substr(at_ + 1, open - at_ - 1)) + "\"";
    const std::size_t close = text_.find(end, open);
    const std::size_t stop = close == std::string_view::npos ? text_.size() : close + end.size();
    while (at_ < stop) Advance();
  }

  void Push(std::string text, int line) { tokens_.push_back({std::move(text), line}); }

  void ReadToken() {
    const int line = line_;
    const char c = text_[at_];
    if (IsIdentifierStart(c)) {
      const std::size_t start = at_;
      while (at_ < text_.size() && IsIdentifierPart(text_[at_])) ++at_;
      const std::string_view word = text_.substr(start, at_ - start);
      if (at_ < text_.size() && text_[at_] == '"' && IsStringPrefix(word)) {
        if (word.back() == 'R') {
          SkipRawString();
        } else {
          SkipQuoted('"');
        }
        Push("\"\"", line);
        return;
      }
      if (at_ < text_.size() && text_[at_] == '\'' && IsStringPrefix(word) && word.back() != 'R') {
        SkipQuoted('\'');
        Push("''", line);
        return;
      }
      Push(std::string(word), line);
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && at_ + 1 < text_.size() &&
                std::isdigit(static_cast<unsigned char>(text_[at_ + 1])))) {
      ReadNumber();
      Push("0", line);
    } else if (c == '"') {
      const std::size_t start = at_ + 1;
      SkipQuoted('"');
      Push("\"\"", line);
      // What the literal spells, escapes as written, for the rules on the texts themselves.
      const std::size_t end = at_ > start && text_[at_ - 1] == '"' ? at_ - 1 : at_;
      tokens_.back().literal = std::string(text_.substr(start, end - start));
    } else if (c == '\'') {
      SkipQuoted('\'');
      Push("''", line);
    } else if (Starts("::")) {
      at_ += 2;
      Push("::", line);
    } else {
      ++at_;
      Push(std::string(1, c), line);
    }
  }

  // A number with its digit separators (200'000) and exponent signs.
  void ReadNumber() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      const char before = text_[at_ - 1];
      if (IsIdentifierPart(c) || c == '.') {
        ++at_;
      } else if (c == '\'' && at_ + 1 < text_.size() && IsIdentifierPart(text_[at_ + 1])) {
        ++at_;
      } else if ((c == '+' || c == '-') &&
                 (before == 'e' || before == 'E' || before == 'p' || before == 'P')) {
        ++at_;
      } else {
        return;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
  std::vector<Token> tokens_;
};

// Words that stand before a "(" without naming a function.
bool IsNotAFunctionName(const std::string& word) {
  static const std::set<std::string> kWords = {
      "decltype", "alignas", "sizeof",        "noexcept",      "requires",
      "alignof",  "typeid",  "static_assert", "__attribute__", "explicit"};
  return kWords.contains(word);
}

// A macro's name: capitals, digits and underscores, one underscore at least (TEST_F); a
// function called N is a function.
bool IsMacroName(const std::string& word) {
  bool underscore = false;
  for (char c : word) {
    if (std::islower(static_cast<unsigned char>(c))) return false;
    if (c == '_') underscore = true;
  }
  return underscore;
}

std::string Joined(const std::vector<Token>& tokens, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) {
    if (!text.empty()) text += ' ';
    text += tokens[i].text;
  }
  return text;
}

enum class ScopeKind { Namespace, AnonymousNamespace, Class, Other };

struct Scope {
  ScopeKind kind;
  std::string name;  // of a class or named namespace
};

// Walks the tokens once, keeping the scopes the braces open, and reads one declaration at
// a time at namespace and class scope; function bodies and initialisers are skipped.
class NameReader {
 public:
  NameReader(std::vector<Token> tokens, std::string file)
      : tokens_(std::move(tokens)), file_(std::move(file)) {}

  SourceNames Run() {
    while (at_ < tokens_.size()) {
      const std::string& token = Text(at_);
      if (token == "}") {
        if (scopes_.size() > 1) scopes_.pop_back();
        ++at_;
      } else if (scopes_.back().kind == ScopeKind::Other) {
        if (token == "{") scopes_.push_back({ScopeKind::Other, ""});
        ++at_;
      } else {
        ReadDeclaration();
      }
    }
    return std::move(names_);
  }

 private:
  const std::string& Text(std::size_t i) const {
    static const std::string kNone;
    return i < tokens_.size() ? tokens_[i].text : kNone;
  }
  int LineOf(std::size_t i) const { return tokens_[std::min(i, tokens_.size() - 1)].line; }

  // Whether what is read now is file-local: the innermost scopes are namespaces, the
  // anonymous one among them. The named namespaces below it qualify the name.
  bool FileLocal(std::string* qualifier) const {
    std::string prefix;
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->kind == ScopeKind::AnonymousNamespace) {
        if (qualifier != nullptr) *qualifier = prefix;
        return true;
      }
      if (it->kind != ScopeKind::Namespace) return false;
      if (!it->name.empty()) prefix = it->name + "::" + prefix;
    }
    return false;
  }

  // Whether a type read now has linkage: nothing anonymous or a function around it. Its
  // name is qualified with the classes it is nested in.
  bool HasLinkage(std::string* qualifier) const {
    std::string prefix;
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->kind == ScopeKind::AnonymousNamespace || it->kind == ScopeKind::Other) return false;
      if (it->kind == ScopeKind::Class) prefix = it->name + "::" + prefix;
    }
    *qualifier = prefix;
    return true;
  }

  void AddFileLocal(const std::string& name, std::string kind, std::size_t at,
                    std::string aliased = "") {
    std::string qualifier;
    if (name.empty() || !FileLocal(&qualifier)) return;
    names_.file_local.push_back(
        {file_, LineOf(at), qualifier + name, std::move(kind), std::move(aliased)});
  }

  // Past the matching close of the bracket at `at` ("(", "[", "{" or "<").
  std::size_t SkipGroup(std::size_t at) const {
    const std::string open = Text(at);
    const std::string close = open == "(" ? ")" : open == "[" ? "]" : open == "{" ? "}" : ">";
    int depth = 0;
    for (std::size_t i = at; i < tokens_.size(); ++i) {
      const std::string& t = Text(i);
      if (t == open) ++depth;
      if (t == close && --depth == 0) return i + 1;
      // A template argument list holds no braces or semicolons of its own.
      if (open == "<" && (t == ";" || t == "{")) return i;
      if (open == "<" && t == "(") i = SkipGroup(i) - 1;
    }
    return tokens_.size();
  }

  void SkipAttributes() {
    while (Text(at_) == "[" && Text(at_ + 1) == "[") at_ = SkipGroup(at_);
    while (Text(at_) == "alignas" && Text(at_ + 1) == "(") at_ = SkipGroup(at_ + 1);
  }

  void ReadDeclaration() {
    const std::string& first = Text(at_);
    if (first == ";") {
      ++at_;
    } else if ((first == "public" || first == "private" || first == "protected") &&
               Text(at_ + 1) == ":") {
      at_ += 2;
    } else if (first == "namespace" || (first == "inline" && Text(at_ + 1) == "namespace")) {
      ReadNamespace();
    } else if (first == "extern" && Text(at_ + 1) == "\"\"" && Text(at_ + 2) == "{") {
      scopes_.push_back({ScopeKind::Namespace, ""});
      at_ += 3;
    } else if (first == "template") {
      ++at_;
      if (Text(at_) == "<") at_ = SkipGroup(at_);
      // The declaration that follows is read as any other.
    } else if (first == "using") {
      ReadUsing();
    } else if (first == "typedef") {
      ReadTypedef();
    } else if (first == "static_assert") {
      SkipStatement();
    } else if (!ReadTypeDefinition()) {
      ReadOtherDeclaration();
    }
  }

  void ReadNamespace() {
    if (Text(at_) == "inline") ++at_;
    ++at_;
    std::string name;
    while (IsIdentifier(Text(at_)) || Text(at_) == "::") name += Text(at_++);
    if (Text(at_) == "=") {
      const std::size_t start = at_ + 1;
      const std::size_t end = SkipStatement();
      AddFileLocal(name, "alias", start, "namespace " + Joined(tokens_, start, end - 1));
      return;
    }
    if (Text(at_) != "{") return;
    ++at_;
    scopes_.push_back({name.empty() ? ScopeKind::AnonymousNamespace : ScopeKind::Namespace, name});
  }

  // Past the ";" that ends the statement at `at_` (braces and brackets inside skipped);
  // returns the new position.
  std::size_t SkipStatement() {
    while (at_ < tokens_.size() && Text(at_) != ";") {
      const std::string& t = Text(at_);
      if (t == "(" || t == "[" || t == "{") {
        at_ = SkipGroup(at_);
      } else if (t == "}") {
        return at_;  // a closing brace of the scope: the statement had no ";"
      } else {
        ++at_;
      }
    }
    return ++at_;
  }

  void ReadUsing() {
    const std::size_t start = at_;
    if (IsIdentifier(Text(at_ + 1)) && Text(at_ + 2) == "=") {
      const std::string name = Text(at_ + 1);
      const std::size_t end = SkipStatement();
      AddFileLocal(name, "alias", start, Joined(tokens_, start + 3, end - 1));
      return;
    }
    SkipStatement();  // a using-declaration or using-directive defines nothing
  }

  void ReadTypedef() {
    const std::size_t start = at_;
    const std::size_t end = SkipStatement();
    if (end < start + 3) return;
    const std::string& name = Text(end - 2);
    if (IsIdentifier(name)) {
      AddFileLocal(name, "alias", start, Joined(tokens_, start + 1, end - 2));
    }
  }

  // A class, struct, union or enum with a body; false, with nothing read, for anything
  // else (a declaration of a variable or a function of such a type included).
  bool ReadTypeDefinition() {
    std::size_t i = at_;
    std::string kind = Text(i);
    if (kind != "class" && kind != "struct" && kind != "union" && kind != "enum") return false;
    ++i;
    if (kind == "enum" && (Text(i) == "class" || Text(i) == "struct")) ++i;
    while (Text(i) == "[" && Text(i + 1) == "[") i = SkipGroup(i);
    if (Text(i) == "alignas") i = SkipGroup(i + 1);
    std::string name;
    while (IsIdentifier(Text(i)) || Text(i) == "::") {
      if (Text(i) == "final") break;
      name += Text(i++);
    }
    const bool specialisation = Text(i) == "<";
    if (specialisation) i = SkipGroup(i);
    if (Text(i) == "final") ++i;
    if (Text(i) == ":") {
      // A base list, or the underlying type of an enum.
      while (i < tokens_.size() && Text(i) != "{" && Text(i) != ";") {
        i = Text(i) == "<" ? SkipGroup(i) : i + 1;
      }
    }
    if (Text(i) == ";" && !name.empty()) {
      at_ = i + 1;  // a declaration only
      return true;
    }
    if (Text(i) != "{") return false;
    at_ = i + 1;
    // The type is named in the scope it is opened in, before its own body is.
    if (!name.empty() && !specialisation) RecordType(kind, name, i);
    scopes_.push_back({kind != "enum" ? ScopeKind::Class : ScopeKind::Other, name});
    return true;
  }

  void RecordType(const std::string& kind, const std::string& name, std::size_t at) {
    std::string qualifier;
    if ((kind == "class" || kind == "struct") && HasLinkage(&qualifier)) {
      names_.types.push_back({file_, LineOf(at), qualifier + name, kind, ""});
    }
    AddFileLocal(name, kind, at);
  }

  // Where the parts of one declaration are: its first token, the ";" or "}" that ends it
  // (or the "{" of a function's body), the "(" after a function's name, the "=" before a
  // value, and the name before a braced value (kTable{...}).
  struct DeclarationShape {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t name_paren = std::string::npos;
    std::size_t equals = std::string::npos;
    std::size_t braced_name = std::string::npos;
    bool body = false;
  };

  // Reads from at_ to the end of the declaration, passing over groups, template arguments,
  // an operator's symbol and braced values (initialisers, a constructor's member list).
  DeclarationShape ScanDeclaration() const {
    DeclarationShape shape;
    shape.start = at_;
    const auto none = std::string::npos;
    bool initialiser_list = false;
    std::size_t i = at_;
    while (i < tokens_.size()) {
      const std::string& t = Text(i);
      if (t == ";" || t == "}") break;
      const bool before_value = shape.equals == none && shape.name_paren == none;
      if (t == "operator" && before_value) {
        // operator==, operator<<, operator(), operator bool: the symbol is no "=", "<" or
        // group of the declaration; its parameters follow.
        i += Text(i + 1) == "(" && Text(i + 2) == ")" ? 3 : 1;
        while (i < tokens_.size() && Text(i) != "(" && Text(i) != ";") ++i;
        if (Text(i) == "(") shape.name_paren = i;
        continue;
      }
      if (t == "(" || t == "[") {
        if (t == "(" && before_value && i > shape.start && IsIdentifier(Text(i - 1)) &&
            !IsNotAFunctionName(Text(i - 1))) {
          shape.name_paren = i;
        }
        i = SkipGroup(i);
        continue;
      }
      if (t == "<" && before_value && i > shape.start && IsIdentifier(Text(i - 1))) {
        i = SkipGroup(i);  // template arguments of a type
        continue;
      }
      if (t == "=" && before_value) shape.equals = i;
      if (t == ":" && shape.name_paren != none && shape.equals == none && Text(i - 1) == ")") {
        initialiser_list = true;
      }
      if (t == "{") {
        const std::string& before = Text(i - 1);
        const bool braced_value =
            shape.equals != none || ((IsIdentifier(before) || before == ">") &&
                                     (initialiser_list || shape.name_paren == none));
        if (!braced_value) {
          shape.end = i;
          shape.body = true;
          return shape;
        }
        if (before_value && shape.braced_name == none && i > shape.start + 1 &&
            IsIdentifier(before)) {
          shape.braced_name = i - 1;
        }
        i = SkipGroup(i);
        continue;
      }
      ++i;
    }
    shape.end = i;
    return shape;
  }

  // The name before the token at `at`, passing over array bounds (kTable[] = ...).
  std::size_t NameBeforeBounds(std::size_t at, std::size_t start) const {
    while (at > start && Text(at) == "]") {
      int depth = 0;
      for (; at > start; --at) {
        if (Text(at) == "]") ++depth;
        if (Text(at) == "[" && --depth == 0) break;
      }
      if (at > start) --at;
    }
    return at;
  }

  // A function (with its body), a variable or constant, a function's declaration, or a
  // macro's use.
  void ReadOtherDeclaration() {
    const DeclarationShape shape = ScanDeclaration();
    if (shape.body) {
      FunctionDefinition(shape.start, shape.name_paren, shape.end);
      return;
    }
    at_ = Text(shape.end) == ";" ? shape.end + 1 : shape.end;
    RecordVariable(shape);
  }

  // A variable or constant of the declaration, if it declares one: the name before its
  // "=", before a parenthesised value of literals (const std::regex kPattern("a+")), before
  // a braced value, or last of all. A function's declaration declares none.
  void RecordVariable(const DeclarationShape& shape) {
    std::size_t name_at = std::string::npos;
    if (shape.equals != std::string::npos) {
      name_at = NameBeforeBounds(shape.equals - 1, shape.start);
    } else if (shape.name_paren != std::string::npos) {
      const std::string& argument = Text(shape.name_paren + 1);
      if (argument != "\"\"" && argument != "0" && argument != "''") return;
      name_at = shape.name_paren - 1;
    } else if (shape.braced_name != std::string::npos) {
      name_at = shape.braced_name;
    } else if (shape.end > shape.start + 1) {
      name_at = NameBeforeBounds(shape.end - 1, shape.start);
    }
    if (name_at != std::string::npos && name_at > shape.start && IsIdentifier(Text(name_at))) {
      AddFileLocal(Text(name_at), "constant", name_at);
    }
  }

  void FunctionDefinition(std::size_t start, std::size_t name_paren, std::size_t body) {
    at_ = body + 1;
    if (name_paren != std::string::npos) {
      const std::size_t name_at = name_paren - 1;
      const std::string& name = Text(name_at);
      // A member defined outside its class, a destructor among them.
      const bool qualified =
          name_at > start && (Text(name_at - 1) == "::" || Text(name_at - 1) == "~");
      const bool is_operator = [&] {
        for (std::size_t j = start; j < name_paren; ++j) {
          if (Text(j) == "operator") return true;
        }
        return false;
      }();
      if (name_at == start) {
        // A macro's use with a body: TEST_F(Fixture, Name) { ... }. A matcher names the
        // class it makes.
        if (name.starts_with("MATCHER") && IsIdentifier(Text(name_paren + 1))) {
          AddFileLocal(Text(name_paren + 1), "matcher", name_paren + 1);
        }
      } else if (!qualified && !is_operator && name != "PrintTo" && !IsMacroName(name)) {
        AddFileLocal(name, "function", name_at);
      }
    }
    scopes_.push_back({ScopeKind::Other, ""});
  }

  std::vector<Token> tokens_;
  std::string file_;
  std::size_t at_ = 0;
  std::vector<Scope> scopes_ = {{ScopeKind::Namespace, ""}};
  SourceNames names_;
};

}  // namespace

SourceNames ReadSourceNames(std::string_view text, const std::string& file) {
  return NameReader(Tokenizer(text).Run(), file).Run();
}

std::string ReadSourceText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

SourceNames ReadSourceNamesOfFile(const std::filesystem::path& root, const std::string& file) {
  return ReadSourceNames(ReadSourceText(root / file), file);
}

bool IsIdentifierToken(const std::string& text) {
  return IsIdentifier(text);
}

std::vector<SourceToken> TokenizeSource(std::string_view text) {
  return Tokenizer(text).Run();
}

std::string Describe(const DefinedName& name) {
  return name.file + ":" + std::to_string(name.line) + " (" + name.kind + " " + name.name + ")";
}

}  // namespace morvantel::testing::structure
