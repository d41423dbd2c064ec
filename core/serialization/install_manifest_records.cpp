#include "core/serialization/install_manifest_records.h"

#include "common/json/json_reader.h"
#include "common/json/json_writer.h"
#include "common/text/ascii_text.h"
#include "core/serialization/setup_json_options.h"

namespace morvantel::core::serialization {

namespace json = common::json;

namespace {

constexpr MemberName ManifestMember(const char* declared, const char* json_name) {
  return MemberName::Explicit(declared, json_name);
}

constexpr MemberName kSchemaVersion = ManifestMember("SchemaVersion", "schemaVersion");
constexpr MemberName kStatus = ManifestMember("Status", "status");
constexpr MemberName kFailureCode = ManifestMember("FailureCode", "failureCode");
constexpr MemberName kInstanceName = ManifestMember("InstanceName", "instanceName");
constexpr MemberName kInstallDir = ManifestMember("InstallDir", "installDir");
constexpr MemberName kPlatform = ManifestMember("Platform", "platform");
constexpr MemberName kWebServer = ManifestMember("WebServer", "webServer");
constexpr MemberName kPrivilegeRulePath = ManifestMember("PrivilegeRulePath", "privilegeRulePath");
constexpr MemberName kIsMainInstance = ManifestMember("IsMainInstance", "isMainInstance");
constexpr MemberName kMainInstanceUrl = ManifestMember("MainInstanceUrl", "mainInstanceUrl");
constexpr MemberName kInstalledAtUtc = ManifestMember("InstalledAtUtc", "installedAtUtc");
constexpr MemberName kServicesRegistered =
    ManifestMember("ServicesRegistered", "servicesRegistered");
constexpr MemberName kServiceUser = ManifestMember("ServiceUser", "serviceUser");
constexpr MemberName kServiceGroup = ManifestMember("ServiceGroup", "serviceGroup");
constexpr MemberName kServices = ManifestMember("Services", "services");
constexpr MemberName kNginx = ManifestMember("Nginx", "nginx");
constexpr MemberName kIis = ManifestMember("Iis", "iis");
constexpr MemberName kPolkitRulePath = ManifestMember("PolkitRulePath", "polkitRulePath");
constexpr MemberName kPolkitRuleProvisioned =
    ManifestMember("PolkitRuleProvisioned", "polkitRuleProvisioned");
constexpr MemberName kServiceUserProvisioned =
    ManifestMember("ServiceUserProvisioned", "serviceUserProvisioned");
constexpr MemberName kPorts = ManifestMember("Ports", "ports");
constexpr MemberName kPaths = ManifestMember("Paths", "paths");
constexpr MemberName kEnvironment = ManifestMember("Environment", "environment");
constexpr MemberName kEdition = ManifestMember("Edition", "edition");
constexpr MemberName kOrganizationKey = ManifestMember("OrganizationKey", "organizationKey");
constexpr MemberName kOwnerAccount = ManifestMember("OwnerAccount", "ownerAccount");
constexpr MemberName kRegistration = ManifestMember("Registration", "registration");

// The strict document rules: what the uninstaller accepts as a manifest it may rewrite.
std::optional<json::Value> ParseStrictly(std::string_view text) {
  try {
    return json::Parse(text, json::ReadOptions{});
  } catch (const json::ParseError&) {
    return std::nullopt;
  }
}

}  // namespace

void JsonRecord<InstallManifest>::Write(RecordWriter& w, const InstallManifest& r) {
  w.Int32(kSchemaVersion, r.SchemaVersion);
  w.Text(kStatus, r.Status);
  w.Text(kFailureCode, r.FailureCode);
  w.Text(kInstanceName, r.InstanceName);
  w.Text(kInstallDir, r.InstallDir);
  w.Text(kPlatform, r.Platform);
  w.Text(kWebServer, r.WebServer);
  w.Text(kPrivilegeRulePath, r.PrivilegeRulePath);
  w.Bool(kIsMainInstance, r.IsMainInstance);
  w.Text(kMainInstanceUrl, r.MainInstanceUrl);
  w.Text(kInstalledAtUtc, r.InstalledAtUtc);
  w.Bool(kServicesRegistered, r.ServicesRegistered);
  w.Text(kServiceUser, r.ServiceUser);
  w.Text(kServiceGroup, r.ServiceGroup);
  w.List(kServices, r.Services);
  w.Record(kNginx, r.Nginx);
  w.Record(kIis, r.Iis);
  w.Text(kPolkitRulePath, r.PolkitRulePath);
  w.OptionalBool(kPolkitRuleProvisioned, r.PolkitRuleProvisioned);
  w.OptionalBool(kServiceUserProvisioned, r.ServiceUserProvisioned);
  w.Record(kPorts, r.Ports);
  w.Record(kPaths, r.Paths);
  w.Text(kEnvironment, r.Environment);
  w.Text(kEdition, r.Edition);
  w.Text(kOrganizationKey, r.OrganizationKey);
  w.Text(kOwnerAccount, r.OwnerAccount);
  w.Record(kRegistration, r.Registration);
}

bool JsonRecord<InstallManifest>::Read(MemberReader& m, InstallManifest& r) {
  return m.Int32(kSchemaVersion, r.SchemaVersion) || m.Text(kStatus, r.Status) ||
         m.Text(kFailureCode, r.FailureCode) || m.Text(kInstanceName, r.InstanceName) ||
         m.Text(kInstallDir, r.InstallDir) || m.Text(kPlatform, r.Platform) ||
         m.Text(kWebServer, r.WebServer) || m.Text(kPrivilegeRulePath, r.PrivilegeRulePath) ||
         m.Bool(kIsMainInstance, r.IsMainInstance) || m.Text(kMainInstanceUrl, r.MainInstanceUrl) ||
         m.Text(kInstalledAtUtc, r.InstalledAtUtc) ||
         m.Bool(kServicesRegistered, r.ServicesRegistered) || m.Text(kServiceUser, r.ServiceUser) ||
         m.Text(kServiceGroup, r.ServiceGroup) || m.List(kServices, r.Services) ||
         m.Record(kNginx, r.Nginx) || m.Record(kIis, r.Iis) ||
         m.Text(kPolkitRulePath, r.PolkitRulePath) ||
         m.OptionalBool(kPolkitRuleProvisioned, r.PolkitRuleProvisioned) ||
         m.OptionalBool(kServiceUserProvisioned, r.ServiceUserProvisioned) ||
         m.Record(kPorts, r.Ports) || m.Record(kPaths, r.Paths) ||
         m.Text(kEnvironment, r.Environment) || m.Text(kEdition, r.Edition) ||
         m.Text(kOrganizationKey, r.OrganizationKey) || m.Text(kOwnerAccount, r.OwnerAccount) ||
         m.Record(kRegistration, r.Registration);
}

std::string_view InstallManifestStatusText(InstallManifestStatus status) {
  return status == InstallManifestStatus::Partial ? "partial" : "complete";
}

bool IsPartialStatus(const std::optional<std::string>& status) {
  return status && common::text::EqualsIgnoreCase(*status, "partial");
}

std::optional<std::string> WithCompletedScopes(std::string_view manifest_text,
                                               const std::vector<std::string>& scopes) {
  const std::optional<json::Value> old = ParseStrictly(manifest_text);
  if (!old || !old->is_object()) return std::nullopt;

  json::Value list = json::Value::Array();
  for (const std::string& scope : scopes) list.PushBack(json::Value::String(scope));
  json::Value rewritten = json::Value::Object();
  rewritten.Append(std::string(kCompletedScopesMember), std::move(list));
  for (const json::Member& member : old->members()) {
    // Only the exact name is the uninstaller's own list; a "CompletedScopes" is someone
    // else's member and stays.
    if (member.name == kCompletedScopesMember) continue;
    rewritten.Append(member.name, member.value);
  }
  return json::Write(rewritten, SetupJsonOptions::Write().ToWriteOptions());
}

bool CarriesManifestIdentity(std::string_view manifest_text) {
  const std::optional<json::Value> document = ParseStrictly(manifest_text);
  return document && document->is_object() && document->FindFirstExact("instanceName") != nullptr &&
         document->FindFirstExact("schemaVersion") != nullptr;
}

}  // namespace morvantel::core::serialization
