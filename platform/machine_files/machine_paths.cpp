#include "platform/machine_files/machine_paths.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/fs/file_type_of_mode.h"

namespace morvantel::platform {

namespace {

namespace fs = std::filesystem;

// Whether the text is an absolute path that lexical normalisation leaves as it is: no empty,
// "." or ".." component and no trailing separator. Most paths the program hands in are, and
// for them the normal form costs nothing.
bool IsPlainAbsolute(std::string_view text) {
  if (text.empty() || text.front() != '/') return false;
  if (text.size() == 1) return true;
  if (text.back() == '/') return false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('/', at + 1), text.size());
    const std::string_view component = text.substr(at + 1, end - at - 1);
    if (component.empty() || component == "." || component == "..") return false;
    at = end;
  }
  return true;
}

}  // namespace

fs::path AbsoluteNormal(const fs::path& path) {
  if (IsPlainAbsolute(path.native())) return path;
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  absolute = absolute.lexically_normal();
  if (absolute.filename().empty() && absolute.has_relative_path()) {
    absolute = absolute.parent_path();
  }
  return absolute;
}

namespace {

fs::file_status StatusOf(const struct stat& info) {
  return fs::file_status(common::fs::FileTypeOfMode(info.st_mode),
                         static_cast<fs::perms>(info.st_mode & 07777));
}

const fs::file_status kNotFound{fs::file_type::not_found};

// What stands at the path, its links followed: nothing when no entry is there at all; an
// entry without a change time when it is no folder (a file, a link to none).
std::optional<std::optional<timespec>> FolderAt(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::optional<timespec>(info.st_ctim);
    return std::optional<timespec>();
  }
  // A link that leads nowhere is an entry of that name all the same.
  if (::lstat(path.c_str(), &info) == 0) return std::optional<timespec>();
  return std::nullopt;
}

}  // namespace

std::optional<fs::file_status> OwnStatus(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return StatusOf(info);
  if (errno == ENOENT || errno == ENOTDIR) return kNotFound;
  return std::nullopt;
}

namespace {

ResolvedPath Found(fs::path path, const struct stat& info) {
  return {std::move(path), StatusOf(info), true,
          FileIdentity{::major(info.st_dev), ::minor(info.st_dev),
                       static_cast<std::uintmax_t>(info.st_ino)}};
}

}  // namespace

ResolvedPath Examined(fs::path path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return Found(std::move(path), info);
  const bool missing = errno == ENOENT || errno == ENOTDIR;
  return {std::move(path), missing ? std::optional(kNotFound) : std::nullopt, true, std::nullopt};
}

MachinePaths::MachinePaths(const fs::path& root) : root_(AbsoluteNormal(root)) {}

namespace {

// The parts of an absolute, lexically normal path's text: the folder that holds its last
// component (the root "/" for a component of the root) and that component.
std::string_view FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string_view NameOf(std::string_view path) {
  return path.substr(path.rfind('/') + 1);
}

std::string Joined(std::string_view folder, std::string_view name) {
  std::string joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined.append(folder);
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined.append(name);
  return joined;
}

}  // namespace

bool MachinePaths::OnMachine(std::string_view path) const {
  const std::string& root = root_.native();
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

bool MachinePaths::OnMachine(const fs::path& absolute) const {
  return OnMachine(std::string_view(absolute.native()));
}

ResolvedPath MachinePaths::Resolve(const fs::path& path) const {
  fs::path absolute = AbsoluteNormal(path);
  if (!OnMachine(absolute)) return {path, std::nullopt, false, std::nullopt};
  struct stat info {};
  if (::lstat(absolute.c_str(), &info) == 0) return Found(std::move(absolute), info);
  const int error = errno;
  if (absolute.native() == root_.native()) return Examined(std::move(absolute));
  ResolvedPath resolved = ResolveMissing(absolute.native());
  // A path that could not be examined as given is left to the operation to report.
  if (error != ENOENT && error != ENOTDIR && resolved.path.native() == absolute.native()) {
    resolved.status.reset();
  }
  return resolved;
}

ResolvedPath MachinePaths::ResolveMissing(std::string_view absolute) const {
  const Folder folder = ResolveFolder(FolderOf(absolute));
  const std::string_view name = NameOf(absolute);
  std::string exact = Joined(folder.path, name);
  if (!folder.changed) return {fs::path(std::move(exact)), kNotFound, true, std::nullopt};
  if (folder.respelled) {
    ResolvedPath found = Examined(exact);
    if (!found.status || found.Exists()) return found;
  }
  if (const auto other =
          names_->OtherSpellingOf(std::string_view(folder.path), name, *folder.changed)) {
    return Examined(Joined(folder.path, *other));
  }
  return {fs::path(std::move(exact)), kNotFound, true, std::nullopt};
}

MachinePaths::Folder MachinePaths::ResolveFolder(std::string_view absolute) const {
  std::string path(absolute);
  if (const auto at = FolderAt(path)) return {std::move(path), *at, false};
  if (path == root_.native() || !OnMachine(std::string_view(path)))
    return {std::move(path), std::nullopt, false};
  const Folder parent = ResolveFolder(FolderOf(absolute));
  const std::string_view name = NameOf(absolute);
  Folder folder{Joined(parent.path, name), std::nullopt, parent.respelled};
  if (!parent.changed) return folder;
  if (parent.respelled) {
    if (const auto at = FolderAt(folder.path)) {
      folder.changed = *at;
      return folder;
    }
  }
  const auto other = names_->OtherSpellingOf(std::string_view(parent.path), name, *parent.changed);
  if (!other) return folder;
  folder.path = Joined(parent.path, *other);
  folder.respelled = true;
  if (const auto at = FolderAt(folder.path)) folder.changed = *at;
  return folder;
}

void MachinePaths::NoteMade(const fs::path& resolved) const {
  const std::string& path = resolved.native();
  if (resolved.is_absolute() && OnMachine(std::string_view(path)) && path != root_.native()) {
    names_->NoteMade(FolderOf(path), NameOf(path));
  }
}

void MachinePaths::NoteGone(const fs::path& resolved) const {
  const std::string& path = resolved.native();
  if (resolved.is_absolute() && OnMachine(std::string_view(path)) && path != root_.native()) {
    names_->NoteGone(FolderOf(path), NameOf(path));
  }
}

}  // namespace morvantel::platform
