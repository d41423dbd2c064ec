/*
 * Unpacks a ZIP in two phases: the entries' kinds and landings are checked across the whole
 * archive, then a second pass resolves and writes each file entry in turn. The destination is
 * created before the archive is opened, so a refusal still leaves that folder behind.
 */
#include "common/archive/extractor.h"

#include <string>
#include <string_view>

#include "common/archive/contained_path.h"
#include "common/archive/entry_names.h"
#include "common/archive/zip_archive.h"
#include "common/fs/file_system.h"
#include "common/fs/path_safety.h"

namespace morvantel::common::archive {

namespace {

// Links and special files are refused by name before anything is unpacked.
void RefuseEntriesThatAreNoFileOrFolder(const ZipArchive& archive) {
  for (const auto& entry : archive.Entries()) {
    switch (entry.kind) {
      case ZipEntryKind::File:
      case ZipEntryKind::Folder:
        break;
      case ZipEntryKind::SymbolicLink:
        throw ArchiveError("ZIP entry '" + entry.name +
                           "' is a symbolic link; only files and folders are unpacked.");
      case ZipEntryKind::Other:
        throw ArchiveError("ZIP entry '" + entry.name +
                           "' is neither a file nor a folder; only files and folders are "
                           "unpacked.");
    }
  }
}

}  // namespace

void Extractor::ExtractZip(const std::filesystem::path& archive_path,
                           const std::filesystem::path& destination, bool overwrite) {
  ExtractZip(archive_path, destination, overwrite, WriteObserver{});
}

void Extractor::ExtractZip(const std::filesystem::path& archive_path,
                           const std::filesystem::path& destination, bool overwrite,
                           const WriteObserver& observer) {
  fs::Files().CreateFolders(destination);
  const std::filesystem::path root = fs::NormalizeRoot(destination);
  const ZipArchive archive = ZipArchive::Open(archive_path);
  RefuseEntriesThatAreNoFileOrFolder(archive);
  // Entries that lead outside the root are absent from this list; the loop below refuses the files
  // among them when it reaches them.
  RefuseEntriesWindowsCannotPlace(LandingEntriesBelow(archive, root, observer.stop), observer.stop);
  // Entries of one folder mostly come together: their folder is made once for the run.
  std::filesystem::path folder_made;
  for (const auto& entry : archive.Entries()) {
    const std::string name = ToForwardSlashes(entry.name);
    if (name.ends_with('/') || entry.kind == ZipEntryKind::Folder) continue;
    // Refused even where the path would stay inside, as with "a/../b", which ResolveStrictlyInside
    // alone would accept.
    if (fs::HasParentSegment(name, fs::SegmentSeparators::kSlash)) {
      throw ArchiveError("ZIP entry '" + entry.name + "' contains a '..' segment.");
    }
    const auto target = ResolveStrictlyInside(root, name);
    if (!target) {
      throw ArchiveError("ZIP entry '" + entry.name + "' would extract outside '" + root.string() +
                         "'.");
    }
    // Only the last folder is remembered: files in A, A, B, A make three CreateFolders calls. The
    // remembered path starts empty, which the parent of an absolute target never is, so the first
    // file always creates its folder.
    if (target->parent_path() != folder_made) {
      fs::Files().CreateFolders(target->parent_path());
      folder_made = target->parent_path();
    }
    // Runs before the write, so a throw here leaves the target file untouched, though its folder
    // has already been made.
    if (observer.begin) observer.begin(name);
    archive.WriteToFile(entry, *target, overwrite, observer.piece);
  }
}

}  // namespace morvantel::common::archive
