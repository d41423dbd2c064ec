// The file system of the Windows build: the Win32 file API with wide paths, so that every
// rule of Windows' names (case, trailing dots and blanks, devices, streams, reserved
// characters, the path limit) and of files in use is Windows' own. Paths are handed over
// as the program gives them, without the long-path prefix: a path past the limit fails
// here as it does for any program that does not ask for more.
#include <windows.h>
// aclapi.h and sddl.h need windows.h before them.
#include <aclapi.h>
#include <sddl.h>
// windows.h spells CopyFile as CopyFileW; the interface's CopyFile is our own.
#undef CopyFile

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>

#include "common/fs/file_system_errors.h"
#include "common/fs/file_system_plain.h"
#include "common/fs/file_write_error.h"
#include "common/fs/windows_error_code.h"

namespace morvantel::common::fs {

namespace {

namespace stdfs = std::filesystem;

std::error_code LastError() {
  return WindowsErrorCode(::GetLastError());
}

// The longest path Windows reads without the long-path prefix, in UTF-16 units.
constexpr std::size_t kLongestPath = MAX_PATH - 1;

// Windows tells a path past its limit as a path it cannot find: that one is the limit's
// error, which callers tell apart from a missing folder.
std::error_code ErrorFor(DWORD error, std::initializer_list<const stdfs::path*> paths) {
  if (error == ERROR_PATH_NOT_FOUND) {
    for (const stdfs::path* path : paths) {
      if (stdfs::absolute(*path).native().size() > kLongestPath) {
        return MakeErrorCode(WindowsFileError::kPathNotFound);
      }
    }
  }
  return WindowsErrorCode(error);
}

[[noreturn]] void Fail(const std::string& what, const stdfs::path& path) {
  throw stdfs::filesystem_error(what, path, ErrorFor(::GetLastError(), {&path}));
}

[[noreturn]] void Fail(const std::string& what, const stdfs::path& from, const stdfs::path& to) {
  throw stdfs::filesystem_error(what, from, to, ErrorFor(::GetLastError(), {&from, &to}));
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The entry's own type from its attributes and, for a reparse point, its tag: a symbolic
// link or a mount point is a link, never followed.
stdfs::file_type TypeOf(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT)) {
    return stdfs::file_type::symlink;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? stdfs::file_type::directory
                                                      : stdfs::file_type::regular;
}

stdfs::perms PermsOf(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0
             ? stdfs::perms::all & ~(stdfs::perms::owner_write | stdfs::perms::group_write |
                                     stdfs::perms::others_write)
             : stdfs::perms::all;
}

// One entry as a search for its own name finds it (the reparse tag comes with it).
bool FindEntry(const stdfs::path& path, WIN32_FIND_DATAW& found) {
  const HANDLE search =
      ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return true;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Close() {
    if (!valid()) return true;
    const bool closed = ::CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

// Reads and writes whole buffers: a DWORD counts at most 4 GiB at once.
DWORD ChunkOf(std::size_t size) {
  constexpr std::size_t kMostAtOnce = 1u << 30;
  return static_cast<DWORD>(size < kMostAtOnce ? size : kMostAtOnce);
}

FILETIME FileTimeOf(stdfs::file_time_type time) {
  // FILETIME counts 100 ns from 1601-01-01; the system clock from 1970-01-01.
  constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000LL;
  const auto since_1970 = std::chrono::file_clock::to_sys(time).time_since_epoch();
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
          since_1970)
          .count() +
      kTicksFrom1601To1970;
  FILETIME file_time;
  file_time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
  file_time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return file_time;
}

class WindowsOpenedFile : public OpenedFile {
 public:
  WindowsOpenedFile(stdfs::path path, HANDLE handle) : path_(std::move(path)), handle_(handle) {}

  std::size_t Read(char* buffer, std::size_t size) override {
    const std::size_t got = ReadAt(read_at_, buffer, size);
    read_at_ += got;
    return got;
  }

  std::size_t ReadAt(std::uintmax_t offset, char* buffer, std::size_t size) override {
    // A read at an offset of its own, so that both readings keep their places.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(handle_.get(), buffer, ChunkOf(size), &got, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
      Fail("cannot read the file", path_);
    }
    return got;
  }

  void Write(std::string_view bytes) override {
    const std::uintmax_t size = written_ + bytes.size();
    while (!bytes.empty()) {
      DWORD put = 0;
      if (!::WriteFile(handle_.get(), bytes.data(), ChunkOf(bytes.size()), &put, nullptr)) {
        throw FileWriteError("cannot write the file", path_, LastError(), size);
      }
      bytes.remove_prefix(put);
      written_ += put;
    }
  }

  void Sync() override {
    if (!::FlushFileBuffers(handle_.get())) {
      throw FileWriteError("cannot flush the file", path_, LastError(), written_);
    }
  }

  void SetLastWriteTime(stdfs::file_time_type time) override {
    const FILETIME written = FileTimeOf(time);
    if (!::SetFileTime(handle_.get(), nullptr, nullptr, &written)) {
      Fail("cannot set the file's time", path_);
    }
  }

  void Close() override {
    if (!handle_.Close()) {
      throw FileWriteError("cannot close the file", path_, LastError(), written_);
    }
  }

 private:
  stdfs::path path_;
  Handle handle_;
  std::uintmax_t read_at_ = 0;
  std::uintmax_t written_ = 0;
};

// A file opened for reading and writing that shares only its reading, as Windows holds a
// lock file: no other writer and no removal or rename of it or a folder above it.
class ShareReadHeldFile : public HeldFile {
 public:
  ShareReadHeldFile(stdfs::path path, HANDLE handle) : path_(std::move(path)), handle_(handle) {}

