/*
 * Exercises the fetch of a store's base-app catalogue by a StoreAppInstaller over real HTTP,
 * against a fake store on the loopback interface. A typical test first sets the answer the fake
 * will give, then calls FetchBaseAppsAsync with the fake's base URL, and last compares the parsed
 * response, the recorded request or the exception. The answer must be in place before the fetch,
 * because the call has finished by the time it returns or throws. The tests at the end build their
 * own installer, since they need a special client, a stop token or no store at all.
 */
#include <gtest/gtest.h>

#include <chrono>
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

using morvantel::testing::PeerAnswer;
using morvantel::testing::RecordedRequest;
using serialization::BaseAppDto;
using serialization::BaseAppsResponse;

// Only the JSON array, so that a test can wrap it as a bare or an enveloped catalogue. The entries
// differ on purpose: the first uses camel-case names, the second the declared names with a null
// name and no version.
constexpr std::string_view kTwoApps =
    R"([{"name":"Ledger","appKey":"morvantel.ledger","latestVersion":"1.4.0"},)"
    R"({"Name":null,"AppKey":"morvantel.portal"}])";

// What kTwoApps must read as. In the second entry the null Name and the absent version both become
// nullopt, so the two are not told apart.
const std::vector<BaseAppDto> kTwoAppsRead = {
    App("Ledger", "morvantel.ledger", "1.4.0"),
    App(std::nullopt, "morvantel.portal", std::nullopt),
};

class FetchBaseAppsTest : public ::testing::Test {
 protected:
  FakeAppStore store_;
  InstallerServices services_;
  // Declared after services_ because its initializer uses the clock and random source held there,
  // and members are initialized in declaration order.
  StoreAppInstaller installer_{RealClient(), services_.clock, services_.random};
};

TEST_F(FetchBaseAppsTest, AsksForTheCatalogueAnonymously) {
  store_.AnswerCatalogue(JsonAnswer(200, R"({"apps":[]})"));

  installer_.FetchBaseAppsAsync(store_.Base());

  const std::vector<RecordedRequest> requests = store_.peer().Requests();
  // Fatal on purpose: the checks below index requests[0], which does not exist if nothing was
  // sent.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/instance/baseapps");
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  EXPECT_FALSE(requests[0].HasHeader("Cookie"));
}

// The catalogue path is appended to the base instead of replacing its path: "/store/v2" gives
// "/store/v2/api/instance/baseapps". The answer is registered for that full path, so a request
// elsewhere would not get it.
TEST_F(FetchBaseAppsTest, KeepsTheBasePathOfTheStore) {
  store_.peer().On("GET", "/store/v2/api/instance/baseapps", JsonAnswer(200, R"({"apps":[]})"));

  const BaseAppsResponse catalogue = installer_.FetchBaseAppsAsync(store_.Base() + "/store/v2");

  // An empty list is a value of its own here, distinct from the nullopt that stands for a
  // catalogue without apps.
  EXPECT_EQ(catalogue.Apps, std::vector<BaseAppDto>{});
  ASSERT_EQ(store_.peer().RequestCount(), 1u);
}

struct FetchCatalogueCase {
  std::string name;
  std::string body;
  BaseAppsResponse catalogue;
};

