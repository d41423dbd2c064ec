#include "core/options/installation_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/options/regional_install_defaults.h"

namespace morvantel::core::orchestration {
namespace {

std::string Text(const std::optional<std::string>& v) {
  return v ? "\"" + *v + "\"" : "none";
}
std::string Text(const std::string& v) {
  return "\"" + v + "\"";
}
std::string Text(bool v) {
  return v ? "true" : "false";
}
std::string Text(std::int32_t v) {
  return std::to_string(v);
}

#define LINE(object, member) #member "=" + Text((object).member)

// Every scalar member, one line each, in declaration order; "none" is no value, "" the
// empty text.
std::vector<std::string> Describe(const InstallationOptions& o) {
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
          LINE(o, FederationStatus),
          LINE(o, FederationNodeId),
          LINE(o, FederationFailureDetail),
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
          LINE(o, BaseAppInstall.PublicKeyOverrideBase64),
          LINE(o, Registration.Status),
          LINE(o, Registration.AttemptedAt),
          LINE(o, Registration.FailureCode),
          LINE(o, Registration.QueuePath)};
}

class InstallationOptionsTest : public testing::Test {
 protected:
  void SetUp() override { UseMachine("W. Europe Standard Time", "de-DE"); }
  void TearDown() override {
    RegionalInstallDefaults::SetInvariantGlobalization(false);
    RegionalInstallDefaults::ResetEnvironment();
  }
  static void UseMachine(std::string zone, std::string culture) {
    RegionalInstallDefaults::SetEnvironment(
        {[zone] { return zone; }, [culture] { return culture; }});
  }
};

TEST_F(InstallationOptionsTest, DefaultsMatchTheGoldenTable) {
  const std::vector<std::string> golden = {
      R"(TimeZoneId="Europe/Berlin")",
      R"(Locale="de-DE")",
      R"(CountryCode="DE")",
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
      R"(FederationStatus="not-applicable")",
      R"(FederationNodeId="")",
      R"(FederationFailureDetail="")",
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
      R"(Registration.Status="skipped")",
      R"(Registration.AttemptedAt="")",
      R"(Registration.FailureCode="")",
      R"(Registration.QueuePath="")",
  };
  const InstallationOptions options;
  const std::vector<std::string> actual = Describe(options);
  ASSERT_EQ(actual.size(), golden.size());
  for (std::size_t i = 0; i < golden.size(); ++i) EXPECT_EQ(actual[i], golden[i]);
  // The nested options of the framework and the deployment are fresh objects with their
  // own defaults.
  EXPECT_EQ(options.Framework, framework::FrameworkInstallOptions{});
  EXPECT_EQ(options.Deploy, deploy::FrameworkDeployOptions{});
}

TEST_F(InstallationOptionsTest, RegionalDefaultsAreDetectedWhenTheObjectIsMade) {
  const InstallationOptions first;
  UseMachine("Tokyo Standard Time", "");
  RegionalInstallDefaults::SetInvariantGlobalization(true);
  const InstallationOptions second;
  EXPECT_EQ(first.TimeZoneId, "Europe/Berlin");
  EXPECT_EQ(first.Locale, "de-DE");
  EXPECT_EQ(first.CountryCode, "DE");
  EXPECT_EQ(second.TimeZoneId, "Asia/Tokyo");
  EXPECT_EQ(second.Locale, "en-US");
  EXPECT_EQ(second.CountryCode, "US");
}

}  // namespace
}  // namespace morvantel::core::orchestration