  void Replace(std::string_view bytes) override {
    const auto fail = [&] {
      throw FileWriteError("cannot write the file", path_, LastError(), bytes.size());
    };
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(handle_.get(), start, nullptr, FILE_BEGIN) ||
        !::SetEndOfFile(handle_.get())) {
      fail();
    }
    while (!bytes.empty()) {
      DWORD put = 0;
      if (!::WriteFile(handle_.get(), bytes.data(), ChunkOf(bytes.size()), &put, nullptr)) fail();
      bytes.remove_prefix(put);
    }
  }

  void RemoveAndLetGo() override {
    if (!handle_.valid()) return;
    // Marked for deletion through the hold itself: the name goes when the handle closes.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    ::SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &disposition,
                                 sizeof disposition);
    handle_.Close();
  }

 private:
  stdfs::path path_;
  Handle handle_;
};

DWORD AccessOf(OpenMode mode) {
  switch (mode) {
    case OpenMode::Read:
      return GENERIC_READ;
    case OpenMode::Append:
      return FILE_APPEND_DATA | SYNCHRONIZE;
    case OpenMode::CreateNew:
    case OpenMode::Replace:
      return GENERIC_WRITE;
  }
  return GENERIC_READ;
}

DWORD DispositionOf(OpenMode mode) {
  switch (mode) {
    case OpenMode::Read:
      return OPEN_EXISTING;
    case OpenMode::CreateNew:
      return CREATE_NEW;
    case OpenMode::Replace:
      return CREATE_ALWAYS;
    case OpenMode::Append:
      return OPEN_ALWAYS;
  }
  return OPEN_EXISTING;
}

// A reader lets others read, write and rename; a writer lets others read and rename, as
// the product's own writers on Windows share.
DWORD ShareOf(OpenMode mode) {
  return mode == OpenMode::Read ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                : FILE_SHARE_READ | FILE_SHARE_DELETE;
}

// The owner alone, and the system that runs the machine's services, may reach a file that
// holds secrets; nothing is inherited from the folder.
bool RestrictToOwner(HANDLE file) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;;FA;;;OW)(A;;FA;;;SY)", SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  bool restricted =
      ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) &&
      ::SetSecurityInfo(file, SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, dacl, nullptr) == ERROR_SUCCESS;
  ::LocalFree(descriptor);
  return restricted;
}

WIN32_FILE_ATTRIBUTE_DATA AttributesOf(const stdfs::path& path, const char* what) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) Fail(what, path);
  return data;
}

}  // namespace

