// A check that can refuse returns its refusal as its value: a core::errors::Refusal or
// Refusable where the refusal reaches the operator with a result code, else a
// common::errors::Parsed or an optional reason. None hands it back through a string it was
// given, so that no caller can forget to look at it or read a stale one, and every refusal
// travels one way. The rule: no header of common/, core/ or frontend/ declares a parameter
// that is a non-const std::string reference or pointer named as a refusal's text (error,
// reason, why, refusal, message, failure, alone or after "_"), whatever its function returns.
// A string a reader fills with what it read (TakeLine(std::string& line)) is no refusal.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/structure/layer_rules.h"
#include "tests/structure/refusal_out_parameters.h"
#include "tests/structure/source_names.h"

namespace morvantel::testing::structure {
namespace {

namespace stdfs = std::filesystem;

bool IsCheckedHeader(const std::string& tree_path) {
  if (!tree_path.ends_with(".h")) return false;
  return tree_path.starts_with("common/") || tree_path.starts_with("core/") ||
         tree_path.starts_with("frontend/");
}

TEST(RefusalShapeStructureTest, NoHeaderHandsARefusalBackThroughAStringParameter) {
  const stdfs::path root = MORVANTEL_SOURCE_DIR;
  const std::vector<std::string> sources = ProductSources(root);
  std::size_t headers = 0;
  std::string found;
  for (const std::string& tree_path : sources) {
    if (!IsCheckedHeader(tree_path)) continue;
    ++headers;
    for (const auto& parameter :
         RefusalOutParameters(ReadSourceText(root / tree_path), tree_path)) {
      found += Describe(parameter) + "\n";
    }
  }
  ASSERT_GT(headers, 100u) << "no headers read below " << MORVANTEL_SOURCE_DIR;
  EXPECT_TRUE(found.empty()) << "return the refusal as the function's value:\n" << found;
}

// The reader of the parameters, on the forms a header writes them in.
TEST(RefusalOutParametersTest, FindsTheStringsAFunctionRefusesThrough) {
  const std::string text = R"header(#pragma once
#define TAKE(bool Hidden(std::string& error))
// bool InAComment(std::string& error);
class PortUtil {
 public:
  static bool TryBindTcp(int port, std::string& error);
  static bool Validate(std::string_view text, std::string &reason) ;
  bool Take(const std::filesystem::path& dir,
            string* refusal = nullptr);
  std::unique_ptr<Library> Load(const std::string& file, std::string& load_error);
  std::vector<int> Read(const Machine& machine, std::string& why);
  std::function<bool(std::string& failure)> judge;

  bool TakeLine(std::string& line);
  void AppendQuotedString(std::string& out, std::string_view text);
  void Report(const std::string& error, std::string const& reason);
  void Keep(std::string&& message);
  bool Normalize(std::string_view text, std::string& normalized);
  const char* literal = "bool Q(std::string& error)";
  std::string& error_text();
  std::string error;
  std::string& message;
};
)header";
  std::vector<std::string> described;
  for (const auto& parameter : RefusalOutParameters(text, "core/x.h")) {
    described.push_back(Describe(parameter));
  }
  EXPECT_EQ(described, (std::vector<std::string>{
                           "core/x.h:6 TryBindTcp(... std::string& error)",
                           "core/x.h:7 Validate(... std::string& reason)",
                           "core/x.h:9 Take(... std::string& refusal)",
                           "core/x.h:10 Load(... std::string& load_error)",
                           "core/x.h:11 Read(... std::string& why)",
                           "core/x.h:12 bool(... std::string& failure)",
                       }));
}

TEST(RefusalOutParametersTest, ARefusalsNameIsOneOfItsWordsAloneOrAfterAnUnderscore) {
  for (const char* name : {"error", "reason", "why", "refusal", "message", "failure", "bind_error",
                           "load_reason", "last_failure"}) {
    EXPECT_TRUE(NamesARefusal(name)) << name;
  }
  for (const char* name : {"line", "out", "normalized", "errors", "error_text", "messages",
                           "appended", "value", "terror"}) {
    EXPECT_FALSE(NamesARefusal(name)) << name;
  }
}

}  // namespace
}  // namespace morvantel::testing::structure
