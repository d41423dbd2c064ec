#pragma once

// A matcher of a whole text by an ECMAScript regular expression (std::regex), the same on
// every build: GoogleTest's own MatchesRegex is POSIX's on Linux but its "simple" form on
// Windows, which has no bracket expressions ("[0-9a-f]{12}").

#include <gmock/gmock.h>

#include <ostream>
#include <regex>
#include <string>
#include <utility>

namespace morvantel::testing {

class WholeTextRegexMatcher {
 public:
  using is_gtest_matcher = void;

  explicit WholeTextRegexMatcher(std::string pattern)
      : pattern_(std::move(pattern)), regex_(pattern_, std::regex::ECMAScript) {}

  bool MatchAndExplain(const std::string& text, std::ostream* /*listener*/) const {
    return std::regex_match(text, regex_);
  }
  void DescribeTo(std::ostream* out) const { *out << "matches regular expression " << pattern_; }
  void DescribeNegationTo(std::ostream* out) const {
    *out << "does not match regular expression " << pattern_;
  }

 private:
  std::string pattern_;
  std::regex regex_;
};

// Whether the whole text matches the pattern, as GoogleTest's MatchesRegex asks.
inline WholeTextRegexMatcher MatchesWholly(std::string pattern) {
  return WholeTextRegexMatcher(std::move(pattern));
}

}  // namespace morvantel::testing