stdfs::file_status PlainFileSystem::Status(const stdfs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    if (IsMissing(::GetLastError())) return stdfs::file_status(stdfs::file_type::not_found);
    Fail("cannot examine", path);
  }
  DWORD tag = 0;
  WIN32_FIND_DATAW found{};
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && FindEntry(path, found)) {
    tag = found.dwReserved0;
  }
  return stdfs::file_status(TypeOf(data.dwFileAttributes, tag), PermsOf(data.dwFileAttributes));
}

namespace {

template <typename Keep>
std::vector<FolderEntry> ListEntries(const stdfs::path& folder, Keep keep) {
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) Fail("cannot list the folder", folder);
  std::vector<FolderEntry> entries;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const stdfs::file_type type = TypeOf(found.dwFileAttributes, found.dwReserved0);
    if (keep(type)) {
      entries.push_back({folder / name, stdfs::file_status(type, PermsOf(found.dwFileAttributes))});
    }
  } while (::FindNextFileW(search, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    throw stdfs::filesystem_error("cannot list the folder", folder, WindowsErrorCode(error));
  }
  return entries;
}

}  // namespace

std::vector<FolderEntry> PlainFileSystem::List(const stdfs::path& folder) {
  return ListEntries(folder, [](stdfs::file_type) { return true; });
}

std::vector<FolderEntry> PlainFileSystem::ListFolders(const stdfs::path& folder) {
  return ListEntries(folder,
                     [](stdfs::file_type type) { return type == stdfs::file_type::directory; });
}

