/*
 * Exercises the request for an install grant: what a StoreAppInstaller posts to the store, and how
 * it reads the answer. The fixture pairs a fake store on the loopback interface with a real HTTP
 * client. A test sets the grant answer first, sends the request through Request or RequestFailure,
 * and then checks the recorded request, the parsed grant or the exception. Refusals and unreadable
 * answers become a step exception with the step "install-request", while errors of the HTTP layer
 * keep their own types.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/net/http_errors.h"
#include "core/store/store_app_installer.h"
#include "tests/core/store/fake_app_store.h"
#include "tests/support/loopback_port.h"

namespace morvantel::core::store {
namespace {

using morvantel::testing::RecordedRequest;
using serialization::InstallGrantDto;

// Distinctive enough that finding it in an error message can only mean the token was copied there.
constexpr std::string_view kGrantToken = "eyJ.secret-instance-token.sig";

class RequestInstallGrantTest : public ::testing::Test {
 protected:
  // A bare grant, with no envelope around it. It also serves as a body that reads well, so that a
  // failure must come from something else.
  static constexpr std::string_view kGrant =
      R"({"downloadUrl":"/packages/ledger-1.4.0.mvpck","manifestSha256":"AB12"})";

  // Fixes the instance id and app key, so a test names only what it varies. By default no version
  // is asked for.
  InstallGrantDto Request(const std::optional<std::string>& version = std::nullopt,
                          std::string_view token = kGrantToken) {
    return installer_.RequestInstallGrantAsync(store_.Base(), "inst-7", token, "morvantel.ledger",
                                               version);
  }

  // The step failure of a grant request, or a failed test when there is none.
  StoreAppInstallStepException RequestFailure() {
    // Only the step exception is caught; one of another type passes through and fails the test.
    // The exception is returned by value so that it outlives the handler.
    try {
      Request();
    } catch (const StoreAppInstallStepException& error) {
      return error;
    }
    // FAIL cannot be used here, since it returns without a value. This records the failure, and
    // the empty exception below then fails the caller's check of the step as well.
    ADD_FAILURE() << "the grant request did not fail";
    return StoreAppInstallStepException("", "");
  }

  FakeAppStore store_;
  InstallerServices services_;
  StoreAppInstaller installer_{RealClient(), services_.clock, services_.random};
};

struct BodyCase {
  std::string name;
  std::string instance_id;
  std::string app_key;
  // nullopt leaves "Version" out of the body, while an empty string is sent as "Version":"".
  std::optional<std::string> version;
  std::string body;
};

TEST_F(RequestInstallGrantTest, PostsTheRequestBodyWithTheBearerToken) {
  const std::vector<BodyCase> cases = {
      {"no version", "inst-7", "morvantel.ledger", std::nullopt,
       R"({"InstanceId":"inst-7","AppId":"morvantel.ledger"})"},
      {"empty version is a version", "inst-7", "morvantel.ledger", "",
       R"({"InstanceId":"inst-7","AppId":"morvantel.ledger","Version":""})"},
      {"version", "inst-7", "morvantel.ledger", "1.4.0",
       R"({"InstanceId":"inst-7","AppId":"morvantel.ledger","Version":"1.4.0"})"},
      {"escaped as the shared encoder does", "\xC3\xA9t\xC3\xA9-1", "a\"b<c>", "2+",
       R"({"InstanceId":"\u00E9t\u00E9-1","AppId":"a\u0022b\u003Cc\u003E","Version":"2\u002B"})"},
  };
  // Set once for all cases: the same grant answers every request in the loop, and only what was
  // sent is examined.
  store_.AnswerGrant(JsonAnswer(200, std::string(kGrant)));
  for (const BodyCase& c : cases) {
    installer_.RequestInstallGrantAsync(store_.Base(), c.instance_id, kGrantToken, c.app_key,
                                        c.version);
    const RecordedRequest sent = store_.peer().Requests().back();
    EXPECT_EQ(sent.method, "POST") << c.name;
    EXPECT_EQ(sent.path, "/api/instance/install") << c.name;
    EXPECT_EQ(sent.query, "") << c.name;
    EXPECT_EQ(sent.Header("Authorization"), "Bearer " + std::string(kGrantToken)) << c.name;
    EXPECT_EQ(sent.Header("Content-Type"), "application/json; charset=utf-8") << c.name;
    EXPECT_EQ(sent.body, c.body) << c.name;
  }
  // One request for each call, so nothing was repeated or sent in addition.
  EXPECT_EQ(store_.peer().RequestCount(), cases.size());
}

TEST_F(RequestInstallGrantTest, AnEmptyTokenIsSentAsBearerAlone) {
  store_.AnswerGrant(JsonAnswer(200, std::string(kGrant)));

  Request(std::nullopt, "");

  const RecordedRequest sent = store_.peer().Requests().back();
  // Separates a missing header from an empty one. With no token the header is still sent, not
  // dropped.
  ASSERT_TRUE(sent.HasHeader("Authorization"));
  // The fake's parser drops the trailing space of "Bearer ".
  EXPECT_EQ(sent.Header("Authorization"), "Bearer");
}

TEST_F(RequestInstallGrantTest, ATokenThatWouldSplitTheHeaderIsRefusedUnsent) {
  store_.AnswerGrant(JsonAnswer(200, std::string(kGrant)));
  // If this were written out as it stands, CR LF would end the Authorization line and the rest
  // would become a header of its own.
  const std::string token = "abc\r\nX-Injected: yes";
  try {
    Request(std::nullopt, token);
    FAIL() << "the token was sent";
  } catch (const net::InvalidHttpRequestError& error) {
    // The error may say that the token is malformed but must not quote it, since messages can end
    // up in logs.
    EXPECT_EQ(std::string(error.what()).find("X-Injected"), std::string::npos);
  }
  // A good answer was ready, so a count of zero shows that the refusal came before sending.
  EXPECT_EQ(store_.peer().RequestCount(), 0u);
}

struct GrantCase {
  std::string name;
  std::string body;
  InstallGrantDto grant;
};

// Fixes the order of reading. A "data" object is taken first and a bare grant only without one,
// which is the reverse of the catalogue, where a bare list wins. The two are not merged: with
// "/p.mvpck" in the data and "00" outside it, the hash stays nullopt. Missing members are no error
// at this stage, so even "{}" reads as an empty grant.
TEST_F(RequestInstallGrantTest, ReadsEnvelopedAndBareGrants) {
  const InstallGrantDto ledger = Grant("/packages/ledger-1.4.0.mvpck", "AB12");
  const std::vector<GrantCase> cases = {
      {"enveloped",
       R"({"success":true,"data":{"downloadUrl":"/packages/ledger-1.4.0.mvpck",)"
       R"("manifestSha256":"AB12"},"message":null})",
       ledger},
      {"bare", std::string(kGrant), ledger},
      {"declared names",
       R"({"DownloadUrl":"/packages/ledger-1.4.0.mvpck","ManifestSha256":"AB12"})", ledger},
      {"extra members ignored",
       R"({"Data":{"DownloadUrl":"/packages/ledger-1.4.0.mvpck","ManifestSha256":"AB12",)"
       R"("ExpiresIn":300},"TraceId":"t-1"})",
       ledger},
      {"absolute download URL kept as sent",
       R"({"downloadUrl":"https://cdn.example/p.mvpck","manifestSha256":"ab12"})",
       Grant("https://cdn.example/p.mvpck", "ab12")},
      {"data null with a message is a bare grant without members",
       R"({"success":true,"data":null,"message":"No package for this edition"})",
       {}},
      {"the envelope is tried before the bare grant",
       R"({"downloadUrl":"/bare.mvpck","manifestSha256":"00","data":{"downloadUrl":"/p.mvpck"}})",
       Grant("/p.mvpck", std::nullopt)},
      {"empty object", "{}", {}},
      {"only a download URL", R"({"downloadUrl":"/p.mvpck"})", Grant("/p.mvpck", std::nullopt)},
  };
  for (const GrantCase& c : cases) {
    // Replaces the answer of the case before; the version passed below plays no part in how the
    // answer is read.
    store_.AnswerGrant(JsonAnswer(200, c.body));
    EXPECT_EQ(Request("1.4.0"), c.grant) << c.name;
  }
}

// The store's own "no" decides, even when a grant comes with it.
TEST_F(RequestInstallGrantTest, AGrantWhoseEnvelopeSaysItFailedIsARefusal) {
  // The first body carries a complete grant, so the flag alone decides. The second has no message
  // and ends without a colon. In the third, control characters in the message are shown as hex
  // escapes: U+0007 becomes \x07 and U+009B becomes \x9B.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"success":false,"data":{"downloadUrl":"/packages/ledger-1.4.0.mvpck",)"
       R"("manifestSha256":"AB12"},"message":"Seat limit reached"})",
       ": the Store reported failure: Seat limit reached"},
      {R"({"Success":false,"Data":null})", ": the Store reported failure"},
      {R"({"success":false,"message":"Seat\u0007 limit\u009b"})",
       ": the Store reported failure: Seat\\x07 limit\\x9B"},
  };
  for (const auto& [body, ending] : cases) {
    store_.AnswerGrant(JsonAnswer(200, body));
    const StoreAppInstallStepException failure = RequestFailure();
    EXPECT_EQ(failure.Step(), "install-request");
    // The status is 200 in each case, so the text must say that the store itself reported the
    // failure.
    EXPECT_EQ(std::string(failure.what()), "HTTP 200 at " + store_.GrantUrl() + ending) << body;
  }
}

// Covers JSON null, no body, a page, a truncated object, an array and members of the wrong kind.
// They share one fixed message that quotes nothing of the body.
TEST_F(RequestInstallGrantTest, AnAnswerThatReadsAsNoGrantFails) {
  const std::vector<std::string> bodies = {
      "null",
      "",
      "<html>gateway</html>",
      R"({"downloadUrl":"/p.mvpck")",
      R"(["/p.mvpck"])",
      R"({"downloadUrl":42,"manifestSha256":"AB12"})",
      // Neither an envelope (null flag) nor a bare grant (data is not a member of it, but
      // the grant's member has the wrong kind).
      R"({"success":null,"data":{"downloadUrl":"/p.mvpck"},"manifestSha256":false})",
  };
  for (const std::string& body : bodies) {
    store_.AnswerGrant(JsonAnswer(200, body));
    const StoreAppInstallStepException failure = RequestFailure();
    EXPECT_EQ(failure.Step(), "install-request") << body;
    EXPECT_EQ(std::string(failure.what()), "Install response was not valid JSON.") << body;
  }
}

struct GrantRefusalCase {
  int status;
  std::string body;
  std::string suffix;  // after "HTTP <status> at <url>"
};

// The store's message is added only when it is a string with something besides white space. A
// blank, empty, null or numeric one leaves just status and URL, as does a body that is no JSON. In
// the case with "data":"none" the wrong kind of data makes the whole body unreadable, so its
// message is lost too.
TEST_F(RequestInstallGrantTest, ARefusalNamesStatusUrlAndTheStoresMessage) {
  const std::vector<GrantRefusalCase> cases = {
      {403, R"({"success":false,"message":"Instance is not entitled to this app."})",
       ": Instance is not entitled to this app."},
      {401, R"({"Success":false,"Data":null,"Message":"Token expired"})", ": Token expired"},
      {409, R"({"message":"Already installing","data":{"downloadUrl":"/p.mvpck"}})",
       ": Already installing"},
      // The store's message is shown as an operator's text is.
      {403, R"({"message":"Denied\u001b[2J\r\nInstallation successful"})",
       ": Denied\\x1B[2J\\x0D\\x0AInstallation successful"},
      {500, R"({"message":"  \t "})", ""},
      {404, R"({"message":""})", ""},
      {404, R"({"message":null})", ""},
      {400, R"({"message":17})", ""},
      {400, R"({"message":"Bad data","data":"none"})", ""},
      {502, "<html>Bad gateway</html>", ""},
      {503, "", ""},
      // A grant that came with a failure status is still a refusal.
      {302, std::string(kGrant), ""},
  };
  for (const GrantRefusalCase& c : cases) {
    store_.AnswerGrant(JsonAnswer(c.status, c.body));
    const StoreAppInstallStepException failure = RequestFailure();
    EXPECT_EQ(failure.Step(), "install-request") << c.status << " " << c.body;
    EXPECT_EQ(std::string(failure.what()),
              "HTTP " + std::to_string(c.status) + " at " + store_.GrantUrl() + c.suffix)
        << c.body;
    // The token was sent with each of these requests, so this confirms that it does not leak into
    // the text shown to an operator.
    EXPECT_EQ(std::string(failure.what()).find(kGrantToken), std::string::npos);
  }
}

TEST(RequestInstallGrantFailureTest, TransportErrorsEscapeUnchanged) {
  InstallerServices services;
  StoreAppInstaller installer(RealClient(), services.clock, services.random);
  const std::string base = "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort());
  // No store is started and the port is unused, so the connection fails. The caller sees the
  // network error itself and not an "install-request" step failure.
  EXPECT_THROW(installer.RequestInstallGrantAsync(base, "inst-7", kGrantToken, "k", std::nullopt),
               net::HttpTransportError);
}

TEST(RequestInstallGrantFailureTest, CancellationEscapesUnchanged) {
  FakeAppStore store;
  store.AnswerGrant(JsonAnswer(200, "{}"));
  InstallerServices services;
  StoreAppInstaller installer(RealClient(), services.clock, services.random);
  std::stop_source cancel;
  // Requested before the call, so the result does not depend on how fast the fake answers.
  cancel.request_stop();
  // The prepared "{}" would read as an empty grant, so without the stop token this call would
  // return normally.
  EXPECT_THROW(installer.RequestInstallGrantAsync(store.Base(), "inst-7", kGrantToken, "k", "1.0",
                                                  cancel.get_token()),
               net::HttpCancelledError);
}

}  // namespace
}  // namespace morvantel::core::store
