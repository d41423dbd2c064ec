#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/machine/environment.h"

namespace morvantel::platform {

// The desktop folder cannot be determined.
class DesktopShortcutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Internet shortcuts (".url" files) on the desktop.
class DesktopShortcut {
 public:
  DesktopShortcut() = delete;

  // Writes folder + file name (the caller supplies the ".url" extension) with
  // "[InternetShortcut]", "URL=" + url and "IconIndex=0", each line ending CR LF, UTF-8
  // without byte-order mark, replacing an existing file; the folder is the current
  // user's desktop when per_user is set, else the desktop shared by all users, and is
  // created when missing. Answers the file's path.
  // Throws common::errors::ArgumentError for a blank file name ("fileName"), a blank URL
  // or one that is not an absolute URI ("url"); DesktopShortcutError "Desktop folder
  // could not be resolved." when the environment names no such desktop; the file
  // system's error when the folder or the file cannot be written.
  static std::filesystem::path Create(std::string_view file_name, std::string_view url,
                                      bool per_user, const EnvironmentLookup& environment);

  // The desktop as Windows knows it from the environment: USERPROFILE\Desktop (HOME
  // when USERPROFILE is not set) for the current user, PUBLIC\Desktop for all users.
  // A value in drive-letter form is mapped through the machine the environment names.
  // Nothing when the variable is not set or blank, or names a drive without a machine.
  static std::optional<std::filesystem::path> DesktopFolder(bool per_user,
                                                            const EnvironmentLookup& environment);

  // An absolute URI: a scheme (a letter, then letters, digits, "+", "-" or ".") and ":",
  // with no control character anywhere (a line break would add a line to the file).
  static bool IsAbsoluteUri(std::string_view url);

  // The file's text.
  static std::string ShortcutText(std::string_view url);
};

}  // namespace morvantel::platform
