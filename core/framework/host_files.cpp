#include "core/framework/host_files.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "common/fs/file_system.h"
#include "common/time/date_time.h"

namespace morvantel::core::framework::host_files {

namespace {

namespace stdfs = std::filesystem;
using common::fs::Files;

// Every entry below the folder, relative to the root it was reached from ("below" is that
// folder's own relative path): the real folders into `folders` (when given) before what
// they hold, everything else into `files`. A link is an entry of its own and never
// followed. The relative paths are made of the listed names, so that they stay relative
// to the root whatever letter case the root's own spelling has.
void Walk(const stdfs::path& folder, const stdfs::path& below, std::vector<stdfs::path>& files,
          std::vector<stdfs::path>* folders) {
  for (const common::fs::FolderEntry& entry : Files().List(folder)) {
    const stdfs::path relative = below / entry.path.filename();
    if (entry.status.type() == stdfs::file_type::directory) {
      if (folders != nullptr) folders->push_back(relative);
      Walk(entry.path, relative, files, folders);
    } else {
      files.push_back(relative);
    }
  }
}

void SortByGenericSpelling(std::vector<stdfs::path>& paths) {
  // Each spelling made once, not at every comparison: a pool lists thousands of files.
  std::vector<std::pair<std::string, stdfs::path>> spelled;
  spelled.reserve(paths.size());
  for (stdfs::path& path : paths) spelled.emplace_back(path.generic_string(), std::move(path));
  std::sort(spelled.begin(), spelled.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < paths.size(); ++i) paths[i] = std::move(spelled[i].second);
}

stdfs::file_type OwnType(const stdfs::path& path) {
  try {
    return Files().Status(path).type();
  } catch (const stdfs::filesystem_error&) {
    return stdfs::file_type::not_found;
  }
}

}  // namespace

std::vector<stdfs::path> ListFilesRecursive(const stdfs::path& root) {
  std::vector<stdfs::path> files;
  Walk(root, {}, files, nullptr);
  SortByGenericSpelling(files);
  return files;
}

FolderTree ListTree(const stdfs::path& root) {
  FolderTree tree;
  Walk(root, {}, tree.files, &tree.folders);
  // A folder's spelling is the beginning of its entries', so it sorts before them.
  SortByGenericSpelling(tree.folders);
  SortByGenericSpelling(tree.files);
  return tree;
}

bool IsLink(const stdfs::path& path) {
  return OwnType(path) == stdfs::file_type::symlink;
}

bool IsRealFolder(const stdfs::path& path) {
  return OwnType(path) == stdfs::file_type::directory;
}

stdfs::file_type TypeReached(const stdfs::path& path) {
  const stdfs::file_type own = OwnType(path);
  if (own != stdfs::file_type::symlink) return own;
  // The interface tells a link apart and does not follow it; what it names is asked of the
  // system (Windows follows a link to a folder the same way).
  std::error_code unreadable;
  const stdfs::file_type reached = stdfs::status(path, unreadable).type();
  return unreadable ? stdfs::file_type::not_found : reached;
}

stdfs::file_type TypeReached(const common::fs::FolderEntry& entry) {
  const stdfs::file_type own = entry.status.type();
  return own == stdfs::file_type::symlink ? TypeReached(entry.path) : own;
}

bool ReachesEntry(const stdfs::path& path) {
  return TypeReached(path) != stdfs::file_type::not_found;
}

bool ReachesFolder(const stdfs::path& path) {
  return TypeReached(path) == stdfs::file_type::directory;
}

void RemoveWhenPossible(const stdfs::path& path) {
  try {
    Files().Remove(path);
  } catch (const stdfs::filesystem_error&) {
    // Still holding something, or in use: it is not this step's to take.
  }
}

void SetLastWriteTime(const stdfs::path& file, stdfs::file_time_type written) {
  // Opened for reading: a time is no change of content, so a file the machine lets be read
  // takes it, and the machine finds the entry the name reaches, in whatever letter case.
  const std::unique_ptr<common::fs::OpenedFile> opened =
      Files().Open(file, common::fs::OpenMode::Read);
  opened->SetLastWriteTime(written);
  opened->Close();
}

void WriteWholeFile(const stdfs::path& file, const std::string& bytes) {
  if (file.has_parent_path()) Files().CreateFolders(file.parent_path());
  if (IsLink(file)) Files().Remove(file);
  Files().WriteFile(file, bytes);
}

void CopyFileKeepingTime(const stdfs::path& source, const stdfs::path& destination) {
  // Writing over a link would write into whatever it names, perhaps outside the folder.
  if (IsLink(destination)) Files().Remove(destination);
  if (IsLink(source)) {
    if (Files().Exists(destination)) Files().Remove(destination);
    Files().CreateLink(stdfs::read_symlink(source), destination);
    return;
  }
  Files().CopyFile(source, destination, common::fs::CopyMode::Overwrite);
  SetLastWriteTime(destination, stdfs::last_write_time(source));
}

namespace {

// Each folder of the relative folder path below the root, a link on the way replaced.
void MakeRealFolders(const stdfs::path& root, const stdfs::path& folder) {
  Files().CreateFolders(root);
  stdfs::path at = root;
  for (const auto& part : folder) {
    at /= part;
    if (IsLink(at)) Files().Remove(at);
    Files().CreateFolder(at);
  }
}

}  // namespace

void CreateRealFoldersOf(const stdfs::path& root, const stdfs::path& relative) {
  MakeRealFolders(root, relative.parent_path());
}

std::vector<stdfs::path> CopyTreeOverwrite(const stdfs::path& source,
                                           const stdfs::path& destination) {
  Files().CreateFolders(destination);
  // Folders first, so that empty ones come across too; then the files and links in a fixed
  // order, so that the list of written paths does not depend on the file system's order.
  const FolderTree tree = ListTree(source);
  for (const auto& folder : tree.folders) MakeRealFolders(destination, folder);
  std::vector<stdfs::path> written;
  for (const auto& relative : tree.files) {
    const auto target = destination / relative;
    CreateRealFoldersOf(destination, relative);
    CopyFileKeepingTime(source / relative, target);
    written.push_back(target);
  }
  return written;
}

std::optional<std::int64_t> LastWriteUtcTicks(const stdfs::path& file) {
  std::error_code error;
  const stdfs::file_time_type written = stdfs::last_write_time(file, error);
  if (error) return std::nullopt;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  return common::time::kUnixEpochTicks + since_epoch.count() / 100;
}

std::string AbsoluteText(const stdfs::path& path) {
  return stdfs::absolute(path).lexically_normal().string();
}

}  // namespace morvantel::core::framework::host_files
