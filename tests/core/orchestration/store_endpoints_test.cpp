// The store's addresses as the install works them out, and the package key the instance's
// update block trusts.
#include "core/orchestration/store_endpoints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/core/orchestration/registration_test_support.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/fake_store.h"
#include "tests/support/native_path.h"
#include "tests/support/test_ca.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::orchestration {
namespace {

using morvantel::testing::CapturingSink;
using morvantel::testing::FakeStore;
using morvantel::testing::ThrownMessage;
using registration_test::TestServices;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Both resolvers give this same message when neither setting is there.
constexpr std::string_view kNotConfigured =
    "Store register URL is not configured. Set 'Store:RegisterUrl' (or 'Framework:StoreBaseUrl') "
    "in appsettings.json — no domain default is baked into the installer.";
// Holds "+", "/" and "=", so a key altered on its way through the catalogue's answer would fail
// the comparison.
constexpr std::string_view kKey = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE+store/key==";

// The configured address wins over the base address and is not even trimmed: the spaces at both
// ends come back.
TEST(StoreRegisterUrlTest, ConfiguredAddressIsTakenAsItIs) {
  InstallationOptions options;
  options.StoreRegisterUrl = " https://store.example/custom/register ";
  options.Framework.StoreBaseUrl = "https://other.example";
  EXPECT_EQ(ResolveStoreRegisterUrl(options), " https://store.example/custom/register ");
}

TEST(StoreRegisterUrlTest, StoreBaseAddressGivesTheRegisterPath) {
  InstallationOptions options;
  options.Framework.StoreBaseUrl = "https://store.example//";
  EXPECT_EQ(ResolveStoreRegisterUrl(options), "https://store.example/api/instance/register");
  EXPECT_EQ(ResolveStoreBaseUrl(options), "https://store.example");
}

TEST(StoreRegisterUrlTest, NeitherSettingIsRefused) {
  InstallationOptions options;
  EXPECT_EQ(ThrownMessage([&] { ResolveStoreRegisterUrl(options); }), kNotConfigured);
  EXPECT_EQ(ThrownMessage([&] { ResolveStoreBaseUrl(options); }), kNotConfigured);
  // The message alone does not show the exception's type, which is checked separately here.
  EXPECT_THROW(ResolveStoreRegisterUrl(options), StoreNotConfiguredError);
}

struct BaseFromRegister {
  const char* name;
  const char* register_url;
  const char* expected;  // or the failure
};

// The base address, or the message of the failure.
std::string BaseOrFailure(const InstallationOptions& options) {
  try {
    return ResolveStoreBaseUrl(options);
  } catch (const std::exception& error) {
    return error.what();
  }
}

class StoreBaseFromRegisterTest : public ::testing::TestWithParam<BaseFromRegister> {};

// Only StoreRegisterUrl is set, so the base has to be derived from it. A path ending in
// /api/instance/register, in whatever case, loses just that ending; another path is dropped whole,
// with its query.
TEST_P(StoreBaseFromRegisterTest, CutsTheRegisterPathOrKeepsSchemeAndAuthority) {
  InstallationOptions options;
  options.StoreRegisterUrl = GetParam().register_url;
  EXPECT_EQ(BaseOrFailure(options), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, StoreBaseFromRegisterTest,
    ::testing::Values(
        BaseFromRegister{"register_path", "https://h:8443/store/api/instance/register",
                         "https://h:8443/store"},
        BaseFromRegister{"register_path_in_capitals", "https://h/API/INSTANCE/REGISTER",
                         "https://h"},
        BaseFromRegister{"other_path", "https://H:8443/store/register?x=1", "https://h:8443"},
        BaseFromRegister{"default_port_left_out", "https://h:443/register", "https://h"},
        BaseFromRegister{"ipv6_host", "http://[::1]:5055/x", "http://[::1]:5055"},
        BaseFromRegister{"not_a_url", "store/register",
                         "The Store register URL 'store/register' is not an absolute http or "
                         "https URL."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegisterQueuePathTest, IsTheSetupFolderOfTheInstallDirectory) {
  using morvantel::testing::AbsolutePath;
  using morvantel::testing::NativeText;
  EXPECT_EQ(ResolveRegisterQueuePath(AbsolutePath("srv/Morvantel").string()),
            NativeText(AbsolutePath("srv/Morvantel/Setup/register-queue.json")));
  // Without an install directory the path is relative.
  EXPECT_EQ(ResolveRegisterQueuePath(std::nullopt), NativeText("Setup/register-queue.json"));
}

// The tests set keys in options_ before calling Resolve and then read log_, whose lines tell which
// source the key came from. The order of sources is override, installer pin, then the store's
// catalogue.
class StorePublicKeyTest : public ::testing::Test {
 protected:
  // An empty result means that the key is to be omitted; it is not an error.
  std::string Resolve(std::optional<std::string_view> base) {
    return ResolveInstanceStorePublicKeyAsync(options_, base, &log_, {}, services_.services());
  }

  InstallationOptions options_;
  CapturingSink log_;
  TestServices services_;
};

TEST_F(StorePublicKeyTest, OperatorOverrideComesFirst) {
  // Both keys are set, so the result shows which one wins; the spaces around the override are
  // trimmed off.
  options_.BaseAppInstall.PublicKeyOverrideBase64 = "  override==  ";
  options_.SetupCrypto.StorePublicKeyBase64 = "pin==";
  EXPECT_EQ(Resolve("https://store.example"), "override==");
  EXPECT_THAT(log_.lines,
              ElementsAre("Update:StorePublicKeyBase64 ← "
                          "BaseAppInstall:PublicKeyOverrideBase64 (operator override)."));
}

TEST_F(StorePublicKeyTest, BlankOverrideFallsThroughToTheInstallerPin) {
  // Whitespace alone counts as no override.
  options_.BaseAppInstall.PublicKeyOverrideBase64 = " \t";
  options_.SetupCrypto.StorePublicKeyBase64 = "pin==";
  EXPECT_EQ(Resolve("https://store.example"), "pin==");
  EXPECT_THAT(log_.lines, ElementsAre("Update:StorePublicKeyBase64 ← "
                                      "SetupCrypto:StorePublicKeyBase64 (installer pin)."));
}

TEST_F(StorePublicKeyTest, NoKeyAndNoStoreToAskOmitsIt) {
  // A blank base address is treated as no store to ask.
  EXPECT_EQ(Resolve(" "), "");
  EXPECT_THAT(
      log_.lines,
      ElementsAre("[warn] No Store package public key available and no Store base URL to "
                  "ask — Update:StorePublicKeyBase64 omitted; marketplace Install will fail "
                  "until it is set."));
}

// A pinned key always wins, so the catalogue is asked only when nothing pinned exists.
TEST_F(StorePublicKeyTest, PinnedKeyIsNeverReplacedByTheCatalogue) {
  FakeStore store;
  // The catalogue offers a different key from the pinned one, so a replacement would show in the
  // result; the empty request list shows that the store was not even contacted.
  store.AdvertisePackageKey(std::string(kKey));
  options_.SetupCrypto.StorePublicKeyBase64 = "pin==";
  EXPECT_EQ(Resolve(store.BaseUrl()), "pin==");
  EXPECT_THAT(store.CatalogueRequests(), IsEmpty());
}

TEST_F(StorePublicKeyTest, CatalogueOnThisMachineGivesItsKey) {
  FakeStore store;
  store.AdvertisePackageKey(std::string(kKey));
  // Plain HTTP is accepted here because the store runs on this machine. The log gives the key's
  // length, 48, and not the key.
  EXPECT_EQ(Resolve(store.BaseUrl()), kKey);
  EXPECT_THAT(log_.lines, ElementsAre("Fetching Store package public key from " + store.BaseUrl() +
                                          "/api/instance/baseapps (anonymous)",
                                      "Update:StorePublicKeyBase64 ← Store catalog (len=" +
                                          std::to_string(kKey.size()) + ")."));
  const auto requests = store.CatalogueRequests();
  ASSERT_THAT(requests, SizeIs(1));
  // The catalogue is read without credentials, as the log line says.
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
}

TEST_F(StorePublicKeyTest, CatalogueOverVerifiedHttpsGivesItsKey) {
  morvantel::testing::TestCa ca;
  FakeStore store(ca.localhost());
  store.AdvertisePackageKey(std::string(kKey));
  // These services trust the test's own certificate authority, unlike services_, which is why the
  // function is called directly and not through Resolve.
  TestServices trusting(ca.certificate_pem());
  EXPECT_EQ(
      ResolveInstanceStorePublicKeyAsync(options_, store.BaseUrl(), &log_, {}, trusting.services()),
      kKey);
}

// The store's certificate does not verify, so its key is not taken.
TEST_F(StorePublicKeyTest, CatalogueOverUnverifiedHttpsIsNotTrusted) {
  morvantel::testing::TestCa ca;
  FakeStore store(ca.localhost());
  store.AdvertisePackageKey(std::string(kKey));
  EXPECT_EQ(Resolve(store.BaseUrl()), "");
  // Verification fails during the TLS handshake, before an HTTP request is sent, so the store has
  // recorded none.
  EXPECT_THAT(store.CatalogueRequests(), IsEmpty());
  // Only the start of the warning is compared, and it must appear exactly once.
  EXPECT_EQ(log_.StartingWith("[warn] Store package public key lookup failed").size(), 1u);
  EXPECT_TRUE(
      log_.Has("[warn] Update:StorePublicKeyBase64 omitted — the instance installs and runs, but "
               "marketplace Install stays unavailable until the key is set."));
}

TEST_F(StorePublicKeyTest, PlainHttpToAnotherHostIsNotAsked) {
  // The address is turned down before anything is fetched: the single log line is the warning,
  // with no "Fetching" line before it.
  EXPECT_EQ(Resolve("http://store.example"), "");
  EXPECT_THAT(log_.lines,
              ElementsAre("[warn] Store package public key not asked for at http://store.example: "
                          "plain HTTP to another host cannot prove the key is the Store's — "
                          "Update:StorePublicKeyBase64 omitted; set "
                          "SetupCrypto:StorePublicKeyBase64 or use an https Store base URL."));
}

TEST_F(StorePublicKeyTest, CatalogueWithoutAKeyOmitsIt) {
  // This store advertises no key, so the lookup finds none and the install continues without it.
  FakeStore store;
  EXPECT_EQ(Resolve(store.BaseUrl()), "");
  EXPECT_TRUE(
      log_.Has("[warn] Update:StorePublicKeyBase64 omitted — the instance installs and runs, but "
               "marketplace Install stays unavailable until the key is set."));
}

}  // namespace
}  // namespace morvantel::core::orchestration
