/*
 * Carries out the steps of a framework install that change the disk, and turns what goes wrong
 * into failures a setup run can report. The only state the steps share is the caller's
 * RollbackList: folder creation, the host swap and the ledger write push their undo actions there,
 * and RunRollback plays them back last-first. Emptying or dropping that list also ends the life of
 * the file copies its actions hold. On failure, AsFrameworkInstallFailure gives the error its
 * final kind, and RollBackAfter then undoes the changes and adds to an install abort what could
 * not be undone.
 */
#include "core/framework/framework_install_run.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/path_safety.h"
#include "common/fs/whole_file.h"
#include "common/text/ascii_text.h"
#include "core/errors/exception_text.h"
#include "core/errors/full_disk_failure.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/framework_install_cancelled.h"
#include "core/framework/host_files.h"
#include "core/framework/install_swap.h"
#include "core/framework/instance_pool_router.h"

namespace morvantel::core::framework::install_run {

namespace {

constexpr std::string_view kCharactersNoFileNameCarries = "<>:\"/\\|?*";

using common::fs::Files;

// A file as it was before the run changed it, kept as a copy beside it: put back by one
// rename when the install rolls back; removed when the undo list that holds it goes
// without having used it, the install having stood.
class KeptFile {
 public:
  // copy: what the file held, beside it; none when there was no file.
  KeptFile(std::filesystem::path file, std::optional<std::filesystem::path> copy)
      : file_(std::move(file)), copy_(std::move(copy)) {}
  // Two objects with the same copy_ would each remove it on destruction, so the undo action shares
  // one instance through a shared_ptr instead.
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;
  ~KeptFile() {
    // After a successful PutBack the copy has become the file itself, so nothing is left to remove
    // under the copy's name.
    if (copy_ && !put_back_) host_files::RemoveWhenPossible(*copy_);
  }

  void PutBack() {
    // No copy means there was no file before the run, so restoring that state means removing
    // whatever the run has written there.
    if (!copy_) {
      host_files::RemoveWhenPossible(file_);
      return;
    }
    Files().Rename(*copy_, file_);
    put_back_ = true;
  }

