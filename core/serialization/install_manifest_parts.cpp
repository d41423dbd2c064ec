#include "core/serialization/install_manifest_parts.h"

namespace morvantel::core::serialization {

namespace {

// Every part member carries its camelCase name on itself, so no naming policy can move it.
constexpr MemberName N(const char* declared, const char* json_name) {
  return MemberName::Explicit(declared, json_name);
}

namespace service {
constexpr MemberName kRole = N("Role", "role");
constexpr MemberName kName = N("Name", "name");
constexpr MemberName kKind = N("Kind", "kind");
constexpr MemberName kUnitPath = N("UnitPath", "unitPath");
constexpr MemberName kLaunchdPlistPath = N("LaunchdPlistPath", "launchdPlistPath");
constexpr MemberName kRegistered = N("Registered", "registered");
}  // namespace service

namespace iis {
constexpr MemberName kSiteName = N("SiteName", "siteName");
constexpr MemberName kAppPoolName = N("AppPoolName", "appPoolName");
constexpr MemberName kCreatedByInstall = N("CreatedByInstall", "createdByInstall");
}  // namespace iis

namespace nginx {
constexpr MemberName kSiteName = N("SiteName", "siteName");
constexpr MemberName kLegacySiteName = N("LegacySiteName", "legacySiteName");
constexpr MemberName kLegacyAvailablePath = N("LegacyAvailablePath", "legacyAvailablePath");
constexpr MemberName kLegacyEnabledPath = N("LegacyEnabledPath", "legacyEnabledPath");
constexpr MemberName kAvailablePath = N("AvailablePath", "availablePath");
constexpr MemberName kEnabledPath = N("EnabledPath", "enabledPath");
constexpr MemberName kCreatedByInstall = N("CreatedByInstall", "createdByInstall");
}  // namespace nginx

namespace ports {
constexpr MemberName kApp = N("App", "app");
constexpr MemberName kWorkflow = N("Workflow", "workflow");
constexpr MemberName kManagement = N("Management", "management");
}  // namespace ports

namespace paths {
constexpr MemberName kInstanceDir = N("InstanceDir", "instanceDir");
constexpr MemberName kHostDirs = N("HostDirs", "hostDirs");
constexpr MemberName kWebDir = N("WebDir", "webDir");
constexpr MemberName kLogsDir = N("LogsDir", "logsDir");
constexpr MemberName kManifestPath = N("ManifestPath", "manifestPath");
constexpr MemberName kScriptPath = N("ScriptPath", "scriptPath");
}  // namespace paths

namespace registration {
constexpr MemberName kStatus = N("Status", "status");
constexpr MemberName kAttemptedAt = N("AttemptedAt", "attemptedAt");
constexpr MemberName kFailureCode = N("FailureCode", "failureCode");
constexpr MemberName kQueuePath = N("QueuePath", "queuePath");
constexpr MemberName kInstanceId = N("InstanceId", "instanceId");
}  // namespace registration

}  // namespace

void JsonRecord<InstallManifestService>::Write(RecordWriter& w, const InstallManifestService& r) {
  using namespace service;
  w.Text(kRole, r.Role);
  w.Text(kName, r.Name);
  w.Text(kKind, r.Kind);
  w.Text(kUnitPath, r.UnitPath);
  w.Text(kLaunchdPlistPath, r.LaunchdPlistPath);
  w.OptionalBool(kRegistered, r.Registered);
}

bool JsonRecord<InstallManifestService>::Read(MemberReader& m, InstallManifestService& r) {
  using namespace service;
  return m.Text(kRole, r.Role) || m.Text(kName, r.Name) || m.Text(kKind, r.Kind) ||
         m.Text(kUnitPath, r.UnitPath) || m.Text(kLaunchdPlistPath, r.LaunchdPlistPath) ||
         m.OptionalBool(kRegistered, r.Registered);
}

void JsonRecord<InstallManifestIis>::Write(RecordWriter& w, const InstallManifestIis& r) {
  using namespace iis;
  w.Text(kSiteName, r.SiteName);
  w.Text(kAppPoolName, r.AppPoolName);
  w.Bool(kCreatedByInstall, r.CreatedByInstall);
}

bool JsonRecord<InstallManifestIis>::Read(MemberReader& m, InstallManifestIis& r) {
  using namespace iis;
  return m.Text(kSiteName, r.SiteName) || m.Text(kAppPoolName, r.AppPoolName) ||
         m.Bool(kCreatedByInstall, r.CreatedByInstall);
}

void JsonRecord<InstallManifestNginx>::Write(RecordWriter& w, const InstallManifestNginx& r) {
  using namespace nginx;
  w.Text(kSiteName, r.SiteName);
  w.Text(kLegacySiteName, r.LegacySiteName);
  w.Text(kLegacyAvailablePath, r.LegacyAvailablePath);
  w.Text(kLegacyEnabledPath, r.LegacyEnabledPath);
  w.Text(kAvailablePath, r.AvailablePath);
  w.Text(kEnabledPath, r.EnabledPath);
  w.Bool(kCreatedByInstall, r.CreatedByInstall);
}

bool JsonRecord<InstallManifestNginx>::Read(MemberReader& m, InstallManifestNginx& r) {
  using namespace nginx;
  return m.Text(kSiteName, r.SiteName) || m.Text(kLegacySiteName, r.LegacySiteName) ||
         m.Text(kLegacyAvailablePath, r.LegacyAvailablePath) ||
         m.Text(kLegacyEnabledPath, r.LegacyEnabledPath) ||
         m.Text(kAvailablePath, r.AvailablePath) || m.Text(kEnabledPath, r.EnabledPath) ||
         m.Bool(kCreatedByInstall, r.CreatedByInstall);
}

void JsonRecord<InstallManifestPorts>::Write(RecordWriter& w, const InstallManifestPorts& r) {
  using namespace ports;
  w.Int32(kApp, r.App);
  w.Int32(kWorkflow, r.Workflow);
  w.Int32(kManagement, r.Management);
}

bool JsonRecord<InstallManifestPorts>::Read(MemberReader& m, InstallManifestPorts& r) {
  using namespace ports;
  return m.Int32(kApp, r.App) || m.Int32(kWorkflow, r.Workflow) ||
         m.Int32(kManagement, r.Management);
}

void JsonRecord<InstallManifestPaths>::Write(RecordWriter& w, const InstallManifestPaths& r) {
  using namespace paths;
  w.Text(kInstanceDir, r.InstanceDir);
  w.TextArray(kHostDirs, r.HostDirs);
  w.Text(kWebDir, r.WebDir);
  w.Text(kLogsDir, r.LogsDir);
  w.Text(kManifestPath, r.ManifestPath);
  w.Text(kScriptPath, r.ScriptPath);
}

bool JsonRecord<InstallManifestPaths>::Read(MemberReader& m, InstallManifestPaths& r) {
  using namespace paths;
  return m.Text(kInstanceDir, r.InstanceDir) || m.TextArray(kHostDirs, r.HostDirs) ||
         m.Text(kWebDir, r.WebDir) || m.Text(kLogsDir, r.LogsDir) ||
         m.Text(kManifestPath, r.ManifestPath) || m.Text(kScriptPath, r.ScriptPath);
}

void JsonRecord<InstallManifestRegistration>::Write(RecordWriter& w,
                                                    const InstallManifestRegistration& r) {
  using namespace registration;
  w.Text(kStatus, r.Status);
  w.Text(kAttemptedAt, r.AttemptedAt);
  w.Text(kFailureCode, r.FailureCode);
  w.Text(kQueuePath, r.QueuePath);
  w.Text(kInstanceId, r.InstanceId, IgnoreCondition::WhenWritingNull);
}

bool JsonRecord<InstallManifestRegistration>::Read(MemberReader& m,
                                                   InstallManifestRegistration& r) {
  using namespace registration;
  return m.Text(kStatus, r.Status) || m.Text(kAttemptedAt, r.AttemptedAt) ||
         m.Text(kFailureCode, r.FailureCode) || m.Text(kQueuePath, r.QueuePath) ||
         m.Text(kInstanceId, r.InstanceId);
}

}  // namespace morvantel::core::serialization
