#include "core/net/response_head_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvantel::core::net {
namespace {

// Feeds the lines as libcurl hands them over and answers the parser.
ResponseHeadParser ParseHead(const std::vector<std::string>& lines) {
  ResponseHeadParser parser;
  for (const std::string& line : lines) {
    parser.FeedLine(line);
  }
  return parser;
}

TEST(HttpResponseHeadParserTest, InterimAnswersAreSkipped) {
  const ResponseHeadParser parser =
      ParseHead({"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n",
                 "Location: /item/1\r\n", "\r\n"});

  ASSERT_TRUE(parser.complete());
  EXPECT_EQ(parser.head().status_code, 201);
  EXPECT_EQ(parser.head().reason_phrase, "Created");
  EXPECT_EQ(parser.head().headers.Find("location"), "/item/1");
}

TEST(HttpResponseHeadParserTest, FieldsAreTrimmedFoldedAndKeptInOrder) {
  const ResponseHeadParser parser =
      ParseHead({"HTTP/1.1 200 OK\r\n", "X-Multi:  first  \r\n", "X-Folded: one\r\n", "\t two\r\n",
                 "x-multi: second\r\n", "X-Colon: a:b\r\n", "\r\n"});

  const HttpHeaders& headers = parser.head().headers;
  EXPECT_EQ(headers.FindAll("X-Multi"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(headers.Find("X-Folded"), "one two");
  EXPECT_EQ(headers.Find("X-Colon"), "a:b");
}

TEST(HttpResponseHeadParserTest, FoldedLinesJoinWithOneBlankAndBlankOnesAddNothing) {
  const ResponseHeadParser parser =
      ParseHead({"HTTP/1.1 503 Service Unavailable\r\n", "X-A: one\r\n", " \r\n", "\t\r\n",
                 "Retry-After: 120\r\n", " \r\n", "X-Empty:\r\n", "  late\r\n", "\r\n"});

  EXPECT_EQ(parser.head().headers.Find("X-A"), "one");
  EXPECT_EQ(parser.head().headers.Find("Retry-After"), "120");
  EXPECT_EQ(parser.head().headers.Find("X-Empty"), "late");
}

TEST(HttpResponseHeadParserTest, CarriageReturnInsideALineReadsAsABlank) {
  const ResponseHeadParser parser =
      ParseHead({"HTTP/1.1 503 Busy\r \r\n", "X-A: oe\r \n", "X-B: one\rtwo\r\n",
                 "Retry-After: 120\r \r\n", "\r\n"});

  EXPECT_EQ(parser.head().reason_phrase, "Busy");
  EXPECT_EQ(parser.head().headers.Find("X-A"), "oe");
  EXPECT_EQ(parser.head().headers.Find("X-B"), "one two");
  EXPECT_EQ(parser.head().headers.Find("Retry-After"), "120");
}

// The phrase is the peer's own words, which errors show: a control character in it is
// escaped as every text from outside is, so no error can clear a screen or colour a line.
TEST(HttpResponseHeadParserTest, TheReasonPhraseKeepsNoControlCharacter) {
  const ResponseHeadParser parser = ParseHead({"HTTP/1.1 503 Busy\x1b[2J now\x07\r\n", "\r\n"});

  EXPECT_EQ(parser.head().status_code, 503);
  EXPECT_EQ(parser.head().reason_phrase, "Busy\\x1B[2J now\\x07");
}

TEST(HttpResponseHeadParserTest, StatusLineWithoutPhraseAndTrailersAfterTheHead) {
  ResponseHeadParser parser = ParseHead({"HTTP/2 204\r\n", "\r\n"});
  parser.FeedLine("X-Trailer: late\r\n");

  EXPECT_EQ(parser.head().status_code, 204);
  EXPECT_EQ(parser.head().reason_phrase, "");
  EXPECT_FALSE(parser.head().headers.Contains("X-Trailer"));
}

TEST(HttpResponseHeadParserTest, BlankLineOfAnInterimAnswerDoesNotCompleteTheHead) {
  const ResponseHeadParser parser =
      ParseHead({"HTTP/1.1 103 Early Hints\r\n", "Link: </a>\r\n", "\r\n"});

  EXPECT_FALSE(parser.complete());
}

}  // namespace
}  // namespace morvantel::core::net
