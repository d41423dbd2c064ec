#include "common/fs/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "common/fs/file_system.h"
#include "common/fs/file_write_error.h"
#include "common/fs/folder_sync.h"
#include "common/fs/move_without_replacing.h"
#include "common/fs/path_text.h"
#include "common/process/process_id.h"

namespace morvantel::common::fs {
namespace {

[[noreturn]] void FailAtomicWrite(const std::string& what, const std::filesystem::path& target,
                                  std::error_code error) {
  throw std::filesystem::filesystem_error(what, target, error);
}

// A failure while the content goes to the disk tells how much the write was putting there.
[[noreturn]] void FailWriting(const std::string& what, const std::filesystem::path& target,
                              const std::filesystem::filesystem_error& error, std::size_t bytes) {
  throw FileWriteError(what, target, error.code(), bytes);
}

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporaryDigits = 16;
// Names already taken (a temporary a killed writer of the same process id left) are
// passed over; this many in a row means something else is wrong.
constexpr int kTemporaryNameAttempts = 64;

}  // namespace

// "<name>.tmp-<16 hex digits>" in the target's folder, the same file system, so the move
// is atomic: the process id and a number of this process, so no two writers running at
// once pick one name. Uniqueness only saves retries; the exclusive create is what keeps
// two writers apart.
std::filesystem::path TemporaryPathBeside(const std::filesystem::path& target) {
  static std::atomic<std::uint32_t> next_number{0};
  char digits[kTemporaryDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x%08x", common::process::CurrentProcessId(),
                next_number.fetch_add(1));
  std::filesystem::path temporary = target;
  temporary += PathFromUtf8(std::string(kTemporaryMark) + digits);
  return temporary;
}

namespace {

// The temporary file while it is being written: closed and removed unless it was renamed.
class TemporaryFile {
 public:
  TemporaryFile(std::filesystem::path path, std::unique_ptr<OpenedFile> handle)
      : path_(std::move(path)), handle_(std::move(handle)) {}
  TemporaryFile(TemporaryFile&& other) noexcept
      : path_(std::move(other.path_)), handle_(std::move(other.handle_)), renamed_(other.renamed_) {
    other.renamed_ = true;
  }
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    handle_.reset();
    if (renamed_) return;
    try {
      Files().Remove(path_);
    } catch (const std::filesystem::filesystem_error&) {
      // What the write failed for is the error to report; a temporary left behind is found
      // by the clean-up of killed writes (AtomicWriteTemporariesIn).
    }
  }

  OpenedFile& handle() { return *handle_; }
  const std::filesystem::path& path() const { return path_; }
  void MarkRenamed() { renamed_ = true; }

 private:
  std::filesystem::path path_;
  std::unique_ptr<OpenedFile> handle_;
  bool renamed_ = false;
};

}  // namespace

bool IsAtomicWriteTemporaryOf(std::string_view file_name, std::string_view target_name) {
  if (target_name.empty() || !file_name.starts_with(target_name)) return false;
  const std::string_view rest = file_name.substr(target_name.size());
  if (!rest.starts_with(kTemporaryMark)) return false;
  const std::string_view digits = rest.substr(kTemporaryMark.size());
  if (digits.size() != kTemporaryDigits && digits.size() != 2 * kTemporaryDigits) return false;
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::vector<std::filesystem::path> AtomicWriteTemporariesIn(
    const std::filesystem::path& folder, const std::function<bool(std::string_view)>& is_target) {
  std::vector<std::filesystem::path> files;
  std::vector<FolderEntry> entries;
  try {
    entries = Files().List(folder);
  } catch (const std::filesystem::filesystem_error&) {
    return files;
  }
  for (const FolderEntry& entry : entries) {
    const std::string name = entry.path.filename().string();
    const std::size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string::npos || mark == 0) continue;
    const std::string_view target = std::string_view(name).substr(0, mark);
    if (!is_target(target) || !IsAtomicWriteTemporaryOf(name, target)) continue;
    if (std::filesystem::is_regular_file(entry.status)) files.push_back(entry.path);
  }
  return files;
}

namespace {

// Opens a new temporary file beside the target, with the permissions asked for.
TemporaryFile CreateTemporaryBeside(const std::filesystem::path& target,
                                    FilePermissions permissions) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path path = TemporaryPathBeside(target);
    try {
      std::unique_ptr<OpenedFile> handle = Files().Open(path, OpenMode::CreateNew, permissions);
      return TemporaryFile(std::move(path), std::move(handle));
    } catch (const std::filesystem::filesystem_error& error) {
      if (error.code() != std::errc::file_exists || attempt + 1 == kTemporaryNameAttempts) {
        FailAtomicWrite("cannot create the temporary file for", target, error.code());
      }
    }
  }
}

// The temporary file beside the target, holding the whole content on the disk and closed:
// ready to take the target's name.
TemporaryFile WriteTemporaryBeside(const std::filesystem::path& target, std::string_view content,
                                   FilePermissions permissions) {
  if (target.filename().empty()) {
    FailAtomicWrite("cannot write a file without a name", target,
                    std::make_error_code(std::errc::invalid_argument));
  }
  // Secret files are born owner-only (the file system's open sees to it), so their content
  // is never readable by others, not even for a moment.
  TemporaryFile temporary = CreateTemporaryBeside(target, permissions);
  try {
    temporary.handle().Write(content);
  } catch (const std::filesystem::filesystem_error& error) {
    FailWriting("cannot write the temporary file for", target, error, content.size());
  }
  // Some file systems report a disk that filled only here, when the bytes reach it.
  try {
    temporary.handle().Sync();
  } catch (const std::filesystem::filesystem_error& error) {
    FailWriting("cannot flush the temporary file for", target, error, content.size());
  }
  try {
    temporary.handle().Close();
  } catch (const std::filesystem::filesystem_error& error) {
    FailWriting("cannot close the temporary file for", target, error, content.size());
  }
  return temporary;
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                         FilePermissions permissions) {
  TemporaryFile temporary = WriteTemporaryBeside(target, content, permissions);
  try {
    Files().Rename(temporary.path(), target);
  } catch (const std::filesystem::filesystem_error& error) {
    FailAtomicWrite("cannot replace", target, error.code());
  }
  temporary.MarkRenamed();
  SyncFolderOf(target);
}

std::filesystem::path WriteTemporaryFileBeside(const std::filesystem::path& target,
                                               std::string_view content,
                                               FilePermissions permissions) {
  TemporaryFile temporary = WriteTemporaryBeside(target, content, permissions);
  temporary.MarkRenamed();
  return temporary.path();
}

void WriteNewFileAtomically(const std::filesystem::path& target, std::string_view content,
                            FilePermissions permissions) {
  TemporaryFile temporary = WriteTemporaryBeside(target, content, permissions);
  MoveWithoutReplacing(temporary.path(), target);
  temporary.MarkRenamed();
}

}  // namespace morvantel::common::fs
