/*
 * Feeds response bodies to OAuthErrorSuffix through one parameterized test and compares the
 * returned text whole. A body gives text only when it is a JSON object with a string under the
 * exact name "error"; a description then follows in parentheses, while the other members, tokens
 * among them, stay out.
 */
#include "core/registration/oauth_error.h"

#include <gtest/gtest.h>

#include <string>

namespace morvantel::core::registration {
namespace {

struct SuffixCase {
  const char* name;
  std::string body;
  std::string suffix;
};

class OAuthErrorSuffixTest : public ::testing::TestWithParam<SuffixCase> {};

TEST_P(OAuthErrorSuffixTest, ShowsTheErrorCodeAndDescriptionAndNothingElse) {
  EXPECT_EQ(OAuthErrorSuffix(GetParam().body), GetParam().suffix);
}

// In the one-line case the outer blanks go and the carriage return and line feed become one space
// each, which gives "a  b". The 200-letter description keeps 160 letters and gains three dots. The
// lambda makes each case's name part of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Bodies, OAuthErrorSuffixTest,
    ::testing::Values(
        SuffixCase{
            "CodeAndDescription",
            R"({"error":"invalid_grant","error_description":"Bad code","refresh_token":"RT"})",
            ": invalid_grant (Bad code)"},
        SuffixCase{"CodeAlone", R"({"error":"access_denied","access_token":"AT"})",
                   ": access_denied"},
        SuffixCase{"DescriptionOnOneLine", "{\"error\":\"e\",\"error_description\":\" a\\r\\nb \"}",
                   ": e (a  b)"},
        SuffixCase{"LongDescriptionIsCut",
                   R"({"error":"e","error_description":")" + std::string(200, 'd') + R"("})",
                   ": e (" + std::string(160, 'd') + "...)"},
        SuffixCase{
            "ControlCharactersShownEscaped",
            R"({"error":"e\u001b[2J","error_description":"x\r\nInstallation successful\u0007"})",
            ": e\\x1B[2J (x  Installation successful\\x07)"},
        SuffixCase{"NoCode", R"({"error_description":"only this","token":"T"})", ""},
        SuffixCase{"CodeNotAString", R"({"error":42})", ""},
        SuffixCase{"CodeUnderAnotherLetterCase", R"({"Error":"x"})", ""},
        SuffixCase{"NotJson", "<html>error for token RT-1</html>", ""},
        SuffixCase{"NotAnObject", R"(["error"])", ""}, SuffixCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<SuffixCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvantel::core::registration
