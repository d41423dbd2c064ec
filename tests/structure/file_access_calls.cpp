#include "tests/structure/file_access_calls.h"

#include <set>

#include "tests/structure/source_names.h"

namespace morvantel::testing::structure {

namespace {

// The std::filesystem operations that change the disk. Lookups (status, exists, file_size,
// the folder iterators) are not counted here; last_write_time counts where it sets a time.
const std::set<std::string>& ChangingOperations() {
  static const std::set<std::string> names = {"copy",
                                              "copy_file",
                                              "copy_symlink",
                                              "create_directories",
                                              "create_directory",
                                              "create_hard_link",
                                              "create_directory_symlink",
                                              "create_symlink",
                                              "permissions",
                                              "remove",
                                              "remove_all",
                                              "rename",
                                              "resize_file"};
  return names;
}

const std::set<std::string>& FileStreams() {
  static const std::set<std::string> names = {"ifstream",       "ofstream",       "fstream",
                                              "basic_ifstream", "basic_ofstream", "basic_fstream",
                                              "filebuf",        "basic_filebuf"};
  return names;
}

// The C and POSIX calls that open, make, move or remove a file, when called as the global
// function ("::open(", "fopen(").
const std::set<std::string>& SystemCalls() {
  static const std::set<std::string> names = {
      "open",     "openat",    "creat",  "fopen",    "freopen",   "rename",
      "renameat", "renameat2", "unlink", "unlinkat", "rmdir",     "mkdir",
      "mkdirat",  "link",      "linkat", "symlink",  "symlinkat", "truncate"};
  return names;
}

constexpr std::string_view kLastWriteTime = "last_write_time";

class CallReader {
 public:
  CallReader(std::vector<SourceToken> tokens, std::string file, std::set<std::string> aliases)
      : tokens_(std::move(tokens)), file_(std::move(file)), aliases_(std::move(aliases)) {}

  const std::set<std::string>& aliases() const { return aliases_; }

  std::vector<FileAccessCall> Run() {
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      ReadAlias(i);
      ReadCall(i);
    }
    return std::move(calls_);
  }

 private:
  const std::string& At(std::size_t i) const {
    static const std::string kNone;
    return i < tokens_.size() ? tokens_[i].text : kNone;
  }

  // "std :: filesystem" starting at i (with or without a leading "::").
  bool NamesFilesystem(std::size_t i) const {
    return At(i) == "std" && At(i + 1) == "::" && At(i + 2) == "filesystem";
  }

  // "namespace X = std::filesystem;" makes X an alias; "using namespace std::filesystem;"
  // makes the bare names its own.
  void ReadAlias(std::size_t i) {
    if (At(i) != "namespace") return;
    std::size_t at = i + 3;
    if (At(i + 2) == "=") {
      if (At(at) == "::") ++at;
      if (NamesFilesystem(at)) aliases_.insert(At(i + 1));
    } else if (i > 0 && At(i - 1) == "using") {
      at = i + 1;
      if (At(at) == "::") ++at;
      if (NamesFilesystem(at)) bare_names_ = true;
    }
  }

  void Add(std::size_t i, std::string call) {
    calls_.push_back({file_, tokens_[i].line, std::move(call)});
  }

  bool IsMemberAccess(std::size_t i) const {
    return i > 0 && (At(i - 1) == "." || (At(i - 1) == ">" && i > 1 && At(i - 2) == "-"));
  }

  void ReadCall(std::size_t i) {
    const std::string& word = At(i);
    if (FileStreams().contains(word) && !IsMemberAccess(i)) {
      Add(i, "std::" + word);
      return;
    }
    const bool qualified = i > 0 && At(i - 1) == "::";
    const bool changes = ChangingOperations().contains(word) ||
                         (word == kLastWriteTime && SetsTheTime(qualified && i > 1 ? i - 2 : i));
    if (changes && qualified && i > 1) {
      const std::string& scope = At(i - 2);
      if (scope == "filesystem" || aliases_.contains(scope)) {
        Add(i, "std::filesystem::" + word);
        return;
      }
    }
    if (changes && bare_names_ && !qualified && At(i + 1) == "(" && !IsMemberAccess(i)) {
      Add(i, "std::filesystem::" + word);
      return;
    }
    if ((word == "rename" || word == "fopen" || word == "freopen") && qualified && i > 1 &&
        At(i - 2) == "std" && At(i + 1) == "(") {
      Add(i, "::" + word);
      return;
    }
    if (SystemCalls().contains(word) && At(i + 1) == "(" && !IsMemberAccess(i)) {
      // The global function: "::open(" with nothing named before the "::", or a bare C call
      // that no type or object could own ("fopen(").
      const bool global = qualified && (i < 2 || !IsIdentifierToken(At(i - 2)));
      const bool bare_c =
          !qualified && (word == "fopen" || word == "freopen" || word == "renameat2");
      if (global || bare_c) Add(i, "::" + word);
    }
  }

  // last_write_time both reads a time and sets one; the reading is always used in an
  // expression, so a call that stands as a statement of its own (its name, qualified or not,
  // right after the end of another statement or a condition) sets the time.
  bool SetsTheTime(std::size_t name_start) const {
    std::size_t at = name_start;
    if (At(at) == "filesystem" && at >= 2 && At(at - 1) == "::" && At(at - 2) == "std") {
      at -= 2;
      if (at >= 1 && At(at - 1) == "::") --at;
    }
    if (at == 0) return true;
    const std::string& before = At(at - 1);
    return before == ";" || before == "{" || before == "}" || before == ")" || before == "else";
  }

  std::vector<SourceToken> tokens_;
  std::string file_;
  std::set<std::string> aliases_;
  bool bare_names_ = false;
  std::vector<FileAccessCall> calls_;
};

}  // namespace

std::set<std::string> FilesystemAliases(std::string_view text) {
  CallReader reader(TokenizeSource(text), "", {});
  reader.Run();
  return reader.aliases();
}

std::vector<FileAccessCall> FileAccessCalls(std::string_view text, const std::string& file,
                                            const std::set<std::string>& aliases) {
  return CallReader(TokenizeSource(text), file, aliases).Run();
}

std::string Describe(const FileAccessCall& call) {
  return call.file + ":" + std::to_string(call.line) + " (" + call.call + ")";
}

}  // namespace morvantel::testing::structure
