#include "core/orchestration/install_manifest_checkpoints.h"

#include <exception>

#include "common/text/unicode_text.h"
#include "core/errors/exception_text.h"
#include "core/manifest/install_manifest_writer.h"

namespace morvantel::core::orchestration {

namespace {

using manifest::InstallManifestWriter;
using manifest::UpdateServiceLayout;

constexpr std::string_view kUpdateServiceRole = "UpdateService";

using logging::ReportTo;

}  // namespace

std::optional<std::string> WriteInstallManifest(const InstallationOptions& options,
                                                deploy::FrameworkDeployOptions& deploy,
                                                const InstallRegistrationState& registration,
                                                const deploy::FrameworkDeployResult* deploy_result,
                                                bool complete,
                                                std::optional<std::string_view> failure_code,
                                                logging::ProgressSink* progress,
                                                const common::time::Clock& clock) {
  try {
    std::optional<std::string> path = InstallManifestWriter::Write(
        options, deploy, registration, deploy_result, complete, failure_code, progress, clock);
    if (path) RecordUpdateServiceInManifest(*path, options, deploy, progress, clock);
    return path;
  } catch (...) {
    ReportTo(progress,
             std::string("[warn] Install manifest (") + (complete ? "True" : "False") +
                 ") could not be written: " + errors::ExceptionMessage(std::current_exception()));
    return std::nullopt;
  }
}

void RecordUpdateServiceInManifest(std::string_view manifest_path,
                                   const InstallationOptions& options,
                                   const deploy::FrameworkDeployOptions& deploy,
                                   logging::ProgressSink* progress,
                                   const common::time::Clock& clock) {
  if (common::text::IsBlank(manifest_path)) return;
  try {
    std::optional<serialization::InstallManifest> manifest =
        InstallManifestWriter::TryReadPrevious(manifest_path, clock);
    if (!manifest) {
      ReportTo(
          progress,
          "[warn][update-svc] the install manifest could not be read back, so the "
          "UpdateService role was not recorded \u2014 an uninstall will not remove that unit.");
      return;
    }
    const std::string name = InstallManifestWriter::ResolveInstanceName(options, deploy);
    if (!UpdateServiceLayout::Record(&*manifest, options.InstallDir, name, /*isWindows=*/true)) {
      return;
    }
    // Only the replacing move: a manifest written in place could be left torn, and the
    // uninstaller reads what this run created from it.
    InstallManifestWriter::WriteAtomic(std::string(manifest_path), *manifest);
    ReportTo(progress, "[update-svc] manifest records role=" + std::string(kUpdateServiceRole) +
                           " name=" + UpdateServiceLayout::ResolveServiceName(name) +
                           " hostDir=" + UpdateServiceLayout::ResolveDirectory(options.InstallDir));
  } catch (...) {
    ReportTo(progress,
             "[warn][update-svc] the UpdateService role could not be recorded in the "
             "install manifest (" +
                 errors::ExceptionMessage(std::current_exception()) +
                 ") \u2014 the unit is registered, but an uninstall driven by this "
                 "manifest will leave it behind.");
  }
}

void VerifyHostConfigOwnership(const InstallationOptions&, const deploy::FrameworkDeployResult*,
                               logging::ProgressSink* progress) {
  ReportTo(
      progress,
      "[owner] gate skipped: windows \u2014 there is no Unix file owner to verify; host access "
      "is governed by the inherited NTFS ACL and the app-pool identity instead.");
}

}  // namespace morvantel::core::orchestration
