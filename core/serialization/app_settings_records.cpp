#include "core/serialization/app_settings_records.h"

#include "core/serialization/setup_json_options.h"

namespace morvantel::core::serialization {

namespace json = common::json;

namespace {

// The kinds of the settings file's members: each takes a value of its kind and answers
// nothing for any other.

std::optional<std::string> TextValue(const json::Value& value, const ReadContext&) {
  return value.is_string() ? std::optional(value.as_string()) : std::nullopt;
}

std::optional<bool> FlagValue(const json::Value& value, const ReadContext&) {
  return value.is_bool() ? std::optional(value.as_bool()) : std::nullopt;
}

std::optional<json::Value> NumberValue(const json::Value& value, const ReadContext&) {
  return value.is_number() ? std::optional(value) : std::nullopt;
}

std::optional<json::Value> AnyValue(const json::Value& value, const ReadContext&) {
  return value;
}

std::optional<std::vector<std::string>> TextItems(const json::Value& value, const ReadContext&) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const json::Value& item : value.items()) {
    if (item.is_string()) texts.push_back(item.as_string());
  }
  return texts;
}

template <class Section>
std::optional<Section> SectionValue(const json::Value& value, const ReadContext& at) {
  if (!value.is_object()) return std::nullopt;
  return DecodeRecord<Section>(value, at);
}

std::optional<AppSettingsMode> ModeValue(const json::Value& value, const ReadContext& at) {
  if (value.is_string()) return AppSettingsMode{value.as_string(), std::nullopt};
  return SectionValue<AppSettingsMode>(value, at);
}

}  // namespace

bool JsonRecord<AppSettingsFramework>::Read(MemberReader& m, AppSettingsFramework& r) {
  return m.Loose("StoreBaseUrl", r.StoreBaseUrl, TextValue) ||
         m.Loose("StoreApiPath", r.StoreApiPath, TextValue) ||
         m.Loose("MinimumVersion", r.MinimumVersion, TextValue) ||
         m.Loose("FeedBaseUrl", r.FeedBaseUrl, TextValue) ||
         m.Loose("AnonymousFeedBaseUrl", r.AnonymousFeedBaseUrl, TextValue) ||
         m.Loose("FeedApiKey", r.FeedApiKey, TextValue) ||
         m.Loose("BearerToken", r.BearerToken, TextValue) ||
         m.Loose("InstallCategories", r.InstallCategories, TextItems);
}

bool JsonRecord<AppSettingsOffline>::Read(MemberReader& m, AppSettingsOffline& r) {
  return m.Loose("AllowFallback", r.AllowFallback, FlagValue) ||
         m.Loose("PayloadPath", r.PayloadPath, TextValue);
}

bool JsonRecord<AppSettingsSeed>::Read(MemberReader& m, AppSettingsSeed& r) {
  return m.Loose("Root", r.Root, TextValue);
}

bool JsonRecord<AppSettingsSetupCrypto>::Read(MemberReader& m, AppSettingsSetupCrypto& r) {
  return m.Loose("UseVault", r.UseVault, FlagValue) ||
         m.Loose("VaultAddress", r.VaultAddress, TextValue) ||
         m.Loose("VaultToken", r.VaultToken, TextValue) ||
         m.Loose("VaultSecretPath", r.VaultSecretPath, TextValue) ||
         m.Loose("FallbackPublicKeyBase64", r.FallbackPublicKeyBase64, TextValue) ||
         m.Loose("StorePublicKeyBase64", r.StorePublicKeyBase64, TextValue) ||
         m.Loose("BearerTokenVaultPath", r.BearerTokenVaultPath, TextValue) ||
         m.Loose("FallbackFrameworkBearerToken", r.FallbackFrameworkBearerToken, TextValue);
}

bool JsonRecord<AppSettingsDeploy>::Read(MemberReader& m, AppSettingsDeploy& r) {
  return m.Loose("ApplicationServiceName", r.ApplicationServiceName, TextValue) ||
         m.Loose("WorkflowServiceName", r.WorkflowServiceName, TextValue) ||
         m.Loose("WebPortalIisSiteName", r.WebPortalIisSiteName, TextValue) ||
         m.Loose("WebPortalIisAppPoolName", r.WebPortalIisAppPoolName, TextValue) ||
         m.Loose("WebPortalHttpPort", r.WebPortalHttpPort, NumberValue) ||
         m.Loose("WebPortalHttpsPort", r.WebPortalHttpsPort, AnyValue) ||
         m.Loose("EnableIis", r.EnableIis, FlagValue) ||
         m.Loose("WebPortalCertificateThumbprint", r.WebPortalCertificateThumbprint, TextValue) ||
         m.Loose("GenerateSelfSignedCertificate", r.GenerateSelfSignedCertificate, FlagValue) ||
         m.Loose("WebServer", r.WebServer, TextValue) ||
         m.Loose("ServiceUser", r.ServiceUser, TextValue) ||
         m.Loose("UpdateServicePortStart", r.UpdateServicePortStart, NumberValue) ||
         m.Loose("MainInstanceUrl", r.MainInstanceUrl, TextValue);
}

bool JsonRecord<AppSettingsIdm>::Read(MemberReader& m, AppSettingsIdm& r) {
  return m.Loose("TokenBaseUrl", r.TokenBaseUrl, TextValue) ||
         m.Loose("RegisterClientId", r.RegisterClientId, TextValue) ||
         m.Loose("RegisterClientSecret", r.RegisterClientSecret, TextValue) ||
         m.Loose("RegisterScope", r.RegisterScope, TextValue) ||
         m.Loose("DeviceClientId", r.DeviceClientId, TextValue) ||
         m.Loose("DeviceScope", r.DeviceScope, TextValue);
}

bool JsonRecord<AppSettingsStore>::Read(MemberReader& m, AppSettingsStore& r) {
  return m.Loose("RegisterUrl", r.RegisterUrl, TextValue);
}

bool JsonRecord<AppSettingsMode>::Read(MemberReader& m, AppSettingsMode& r) {
  return m.Loose("Type", r.Type, TextValue) || m.Loose("IsMain", r.IsMain, FlagValue);
}

bool JsonRecord<AppSettings>::Read(MemberReader& m, AppSettings& r) {
  return m.Loose("Framework", r.Framework, SectionValue<AppSettingsFramework>) ||
         m.Loose("Offline", r.Offline, SectionValue<AppSettingsOffline>) ||
         m.Loose("Seed", r.Seed, SectionValue<AppSettingsSeed>) ||
         m.Loose("SetupCrypto", r.SetupCrypto, SectionValue<AppSettingsSetupCrypto>) ||
         m.Loose("Deploy", r.Deploy, SectionValue<AppSettingsDeploy>) ||
         m.Loose("Idm", r.Idm, SectionValue<AppSettingsIdm>) ||
         m.Loose("Store", r.Store, SectionValue<AppSettingsStore>) ||
         m.Loose("Mode", r.Mode, ModeValue) || m.Loose("Organization", r.Organization, TextValue) ||
         m.Loose("Account", r.Account, TextValue);
}

AppSettings ReadAppSettings(const json::Value& document) {
  // The settings hold no moment, so their reading needs no clock.
  return DecodeRecord<AppSettings>(document,
                                   ReadContext::WithoutClock(OwnerJsonOptions::AppSettingsRead()));
}

}  // namespace morvantel::core::serialization
