/*
 * Pins what a freshly made InstallationOptions and InstallOutcome hold, and the texts that stand
 * for the outcome states. Describe turns an options object into "name=value" strings, with an
 * OptionText overload chosen by each member's type. The defaults test compares that list by
 * position with a golden list, so the two must keep the same order and length. The outcome tests
 * look at a default-made record and then at the status-to-text functions one state at a time.
 */
#include "core/options/installation_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/options/install_outcome.h"
#include "core/options/regional_install_defaults.h"

namespace morvantel::core::orchestration {
namespace {

// No value prints as a bare none, while a held text is always quoted. A member holding the word
// none would print as "none" with its quotes, so the two cannot be mistaken for each other.
std::string OptionText(const std::optional<std::string>& v) {
  return v ? "\"" + *v + "\"" : "none";
}
std::string OptionText(const std::string& v) {
  return "\"" + v + "\"";
}
// A plain const char* would select this overload, because pointer to bool is a standard conversion
// and wins over building a std::string. Text therefore has to arrive as std::string, or it would
// print as true.
std::string OptionText(bool v) {
  return v ? "true" : "false";
}
// Numbers carry no quotes, so a port reads AppPort=5005 while the version text reads
// Version="1.0.0". A change of a member's type from number to text thus shows up as a mismatch
// too.
std::string OptionText(std::int32_t v) {
  return std::to_string(v);
}
std::string OptionText(const common::instance_layout::InstanceName& v) {
  return OptionText(v.Text());
}

// The member is turned into text exactly as written, dots included, and joined to "=" at compile
// time. LINE(o, SetupCrypto.UseVault) becomes "SetupCrypto.UseVault=" followed by false, so nested
// members need no separate helper.
#define LINE(object, member) #member "=" + OptionText((object).member)

// Every scalar member, one line each, in declaration order; "none" is no value, "" the
// empty text.
std::vector<std::string> Describe(const InstallationOptions& o) {
  // Nothing gathers the members automatically. A new option is covered once it has an entry here
  // and one at the same position in the golden list; an entry added to just one of them fails the
  // size check.
  return {LINE(o, TimeZoneId),
          LINE(o, Locale),
          LINE(o, CountryCode),
          LINE(o, TemporalStorage),
          LINE(o, BaseUrl),
          LINE(o, ProductId),
          LINE(o, Version),
          LINE(o, InstallDir),
          LINE(o, InstanceName),
          LINE(o, AppPort),
          LINE(o, WorkflowPort),
          LINE(o, MgmtPort),
          LINE(o, AppPortExplicit),
          LINE(o, WorkflowPortExplicit),
          LINE(o, MgmtPortExplicit),
          LINE(o, InstallDirExplicit),
          LINE(o, WebServer),
          LINE(o, WebServerExplicit),
          LINE(o, ServiceUserExplicit),
          LINE(o, IsMainInstance),
          LINE(o, MainInstanceUrl),
          LINE(o, AppBind),
          LINE(o, SkipFederationRegister),
          LINE(o, Environment),
          LINE(o, Mode),
          LINE(o, AllowOfflineFallback),
          LINE(o, Offline),
          LINE(o, PayloadPath),
          LINE(o, TemplateDir),
          LINE(o, SeedRoot),
          LINE(o, DbHost),
          LINE(o, DbConnection),
          LINE(o, Domain),
          LINE(o, SkipServices),
          LINE(o, OrganizationKey),
          LINE(o, OwnerAccount),
          LINE(o, Edition),
          LINE(o, SignedInAccessToken),
          LINE(o, RegisterClientId),
          LINE(o, RegisterClientSecret),
          LINE(o, RegisterScope),
          LINE(o, DeviceClientId),
          LINE(o, DeviceScope),
          LINE(o, IdmTokenBaseUrl),
          LINE(o, StoreRegisterUrl),
          LINE(o, NoInteractiveAuth),
          LINE(o, RegisterInteractive),
          LINE(o, SetupCrypto.UseVault),
          LINE(o, SetupCrypto.VaultAddress),
          LINE(o, SetupCrypto.VaultToken),
          LINE(o, SetupCrypto.VaultSecretPath),
          LINE(o, SetupCrypto.FallbackPublicKeyBase64),
          LINE(o, SetupCrypto.StorePublicKeyBase64),
          LINE(o, SetupCrypto.BearerTokenVaultPath),
          LINE(o, SetupCrypto.FallbackFrameworkBearerToken),
          LINE(o, BaseAppInstall.Enabled),
          LINE(o, BaseAppInstall.PublicKeyOverrideBase64)};
}

// Adds no set-up; it exists because TEST_F needs a fixture class to name.
class InstallationOptionsTest : public ::testing::Test {};

TEST_F(InstallationOptionsTest, DefaultsMatchTheGoldenTable) {
  // Raw strings let quotes and backslashes stand as they are: the InstallDir entry contains one
  // backslash, not an escape sequence. Entries without quotes or backslashes are ordinary
  // literals.
  const std::vector<std::string> golden = {
      R"(TimeZoneId="")",
      R"(Locale="")",
      R"(CountryCode="")",
      R"(TemporalStorage="Utc")",
      R"(BaseUrl="http://localhost:5055")",
      R"(ProductId="morvantel")",
      R"(Version="1.0.0")",
      R"(InstallDir="C:\Morvantel")",
      R"(InstanceName="Default")",
      "AppPort=5005",
      "WorkflowPort=5006",
      "MgmtPort=5007",
      "AppPortExplicit=false",
      "WorkflowPortExplicit=false",
      "MgmtPortExplicit=false",
      "InstallDirExplicit=false",
      R"(WebServer="nginx")",
      "WebServerExplicit=false",
      "ServiceUserExplicit=false",
      "IsMainInstance=true",
      "MainInstanceUrl=none",
      "AppBind=none",
      "SkipFederationRegister=false",
      R"(Environment="Production")",
      R"(Mode="prod")",
      "AllowOfflineFallback=true",
      "Offline=false",
      R"(PayloadPath="./payload.zip")",
      "TemplateDir=none",
      R"(SeedRoot="")",
      "DbHost=none",
      "DbConnection=none",
      "Domain=none",
      "SkipServices=false",
      R"(OrganizationKey="")",
      R"(OwnerAccount="")",
      R"(Edition="")",
      R"(SignedInAccessToken="")",
      R"(RegisterClientId="mvportal-installer")",
      R"(RegisterClientSecret="")",
      R"(RegisterScope="morvantel.api.store.instance")",
      R"(DeviceClientId="")",
      R"(DeviceScope="openid email profile morvantel.api.store offline_access")",
      R"(IdmTokenBaseUrl="")",
      R"(StoreRegisterUrl="")",
      "NoInteractiveAuth=false",
      "RegisterInteractive=false",
      "SetupCrypto.UseVault=false",
      R"(SetupCrypto.VaultAddress="http://localhost:8200")",
      R"(SetupCrypto.VaultToken="")",
      R"(SetupCrypto.VaultSecretPath="kv/data/morvantel/framework-signer")",
      R"(SetupCrypto.FallbackPublicKeyBase64="")",
      R"(SetupCrypto.StorePublicKeyBase64="")",
      R"(SetupCrypto.BearerTokenVaultPath="")",
      R"(SetupCrypto.FallbackFrameworkBearerToken="")",
      "BaseAppInstall.Enabled=true",
      "BaseAppInstall.PublicKeyOverrideBase64=none",
  };
  const InstallationOptions options;
  const std::vector<std::string> actual = Describe(options);
  // A length mismatch ends the test here, because the loop indexes both lists up to the golden
  // size and would read past the end of a shorter actual list. Inside the loop EXPECT_EQ is used
  // instead, so one run reports each differing option.
  ASSERT_EQ(actual.size(), golden.size());
  for (std::size_t i = 0; i < golden.size(); ++i) EXPECT_EQ(actual[i], golden[i]);
  // The nested options of the framework and the deployment are fresh objects with their
  // own defaults.
  EXPECT_EQ(options.Framework, framework::FrameworkInstallOptions{});
  EXPECT_EQ(options.Deploy, deploy::FrameworkDeployOptions{});
}

// The machine's regional values are the install verb's to detect: an options object made
// anywhere else (the retry-register verb's settings, a test) carries none of them.
TEST_F(InstallationOptionsTest, MakingTheObjectDetectsNoRegionalValues) {
  const InstallationOptions options;
  EXPECT_EQ(options.TimeZoneId, "");
  EXPECT_EQ(options.Locale, "");
  EXPECT_EQ(options.CountryCode, "");
}

// A run that never reached a step records that step as not done: no framework version,
// the store registration skipped, the federation not applicable.
TEST(InstallOutcomeTest, AFreshOutcomeRecordsNothingDone) {
  const InstallOutcome outcome;
  EXPECT_EQ(outcome.InstalledFrameworkVersion, "");
  // The status is compared through its text, so this fails if either the default state or the
  // wording changes.
  EXPECT_EQ(RegistrationStatusText(outcome.Registration.Status), "skipped");
  EXPECT_EQ(outcome.Registration.AttemptedAt, "");
  EXPECT_EQ(outcome.Registration.FailureCode, "");
  EXPECT_EQ(outcome.Registration.QueuePath, "");
  EXPECT_EQ(FederationStatusText(outcome.Federation.Status), "not-applicable");
  EXPECT_EQ(outcome.Federation.NodeId, "");
  EXPECT_EQ(outcome.Federation.FailureDetail, "");
}

// The texts the manifest and the result record carry.
TEST(InstallOutcomeTest, EachStateHasItsRecordedText) {
  // Each enum has its own function, and both have a state whose text is "skipped". A reader of the
  // recorded text therefore needs to know which of the two fields it came from.
  EXPECT_EQ(RegistrationStatusText(RegistrationStatus::Skipped), "skipped");
  EXPECT_EQ(RegistrationStatusText(RegistrationStatus::Deferred), "deferred");
  EXPECT_EQ(RegistrationStatusText(RegistrationStatus::Registered), "registered");
  EXPECT_EQ(FederationStatusText(FederationStatus::NotApplicable), "not-applicable");
  EXPECT_EQ(FederationStatusText(FederationStatus::Skipped), "skipped");
  EXPECT_EQ(FederationStatusText(FederationStatus::Pending), "pending");
  EXPECT_EQ(FederationStatusText(FederationStatus::Failed), "failed");
}

}  // namespace
}  // namespace morvantel::core::orchestration
