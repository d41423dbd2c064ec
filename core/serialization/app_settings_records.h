#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json_value.h"
#include "core/serialization/record_binding.h"

namespace morvantel::core::serialization {

// The program's settings file, "appsettings.json", as it is read: every section and key
// by its exact name, with case. The file is kept by hand, so it is read loosely: a
// member of another kind than its key's reads as absent (and so does null, but for
// "WebPortalHttpsPort", where null says something), members not listed are passed over,
// and of repeated members the last one counts. Absent means the option keeps its value;
// what the values mean is the front end's to judge.
// The file holds secrets (feed key, bearer tokens, vault token, client secret).

struct AppSettingsFramework {
  std::optional<std::string> StoreBaseUrl;
  std::optional<std::string> StoreApiPath;
  std::optional<std::string> MinimumVersion;
  std::optional<std::string> FeedBaseUrl;
  std::optional<std::string> AnonymousFeedBaseUrl;
  std::optional<std::string> FeedApiKey;
  std::optional<std::string> BearerToken;
  // An array's text items in their order; items of another kind are left out.
  std::optional<std::vector<std::string>> InstallCategories;
};

struct AppSettingsOffline {
  std::optional<bool> AllowFallback;
  std::optional<std::string> PayloadPath;
};

struct AppSettingsSeed {
  std::optional<std::string> Root;
};

struct AppSettingsSetupCrypto {
  std::optional<bool> UseVault;
  std::optional<std::string> VaultAddress;
  std::optional<std::string> VaultToken;
  std::optional<std::string> VaultSecretPath;
  std::optional<std::string> FallbackPublicKeyBase64;
  std::optional<std::string> StorePublicKeyBase64;
  std::optional<std::string> BearerTokenVaultPath;
  std::optional<std::string> FallbackFrameworkBearerToken;
};

struct AppSettingsDeploy {
  std::optional<std::string> ApplicationServiceName;
  std::optional<std::string> WorkflowServiceName;
  std::optional<std::string> WebPortalIisSiteName;
  std::optional<std::string> WebPortalIisAppPoolName;
  std::optional<common::json::Value> WebPortalHttpPort;  // a number, as written
  // Any value, null included: the front end reads every kind but a number as "no HTTPS".
  std::optional<common::json::Value> WebPortalHttpsPort;
  std::optional<bool> EnableIis;
  std::optional<std::string> WebPortalCertificateThumbprint;
  std::optional<bool> GenerateSelfSignedCertificate;
  std::optional<std::string> WebServer;
  std::optional<std::string> ServiceUser;
  std::optional<common::json::Value> UpdateServicePortStart;  // a number, as written
  std::optional<std::string> MainInstanceUrl;
};

struct AppSettingsIdm {
  std::optional<std::string> TokenBaseUrl;
  std::optional<std::string> RegisterClientId;
  std::optional<std::string> RegisterClientSecret;
  std::optional<std::string> RegisterScope;
  std::optional<std::string> DeviceClientId;
  std::optional<std::string> DeviceScope;
};

struct AppSettingsStore {
  std::optional<std::string> RegisterUrl;
};

// "Mode" is either a text, read as its "Type", or an object of both members.
struct AppSettingsMode {
  std::optional<std::string> Type;
  std::optional<bool> IsMain;
};

struct AppSettings {
  std::optional<AppSettingsFramework> Framework;
  std::optional<AppSettingsOffline> Offline;
  std::optional<AppSettingsSeed> Seed;
  std::optional<AppSettingsSetupCrypto> SetupCrypto;
  std::optional<AppSettingsDeploy> Deploy;
  std::optional<AppSettingsIdm> Idm;
  std::optional<AppSettingsStore> Store;
  std::optional<AppSettingsMode> Mode;
  std::optional<std::string> Organization;
  std::optional<std::string> Account;
};

// The program only reads this file, so its records have no writing side.
template <>
struct JsonRecord<AppSettingsFramework> {
  static constexpr std::string_view kTypeName = "AppSettingsFramework";
  static bool Read(MemberReader& m, AppSettingsFramework& r);
};
template <>
struct JsonRecord<AppSettingsOffline> {
  static constexpr std::string_view kTypeName = "AppSettingsOffline";
  static bool Read(MemberReader& m, AppSettingsOffline& r);
};
template <>
struct JsonRecord<AppSettingsSeed> {
  static constexpr std::string_view kTypeName = "AppSettingsSeed";
  static bool Read(MemberReader& m, AppSettingsSeed& r);
};
template <>
struct JsonRecord<AppSettingsSetupCrypto> {
  static constexpr std::string_view kTypeName = "AppSettingsSetupCrypto";
  static bool Read(MemberReader& m, AppSettingsSetupCrypto& r);
};
template <>
struct JsonRecord<AppSettingsDeploy> {
  static constexpr std::string_view kTypeName = "AppSettingsDeploy";
  static bool Read(MemberReader& m, AppSettingsDeploy& r);
};
template <>
struct JsonRecord<AppSettingsIdm> {
  static constexpr std::string_view kTypeName = "AppSettingsIdm";
  static bool Read(MemberReader& m, AppSettingsIdm& r);
};
template <>
struct JsonRecord<AppSettingsStore> {
  static constexpr std::string_view kTypeName = "AppSettingsStore";
  static bool Read(MemberReader& m, AppSettingsStore& r);
};
template <>
struct JsonRecord<AppSettingsMode> {
  static constexpr std::string_view kTypeName = "AppSettingsMode";
  static bool Read(MemberReader& m, AppSettingsMode& r);
};
template <>
struct JsonRecord<AppSettings> {
  static constexpr std::string_view kTypeName = "AppSettings";
  static bool Read(MemberReader& m, AppSettings& r);
};

// The settings of a document whose top level is an object (the caller judges any other
// kind); never fails.
AppSettings ReadAppSettings(const common::json::Value& document);

}  // namespace morvantel::core::serialization
