#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/errors/refusal.h"
#include "frontend/option_spec.h"
#include "frontend/option_table.h"

namespace morvantel::frontend {

// The options one verb reads: its table, whose rows are the verb's options and the lines of
// the usage text between them (rows without a key), in the order the usage text shows them,
// and the rows that every verb takes.
struct VerbOptions {
  std::string_view verb;  // as the refusal of an unknown option names it
  std::span<const OptionSpec* const> options;
  std::span<const OptionSpec* const> every_verb = {};
};

// The candidate nearest to a mistyped name, when one is near: a slip of one edit in a short
// name, or of two in a longer one (letters compared ignoring case); anything farther is
// another word, and naming it would mislead. The first of equally near candidates wins.
class NearestName {
 public:
  explicit NearestName(std::string_view name);
  void Consider(std::string_view candidate);
  std::optional<std::string_view> Found() const { return found_; }

 private:
  static std::size_t NearEnough(std::string_view name);

  std::string_view name_;
  std::size_t best_;
  std::optional<std::string_view> found_;
};

// The key or alias of the verb (or of every verb) nearest to the name, when one is near.
std::optional<std::string_view> NearestKey(const VerbOptions& verb, std::string_view name);

// The option of the verb (or of every verb) that the name, a key or an alias, reads;
// names compare ignoring case. Nothing for a name the verb does not know.
const OptionSpec* FindOption(const VerbOptions& verb, std::string_view name);

// The refusal of the first option of the command line (in name order) that the verb does
// not know: "Unknown option '--<name>' for <verb>. Did you mean '--<nearest>'?" with the
// nearest key or alias of the verb when one is near, else "... for <verb>. Run with --help
// to see the options."; nothing when the verb knows every option. Values are never named:
// one may be a secret.
std::optional<core::errors::Refusal> UnknownOptionRefusal(const OptionTable& given,
                                                          const VerbOptions& verb);

// The command line as the verb reads it: the same options, and a read through a row that the
// verb's table (or every verb's) does not name, another verb's, is a defect of the program,
// raised as std::logic_error.
OptionTable ReadThrough(const OptionTable& given, const VerbOptions& verb);

}  // namespace morvantel::frontend
