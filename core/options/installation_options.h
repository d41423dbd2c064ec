#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/instance_layout/install_defaults.h"
#include "common/instance_layout/instance_name.h"
#include "core/options/framework_deploy_options.h"
#include "core/options/framework_install_options.h"

namespace morvantel::core::options {

// The signing and vault settings of the settings file's "SetupCrypto" section. Only
// `StorePublicKeyBase64` is read by an install; the rest only hold what the file says.
struct SetupCryptoOptions {
  bool UseVault = false;
  std::string VaultAddress = "http://localhost:8200";
  std::string VaultToken = "";
  std::string VaultSecretPath = "kv/data/morvantel/framework-signer";
  // The legacy manifest signature's public key (Base64).
  std::string FallbackPublicKeyBase64 = "";
  // Base64 of the application store's ECDSA P-256 key (SubjectPublicKeyInfo), pinned for
  // framework package signatures and, absent an override, for the base-app install.
  std::string StorePublicKeyBase64 = "";
  std::string BearerTokenVaultPath = "";
  std::string FallbackFrameworkBearerToken = "";

  friend bool operator==(const SetupCryptoOptions&, const SetupCryptoOptions&) = default;
};

struct BaseAppInstallOptions {
  // Install the base applications from the store after registration; nothing changes it.
  bool Enabled = true;
  // The operator's store package key (Base64); when not blank it replaces
  // `SetupCryptoOptions::StorePublicKeyBase64` for the base-app install and the instance's
  // update key.
  std::optional<std::string> PublicKeyOverrideBase64 = std::nullopt;

  friend bool operator==(const BaseAppInstallOptions&, const BaseAppInstallOptions&) = default;
};

// What the operator asked of one run. Only the front end writes it: it fills it from the
// command line and the settings file, the input resolution and the existing-install
// handling settle its inputs, and the completion of the request (CompleteInstallRequest:
// the web server, the development store) fixes it before the install runs. From then on
// it is only read: the install's steps take it as const and derive their own values from
// it (the framework install settings, the run's deploy settings); what they find goes into
// the run's InstallOutcome. It is handed on by reference and never copied. Nothing is
// validated inside; values are checked where they come in.
class InstallationOptions {
 public:
  // Every default below. The regional three start empty: the install verb fills them from
  // the operator's flags or the machine's own settings.
  InstallationOptions() = default;
  InstallationOptions(const InstallationOptions&) = delete;
  InstallationOptions& operator=(const InstallationOptions&) = delete;
  InstallationOptions(InstallationOptions&&) = default;
  InstallationOptions& operator=(InstallationOptions&&) = default;

  // The instance's display time zone (IANA), BCP 47 locale, ISO 3166-1 alpha-2 country
  // and "Utc" or "ServerLocal".
  std::string TimeZoneId;
  std::string Locale;
  std::string CountryCode;
  std::string TemporalStorage = "Utc";
  // The artifact source.
  std::string BaseUrl = std::string(common::instance_layout::kDefaultBaseUrl);
  std::string ProductId = "morvantel";
  // The framework version asked for.
  std::string Version = "1.0.0";
  // The installation root: the system drive's root joined with "Morvantel".
  std::string InstallDir = std::string(common::instance_layout::kDefaultInstallDir);
  // The instance name as the command line gave it, which the input resolution parses into
  // InstanceName, the name every step after it reads.
  std::string GivenInstanceName = std::string(common::instance_layout::kDefaultInstanceName);
  common::instance_layout::InstanceName InstanceName =
      common::instance_layout::InstanceName::Default();
  std::int32_t AppPort = common::instance_layout::kDefaultAppPort;
  std::int32_t WorkflowPort = common::instance_layout::kDefaultWorkflowPort;
  std::int32_t MgmtPort = common::instance_layout::kDefaultMgmtPort;
  // The port came from the command line.
  bool AppPortExplicit = false;
  bool WorkflowPortExplicit = false;
  bool MgmtPortExplicit = false;
  // A non-blank install directory came from the command line; the resolver does not ask.
  bool InstallDirExplicit = false;
  // "none" or "nginx".
  std::string WebServer = deploy::FrameworkDeployOptions::PlatformDefaultWebServer();
  bool WebServerExplicit = false;
  bool ServiceUserExplicit = false;
  bool IsMainInstance = true;
  // The main instance's address for a secondary.
  std::optional<std::string> MainInstanceUrl = std::nullopt;
  // The Application Service's bind address; blank: "127.0.0.1" on a main instance,
  // "0.0.0.0" on a secondary.
  std::optional<std::string> AppBind = std::nullopt;
  bool SkipFederationRegister = false;
  // The installation type: "Production", "Test" or "Development".
  std::string Environment = "Production";
  // "prod", "test" or "dev", kept as given (later steps compare it ignoring case).
  std::string Mode = "prod";
  framework::FrameworkInstallOptions Framework = {};
  SetupCryptoOptions SetupCrypto = {};
  deploy::FrameworkDeployOptions Deploy = {};
  // The install may fall back to the offline payload when the store cannot be reached.
  bool AllowOfflineFallback = true;
  // Install from the offline payload only.
  bool Offline = false;
  std::string PayloadPath = "./payload.zip";
  // A non-blank value seeds from a reference instance instead of downloading.
  std::optional<std::string> TemplateDir = std::nullopt;
  // The reference tree the base apps are seeded from.
  std::string SeedRoot = "";
  std::optional<std::string> DbHost = std::nullopt;
  // A validated PostgreSQL connection string of the instance's own database.
  std::optional<std::string> DbConnection = std::nullopt;
  std::optional<std::string> Domain = std::nullopt;
  // No service registration, main-instance bootstrap or host restart; no elevation.
  bool SkipServices = false;
  std::string OrganizationKey = "";
  // E-mail or id of the owning account.
  std::string OwnerAccount = "";
  // The normalised tier: "community", "professional" or "enterprise".
  std::string Edition = "";
  // A signed-in account's bearer token, tried first by the store registration.
  std::string SignedInAccessToken = "";
  std::string RegisterClientId = "mvportal-installer";
  std::string RegisterClientSecret = "";
  std::string RegisterScope = "morvantel.api.store.instance";
  std::string DeviceClientId = "";
  std::string DeviceScope = "openid email profile morvantel.api.store offline_access";
  std::string IdmTokenBaseUrl = "";
  std::string StoreRegisterUrl = "";
  BaseAppInstallOptions BaseAppInstall = {};
  // No device sign-in.
  bool NoInteractiveAuth = false;
  // The device sign-in is allowed for the store registration.
  bool RegisterInteractive = false;
};

}  // namespace morvantel::core::options

// The orchestrator and its steps name these as their own.
namespace morvantel::core::orchestration {
using options::BaseAppInstallOptions;
using options::InstallationOptions;
using options::SetupCryptoOptions;
}  // namespace morvantel::core::orchestration
