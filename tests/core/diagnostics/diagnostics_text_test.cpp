#include "core/diagnostics/diagnostics_text.h"

#include <gtest/gtest.h>

#include <string>

namespace morvantel::core::diagnostics {
namespace {

struct MaskCase {
  std::string line;
  std::string masked;
};

class MaskSecretsTest : public ::testing::TestWithParam<MaskCase> {};

// A secret's value is masked whole: a blank inside it is part of it.
TEST_P(MaskSecretsTest, TheWholeValueOfASecretIsMasked) {
  EXPECT_EQ(MaskSecrets(GetParam().line), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MaskSecretsTest,
    ::testing::Values(
        MaskCase{"Password=two words", "Password=***"},
        MaskCase{"login failed: password: an other secret phrase", "login failed: password: ***"},
        MaskCase{"Host=db;Password=two words;Database=mv", "Host=db;Password=***;Database=mv"},
        MaskCase{"GET /x?access_token=a b&page=2 HTTP/1.1",
                 "GET /x?access_token=***&page=2 HTTP/1.1"},
        MaskCase{R"({"client_secret": "two words", "user": "u"})",
                 R"({"client_secret": ***, "user": "u"})"},
        MaskCase{"pwd='a b' user=u", "pwd=*** user=u"},
        MaskCase{"Password=first\r\nnext line stays", "Password=***\r\nnext line stays"},
        MaskCase{"Authorization: Bearer abc.def", "Authorization: Bearer ***"},
        MaskCase{"nothing secret=here", "nothing secret=***"},
        MaskCase{"no key here at all", "no key here at all"}));

}  // namespace
}  // namespace morvantel::core::diagnostics
