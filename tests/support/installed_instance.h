#pragma once

// An instance's files and install manifest as an install leaves them, for the tests of
// its removal.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/options/framework_deploy_options.h"
#include "core/options/installation_options.h"
#include "tests/support/instance_names.h"
#include "tests/support/pool_ledger_files.h"
#include "tests/support/test_files.h"

namespace morvantel::testing {

struct InstalledInstanceSpec {
  std::string name;
  bool is_main = true;
  std::optional<std::string> main_url = std::nullopt;  // a secondary's MAIN
  int app_port = 5005;
  int workflow_port = 5006;
  int mgmt_port = 5007;
  // The deployment configured the IIS site, so the manifest says the install created it.
  bool iis_configured = true;
  // The install reached its end ("complete"); otherwise the manifest stays "partial".
  bool complete = true;
  // The node fingerprint in the instance's "Cache" folder; none: no file.
  std::optional<std::string> fingerprint = std::nullopt;
  // The installation's own uninstall script (shared by every instance of the root).
  bool with_uninstall_script = false;
};

// The instance folder with its pool ledger, the host folders every instance of the root
// shares, "Web" and "Logs".
inline void LayOutInstanceFiles(const std::filesystem::path& root,
                                const InstalledInstanceSpec& spec) {
  const std::filesystem::path instance = root / "Apps" / "Instance" / spec.name;
  WriteFile(instance / "Settings" / "settings.xml", "<settings instance=\"" + spec.name + "\"/>");
  WriteFile(instance / "Version" / "instance.json", "{}");
  if (spec.fingerprint) WriteFile(instance / "Cache" / "instance.fingerprint", *spec.fingerprint);
  WriteFile(root / "Services" / "Application Service" / "Morvantel.Application.Service.exe", "x");
  WriteFile(root / "Services" / "Workflow Service" / "Morvantel.Workflow.Service.exe", "x");
  WriteFile(root / "Services" / "Update Service" / "Morvantel.Application.Service.exe", "x");
  WriteFile(root / "Web" / "index.html", "<html/>");
  WritePoolLedger(instance, {root / "Web" / "index.html"});
  WriteFile(root / "Logs" / std::string(kInstallLogName), "log");
  if (spec.with_uninstall_script) {
    WriteFile(std::filesystem::path(
                  core::manifest::InstallManifestWriter::ResolveUninstallScriptPath(root.string())),
              "#!/bin/sh\nexit 0\n");
  }
}

// The manifest as the install flow writes it: InstallManifestWriter::Write with the run's
// options and the deploy result, then the update-service checkpoint. Returns its path.
inline std::string WriteInstanceManifest(const std::filesystem::path& root,
                                         const InstalledInstanceSpec& spec) {
  core::orchestration::InstallationOptions options;
  options.InstallDir = root.string();
  options.InstanceName = morvantel::testing::ParsedName(spec.name);
  options.IsMainInstance = spec.is_main;
  options.MainInstanceUrl = spec.main_url;
  options.AppPort = spec.app_port;
  options.WorkflowPort = spec.workflow_port;
  options.MgmtPort = spec.mgmt_port;
  options.Deploy.InstanceName = morvantel::testing::ParsedName(spec.name);
  core::deploy::FrameworkDeployResult deployed;
  deployed.RegisteredHosts = {options.Deploy.ResolveApplicationServiceName(),
                              options.Deploy.ResolveWorkflowServiceName()};
  if (spec.iis_configured)
    deployed.RegisteredHosts.push_back("IIS:" + options.Deploy.ResolveIisSiteName());
  // The removal reads no date of the manifest: any fixed moment will do.
  const common::time::FakeClock clock(common::time::kUnixEpochTicks +
                                      1'750'000'000LL * common::time::kTicksPerSecond);
  const std::optional<std::string> path = core::manifest::InstallManifestWriter::Write(
      &options, &deployed, spec.complete, std::nullopt, nullptr, clock);
  if (!path) throw std::runtime_error("the manifest of " + spec.name + " was not written");
  std::optional<core::serialization::InstallManifest> manifest =
      core::manifest::InstallManifestWriter::TryReadPrevious(*path, clock);
  if (core::manifest::UpdateServiceLayout::Record(
          &*manifest, root.string(), morvantel::testing::ParsedName(spec.name), true)) {
    core::manifest::InstallManifestWriter::WriteAtomic(*path, *manifest);
  }
  return *path;
}

inline std::string LayOutInstalledInstance(const std::filesystem::path& root,
                                           const InstalledInstanceSpec& spec) {
  LayOutInstanceFiles(root, spec);
  return WriteInstanceManifest(root, spec);
}

}  // namespace morvantel::testing
