// Unpacking one application version of a verified store package into a staging folder of
// its own, entry by entry, refusing every entry that could land anywhere else.

#include "core/store/store_package_extraction.h"

#include <string>
#include <vector>

#include "common/archive/contained_path.h"
#include "common/archive/entry_names.h"
#include "common/archive/zip_archive.h"
#include "common/fs/file_system.h"
#include "common/fs/longest_windows_path.h"
#include "common/fs/path_safety.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/store/instance_files.h"
#include "core/store/store_app_install_step_exception.h"
#include "core/store/store_package_names.h"

namespace morvantel::core::store {
namespace {

namespace fs = std::filesystem;
using common::archive::ArchiveError;
using common::archive::ZipArchive;
using common::archive::ZipEntryInfo;

constexpr std::string_view kReceiptSuffix = "/.morvantel/verified-install.json";

[[noreturn]] void FailExtract(const std::string& message) {
  throw StoreAppInstallStepException(kExtractStep, message);
}

// Creates the folder with its ancestors, never through a link: checked before (so nothing
// is made below one) and after (for one put there meanwhile).
void CreateFolderWithoutLinks(const fs::path& folder) {
  RejectLinkedAncestors(folder);
  common::fs::Files().CreateFolders(folder);
  RejectLinkedAncestors(folder);
}

void RefuseInstallerOwnedReceipts(const ZipArchive& archive) {
  for (const ZipEntryInfo& entry : archive.Entries()) {
    if (common::text::EndsWithIgnoreCase(common::archive::ToForwardSlashes(entry.name),
                                         kReceiptSuffix)) {
      FailExtract("The package attempts to supply installer-owned verified-install metadata.");
    }
  }
}

// On Windows the later of two entries that name one file replaces the earlier, whose
// digest was the one proved, and a name Windows reads otherwise lands on another file, a
// device or a stream; such a package is refused before anything is written.
void RefuseStoreEntriesWindowsCannotPlace(const ZipArchive& archive) {
  try {
    common::archive::RefuseEntriesWindowsCannotPlace(archive);
  } catch (const ArchiveError& error) {
    FailExtract(error.what());
  }
}

// The version's files would be written where Windows cannot create them: refused before any
// is written, rather than half way.
void RefuseEntriesOverThePathLimit(const ZipArchive& archive, const fs::path& staging_root,
                                   std::string_view staging_root_windows,
                                   const std::string& prefix) {
  if (staging_root_windows.empty()) return;
  common::fs::LongestWindowsPath longest(staging_root, std::string(staging_root_windows));
  for (const ZipEntryInfo& entry : archive.Entries()) {
    const std::string name = common::archive::ToForwardSlashes(entry.name);
    if (name.ends_with('/') || !common::text::StartsWithIgnoreCase(name, prefix)) continue;
    longest.ConsiderBelow(std::string_view(name).substr(prefix.size()));
    if (!longest.OverLimit()) continue;
    FailExtract("ZIP entry '" + common::text::EscapeControlCharacters(entry.name) +
                "' would be written as '" +
                common::text::EscapeControlCharacters(longest.Longest()) + "', " +
                std::to_string(longest.Length()) + " characters long, and Windows allows at most " +
                std::to_string(common::fs::kMaxWindowsPathLength) + " in a path.");
  }
}

void WriteEntry(const ZipArchive& archive, const ZipEntryInfo& entry, const fs::path& target) {
  // The file gets the time of its extraction, not the package's.
  ZipEntryInfo content = entry;
  content.mtime.reset();
  try {
    archive.WriteToFile(content, target, /*overwrite=*/true);
  } catch (const ArchiveError& error) {
    // Damaged, or inflating past its declared size: the partial file is already gone.
    FailExtract(error.what());
  }
}

void ExtractEntry(const ZipArchive& archive, const ZipEntryInfo& entry,
                  const fs::path& staging_root, const std::string& prefix) {
  const std::string name = common::archive::ToForwardSlashes(entry.name);
  if (name.ends_with('/')) return;
  if (name.find('/') == std::string::npos && IsReservedEntryName(name)) return;
  if (!common::text::StartsWithIgnoreCase(name, prefix)) {
    FailExtract("ZIP entry '" + entry.name + "' is outside the selected application version.");
  }
  const std::string relative = name.substr(prefix.size());
  if (relative.empty()) return;
  if (common::fs::HasParentSegment(relative, common::fs::SegmentSeparators::kSlash)) {
    FailExtract("ZIP entry '" + entry.name + "' contains a '..' segment.");
  }
  const std::optional<fs::path> target =
      common::archive::ResolveStrictlyInside(staging_root, relative);
  if (!target) {
    FailExtract("ZIP entry '" + entry.name + "' would extract outside the instance root.");
  }
  CreateFolderWithoutLinks(target->parent_path());
  if (common::fs::IsLink(*target)) {
    FailExtract("ZIP entry '" + entry.name + "' targets a link or reparse point.");
  }
  WriteEntry(archive, entry, *target);
}

}  // namespace

std::pair<std::string, std::string> ResolveInstalledAppDirectory(const fs::path& package,
                                                                 std::string_view label) {
  const ZipArchive archive = ZipArchive::Open(package);
  std::optional<std::pair<std::string, std::string>> candidate;
  for (const ZipEntryInfo& entry : archive.Entries()) {
    const std::string name = common::archive::ToForwardSlashes(entry.name);
    const std::vector<std::string_view> parts = common::text::Split(name, '/');
    if (parts.size() < 3 || !common::text::EqualsIgnoreCase(parts[0], kApplicationsFolder)) {
      continue;
    }
    if (common::text::EqualsIgnoreCase(parts[1], label)) {
      return {std::string(parts[1]), std::string(parts[2])};
    }
    if (!candidate) candidate.emplace(parts[1], parts[2]);
  }
  return candidate.value_or(std::pair<std::string, std::string>(label, ""));
}

void ExtractPackageVersionAsync(const fs::path& package, const fs::path& staging_root,
                                std::string_view application_folder, std::string_view version,
                                std::stop_token cancellation,
                                std::string_view staging_root_windows) {
  RequireApplicationFolderNames(application_folder, version);
  const fs::path full_staging_root = common::fs::NormalizeRoot(staging_root);
  CreateFolderWithoutLinks(full_staging_root);
  const std::string prefix = std::string(kApplicationsFolder) + "/" +
                             std::string(application_folder) + "/" + std::string(version) + "/";
  const ZipArchive archive = ZipArchive::Open(package);
  RefuseInstallerOwnedReceipts(archive);
  RefuseStoreEntriesWindowsCannotPlace(archive);
  RefuseEntriesOverThePathLimit(archive, full_staging_root, staging_root_windows, prefix);
  for (const ZipEntryInfo& entry : archive.Entries()) {
    if (cancellation.stop_requested()) throw StoreAppInstallCancelledError();
    ExtractEntry(archive, entry, full_staging_root, prefix);
  }
}

}  // namespace morvantel::core::store
