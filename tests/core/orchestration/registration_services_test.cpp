// The registration steps as the program binds them over an install platform, against a
// store, an identity service and a MAIN gate on 127.0.0.1: every client they use is made
// by the platform's factory, and what they tell the store and the gate about this machine
// is the platform's computer name and outbound address.
#include "core/orchestration/registration_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/json/json_reader.h"
#include "core/net/curl_http_client.h"
#include "core/orchestration/install_step_services.h"
#include "tests/support/fake_identity_service.h"
#include "tests/support/fake_main_gate.h"
#include "tests/support/fake_store.h"
#include "tests/support/install_test_machine.h"
#include "tests/support/instance_names.h"

namespace morvantel::core::orchestration {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::SizeIs;

// A real client that notes the method and URL of every request sent through it.
class NotingHttpClient final : public net::HttpClient {
 public:
  // The one limit is used for both entries of the client's time limits. The list is held by
  // reference, so it must outlive the client.
  NotingHttpClient(milliseconds time_limit, std::vector<std::string>& sent)
      : real_(net::HttpClientOptions{.time_limits = {time_limit, time_limit}}), sent_(sent) {}

  net::HttpResponseHead SendStreamed(const net::HttpRequest& request,
                                     const net::HttpBodyReceiver& receiver) override {
    // Noted before sending, so a request that fails with an exception still shows in the list.
    sent_.push_back(request.method() + " " + request.url());
    return real_.SendStreamed(request, receiver);
  }

 private:
  net::CurlHttpClient real_;
  std::vector<std::string>& sent_;
};

class BoundRegistrationTest : public ::testing::Test {
 protected:
  // The platform and the steps are already built when this body runs, so the tests count on the
  // platform turning to the machine's factory at the time a client is asked for, not at the time
  // it was made.
  BoundRegistrationTest() {
    machine_.http_clients = [this](milliseconds time_limit) {
      // One entry is added per client made, not per request, so this list shows how many clients a
      // step used and with which limit.
      client_limits_.push_back(time_limit);
      // Clients share one list, which keeps the order of requests across different clients.
      return std::make_unique<NotingHttpClient>(time_limit, sent_);
    };
    options_.InstallDir = machine_.InstallDir().string();
    options_.InstanceName = morvantel::testing::ParsedName("Default");
    options_.OwnerAccount = "acme";
    options_.NoInteractiveAuth = true;
    // The port comes back in the base URL that the gate is told, as ":6005".
    options_.AppPort = 6005;
    options_.StoreRegisterUrl = store_.RegisterUrl();
    store_.AcceptRegistrations("inst.jwt");
  }

  // Each call starts from a fresh state and reads the options as they are then, so a test sets its
  // sign-in options first.
  registration::RegisterOutcome NotifyStore() {
    InstallRegistrationState state;
    return steps_.NotifyStore(options_, state, &machine_.sink, {});
  }
  // The size check reports a failure but does not stop the test. On an empty list at(0) then
  // throws, which ends the test instead of reading past the end.
  common::json::Value OnlyBodyOf(const std::vector<morvantel::testing::RecordedRequest>& seen) {
    EXPECT_THAT(seen, SizeIs(1));
    return common::json::Parse(seen.at(0).body);
  }
  // A missing or non-string member gives "(none)", which keeps it apart from a member that is
  // present and empty.
  static std::string Member(const common::json::Value& object, std::string_view name) {
    const common::json::Value* value = object.FindFirstExact(name);
    return value != nullptr && value->is_string() ? value->as_string() : "(none)";
  }

