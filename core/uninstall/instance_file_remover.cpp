#include "core/uninstall/instance_file_remover.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/install_folder/installation_folders.h"
#include "core/uninstall/instance_file_remover_plan.h"
#include "core/uninstall/removal_path_rules.h"
#include "core/uninstall/uninstall_cancelled_error.h"
#include "core/uninstall/uninstall_report.h"
#include "core/uninstall/written_files.h"
#include "platform/services/registered_programs.h"

namespace morvantel::core::uninstall {

using install_folder::InstallationFolder;
using install_folder::InstallationFolders;

namespace fs = std::filesystem;
using common::instance_layout::InstanceLayout;
using common::text::IsBlank;
using file_step::IsDirectoryAt;
using file_step::KeepManifest;
using serialization::InstallManifest;

namespace {

// Whether the target (normalised) holds or is another instance's folder or manifest
// (reported).
bool RefuseOtherInstancesFolders(const std::string& target, const fs::path& normal,
                                 const file_step::RecordFolders& folders,
                                 logging::ProgressSink* progress) {
  const fs::path& instances = folders.instances;
  const fs::path& setup = folders.setup;
  const fs::path& own = folders.own;
  // Every instance's folder lies in "Apps\Instance" and every manifest in "Setup": a
  // target that holds either, or another instance's folder, is not this instance's.
  // Refusals name the folders as Windows does, in any letter case; what may go stays
  // compared exactly, as the removal reaches it.
  if (common::fs::IsInsideOrSameFolder(normal, instances) ||
      common::fs::IsInsideOrSameFolder(normal, setup)) {
    ReportTo(progress, "[warn] Refusing to delete " + target + ": it holds " + instances.string() +
                           " or " + setup.string() +
                           ", the folders and manifests of every instance here.");
    return true;
  }
  if (common::fs::IsStrictlyInsideFolder(instances, normal) &&
      !common::fs::IsInsideOrSame(own, normal)) {
    ReportTo(progress, "[warn] Refusing to delete " + target +
                           ": it is not inside this instance's folder " + own.string() + ".");
    return true;
  }
  return false;
}

// The targets with the instance's own folder last: its pool ledger is the record of what the
// install placed in Web, so it goes only after what it names, and a run cut short before
// that finds it again.
std::vector<file_step::Target> TargetsInRemovalOrder(const std::vector<file_step::Target>& targets,
                                                     const std::optional<fs::path>& instance_dir) {
  std::vector<file_step::Target> ordered = targets;
  std::stable_partition(ordered.begin(), ordered.end(), [&](const file_step::Target& target) {
    return !instance_dir || !target.normal || *target.normal != *instance_dir;
  });
  return ordered;
}

}  // namespace

InstanceFileRemover::InstanceFileRemover(const platform::Machine& machine,
                                         const common::time::Clock& clock, FileRemoval* removal,
                                         ServiceImagePath image_paths)
    : machine_(machine), clock_(clock), removal_(removal), imagePaths_(std::move(image_paths)) {}

FileRemoval& InstanceFileRemover::Removal() const {
  static NoFollowFileRemoval local;
  return removal_ != nullptr ? *removal_ : local;
}

UninstallResult InstanceFileRemover::DeleteFiles(const InstallManifest* manifest,
                                                 const InstanceLayout& instance,
                                                 logging::ProgressSink* progress,
                                                 std::stop_token ct, const InstallProof* proof,
                                                 const FileStepHooks& hooks) const {
  UninstallResult result;
  const std::optional<Plan> plan = PlanFileStep(manifest, instance, proof, result, progress);
  if (!plan) return result;
  ReportSharedInstall(*plan, progress);
  // Read while the instance's folder is still there; its registrations go first, while
  // the id that tells them apart can still be read.
  const std::string instanceId = RemovedInstanceId(*plan, proof);
  if (!instanceId.empty() && hooks.drop_queued_registrations) {
    hooks.drop_queued_registrations(instanceId, result);
  }
  for (const file_step::Target& target :
       TargetsInRemovalOrder(plan->targets, plan->instanceDirNormal)) {
    if (ct.stop_requested()) throw UninstallCancelledError();
    DeleteOrKeepTarget(*plan, target, result, progress);
  }
  DeleteLeftoverFiles(*plan, result, progress);
  FinishFileStep(*plan, instanceId, hooks, result, progress);
  return result;
}

void InstanceFileRemover::DeleteLeftoverFiles(const Plan& plan, UninstallResult& result,
                                              logging::ProgressSink* progress) const {
  for (const std::string& file : plan.leftoverFiles) {
    if (plan.Shared()) {
      ReportTo(progress, "Kept (shared, " + std::to_string(plan.others) +
                             " other instance(s) still installed): " + file);
      continue;
    }
    ReportTo(progress, "Deleting " + file);
    try {
      Removal().RemoveFile(common::fs::PathFromUtf8(file), plan.root);
    } catch (const std::exception& failure) {
      ReportTo(progress, "[warn] Could not delete " + file + ": " + failure.what());
      result.Survived(file);
    }
  }
}

void InstanceFileRemover::KeepFilesUnjudged(const Plan& plan, std::string_view why,
                                            UninstallResult& result,
                                            logging::ProgressSink* progress) {
  // Without the services a folder another program's service runs from looks like any
  // other, so no folder of the instance can be told safe to delete: none is, and the
  // manifest stays with them, so that the same uninstall deletes them once the services
  // read again.
  ReportTo(progress,
           "[warn] Files: nothing deleted - the machine's Windows services could not "
           "be read (" +
               common::text::EscapeControlCharacters(why) +
               "), so whether a registered service runs a program from a folder of "
               "this instance cannot be told, and a folder a registered service runs "
               "from is never deleted.");
  for (const file_step::Target& target : plan.targets) {
    if (plan.Shared() &&
        !IsInstancePrivateFolder(target.normal, plan.instanceDirNormal, plan.ownManifestNormal)) {
      continue;
    }
    if (IsDirectoryAt(target.normal)) result.Survived(target.path);
  }
  result.StepFailed();
  if (!IsBlank(plan.ownManifest) && !result.Survivors.empty()) {
    KeepManifest(plan.ownManifest, plan.ownManifestNormal, result.Survivors, progress);
  }
}

void InstanceFileRemover::DeleteOrKeepTarget(const Plan& plan, const file_step::Target& target,
                                             UninstallResult& result,
                                             logging::ProgressSink* progress) const {
  const bool isDirectory = IsDirectoryAt(target.normal);
  if (plan.Shared() &&
      !IsInstancePrivateFolder(target.normal, plan.instanceDirNormal, plan.ownManifestNormal)) {
    if (isDirectory) {
      std::string why = std::to_string(plan.others) + " other instance(s) still installed";
      if (plan.unreadable > 0) {
        why += ", " + std::to_string(plan.unreadable) + " unreadable manifest file(s)";
      }
      ReportTo(progress, "Kept (shared, " + why + "): " + target.path);
    }
  } else if (RefuseTarget(plan, target, progress)) {
    result.Refuse(target.path);
  } else if (isDirectory && plan.written.Judges(*target.normal)) {
    DeleteJudgedTarget(plan, target, result, progress);
  } else if (isDirectory && !DeleteTarget(target, plan.root, progress)) {
    result.Survived(target.path);
  }
}

// Web and Logs lose what this program wrote there; a folder that holds nothing else goes
// whole, as every other target does.
void InstanceFileRemover::DeleteJudgedTarget(const Plan& plan, const file_step::Target& target,
                                             UninstallResult& result,
                                             logging::ProgressSink* progress) const {
  const fs::path& folder = *target.normal;
  const std::optional<WrittenFilesSorting> sorting =
      SortWrittenFiles(folder, plan.written, result, progress);
  if (!sorting) return;
  if (sorting->kept.empty()) {
    if (!DeleteTarget(target, plan.root, progress)) result.Survived(target.path);
    return;
  }
  DeleteSortedFiles(folder, *sorting, plan.written, Removal(), plan.root, result, progress);
}

bool InstanceFileRemover::RefuseTarget(const Plan& plan, const file_step::Target& target,
                                       logging::ProgressSink* progress) const {
  const bool isProtected = plan.root.empty()
                               ? IsProtectedFolder(target.normal, machine_)
                               : IsProtectedFolder(target.normal, plan.root, machine_);
  if (isProtected) {
    ReportTo(progress, "[warn] Refusing to delete protected path: " + target.path);
    return true;
  }
  if (plan.root.empty() || !common::fs::IsStrictlyInside(plan.root, *target.normal)) {
    // A manifest names the instance's folders, all of them below its install root; an
    // entry elsewhere (a sibling of the root, another product's folder) is damage or
    // tampering, and what it names is someone else's.
    ReportTo(progress, "[warn] Refusing to delete " + target.path +
                           ": it is not inside the install directory " + plan.root.string() + ".");
    return true;
  }
  if (plan.recordFolders &&
      RefuseOtherInstancesFolders(target.path, *target.normal, *plan.recordFolders, progress)) {
    return true;
  }
  return KeepsAnotherInstallation(plan, target, progress);
}

bool InstanceFileRemover::KeepsAnotherInstallation(const Plan& plan,
                                                   const file_step::Target& target,
                                                   logging::ProgressSink* progress) const {
  const std::optional<fs::path>& dir = target.normal;
  if (!dir || !plan.installations) return false;
  const InstallationFolders& installations = *plan.installations;
  for (const InstallationFolder& found : installations.Within(*dir, /*itself=*/true)) {
    // The root's own instances are the shared-install rule's.
    if (common::fs::SameFolder(found.Folder, plan.root)) continue;
    ReportTo(progress, "[warn] Kept " + target.path + ": it " +
                           (common::fs::SameFolder(found.Folder, *dir) ? "is" : "holds") +
                           " the installation folder " + installations.Describe(found) +
                           ". Installation folders never nest, and an uninstall never deletes "
                           "another installation: that one stays whole, for its own uninstall "
                           "to remove.");
    return true;
  }
  const std::vector<platform::RegisteredProgram> programs = installations.ProgramsWithin(*dir);
  if (programs.empty()) return false;
  const platform::RegisteredProgram& program = programs.front();
  ReportTo(progress, "[warn] Kept " + target.path + ": the service " + program.Name + " runs " +
                         installations.WindowsPath(*program.Native) +
                         " from it, and this uninstall leaves that service alone. A folder a "
                         "registered service runs from is never deleted: remove that service, "
                         "or point it elsewhere, and run the uninstall again to delete it.");
  return true;
}

bool InstanceFileRemover::DeleteTarget(const file_step::Target& target, const fs::path& root,
                                       logging::ProgressSink* progress) const {
  ReportTo(progress, "Deleting " + target.path);
  try {
    Removal().RemoveTree(*target.normal, root);
    return true;
  } catch (const std::exception& error) {
    ReportTo(progress, "[warn] Could not delete " + target.path + ": " + error.what() +
                           " (a service may still hold a file lock - stop it and retry).");
    return false;
  }
}

}  // namespace morvantel::core::uninstall