std::uintmax_t PlainFileSystem::FileSize(const stdfs::path& file) {
  const WIN32_FILE_ATTRIBUTE_DATA data = AttributesOf(file, "cannot measure the file");
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw stdfs::filesystem_error("cannot measure a folder", file,
                                  std::make_error_code(std::errc::is_a_directory));
  }
  return (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool PlainFileSystem::SameFile(const stdfs::path& a, const stdfs::path& b) {
  const auto identity = [](const stdfs::path& path, BY_HANDLE_FILE_INFORMATION& info) {
    // No access asked: only the entry's identity is read, whoever holds it.
    Handle handle(::CreateFileW(path.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return handle.valid() && ::GetFileInformationByHandle(handle.get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return identity(a, first) && identity(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

std::optional<std::uintmax_t> PlainFileSystem::SpaceAvailable(const stdfs::path& path) {
  stdfs::path at = path;
  while (!at.empty() && ::GetFileAttributesW(at.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (at == at.parent_path()) return std::nullopt;
    at = at.parent_path();
  }
  ULARGE_INTEGER available{};
  if (at.empty() || !::GetDiskFreeSpaceExW(at.c_str(), &available, nullptr, nullptr)) {
    return std::nullopt;
  }
  return static_cast<std::uintmax_t>(available.QuadPart);
}

std::unique_ptr<OpenedFile> PlainFileSystem::Open(const stdfs::path& file, OpenMode mode,
                                                  FilePermissions permissions) {
  if (file.filename().empty()) {
    throw stdfs::filesystem_error("cannot open a file without a name", file,
                                  std::make_error_code(std::errc::invalid_argument));
  }
  const bool owner_only = permissions == FilePermissions::OwnerOnly && mode != OpenMode::Read;
  const DWORD access = AccessOf(mode) | (owner_only ? WRITE_DAC : 0);
  const HANDLE handle = ::CreateFileW(file.c_str(), access, ShareOf(mode), nullptr,
                                      DispositionOf(mode), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) Fail("cannot open the file", file);
  auto opened = std::make_unique<WindowsOpenedFile>(file, handle);
  // Before any content is written, a file that was there included.
  if (owner_only && !RestrictToOwner(handle)) {
    const std::error_code error = LastError();
    opened.reset();
    if (mode == OpenMode::CreateNew) ::DeleteFileW(file.c_str());
    throw stdfs::filesystem_error("cannot restrict the file", file, error);
  }
  return opened;
}

std::unique_ptr<HeldFile> PlainFileSystem::TryHold(const stdfs::path& file) {
  const HANDLE handle =
      ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return std::make_unique<ShareReadHeldFile>(file, handle);
  const DWORD error = ::GetLastError();
  // Another holder has it, or one that let go just now is removing it (a file whose removal
  // is pending refuses every opening with access denied, and is still there).
  if (error == ERROR_SHARING_VIOLATION) return nullptr;
  if (error == ERROR_ACCESS_DENIED &&
      ::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return nullptr;
  }
  throw stdfs::filesystem_error("cannot open the file", file, ErrorFor(error, {&file}));
}

void PlainFileSystem::WriteFile(const stdfs::path& file, std::string_view content,
                                FilePermissions permissions) {
  const std::unique_ptr<OpenedFile> handle = Open(file, OpenMode::Replace, permissions);
  handle->Write(content);
  handle->Close();
}

bool PlainFileSystem::CreateFolder(const stdfs::path& folder) {
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS && Status(folder).type() == stdfs::file_type::directory) {
    return false;
  }
  throw stdfs::filesystem_error("cannot create the folder", folder, ErrorFor(error, {&folder}));
}

bool PlainFileSystem::CreateFolders(const stdfs::path& folder) {
  const stdfs::file_type type = Status(folder).type();
  if (type == stdfs::file_type::directory) return false;
  const stdfs::path parent = folder.parent_path();
  if (type == stdfs::file_type::not_found && !parent.empty() && parent != folder &&
      parent != folder.root_path()) {
    CreateFolders(parent);
  }
  return CreateFolder(folder);
}

void PlainFileSystem::Rename(const stdfs::path& from, const stdfs::path& to, RenameMode mode) {
  if (mode == RenameMode::NoReplace) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), 0))
      Fail("cannot move without replacing", from, to);
    return;
  }
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
  // Windows replaces no folder: an empty one at the new name goes first, as a rename
  // elsewhere replaces it.
  const DWORD error = ::GetLastError();
  if (error == ERROR_ACCESS_DENIED || error == ERROR_ALREADY_EXISTS) {
    if (Status(from).type() == stdfs::file_type::directory &&
        Status(to).type() == stdfs::file_type::directory && ::RemoveDirectoryW(to.c_str()) &&
        ::MoveFileExW(from.c_str(), to.c_str(), 0)) {
      return;
    }
  }
  throw stdfs::filesystem_error("cannot rename", from, to, ErrorFor(error, {&from, &to}));
}

void PlainFileSystem::CopyFile(const stdfs::path& from, const stdfs::path& to, CopyMode mode) {
  if (!::CopyFileW(from.c_str(), to.c_str(), mode == CopyMode::FailIfExists)) {
    Fail("cannot copy the file", from, to);
  }
}

void PlainFileSystem::CreateLink(const stdfs::path& target, const stdfs::path& link) {
  const stdfs::path resolved = target.is_absolute() ? target : link.parent_path() / target;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (Status(resolved).type() == stdfs::file_type::directory) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
    Fail("cannot create the link", target, link);
  }
}

bool PlainFileSystem::Remove(const stdfs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (IsMissing(::GetLastError())) return false;
    Fail("cannot remove", path);
  }
  // A folder, or a link to one, goes as a folder; the link's target stays.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (!::RemoveDirectoryW(path.c_str())) Fail("cannot remove the folder", path);
    return true;
  }
  // The read-only attribute guards against an operator's slip, not against this program's
  // own removal (as a file's mode bits do not guard its name elsewhere).
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!::DeleteFileW(path.c_str())) Fail("cannot remove the file", path);
  return true;
}

std::uintmax_t PlainFileSystem::RemoveTree(const stdfs::path& path) {
  const stdfs::file_type type = Status(path).type();
  if (type == stdfs::file_type::not_found) return 0;
  std::uintmax_t removed = 0;
  if (type == stdfs::file_type::directory) {
    for (const FolderEntry& entry : List(path)) removed += RemoveTree(entry.path);
  }
  return removed + (Remove(path) ? 1 : 0);
}

}  // namespace morvantel::common::fs