  testing::InstallTestMachine machine_;
  std::vector<milliseconds> client_limits_;
  std::vector<std::string> sent_;
  morvantel::testing::FakeStore store_;
  morvantel::testing::FakeIdentityService identity_;
  morvantel::testing::FakeMainGate gate_;
  InstallationOptions options_;
  // Declared after the machine, and the steps after this, because members are initialised in order
  // of declaration and each of these is built from the one before.
  const InstallPlatform platform_ = machine_.Platform();
  const InstallStepServices steps_ = ProductionInstallStepServices(platform_);
};

TEST_F(BoundRegistrationTest, TheStoreRegistrationNamesThePlatformsComputer) {
  // With a token already at hand no token is requested, so the registration is the only request
  // and one client is made.
  options_.SignedInAccessToken = "signed.in.token";

  EXPECT_TRUE(NotifyStore().Success);
  const common::json::Value body = OnlyBodyOf(store_.Registrations());
  EXPECT_EQ(Member(body, "hostname"), testing::kTestComputerName);
  EXPECT_THAT(sent_, ElementsAre("POST " + store_.RegisterUrl()));
  EXPECT_THAT(client_limits_, ElementsAre(seconds(30)));
}

// With a client id and secret the step first gets a token from the identity service, then
// registers with that token as its bearer.
TEST_F(BoundRegistrationTest, TheIdentityServicesTokenRequestGoesThroughThePlatformsClients) {
  options_.RegisterClientSecret = "client-secret";
  options_.RegisterClientId = "mv-register";
  options_.IdmTokenBaseUrl = identity_.BaseUrl();
  identity_.GrantClientCredentials("minted.token");

  EXPECT_TRUE(NotifyStore().Success);
  EXPECT_THAT(identity_.ClientCredentialRequests(), SizeIs(1));
  EXPECT_EQ(store_.Registrations().at(0).Header("Authorization"), "Bearer minted.token");
  EXPECT_THAT(sent_, ElementsAre("POST " + identity_.BaseUrl() + "/connect/token",
                                 "POST " + store_.RegisterUrl()));
  // The token request and the registration each get a client of their own, both limited to 30
  // seconds.
  EXPECT_THAT(client_limits_, ElementsAre(seconds(30), seconds(30)));
}

// One client serves the whole sign-in: the device request and every poll.
TEST_F(BoundRegistrationTest, TheDeviceSignInGoesThroughThePlatformsClients) {
  options_.RegisterInteractive = true;
  // The fixture turns interactive sign-in off, so this test has to turn it on again.
  options_.NoInteractiveAuth = false;
  options_.DeviceClientId = "mvportal-device";
  options_.IdmTokenBaseUrl = identity_.BaseUrl();
  identity_.OfferDeviceCode(/*interval_seconds=*/1);
  // The first poll is told to wait and the second brings the token, which is why the token URL
  // appears twice below.
  identity_.ScriptDevicePolls({morvantel::testing::FakeIdentityService::Poll::Pending,
                               morvantel::testing::FakeIdentityService::Poll::Approved},
                              "device.token");

  EXPECT_TRUE(NotifyStore().Success);
  EXPECT_EQ(store_.Registrations().at(0).Header("Authorization"), "Bearer device.token");
  const std::string token_url = "POST " + identity_.BaseUrl() + "/connect/token";
  EXPECT_THAT(sent_, ElementsAre("POST " + identity_.BaseUrl() + "/connect/device", token_url,
                                 token_url, "POST " + store_.RegisterUrl()));
  // Four requests go through two clients: the device request and two polls through the first, the
  // registration through the second.
  EXPECT_THAT(client_limits_, ElementsAre(seconds(30), seconds(30)));
}

TEST_F(BoundRegistrationTest, TheStoreKeyLookupGoesThroughThePlatformsClients) {
  store_.AdvertisePackageKey("c3RvcmUta2V5");

  EXPECT_EQ(steps_.ResolveInstanceStorePublicKey(options_, store_.BaseUrl(), &machine_.sink, {}),
            "c3RvcmUta2V5");
  EXPECT_THAT(sent_, ElementsAre("GET " + store_.BaseUrl() + "/api/instance/baseapps"));
  // The key lookup is given 60 seconds, twice the limit of the registration requests.
  EXPECT_THAT(client_limits_, ElementsAre(seconds(60)));
}

TEST_F(BoundRegistrationTest, TheGateRegistrationCarriesThePlatformsNameAndAddress) {
  // Registering with a MAIN gate is for an instance that is not itself the main one, so both the
  // flag and the gate's URL are set.
  options_.IsMainInstance = false;
  options_.MainInstanceUrl = gate_.ServiceUrl();
  InstallFederationState state;

  // The outcome is written into the state passed in, which is Pending once the gate has taken the
  // request.
  steps_.RegisterWithMain(options_, options_.Deploy, state, nullptr, &machine_.sink, {});
  EXPECT_EQ(state.Status, FederationStatus::Pending);
  const common::json::Value request = OnlyBodyOf(gate_.Registrations());
  const std::string address(testing::kTestOutboundAddress);
  EXPECT_EQ(Member(request, "ServerName"), testing::kTestComputerName);
  EXPECT_EQ(Member(request, "ServerIp"), address);
  // The base URL is put together from the outbound address and the application port.
  EXPECT_EQ(Member(request, "BaseUrl"), "http://" + address + ":6005");
  EXPECT_THAT(sent_, ElementsAre("POST " + gate_.ServiceUrl() +
                                 "/gate/runtimeservice/Federation.Register"));
  EXPECT_THAT(client_limits_, ElementsAre(seconds(30)));
}

// Without an outbound address the gate is told the computer's name as the host to call.
TEST_F(BoundRegistrationTest, WithoutAnOutboundAddressTheGateIsToldTheComputersName) {
  options_.IsMainInstance = false;
  options_.MainInstanceUrl = gate_.ServiceUrl();
  // Changed after the platform was built, so this relies on the address being asked for when the
  // step runs.
  machine_.outbound_ipv4 = "";
  InstallFederationState state;

  steps_.RegisterWithMain(options_, options_.Deploy, state, nullptr, &machine_.sink, {});
  const common::json::Value request = OnlyBodyOf(gate_.Registrations());
  // The address is still sent, as an empty string: a member left out would read "(none)" here.
  EXPECT_EQ(Member(request, "ServerIp"), "");
  EXPECT_EQ(Member(request, "BaseUrl"),
            "http://" + std::string(testing::kTestComputerName) + ":6005");
}

}  // namespace
}  // namespace morvantel::core::orchestration
