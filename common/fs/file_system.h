#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace morvantel::common::fs {

// Every change and lookup of a file that the program makes goes through this interface, so
// that the rules of the machine's file system hold for all of them: on Windows the system's
// own, on a machine that only stands for Windows those its implementation keeps (names that
// ignore letter case, files in use that cannot be removed, a drive's capacity). The program
// reaches it through Files() and never knows which implementation it has.
//
// Failures are std::filesystem::filesystem_error naming the path (both paths for a move or a
// copy); a write that fails while its bytes go to the disk is a FileWriteError
// (file_write_error.h) telling its size. A rule of Windows that the system below does not
// keep fails with the Windows error (file_system_errors.h).

enum class FilePermissions {
  Default,    // as the process umask gives
  OwnerOnly,  // 0600: files that hold secrets
};

enum class OpenMode {
  Read,       // an existing file, from its start
  CreateNew,  // a new file; fails with std::errc::file_exists when the name is taken
  Replace,    // the file emptied, or made when it is not there
  Append,     // the file's end, the file made when it is not there
};

// An open file. Closed when destroyed; Close reports what closing found.
class OpenedFile {
 public:
  virtual ~OpenedFile() = default;
  // Up to `size` bytes into the buffer; 0 at the end of the file.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
  // Up to `size` bytes from the offset into the buffer, leaving where Read goes on as it was
  // (a reader that jumps about, such as an archive's); 0 at or past the end of the file.
  virtual std::size_t ReadAt(std::uintmax_t offset, char* buffer, std::size_t size) = 0;
  // All of the bytes, after what was written before.
  virtual void Write(std::string_view bytes) = 0;
  // The content written so far on the disk (some disks report a full disk only here).
  virtual void Sync() = 0;
  // The file's last-write time (an unpacked file keeps the time its archive gives it).
  virtual void SetLastWriteTime(std::filesystem::file_time_type time) = 0;
  // Closing reports the last write errors of some file systems, so it is checked.
  virtual void Close() = 0;
};

// A file that this process holds alone, as Windows holds a file opened for writing that
// shares only its reading: while the hold lasts no other hold of it is taken (another of this
// process included), and where the machine keeps Windows' rules neither it nor a folder above
// it can be removed or renamed; it may still be read. The hold ends when the object goes or the
// process ends, however it ends; the file stays.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
  // The whole content, replaced by the bytes.
  virtual void Replace(std::string_view bytes) = 0;
  // Removes the file while it is still held, then lets go, so whoever opens the name after
  // finds a new file or none. A removal that fails is passed over: the hold ends either way.
  virtual void RemoveAndLetGo() = 0;
};

// One entry of a folder: its path (the folder joined with its name) and its own type, a
// link not followed, as the folder's listing tells it (its permissions are not read: the
// listing of a folder of thousands of files examines none of them).
struct FolderEntry {
  std::filesystem::path path;
  std::filesystem::file_status status;
};

enum class RenameMode {
  Replace,    // what stands at the new name (a file, or an empty folder for a folder) goes
  NoReplace,  // fails with std::errc::file_exists when the new name is taken; nothing changes
};

enum class CopyMode {
  Overwrite,     // a file at the target is replaced
  FailIfExists,  // fails with std::errc::file_exists when the target is taken
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // --- Lookup
  // The entry's own status (a link is not followed); file_type::not_found when nothing is
  // there. Throws when the path cannot be examined.
  virtual std::filesystem::file_status Status(const std::filesystem::path& path) = 0;
  // Whether an entry (a link counts, dangling or not) is there; false when that cannot be
  // told. Never throws.
  bool Exists(const std::filesystem::path& path);
  // The entries directly in the folder, in the order the folder lists them.
  virtual std::vector<FolderEntry> List(const std::filesystem::path& folder) = 0;
  // Of those, the folders alone (a link to a folder is no folder of its own): for a walk of
  // a tree's folders, which has no use for a path of each of its files.
  virtual std::vector<FolderEntry> ListFolders(const std::filesystem::path& folder);
  virtual std::uintmax_t FileSize(const std::filesystem::path& file) = 0;
  // The file's size; nothing when it is not there or cannot be measured. Never throws.
  std::optional<std::uintmax_t> TryFileSize(const std::filesystem::path& file);
  // Whether both paths reach one existing file or folder (on a machine whose names ignore
  // case, "a.json" and "A.json" do); false when either is missing. Never throws.
  virtual bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
  // How many bytes the drive holding the path can still take (asked of the nearest folder
  // that exists); nothing when that cannot be told.
  virtual std::optional<std::uintmax_t> SpaceAvailable(const std::filesystem::path& path) = 0;

  // --- Opening
  virtual std::unique_ptr<OpenedFile> Open(
      const std::filesystem::path& file, OpenMode mode,
      FilePermissions permissions = FilePermissions::Default) = 0;
  // The file held alone (made when not there, in a folder that must exist), taken at once or
  // not at all: nothing when another holder has it. Throws when the file cannot be opened or
  // held; a missing folder fails with std::errc::no_such_file_or_directory.
  virtual std::unique_ptr<HeldFile> TryHold(const std::filesystem::path& file) = 0;
  // The whole content, replacing what the file held (made when not there).
  virtual void WriteFile(const std::filesystem::path& file, std::string_view content,
                         FilePermissions permissions = FilePermissions::Default) = 0;

  // --- Changes
  // One folder, whose parent exists; false when a folder is there already.
  virtual bool CreateFolder(const std::filesystem::path& folder) = 0;
  // The folder and its missing parents; false when it was there already.
  virtual bool CreateFolders(const std::filesystem::path& folder) = 0;
  virtual void Rename(const std::filesystem::path& from, const std::filesystem::path& to,
                      RenameMode mode = RenameMode::Replace) = 0;
  virtual void CopyFile(const std::filesystem::path& from, const std::filesystem::path& to,
                        CopyMode mode = CopyMode::Overwrite) = 0;
  // A symbolic link at `link` that points to `target` (a file or a folder).
  virtual void CreateLink(const std::filesystem::path& target,
                          const std::filesystem::path& link) = 0;
  // A file, a link or an empty folder; false when nothing was there.
  virtual bool Remove(const std::filesystem::path& path) = 0;
  // The entry and everything below it, links not followed, as one operation: when any of
  // it cannot go, the machine's rules refuse it before any of it goes. The number of
  // entries removed; 0 when nothing was there.
  virtual std::uintmax_t RemoveTree(const std::filesystem::path& path) = 0;
};

// The file system of this process: the plain one (file_system_plain.h) until the program
// installs another at start-up.
FileSystem& Files();

// Makes `files` the one Files() answers from now on and gives back the one it replaces
// (nothing when that was the default). Meant for the start of the program (and of a test),
// before anything reaches for a file.
std::unique_ptr<FileSystem> InstallFiles(std::unique_ptr<FileSystem> files);

}  // namespace morvantel::common::fs
