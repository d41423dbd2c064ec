#include "core/net/http_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/http_errors.h"

namespace morvantel::core::net {
namespace {

// Used for messages about answers whose server sent no phrase of its own.
TEST(HttpStatusTest, RegisteredCodesHaveTheirPhraseOthersNone) {
  EXPECT_EQ(StandardReasonPhrase(404), "Not Found");
  EXPECT_EQ(StandardReasonPhrase(416), "Range Not Satisfiable");
  EXPECT_EQ(StandardReasonPhrase(503), "Service Unavailable");
  EXPECT_EQ(StandardReasonPhrase(299), "");
  EXPECT_EQ(StandardReasonPhrase(0), "");
}

TEST(HttpStatusTest, EnsureSuccessStatusRefusesAnswersOutside200To299) {
  struct Case {
    int status;
    std::string phrase;
    std::string message;  // empty: no error
  };
  const std::vector<Case> cases = {
      {200, "OK", ""},
      {206, "", ""},
      {299, "", ""},
      {404, "", "Response status code does not indicate success: 404 (Not Found)."},
      {503, "Busy", "Response status code does not indicate success: 503 (Busy)."},
      {199, "", "Response status code does not indicate success: 199."},
      {300, "", "Response status code does not indicate success: 300 (Multiple Choices)."},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const HttpResponseHead head{.status_code = c.status, .reason_phrase = c.phrase};
    try {
      EnsureSuccessStatus(head);
      EXPECT_EQ(c.message, "");
    } catch (const HttpStatusError& error) {
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.status_code(), c.status);
    }
  }
}

}  // namespace
}  // namespace morvantel::core::net
