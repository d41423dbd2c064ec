#include "common/fs/windows_error_code.h"

#include "common/fs/file_system_errors.h"

namespace morvantel::common::fs {

namespace {

// The Win32 codes that the mapping reads, as winerror.h numbers them.
enum : std::uint32_t {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kAccessDenied = 5,
  kNotSameDevice = 17,
  kSharingViolation = 32,
  kLockViolation = 33,
  kHandleDiskFull = 39,
  kFileExists = 80,
  kDiskFull = 112,
  kInvalidName = 123,
  kDirectoryNotEmpty = 145,
  kBadPathName = 161,
  kAlreadyExists = 183,
  kFileNameTooLong = 206,
  kDirectoryName = 267,
};

}  // namespace

std::error_code WindowsErrorCode(std::uint32_t error) {
  switch (error) {
    case kFileNotFound:
    case kPathNotFound:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case kAccessDenied:
      return std::make_error_code(std::errc::permission_denied);
    case kNotSameDevice:
      return std::make_error_code(std::errc::cross_device_link);
    case kFileExists:
    case kAlreadyExists:
      return std::make_error_code(std::errc::file_exists);
    case kDirectoryNotEmpty:
      return std::make_error_code(std::errc::directory_not_empty);
    case kDirectoryName:
      return std::make_error_code(std::errc::not_a_directory);
    case kSharingViolation:
    case kLockViolation:
      return MakeErrorCode(WindowsFileError::kSharingViolation);
    case kDiskFull:
    case kHandleDiskFull:
      return MakeErrorCode(WindowsFileError::kDiskFull);
    case kInvalidName:
    case kBadPathName:
      return MakeErrorCode(WindowsFileError::kInvalidName);
    case kFileNameTooLong:
      return MakeErrorCode(WindowsFileError::kPathNotFound);
    default:
      return {static_cast<int>(error), std::system_category()};
  }
}

}  // namespace morvantel::common::fs
