#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace morvantel::common::fs {

// The Windows errors that a file operation of this program can fail with where the
// system below knows no such rule (a file in use, a drive's own capacity). They travel in a
// std::filesystem::filesystem_error like every other failure of a file operation, in a
// category of their own, so that a caller tells them apart by the code.
enum class WindowsFileError {
  kSharingViolation = 32,  // a process of the machine uses the file, or a file below the folder
  kDiskFull = 112,         // the drive has not the room for the write
};

const std::error_category& WindowsFileErrorCategory();

std::error_code MakeErrorCode(WindowsFileError error);

// Whether the code is that Windows error.
bool IsWindowsFileError(const std::error_code& code, WindowsFileError error);

// The failure of an operation on one or two paths with a Windows error: a
// std::filesystem::filesystem_error whose code is in WindowsFileErrorCategory.
[[noreturn]] void ThrowWindowsFileError(const std::string& what, const std::filesystem::path& path,
                                        WindowsFileError error);
[[noreturn]] void ThrowWindowsFileError(const std::string& what, const std::filesystem::path& from,
                                        const std::filesystem::path& to, WindowsFileError error);

}  // namespace morvantel::common::fs