// Fixes which list wins. A bare "apps" that is not null is taken, even when empty; otherwise the
// "data" object is read. With neither, the result is a default response, not an error. Member
// names match in either casing, and unknown members such as "size" or "total" are skipped.
TEST_F(FetchBaseAppsTest, ReadsBareAndEnvelopedCatalogues) {
  const std::string two(kTwoApps);
  const std::vector<FetchCatalogueCase> cases = {
      {"bare", R"({"apps":)" + two + "}", Catalogue(kTwoAppsRead)},
      {"bare with declared names and the published key",
       R"({"Apps":)" + two + R"(,"StorePackagePublicKeyBase64":"MFkw"})",
       Catalogue(kTwoAppsRead, "MFkw")},
      {"enveloped", R"({"success":true,"data":{"apps":)" + two + R"(},"message":null})",
       Catalogue(kTwoAppsRead)},
      {"bare list null, enveloped list used", R"({"apps":null,"data":{"apps":)" + two + "}}",
       Catalogue(kTwoAppsRead)},
      {"bare list present though empty wins over the envelope",
       R"({"apps":[],"data":{"apps":)" + two + "}}", Catalogue(std::vector<BaseAppDto>{})},
      {"store's own members ignored",
       R"({"apps":[{"name":"Ledger","appKey":"k","latestVersion":"","size":12,"tags":["a"]}],)"
       R"("total":1})",
       Catalogue(std::vector{App("Ledger", "k", "")})},
      {"envelope data without apps is still the catalogue",
       R"({"success":true,"data":{"storePackagePublicKeyBase64":"MFkw"}})",
       Catalogue(std::nullopt, "MFkw")},
      {"empty object", "{}", {}},
      {"envelope data null", R"({"success":true,"data":null,"message":"none"})", {}},
  };
  for (const FetchCatalogueCase& c : cases) {
    // Each turn sets a new answer on the same fake, so the cases share one installer and one
    // store.
    store_.AnswerCatalogue(JsonAnswer(200, c.body));
    EXPECT_EQ(installer_.FetchBaseAppsAsync(store_.Base()), c.catalogue) << c.name;
  }
}

// A successful status with a body that is no catalogue (a proxy's page, a truncated answer)
// fails the catalogue step instead of reading as "no base apps", which would let the
// install succeed without them. The message names status, URL and content type, never the
// body.
TEST_F(FetchBaseAppsTest, SuccessfulAnswerThatIsNoCatalogueFailsTheStep) {
  struct Case {
    std::string name;
    PeerAnswer answer;
    // The part of the message that depends on the content type, with its leading blank; empty when
    // the answer carried none.
    std::string type_note;
  };
  const std::vector<Case> cases = {
      {"proxy page", PeerAnswer{.body = "<html>maintenance</html>", .content_type = "text/html"},
       " (Content-Type text/html)"},
      {"JSON null", JsonAnswer(200, "null"), " (Content-Type application/json)"},
      // The peer sends no content type with an empty body.
      {"empty body", JsonAnswer(200, ""), ""},
      {"apps of the wrong kind", JsonAnswer(200, R"({"apps":{"name":"Ledger"}})"),
       " (Content-Type application/json)"},
      {"entry member of the wrong kind", JsonAnswer(200, R"({"apps":[{"name":"L","appKey":7}]})"),
       " (Content-Type application/json)"},
  };
  for (const Case& c : cases) {
    // Adds the case name to failures reported in this turn, as the expectation below does not
    // print it.
    SCOPED_TRACE(c.name);
    store_.AnswerCatalogue(c.answer);
    // The message is compared as well as the type, so EXPECT_THROW would not do. ADD_FAILURE lets
    // the remaining cases run, and an exception of another type leaves the loop and fails the
    // test.
    try {
      installer_.FetchBaseAppsAsync(store_.Base());
      ADD_FAILURE() << "the answer was taken for a catalogue";
    } catch (const StoreCatalogueError& error) {
      EXPECT_EQ(std::string(error.what()), "HTTP 200 at " + store_.CatalogueUrl() +
                                               ": the answer is not a base-app catalogue" +
                                               c.type_note + ".");
    }
  }
}

// An envelope that says it failed is no catalogue, whatever data it holds: read as one
// without apps it would let the install report success with none of them.
TEST_F(FetchBaseAppsTest, AnEnvelopeThatSaysItFailedFailsTheStep) {
  // The first body holds a complete, readable list, so only the flag can cause the failure. The
  // second has a message of blanks, which counts as none: the text then ends after "failure" with
  // no colon.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"Success":false,"Data":{"Apps":)" + std::string(kTwoApps) + R"(},"Message":"degraded"})",
       ": the Store reported failure: degraded"},
      {R"({"success":false,"data":null,"message":"  "})", ": the Store reported failure"},
  };
  for (const auto& [body, ending] : cases) {
    store_.AnswerCatalogue(JsonAnswer(200, body));
    try {
      installer_.FetchBaseAppsAsync(store_.Base());
      ADD_FAILURE() << "the failure was taken for a catalogue: " << body;
    } catch (const StoreCatalogueError& error) {
      EXPECT_EQ(std::string(error.what()), "HTTP 200 at " + store_.CatalogueUrl() + ending);
    }
  }
}

