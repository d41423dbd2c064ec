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
#include "common/fs/windows_names.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "platform/machine/machine.h"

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
                       static_cast<std::uintmax_t>(info.st_ino)},
          std::nullopt};
}

}  // namespace

ResolvedPath Examined(fs::path path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return Found(std::move(path), info);
  const bool missing = errno == ENOENT || errno == ENOTDIR;
  return {std::move(path), missing ? std::optional(kNotFound) : std::nullopt, true, std::nullopt,
          std::nullopt};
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

namespace {

using common::fs::WindowsFileError;

// What marks a Windows path that the system hands to the disk unread.
constexpr std::string_view kLongPathPrefix = "\\\\?\\";

// The name as Windows reads it: its trailing dots and blanks dropped.
std::string_view WithoutTrailingDotsAndBlanks(std::string_view name) {
  const std::size_t last = name.find_last_not_of(". ");
  return last == std::string_view::npos ? std::string_view() : name.substr(0, last + 1);
}

// Whether a disk of Windows takes the name as it stands, unread: it holds none of the
// characters no name may hold.
bool AnyDiskTakes(std::string_view name) {
  using common::fs::WindowsNameFault;
  const auto finding = common::fs::JudgeWindowsName(name);
  return !finding || (finding->fault != WindowsNameFault::kControlCharacter &&
                      finding->fault != WindowsNameFault::kReservedCharacter &&
                      finding->fault != WindowsNameFault::kColon);
}

bool IsDriveFolderName(std::string_view name) {
  return name.size() == 1 && common::text::IsAsciiLetter(name[0]);
}

}  // namespace

WindowsReading MachinePaths::Read(const fs::path& path) const {
  const std::string_view text = path.native();
  if (text.starts_with(kLongPathPrefix)) return ReadLongPath(text.substr(kLongPathPrefix.size()));
  fs::path absolute = AbsoluteNormal(path);
  if (!OnMachine(absolute)) return {path, false, std::nullopt};
  return ReadOnDrive(std::move(absolute));
}

// Each name below the drive folder read as Windows reads it, and the Windows form measured
// on the way ("C:" and a separator before each name), so a path that keeps its names costs
// no copy.
WindowsReading MachinePaths::ReadOnDrive(fs::path absolute) const {
  const std::string_view text = absolute.native();
  const std::size_t drive_at = root_.native().size() - (root_.native().back() == '/' ? 1 : 0);
  if (drive_at >= text.size()) return {std::move(absolute), true, std::nullopt};
  const std::size_t drive_end = std::min(text.find('/', drive_at + 1), text.size());
  if (!IsDriveFolderName(text.substr(drive_at + 1, drive_end - drive_at - 1))) {
    return {std::move(absolute), true, std::nullopt};
  }
  std::size_t length = drive_end == text.size() ? 3 : 2;  // "C:\" alone, or "C:" before names
  std::string read;  // the path with its names as read, begun at the first name that changes
  for (std::size_t at = drive_end; at < text.size();) {
    const std::size_t end = std::min(text.find('/', at + 1), text.size());
    const std::string_view name = text.substr(at + 1, end - at - 1);
    const std::string_view as_read = WithoutTrailingDotsAndBlanks(name);
    if (as_read.empty() || common::fs::JudgeWindowsName(as_read)) {
      return {std::move(absolute), true, WindowsFileError::kInvalidName};
    }
    length += 1 + common::text::Utf16Length(as_read);
    if (as_read.size() != name.size() && read.empty()) read.assign(text.substr(0, at));
    if (!read.empty()) read.append("/").append(as_read);
    at = end;
  }
  if (length > common::fs::kMaxWindowsPathLength) {
    return {std::move(absolute), true, WindowsFileError::kPathNotFound};
  }
  if (!read.empty()) absolute = fs::path(std::move(read));
  return {std::move(absolute), true, std::nullopt};
}

WindowsReading MachinePaths::ReadLongPath(std::string_view windows_path) const {
  const std::optional<WindowsDrivePath> drive = ParseWindowsDrivePath(windows_path);
  // A device or a share ("\\?\UNC\...") is no drive of this machine.
  if (!drive) {
    return {fs::path(std::string(kLongPathPrefix).append(windows_path)), false,
            WindowsFileError::kInvalidName};
  }
  fs::path path = root_ / std::string(1, drive->drive);
  for (const std::string& name : drive->components) {
    path /= name;
    if (!AnyDiskTakes(name)) return {std::move(path), true, WindowsFileError::kInvalidName};
  }
  return {std::move(path), true, std::nullopt};
}

ResolvedPath MachinePaths::Resolve(const fs::path& path) const {
  WindowsReading reading = Read(path);
  if (reading.refused) {
    return {std::move(reading.path), std::nullopt, reading.on_machine, std::nullopt,
            reading.refused};
  }
  if (!reading.on_machine) return {path, std::nullopt, false, std::nullopt, std::nullopt};
  fs::path absolute = std::move(reading.path);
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
  if (!folder.changed) {
    return {fs::path(std::move(exact)), kNotFound, true, std::nullopt, std::nullopt};
  }
  if (folder.respelled) {
    ResolvedPath found = Examined(exact);
    if (!found.status || found.Exists()) return found;
  }
  if (const auto other =
          names_->OtherSpellingOf(std::string_view(folder.path), name, *folder.changed)) {
    return Examined(Joined(folder.path, *other));
  }
  return {fs::path(std::move(exact)), kNotFound, true, std::nullopt, std::nullopt};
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
