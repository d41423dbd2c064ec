/*
 * Writes the install manifest, both at checkpoints and at the end of an install, then adds the
 * update supervisor's role to the file just written. WriteInstallManifest and
 * WriteFinalInstallManifest take the same two steps, but the first turns a failure into a warning
 * and the second into an exception that ends the run. The role step reads the manifest back from
 * disk and amends it, so it has to come after the write.
 */
#include "core/orchestration/install_manifest_checkpoints.h"

#include <exception>
#include <filesystem>
#include <stdexcept>

#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"
#include "common/text/unicode_text.h"
#include "core/errors/exception_text.h"
#include "core/errors/full_disk_failure.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/manifest/install_manifest_writer.h"

namespace morvantel::core::orchestration {

namespace {

namespace fs = std::filesystem;
using manifest::InstallManifestWriter;
using manifest::UpdateServiceLayout;

constexpr std::string_view kUpdateServiceRole = "UpdateService";
constexpr std::string_view kNotReadBack =
    "the manifest could not be read back to record the UpdateService role";

using logging::ReportTo;

// Where the manifest of the run lies, whether or not it could be written.
std::string ManifestPathOf(const InstallationOptions& options) {
  return common::instance_layout::InstanceLayout(common::fs::PathFromUtf8(options.InstallDir),
                                                 options.InstanceName)
      .ManifestPath()
      .string();
}

// Makes the manifest at the path list the update supervisor's service and host folder,
// rewriting it only when that changed it; false when the manifest cannot be read back.
// Throws what stopped the rewrite, which leaves the file as it was.
bool RecordUpdateService(std::string_view manifest_path, const InstallationOptions& options,
                         logging::ProgressSink* progress, const common::time::Clock& clock) {
  // Starts from what is on disk, so the entry is added to the manifest as it was written and the
  // other parameters of that write are not needed here.
  std::optional<serialization::InstallManifest> manifest =
      InstallManifestWriter::TryReadPrevious(manifest_path, clock);
  if (!manifest) return false;
  const common::instance_layout::InstanceName& name = options.InstanceName;
  // Record tells whether it changed the manifest. An entry that is already up to date counts as
  // success, so a repeated call returns true without touching the file.
  if (!UpdateServiceLayout::Record(&*manifest, options.InstallDir, name, /*isWindows=*/true)) {
    return true;
  }
  // Only the replacing move: a manifest written in place could be left torn, and the
  // uninstaller reads what this run created from it.
  InstallManifestWriter::WriteAtomic(common::fs::PathFromUtf8(manifest_path), *manifest);
  // Reported after the write has succeeded, so the log does not claim a role that a failed write
  // left out.
  ReportTo(progress, "[update-svc] manifest records role=" + std::string(kUpdateServiceRole) +
                         " name=" + UpdateServiceLayout::ResolveServiceName(name) +
                         " hostDir=" + UpdateServiceLayout::ResolveDirectory(options.InstallDir));
  return true;
}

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
    // The writer can also give no path without throwing; the role step is then skipped and the
    // empty result goes to the caller as it is.
    std::optional<std::string> path = InstallManifestWriter::Write(
        options, deploy, registration, deploy_result, complete, failure_code, progress, clock);
    // This call handles its own failures, so the path is still returned when the manifest was
    // written but the role could not be added.
    if (path) RecordUpdateServiceInManifest(*path, options, progress, clock);
    return path;
  } catch (...) {
    // The word in brackets is the complete flag: a checkpoint written with complete=false that
    // fails logs "[warn] Install manifest (False) could not be written: " and the cause.
    ReportTo(progress,
             std::string("[warn] Install manifest (") + (complete ? "True" : "False") +
                 ") could not be written: " + errors::ExceptionMessage(std::current_exception()));
    return std::nullopt;
  }
}

void RecordUpdateServiceInManifest(std::string_view manifest_path,
                                   const InstallationOptions& options,
                                   logging::ProgressSink* progress,
                                   const common::time::Clock& clock) {
  // A blank path means there is no manifest to amend; this returns without a warning.
  if (common::text::IsBlank(manifest_path)) return;
  try {
    // True covers both a rewritten manifest and one that needed no change. False leaves just the
    // failed read-back, which gets its own warning below; a failed rewrite arrives as an exception
    // instead.
    if (RecordUpdateService(manifest_path, options, progress, clock)) return;
    ReportTo(progress,
             "[warn][update-svc] the install manifest could not be read back, so the "
             "UpdateService role was not recorded \u2014 an uninstall will not remove that unit.");
  } catch (...) {
    ReportTo(progress,
             "[warn][update-svc] the UpdateService role could not be recorded in the "
             "install manifest (" +
                 errors::MessageNamingAFullDisk(std::current_exception(),
                                                {common::fs::PathFromUtf8(options.InstallDir)}) +
                 ") \u2014 the unit is registered, but an uninstall driven by this "
                 "manifest will leave it behind.");
  }
}

std::string WriteFinalInstallManifest(const InstallationOptions& options,
                                      deploy::FrameworkDeployOptions& deploy,
                                      const InstallRegistrationState& registration,
                                      const deploy::FrameworkDeployResult* deploy_result,
                                      logging::ProgressSink* progress,
                                      const common::time::Clock& clock) {
  std::string path;
  try {
    // Worked out before the write so that the handler can name the file when WriteOrRaise throws.
    // If this line itself throws, path is still empty and the message reads "The install manifest
    // could not be written: " without a path.
    path = ManifestPathOf(options);
    path = InstallManifestWriter::WriteOrRaise(options, deploy, registration, deploy_result,
                                               /*complete=*/true, std::nullopt, progress, clock);
    // A failed read-back is thrown here so that it reaches the same handler as a failed write. At
    // a checkpoint the same result is just a warning, but the final record must hold the role.
    if (!RecordUpdateService(path, options, progress, clock)) {
      throw std::runtime_error(std::string(kNotReadBack));
    }
    return path;
  } catch (...) {
    // Kept in a variable because it is used twice: for the cause in the message text, and as the
    // nested failure that the new exception carries.
    const std::exception_ptr failure = std::current_exception();
    throw errors::InstallationAbortedException(
        errors::setup_error_codes::kInstallFailed,
        "The install manifest " + (path.empty() ? std::string() : path + " ") +
            "could not be written: " +
            errors::MessageNamingAFullDisk(failure,
                                           {common::fs::PathFromUtf8(options.InstallDir)}) +
            ". The instance is installed and nothing of it was rolled back, but the record an "
            "uninstall goes by is not complete. Once the cause is gone, run the same install "
            "again with --force to complete it.",
        failure);
  }
}

void VerifyHostConfigOwnership(const InstallationOptions&, const deploy::FrameworkDeployResult*,
                               logging::ProgressSink* progress) {
  // Neither the options nor the deploy result is looked at, so this cannot fail an install on
  // ownership grounds; its one effect is the progress line.
  ReportTo(
      progress,
      "[owner] gate skipped: windows \u2014 there is no Unix file owner to verify; host access "
      "is governed by the inherited NTFS ACL and the app-pool identity instead.");
}

}  // namespace morvantel::core::orchestration
