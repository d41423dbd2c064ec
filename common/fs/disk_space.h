#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace morvantel::common::fs {

// How many bytes the disk holding a folder can still take; nothing when that cannot be
// told. A seam, so that a test shows a full disk without filling one.
using FreeSpaceProbe = std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)>;

// The file system's answer for the folder, or for its nearest folder that exists.
std::optional<std::uintmax_t> AvailableSpace(const std::filesystem::path& folder);

// The size an input/output error is measured against when the error does not tell how much
// was being written (a download streamed in pieces, a folder created).
inline constexpr std::uintmax_t kFullDiskSlack = 1024 * 1024;

// Whether a write that failed with the error failed for want of space: the system says so
// (ENOSPC, EDQUOT, or the Windows disk-full error of file_system_errors.h), or it gave an
// input/output error while the disk has less room left than the write was putting there (a
// copy onto a full network or FUSE disk often says no more than EIO, and the failed file
// may have given its bytes back by now). `bytes` is the
// size of the write, kFullDiskSlack when not known; `available` the disk's room now, and
// an input/output error without it is not taken for a full disk.
bool FailedForWantOfSpace(const std::error_code& error, std::optional<std::uintmax_t> bytes,
                          std::optional<std::uintmax_t> available);

// A write that failed, as far as a failure tells: the system's error, the file written
// (empty when the error names none) and the size of the write (none when not known).
struct FailedWrite {
  std::error_code error;
  std::filesystem::path file;
  std::optional<std::uintmax_t> bytes;
};

// The next failure behind one: the failure it carries as its cause. Failures nested with
// std::throw_with_nested are followed without it.
using InnerFailureOf = std::function<std::exception_ptr(const std::exception&)>;

// The write failure that a failure is or carries: the first std::system_error on its chain
// of causes. A FileWriteError tells its size; a std::filesystem::filesystem_error with two
// paths is a copy, whose file is the second and whose size is the first's; any other names
// at most its file.
std::optional<FailedWrite> FindFailedWrite(const std::exception_ptr& failure,
                                           const InnerFailureOf& inner_of = {});

// "The disk holding <folder> is full (<message>)".
std::string FullDiskMessage(const std::filesystem::path& folder, std::string_view message);

// The one translation of a write that failed for want of space, called where a road
// catches the failures of its writes: when the failure is or carries such a write,
// FullDiskMessage of the message, naming the first of the folders that holds the file
// written (the file's own folder when none does, the first folder when the error names no
// file); nothing for every other failure. The probe is asked only about an input/output
// error, for the disk of the file written.
std::optional<std::string> NameFullDisk(const std::exception_ptr& failure, std::string_view message,
                                        const std::vector<std::filesystem::path>& folders,
                                        const FreeSpaceProbe& probe = &AvailableSpace,
                                        const InnerFailureOf& inner_of = {});

}  // namespace morvantel::common::fs
