/*
 * Gives Windows file errors their own std::error_category, so they travel as ordinary error codes.
 * MakeErrorCode pairs a value with the category, the throwing helpers put that code into a
 * filesystem_error, and its message comes from WindowsFileErrorText.
 */
#include "common/fs/file_system_errors.h"

namespace morvantel::common::fs {

std::string_view WindowsFileErrorText(WindowsFileError error) {
  switch (error) {
    case WindowsFileError::kPathNotFound:
      return "The system cannot find the path specified.";
    case WindowsFileError::kSharingViolation:
      return "The process cannot access the file because it is being used by another process.";
    case WindowsFileError::kDiskFull:
      return "There is not enough space on the disk.";
    case WindowsFileError::kInvalidName:
      return "The filename, directory name, or volume label syntax is incorrect.";
  }
  // Reached by values cast from an int that match no enumerator; message() relies on the empty
  // text.
  return {};
}

namespace {

class WindowsFileErrorCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int value) const override {
    const std::string_view text = WindowsFileErrorText(static_cast<WindowsFileError>(value));
    // A value without a text, such as 5, reads "Windows error 5".
    return text.empty() ? "Windows error " + std::to_string(value) : std::string(text);
  }
};

}  // namespace

const std::error_category& WindowsFileErrorCategory() {
  // Error codes compare categories by address, so there must be just this one instance.
  static const WindowsFileErrorCategoryImpl category;
  return category;
}

std::error_code MakeErrorCode(WindowsFileError error) {
  return {static_cast<int>(error), WindowsFileErrorCategory()};
}

bool IsWindowsFileError(const std::error_code& code, WindowsFileError error) {
  // Category and value must both match: a system error numbered 32 is no sharing violation.
  return code == MakeErrorCode(error);
}

void ThrowWindowsFileError(const std::string& what, const std::filesystem::path& path,
                           WindowsFileError error) {
  throw std::filesystem::filesystem_error(what, path, MakeErrorCode(error));
}

void ThrowWindowsFileError(const std::string& what, const std::filesystem::path& from,
                           const std::filesystem::path& to, WindowsFileError error) {
  throw std::filesystem::filesystem_error(what, from, to, MakeErrorCode(error));
}

}  // namespace morvantel::common::fs
