/*
 * Tells whether a failure comes from a full disk and words the message for it. NameFullDisk runs
 * the steps in order: FindFailedWrite digs the failed write out of the exception and its causes,
 * FolderToName picks the folder to show, and FailedForWantOfSpace judges the error. A disk-full or
 * quota code settles the matter alone, while an input/output error also needs the free space that
 * the probe reports. Nothing is kept between calls.
 */
#include "common/fs/disk_space.h"

#include <cerrno>

#include "common/fs/file_system.h"
#include "common/fs/file_system_errors.h"
#include "common/fs/file_write_error.h"
#include "common/fs/path_safety.h"

namespace morvantel::common::fs {

namespace {

// A cause that points back at an earlier one would never end the walk.
constexpr int kMostCausesFollowed = 32;

// A quota's own number where the system has one; Windows tells a quota as a full disk.
#ifdef EDQUOT
constexpr int kQuotaExceeded = EDQUOT;
#else
// SaysNoSpace then tests the same number twice, which changes nothing.
constexpr int kQuotaExceeded = ENOSPC;
#endif

// The system's own numbers: the errors of a write come in the system's and in the generic
// category, with the same values on this platform.
bool IsSystemNumber(const std::error_code& error, int number) {
  return error.value() == number && (error.category() == std::system_category() ||
                                     error.category() == std::generic_category());
}

bool SaysNoSpace(const std::error_code& error) {
  return IsSystemNumber(error, ENOSPC) || IsSystemNumber(error, kQuotaExceeded) ||
         IsWindowsFileError(error, WindowsFileError::kDiskFull);
}

bool IsInputOutputError(const std::error_code& error) {
  return IsSystemNumber(error, EIO);
}

FailedWrite WriteOf(const std::filesystem::filesystem_error& error) {
  if (!error.path2().empty()) {
    // TryFileSize gives no size for a source that is gone, rather than a second exception while
    // the first is being handled.
    return {error.code(), error.path2(), Files().TryFileSize(error.path1())};
  }
  return {error.code(), error.path1(), std::nullopt};
}

std::exception_ptr CauseOf(const std::exception& failure, const InnerFailureOf& inner_of) {
  // The caller's own link is asked first; when it gives null, a std::nested_exception is still
  // tried.
  if (inner_of) {
    if (std::exception_ptr inner = inner_of(failure)) return inner;
  }
  // std::throw_with_nested throws a type derived from both the given exception and
  // std::nested_exception, so a dynamic_cast can cross from one base to the other.
  if (const auto* nested = dynamic_cast<const std::nested_exception*>(&failure)) {
    return nested->nested_ptr();
  }
  return nullptr;
}

std::filesystem::path FolderToName(const FailedWrite& write,
                                   const std::vector<std::filesystem::path>& folders) {
  if (write.file.empty()) return folders.empty() ? std::filesystem::path() : folders.front();
  // Both sides are normalized for the comparison alone; the folder is returned as the caller wrote
  // it.
  const std::filesystem::path file = NormalizeRoot(write.file);
  for (const std::filesystem::path& folder : folders) {
    // The first match wins, not the deepest: with /a listed before /a/b, the file /a/b/f gives /a.
    if (!folder.empty() && IsInsideOrSame(NormalizeRoot(folder), file)) return folder;
  }
  return write.file.parent_path();
}

}  // namespace

std::optional<std::uintmax_t> AvailableSpace(const std::filesystem::path& folder) {
  return Files().SpaceAvailable(folder);
}

bool FailedForWantOfSpace(const std::error_code& error, std::optional<std::uintmax_t> bytes,
                          std::optional<std::uintmax_t> available) {
  if (SaysNoSpace(error)) return true;
  if (!IsInputOutputError(error) || !available) return false;
  // With no size known, 500,000 free bytes are below the slack of 1,048,576 and count as full;
  // exactly 1,048,576 do not.
  return *available < bytes.value_or(kFullDiskSlack);
}

std::optional<FailedWrite> FindFailedWrite(const std::exception_ptr& failure,
                                           const InnerFailureOf& inner_of) {
  std::exception_ptr at = failure;
  for (int followed = 0; at && followed < kMostCausesFollowed; ++followed) {
    // An exception_ptr shows its type only when rethrown. The handlers run from specific to
    // general because the first match wins: a filesystem_error caught as a system_error would lose
    // its paths.
    try {
      std::rethrow_exception(at);
    } catch (const FileWriteError& error) {
      return FailedWrite{error.code(), error.path1(), error.bytes()};
    } catch (const std::filesystem::filesystem_error& error) {
      return WriteOf(error);
    } catch (const std::system_error& error) {
      return FailedWrite{error.code(), {}, std::nullopt};
    } catch (const std::exception& error) {
      // The running handler keeps the current exception alive while `at` moves on to its cause; a
      // null cause ends the loop.
      at = CauseOf(error, inner_of);
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string FullDiskMessage(const std::filesystem::path& folder, std::string_view message) {
  return "The disk holding " + folder.string() + " is full (" + std::string(message) + ")";
}

std::optional<std::string> NameFullDisk(const std::exception_ptr& failure, std::string_view message,
                                        const std::vector<std::filesystem::path>& folders,
                                        const FreeSpaceProbe& probe,
                                        const InnerFailureOf& inner_of) {
  const std::optional<FailedWrite> write = FindFailedWrite(failure, inner_of);
  if (!write) return std::nullopt;
  const std::filesystem::path folder = FolderToName(*write, folders);
  std::optional<std::uintmax_t> available;
  // Without a probe the room stays unknown, and an input/output error is then not reported as a
  // full disk.
  if (IsInputOutputError(write->error) && probe) {
    available = probe(write->file.empty() ? folder : write->file);
  }
  if (!FailedForWantOfSpace(write->error, write->bytes, available)) return std::nullopt;
  return FullDiskMessage(folder, message);
}

}  // namespace morvantel::common::fs
