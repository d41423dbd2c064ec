// Putting a staged application version in place: whole-folder moves under the
// process-wide promotion lock, the previous content kept beside it, and the way back when
// the registration inside the swap fails.

#include "core/store/staged_version_promotion.h"
#include "common/fs/path_text.h"

#include <iostream>
#include <mutex>
#include <string>

#include "common/errors/argument_error.h"
#include "common/fs/file_system.h"
#include "common/fs/move_without_replacing.h"
#include "common/text/unicode_text.h"
#include "core/store/instance_files.h"
#include "core/store/version_folder_sibling.h"

namespace morvantel::core::store {
namespace {

namespace fs = std::filesystem;

// The entry's own status; "none" (taken for missing) when it cannot be examined.
fs::file_status StatusOf(const fs::path& path) {
  try {
    return common::fs::Files().Status(path);
  } catch (const fs::filesystem_error&) {
    return fs::file_status(fs::file_type::none);
  }
}

bool IsFolder(const fs::path& path) {
  return fs::is_directory(StatusOf(path));
}

bool Exists(const fs::path& path) {
  return fs::exists(StatusOf(path));
}

// Deletes a folder already set aside; a failure is one line on standard error and the
// folder stays where it is.
void RemoveSetAside(const fs::path& folder) {
  try {
    common::fs::Files().RemoveTree(folder);
  } catch (const fs::filesystem_error& error) {
    std::cerr << "[StoreAppInstaller] cleanup of " << folder.string()
              << " failed: " << error.code().message() << std::endl;
  }
}

// The way back from a promotion that failed: the new folder aside (and gone), the previous
// content in its place again.
void UndoPromotion(const fs::path& installed_root, const fs::path& rollback_path, bool had_previous,
                   bool moved_in, common::random::RandomSource& random) {
  if (moved_in && Exists(installed_root)) {
    const fs::path failed = VersionFolderSibling(installed_root, kFailedInfix, random);
    common::fs::MoveWithoutReplacing(installed_root, failed);
    RemoveSetAside(failed);
  }
  if (had_previous && Exists(rollback_path) && !Exists(installed_root)) {
    common::fs::MoveWithoutReplacing(rollback_path, installed_root);
  }
}

}  // namespace

std::mutex& PromotionLock() {
  static std::mutex lock;
  return lock;
}

void PromoteStagedVersion(const fs::path& staging_root, const fs::path& installed_root,
                          const std::function<void()>& commit_registry,
                          common::random::RandomSource& random) {
  if (common::text::IsBlank(common::fs::PathUtf8(staging_root))) {
    throw common::errors::ArgumentError("stagingRoot", "The staging root must not be blank.");
  }
  if (common::text::IsBlank(common::fs::PathUtf8(installed_root))) {
    throw common::errors::ArgumentError("installedRoot", "The installed root must not be blank.");
  }
  if (!commit_registry) throw common::errors::ArgumentNullError("commitRegistry");

  const std::lock_guard<std::mutex> hold(PromotionLock());
  const fs::path rollback_path = VersionFolderSibling(installed_root, kRollbackInfix, random);
  const bool had_previous = Exists(installed_root);
  bool moved_in = false;
  try {
    RejectLinkedAncestors(fs::absolute(installed_root).lexically_normal().parent_path());
    if (had_previous) common::fs::MoveWithoutReplacing(installed_root, rollback_path);
    common::fs::MoveWithoutReplacing(staging_root, installed_root);
    moved_in = true;
    commit_registry();
  } catch (...) {
    // A failure of the way back replaces the first error: the folders are then in a state
    // the operator must see.
    UndoPromotion(installed_root, rollback_path, had_previous, moved_in, random);
    throw;
  }
}

std::optional<fs::path> QuarantineDirectory(const fs::path& path,
                                            common::random::RandomSource& random) {
  try {
    if (common::text::IsBlank(common::fs::PathUtf8(path)) || !IsFolder(path)) return std::nullopt;
    const fs::path quarantined = VersionFolderSibling(path, kFailedInfix, random);
    common::fs::MoveWithoutReplacing(path, quarantined);
    return quarantined;
  } catch (...) {
    return std::nullopt;
  }
}

void DiscardDirectory(const fs::path& path, common::random::RandomSource& random) {
  try {
    if (const std::optional<fs::path> quarantined = QuarantineDirectory(path, random)) {
      RemoveSetAside(*quarantined);
    }
  } catch (...) {
    // Best effort: a leftover never changes the outcome of the install.
  }
}

void TryDeleteFile(const fs::path& path) {
  if (!fs::is_regular_file(StatusOf(path))) return;
  try {
    common::fs::Files().Remove(path);
  } catch (const fs::filesystem_error&) {
    // Best effort: a file that stays is only a leftover.
  }
}

}  // namespace morvantel::core::store
