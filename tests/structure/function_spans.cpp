#include "tests/structure/function_spans.h"

#include <utility>

#include "tests/structure/source_names.h"

namespace morvantel::testing::structure {

namespace {

bool Opens(const std::string& text) {
  return text == "{" || text == "(" || text == "[";
}

bool Closes(const std::string& text) {
  return text == "}" || text == ")" || text == "]";
}

// What a brace at namespace or class scope opens.
enum class Brace {
  kScope,     // a namespace, class, struct, union or enumeration: its members are read
  kFunction,  // a function's body
  kOther,     // an initialiser ("= {", "k{...}"), a member's brace initialiser in a
              // constructor's list: passed over
};

class SpanReader {
 public:
  SpanReader(std::vector<SourceToken> tokens, std::string file)
      : tokens_(std::move(tokens)), file_(std::move(file)) {}

  std::vector<FunctionSpan> Run() {
    for (std::size_t at = 0; at < tokens_.size();) at = ReadScope(at);
    return std::move(spans_);
  }

 private:
  const std::string& At(std::size_t i) const {
    static const std::string kNone;
    return i < tokens_.size() ? tokens_[i].text : kNone;
  }

  // The declarations from `at` to the brace that closes their scope; the index after it.
  std::size_t ReadScope(std::size_t at) {
    std::size_t head = at;
    while (at < tokens_.size()) {
      const std::string& token = At(at);
      if (token == "}") return at + 1;
      if (token == ";" || (token == ":" && at > 0 && IsAccessSpecifier(At(at - 1)))) {
        head = ++at;
        continue;
      }
      if (token == "(" || token == "[") {
        at = Matching(at) + 1;
        continue;
      }
      if (token != "{") {
        ++at;
        continue;
      }
      switch (Classify(head, at)) {
        case Brace::kScope:
          at = ReadScope(at + 1);
          head = at;
          break;
        case Brace::kFunction: {
          const std::size_t close = Matching(at);
          spans_.push_back({file_, NameOf(head, at), tokens_[head].line, tokens_[close].line});
          at = close + 1;
          head = at;
          break;
        }
        case Brace::kOther:
          at = Matching(at) + 1;
          break;
      }
    }
    return at;
  }

  static bool IsAccessSpecifier(const std::string& word) {
    return word == "public" || word == "private" || word == "protected";
  }

  // The index of the bracket that closes the one at `open`; the end when none does.
  std::size_t Matching(std::size_t open) const {
    int depth = 0;
    for (std::size_t i = open; i < tokens_.size(); ++i) {
      if (Opens(At(i))) ++depth;
      if (Closes(At(i)) && --depth == 0) return i;
    }
    return tokens_.size() - 1;
  }

  // Past "template <...>" heads (a default argument there holds "=" and "class").
  std::size_t SkipTemplateHeads(std::size_t at, std::size_t end) const {
    while (at < end && At(at) == "template" && At(at + 1) == "<") {
      int depth = 0;
      std::size_t i = at + 1;
      for (; i < end; ++i) {
        if (At(i) == "<") ++depth;
        if (At(i) == ">" && --depth == 0) break;
        if (Opens(At(i))) i = Matching(i);
      }
      at = i + 1;
    }
    return at;
  }

  // Past the symbol of "operator" at `at`: "()" or the tokens up to the parameters.
  std::size_t SkipOperatorSymbol(std::size_t at) const {
    if (At(at + 1) == "(" && At(at + 2) == ")") return at + 3;
    std::size_t i = at + 1;
    while (i < tokens_.size() && At(i) != "(") ++i;
    return i;
  }

  Brace Classify(std::size_t head, std::size_t brace) const {
    bool parameters = false;
    bool initializer_list = false;
    for (std::size_t i = SkipTemplateHeads(head, brace); i < brace; ++i) {
      const std::string& token = At(i);
      if (token == "namespace" || (token == "extern" && At(i + 1) == "\"\"")) return Brace::kScope;
      if (token == "operator") {
        i = SkipOperatorSymbol(i) - 1;
      } else if (token == "(" || token == "[") {
        parameters = parameters || token == "(";
        i = Matching(i);
      } else if (token == "=") {
        return Brace::kOther;
      } else if (!parameters &&
                 (token == "class" || token == "struct" || token == "union" || token == "enum")) {
        return Brace::kScope;
      } else if (parameters && token == ":") {
        initializer_list = true;
      }
    }
    if (!parameters) return Brace::kOther;
    // "Type() : member_{...} {": the member's braces come right after its name.
    const std::string& before = At(brace - 1);
    if (initializer_list && (IsIdentifierToken(before) || before == ">")) return Brace::kOther;
    return Brace::kFunction;
  }

  // The qualified name before the parameters: "Run", "Program::Run", "~Lock", "operator()".
  std::string NameOf(std::size_t head, std::size_t brace) const {
    std::size_t end = SkipTemplateHeads(head, brace);
    // The parameters' parenthesis, not one of a template argument ("std::function<void()>").
    for (int angles = 0; end < brace && !(angles == 0 && At(end) == "(") && At(end) != "operator";
         ++end) {
      if (At(end) == "<") ++angles;
      if (At(end) == ">") --angles;
    }
    std::size_t begin = end;
    if (At(end) == "operator") {
      end = SkipOperatorSymbol(end);
    } else if (begin > head) {
      --begin;
    }
    for (;;) {
      if (begin > head && At(begin - 1) == "~") --begin;
      if (begin > head + 1 && At(begin - 1) == "::" && IsIdentifierToken(At(begin - 2))) {
        begin -= 2;
        continue;
      }
      break;
    }
    std::string name;
    for (std::size_t i = begin; i < end; ++i) name += At(i);
    return name;
  }

  std::vector<SourceToken> tokens_;
  std::string file_;
  std::vector<FunctionSpan> spans_;
};

}  // namespace

std::vector<FunctionSpan> FunctionSpans(std::string_view text, const std::string& file) {
  return SpanReader(TokenizeSource(text), file).Run();
}

std::string Describe(const FunctionSpan& function) {
  return function.file + ":" + std::to_string(function.first_line) + " " + function.name + " (" +
         std::to_string(function.Lines()) + " lines)";
}

}  // namespace morvantel::testing::structure