TEST_F(FetchBaseAppsTest, AnySuccessStatusCounts) {
  // 200 and 299 are the ends of the success range, and 299 shows that unassigned codes in it count
  // too.
  for (const int status : {200, 201, 203, 299}) {
    store_.AnswerCatalogue(JsonAnswer(status, R"({"apps":)" + std::string(kTwoApps) + "}"));
    EXPECT_EQ(installer_.FetchBaseAppsAsync(store_.Base()).Apps, kTwoAppsRead) << status;
  }
}

TEST_F(FetchBaseAppsTest, StatusOutsideSuccessFailsNamingStatusAndUrl) {
  // 300 is the first status past the success range. 304 and 401 get the same plain message as 500.
  for (const int status : {300, 304, 401, 404, 429, 500, 503}) {
    // A readable catalogue in the body changes nothing.
    store_.AnswerCatalogue(JsonAnswer(status, R"({"apps":)" + std::string(kTwoApps) + "}"));
    try {
      installer_.FetchBaseAppsAsync(store_.Base());
      ADD_FAILURE() << status << " was taken as a catalogue";
    } catch (const StoreCatalogueError& error) {
      EXPECT_EQ(std::string(error.what()),
                "HTTP " + std::to_string(status) + " at " + store_.CatalogueUrl());
    }
  }
}

TEST(FetchBaseAppsFailureTest, TransportErrorsEscapeUnchanged) {
  InstallerServices services;
  StoreAppInstaller installer(RealClient(), services.clock, services.random);
  // Nothing is expected to listen on this port, so the connection itself fails. The error keeps
  // its network type and is not turned into a StoreCatalogueError.
  const std::string base = "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort());
  EXPECT_THROW(installer.FetchBaseAppsAsync(base), net::HttpTransportError);
}

TEST(FetchBaseAppsFailureTest, TheClientsTimeLimitIsTheOnlyLimit) {
  FakeAppStore store;
  store.AnswerCatalogue(
      PeerAnswer{.status = 200, .body = R"({"apps":[]})", .delay = testing::kMaxPeerAnswerDelay});
  InstallerServices services;
  // The overall limit of 300 ms is shorter than the 5 s allowed for connecting, so it is the one
  // that ends the call. The peer's delay has to exceed 300 ms for the test to mean anything.
  StoreAppInstaller installer(
      RealClient({.time_limits = {.connect = std::chrono::seconds{5},
                                  .overall = std::chrono::milliseconds{300}}}),
      services.clock, services.random);
  EXPECT_THROW(installer.FetchBaseAppsAsync(store.Base()), net::HttpTimeoutError);
}

TEST(FetchBaseAppsFailureTest, CancellationEscapesUnchanged) {
  FakeAppStore store;
  store.AnswerCatalogue(JsonAnswer(200, R"({"apps":[]})"));
  InstallerServices services;
  StoreAppInstaller installer(RealClient(), services.clock, services.random);
  std::stop_source cancel;
  // Stopped before the call starts, so the outcome does not depend on timing. The store has a good
  // answer ready, which rules out other causes of failure.
  cancel.request_stop();
  EXPECT_THROW(installer.FetchBaseAppsAsync(store.Base(), cancel.get_token()),
               net::HttpCancelledError);
}

TEST(FetchBaseAppsFailureTest, BaseThatIsNoHttpUrlIsRefusedBeforeSending) {
  InstallerServices services;
  StoreAppInstaller installer(RealClient(), services.clock, services.random);
  // The exception type is the evidence here: an attempt to connect would have ended in a transport
  // error instead.
  EXPECT_THROW(installer.FetchBaseAppsAsync(""), net::InvalidHttpRequestError);
  EXPECT_THROW(installer.FetchBaseAppsAsync("file:///etc"), net::InvalidHttpRequestError);
}

}  // namespace
}  // namespace morvantel::core::store