 private:
  std::filesystem::path file_;
  std::optional<std::filesystem::path> copy_;
  bool put_back_ = false;
};

}  // namespace

using logging::ReportTo;

// For example, "1.2.0" passes, ".." fails the segment test and "C:\x" fails at its colon.
bool IsVersionFolderName(std::string_view version) {
  if (common::fs::IsEmptyOrDotSegment(version)) return false;
  for (char c : version) {
    // The cast matters where char is signed: a byte of 0x80 or above, as in UTF-8 text, would
    // otherwise be negative, compare below 0x20 and be refused as a control character.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    if (kCharactersNoFileNameCarries.find(c) != std::string_view::npos) return false;
  }
  return true;
}

void RequireVersionFolderName(std::string_view version) {
  if (IsVersionFolderName(version)) return;
  throw errors::InstallationAbortedException(
      errors::setup_error_codes::kInstallFailed,
      "Framework version '" + std::string(version) +
          "' cannot name a folder of the instance's framework tree: it is empty, '.' or '..', "
          "or carries a path separator, a drive or a character no file name may hold. The "
          "release is refused before anything under the install root is deleted or written.");
}

void RefuseOrClearInstalledVersion(const InstanceFrameworkPaths& paths, std::string_view version,
                                   bool reinstall, logging::ProgressSink* log) {
  const std::filesystem::path installed = paths.InstalledVersionDir(version);
  // Whatever is found at the path counts as installed, not just a folder, so a stray file of that
  // name also needs a reinstall to get past this point.
  if (host_files::TypeReached(installed) == std::filesystem::file_type::not_found) return;
  if (!reinstall) throw errors::FrameworkAlreadyInstalledException(version, installed.string());
  ReportTo(log, "Removing existing framework " + std::string(version) + " for reinstall");
  // No undo action is registered for this deletion, so RunRollback does not bring the removed
  // version back.
  Files().RemoveTree(installed);
}

void WarnAboutLegacyPool(const InstanceFrameworkPaths& paths, logging::ProgressSink* log) {
  if (!host_files::ReachesFolder(paths.LegacyPoolDir)) return;
  ReportTo(log,
           "[warn] Legacy framework pool found at '" + paths.LegacyPoolDir.string() +
               "'. Since 2026-08-13 the installer writes "
               "Version/Current/Nugets/NugetLibs/{PackageId}/{Version} and NO host reads the "
               "legacy path any more. It has been left untouched (nothing was migrated or "
               "deleted); review it against Version/Current/pool-manifest.json before removing "
               "it by hand.");
}

// Walks upwards from the folder to the first ancestor that exists. With only "/a" present,
// "/a/b/c" collects "/a/b/c" and then "/a/b", which is already the order in which they can be
// removed again.
void CreateFoldersWithUndo(const std::filesystem::path& folder, RollbackList& rollback) {
  std::vector<std::filesystem::path> created;
  // A folder that is there in another letter case is reached, not made a second time.
  for (std::filesystem::path at = folder; !at.empty() && !Files().Exists(at);
       at = at.parent_path()) {
    created.push_back(at);
    // A root path is its own parent, so without this stop a root that does not exist, such as a
    // missing drive, would loop forever.
    if (at == at.parent_path()) break;
  }
  if (created.empty()) return;
  // Registered before the folders are made, so that a creation failing halfway is undone too.
  rollback.push_back([created] {
    for (const std::filesystem::path& path : created) host_files::RemoveWhenPossible(path);
  });
  Files().CreateFolders(folder);
}

std::vector<PoolPlacement> DeployHostDirectory(
    const std::filesystem::path& host_source, const InstanceFrameworkPaths& paths,
    FrameworkCategoryKind category, std::string_view version, RollbackList& rollback,
    logging::ProgressSink* log, const common::time::Clock& clock, const HostSwapSeams& seams,
    const std::stop_token& cancellation) {
  ThrowIfInstallCancelled(cancellation);
  const std::filesystem::path target = paths.CategoryDirectory(category);
  CreateFoldersWithUndo(target.parent_path(), rollback);
  InstallLayoutRouter::SettleInterruptedSwap(target, paths.InstallRoot, log);
  // Pushed after the undo of the parent folders and before those of the swap. Played back
  // last-first, the swap's own actions run first, then this removal, and the parents are empty by
  // the time their turn comes.
  if (!Files().Exists(target)) {
    rollback.push_back([target] { InstallSwapHelper::TryDeleteDirectory(target); });
  }
  return InstallLayoutRouter::DeployServiceOrWebDir(
      host_source, target, paths.InstallRoot, FrameworkCategoryName(category), version, rollback,
      log, clock, InstanceFrameworkPaths::HostExecutableName(category), seams, cancellation);
}

void RegisterFileRestore(const std::filesystem::path& file, RollbackList& rollback) {
  const std::optional<std::string> before = common::fs::TryReadWholeFile(file);
  // Written now, while the run still changes things: the undo then needs no room on the
  // disk, which the failure it undoes may have used up.
  auto kept = std::make_shared<KeptFile>(
      file,
      before ? std::optional(common::fs::WriteTemporaryFileBeside(file, *before)) : std::nullopt);
  // The action holds the last reference to the kept copy, so clearing or destroying the list is
  // what deletes an unused one.
  rollback.push_back([kept] { kept->PutBack(); });
}

void WriteLedger(const InstanceFrameworkPaths& paths, const std::vector<PoolPlacement>& placements,
                 RollbackList& rollback, logging::ProgressSink* log,
                 const common::time::Clock& clock) {
  // Both the restore registration and the write sit inside the try, so neither can fail the
  // install.
  try {
    // A ledger whose undo cannot be kept is not written: it stays as it was.
    RegisterFileRestore(paths.CurrentDir / "pool-manifest.json", rollback);
    InstancePoolRouter::WriteLedger(paths.CurrentDir, placements, log, clock);
  } catch (...) {
    ReportTo(log, "[warn] Pool ledger could not be written: " +
                      errors::ExceptionMessage(std::current_exception()));
  }
}

std::vector<std::string> RunRollback(RollbackList& rollback, std::string_view owner,
                                     std::ostream& errors) {
  std::vector<std::string> failed;
  for (auto it = rollback.rbegin(); it != rollback.rend(); ++it) {
    try {
      (*it)();
    } catch (...) {
      failed.push_back(errors::ExceptionMessage(std::current_exception()));
      errors << owner << " rollback step failed: " << failed.back() << '\n';
    }
  }
  // Clearing keeps a second call from repeating the actions and releases what they captured.
  rollback.clear();
  return failed;
}

std::exception_ptr RollBackAfter(std::exception_ptr failure, RollbackList& rollback,
                                 std::string_view owner, std::ostream& errors) {
  const std::vector<std::string> failed = RunRollback(rollback, owner, errors);
  if (failed.empty()) return failure;
  try {
    // An exception_ptr does not reveal its type, so the failure is rethrown here just to find out
    // whether it is an install abort, whose message can be extended.
    std::rethrow_exception(failure);
  } catch (const errors::InstallationAbortedException& abort) {
    return std::make_exception_ptr(errors::WithMoreSaid(
        abort,
        " The undo of this run could not finish, so what it changed is not all as it "
        "was before: " +
            common::text::Join(failed, "; ") +
            ". Run the same install again with --force once the cause is fixed."));
  } catch (...) {
    return failure;
  }
}

serialization::FrameworkVersionMarker BuildMarker(
    std::string_view version, const std::vector<std::string>& categories,
    std::optional<std::string> source, const std::optional<std::string>& previous_version,
    std::string_view instance_name, const common::time::Clock& clock) {
  serialization::FrameworkVersionMarker marker;
  marker.Version = std::string(version);
  marker.InstalledAt = clock.UtcNow();
  marker.Source = std::move(source);
  // Set to an empty array first, so an install without categories records an empty list instead of
  // leaving the field unset.
  marker.Categories = serialization::TextArray{};
  for (const std::string& category : categories) marker.Categories->emplace_back(category);
  marker.PreviousVersion = previous_version;
  marker.InstanceName = std::string(instance_name);
  return marker;
}

// Offline, from "1.9" to "2.0", this gives "Framework updated (offline): 1.9 → 2.0"; with no
// previous version it gives "Framework installed (offline): 2.0".
std::string InstalledLine(std::string_view version, const std::optional<std::string>& previous,
                          bool offline) {
  const std::string road = offline ? " (offline)" : "";
  if (previous)
    return "Framework updated" + road + ": " + *previous + " \u2192 " + std::string(version);
  return "Framework installed" + road + ": " + std::string(version);
}

std::exception_ptr AsFrameworkInstallFailure(std::exception_ptr failure,
                                             const std::vector<std::filesystem::path>& folders,
                                             const common::fs::FreeSpaceProbe& probe) {
  // Asked before the kind of the failure is looked at, because the handlers below would pass some
  // kinds on unchanged and wrap the rest without naming the full disk.
  if (std::optional<std::exception_ptr> full = errors::FullDiskFailure(
          failure, folders, errors::setup_error_codes::kInstallFailed, probe)) {
    return *full;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const errors::InstallationAbortedException&) {
    return failure;
  } catch (const errors::FrameworkAlreadyInstalledException&) {
    return failure;
  } catch (const errors::PayloadCorruptException&) {
    return failure;
  } catch (const FrameworkInstallCancelledError&) {
    // This type derives from StopRequestedError, so its handler has to come before the general
    // one, which would replace the original exception with a new one.
    return failure;
  } catch (const common::errors::StopRequestedError&) {
    return std::make_exception_ptr(FrameworkInstallCancelledError());
  } catch (...) {
  }
  // Reached only by kinds that no handler above returned for; the original failure travels along
  // as the inner one.
  return std::make_exception_ptr(errors::InstallationAbortedException(
      errors::setup_error_codes::kInstallFailed, errors::ExceptionMessage(failure), failure));
}

}  // namespace morvantel::core::framework::install_run
