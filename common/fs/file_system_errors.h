#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace morvantel::common::fs {

// The Windows errors that a file operation of this program can fail with where the
// system below knows no such rule (a file in use, a drive's own capacity, a name or a length
// Windows does not take). They travel in a std::filesystem::filesystem_error like every other
// failure of a file operation, in a category of their own, so that a caller tells them apart
// by the code. Their texts are Windows' own, kept here once for every part that shows one.
enum class WindowsFileError {
  kPathNotFound = 3,       // a path past the length Windows reads without the long-path prefix
  kSharingViolation = 32,  // a process of the machine uses the file, or a file below the folder
  kDiskFull = 112,         // the drive has not the room for the write
  kInvalidName = 123,      // a name Windows allows on no disk (a device, a stream, < > ...)
};

// What Windows says of the error ("The system cannot find the path specified.").
std::string_view WindowsFileErrorText(WindowsFileError error);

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
