#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/serialization/record_binding.h"

namespace morvantel::core::serialization {

// The parts nested in the install manifest. They are only ever written and read as
// members of the manifest, under its option sets, and carry the manifest's camelCase
// names, which readers of the raw document (existing-install detection, the port
// inventory) look up exactly.

// One host service of the instance.
struct InstallManifestService {
  std::optional<std::string> Role = std::string();  // "ApplicationService", "WorkflowService",
                                                    // "WebPortal" or "UpdateService"
  std::optional<std::string> Name = std::string();  // the instance-scoped service name
  std::optional<std::string> Kind = std::string();  // "windows-service" or "systemd"
  std::optional<std::string> UnitPath;              // systemd unit file; absent on Windows
  std::optional<std::string> LaunchdPlistPath;      // always absent here
  std::optional<bool> Registered;                   // known to be registered; once true, stays true

  friend bool operator==(const InstallManifestService&, const InstallManifestService&) = default;
};

// The IIS site and pool of the web portal.
struct InstallManifestIis {
  std::optional<std::string> SiteName = std::string();
  std::optional<std::string> AppPoolName = std::string();
  bool CreatedByInstall = false;  // only then may the uninstaller remove site and pool

  friend bool operator==(const InstallManifestIis&, const InstallManifestIis&) = default;
};

// The nginx site of platforms that publish through nginx; null in a Windows manifest.
struct InstallManifestNginx {
  std::optional<std::string> SiteName = std::string();
  std::optional<std::string> LegacySiteName;
  std::optional<std::string> LegacyAvailablePath;
  std::optional<std::string> LegacyEnabledPath;
  std::optional<std::string> AvailablePath = std::string();
  std::optional<std::string> EnabledPath = std::string();
  bool CreatedByInstall = false;

  friend bool operator==(const InstallManifestNginx&, const InstallManifestNginx&) = default;
};

struct InstallManifestPorts {
  std::int32_t App = 0;         // Application Service
  std::int32_t Workflow = 0;    // Workflow Service
  std::int32_t Management = 0;  // management UI

  friend bool operator==(const InstallManifestPorts&, const InstallManifestPorts&) = default;
};

// The directories and files the install created.
struct InstallManifestPaths {
  std::optional<std::string> InstanceDir = std::string();
  std::optional<TextArray> HostDirs = TextArray{};
  std::optional<std::string> WebDir = std::string();
  std::optional<std::string> LogsDir = std::string();
  std::optional<std::string> ManifestPath = std::string();
  std::optional<std::string> ScriptPath = std::string();  // the instance's uninstall script

  friend bool operator==(const InstallManifestPaths&, const InstallManifestPaths&) = default;
};

// How the instance's registration with the application store ended.
struct InstallManifestRegistration {
  std::optional<std::string> Status = std::string();  // "registered", "deferred", "skipped"
  std::optional<std::string> AttemptedAt;  // UTC, yyyy-MM-ddTHH:mm:ss.fffZ; absent: no attempt
  std::optional<std::string> FailureCode = std::string();  // "timeout", "http-401", "no-identity"
  std::optional<std::string> QueuePath;  // the retry queue file of a deferred registration
  // The instance id the store registered; only a registered instance has one, and the
  // member is left out otherwise.
  std::optional<std::string> InstanceId;

  friend bool operator==(const InstallManifestRegistration&,
                         const InstallManifestRegistration&) = default;
};

template <>
struct JsonRecord<InstallManifestService> {
  static constexpr std::string_view kTypeName = "InstallManifestService";
  static void Write(RecordWriter& w, const InstallManifestService& r);
  static bool Read(MemberReader& m, InstallManifestService& r);
};

template <>
struct JsonRecord<InstallManifestIis> {
  static constexpr std::string_view kTypeName = "InstallManifestIis";
  static void Write(RecordWriter& w, const InstallManifestIis& r);
  static bool Read(MemberReader& m, InstallManifestIis& r);
};

template <>
struct JsonRecord<InstallManifestNginx> {
  static constexpr std::string_view kTypeName = "InstallManifestNginx";
  static void Write(RecordWriter& w, const InstallManifestNginx& r);
  static bool Read(MemberReader& m, InstallManifestNginx& r);
};

template <>
struct JsonRecord<InstallManifestPorts> {
  static constexpr std::string_view kTypeName = "InstallManifestPorts";
  static void Write(RecordWriter& w, const InstallManifestPorts& r);
  static bool Read(MemberReader& m, InstallManifestPorts& r);
};

template <>
struct JsonRecord<InstallManifestPaths> {
  static constexpr std::string_view kTypeName = "InstallManifestPaths";
  static void Write(RecordWriter& w, const InstallManifestPaths& r);
  static bool Read(MemberReader& m, InstallManifestPaths& r);
};

template <>
struct JsonRecord<InstallManifestRegistration> {
  static constexpr std::string_view kTypeName = "InstallManifestRegistration";
  static void Write(RecordWriter& w, const InstallManifestRegistration& r);
  static bool Read(MemberReader& m, InstallManifestRegistration& r);
};

}  // namespace morvantel::core::serialization
