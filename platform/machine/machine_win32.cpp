// The machine of the Windows build is Windows itself: its drives are its own, its folders
// are where Windows keeps them (the known folders), a Windows-form path is the native path
// it is, and nothing is simulated: no root folder, no settings file, no state folder.
#include <windows.h>
// shlobj.h and knownfolders.h need windows.h before them.
#include <knownfolders.h>
#include <shlobj.h>

#include <system_error>

#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/text/ascii_text.h"
#include "common/text/wide_text.h"
#include "platform/machine/machine.h"

namespace morvantel::platform {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;

namespace {

// Gives an empty path when Windows does not tell the folder; KnownFolderOr takes that as the sign
// to use the usual place.
fs::path KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  fs::path folder;
  // The text is copied before the buffer is freed. The buffer has to be freed even after a failed
  // call, and freeing null does nothing.
  if (SUCCEEDED(result) && path != nullptr) folder = fs::path(path);
  ::CoTaskMemFree(path);
  return folder;
}

// A folder Windows may not tell (a profile that is not loaded): its usual place below the
// system drive instead.
fs::path KnownFolderOr(REFKNOWNFOLDERID id, const fs::path& usual) {
  fs::path folder = KnownFolder(id);
  return folder.empty() ? usual : folder;
}

// A token that cannot be opened or read counts as not elevated.
bool TokenIsElevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  // The result is kept in a variable so that the token is closed on success and failure alike.
  const bool read =
      ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != 0;
  ::CloseHandle(token);
  return read && elevation.TokenIsElevated != 0;
}

}  // namespace

// The root is ignored and nothing is checked, so unlike the simulated machine this does not report
// a missing one.
Machine Machine::Open(const fs::path&) {
  return Machine(fs::path(), json::Value::Object());
}

json::Value Machine::ReadSettings() const {
  return settings_;
}

// The backslash matters: "C:" alone would mean the current folder of that drive, while "C:\" is
// its root.
fs::path Machine::DriveFolder(char letter) const {
  return common::fs::PathFromUtf8(std::string(1, common::text::ToUpperAscii(letter)) + ":\\");
}

// Bit 0 of the mask stands for A, so 'd' gives index 3 and tests the value 8. The letter check
// keeps the shift between 0 and 25.
bool Machine::DriveExists(char letter) const {
  if (!common::text::IsAsciiLetter(letter)) return false;
  const int index = common::text::ToUpperAscii(letter) - 'A';
  return (::GetLogicalDrives() & (1u << index)) != 0;
}

// Keeps the separator: "C:\Windows" gives "C:\". MachineEnvironmentVariables cuts that
// three-character form to "C:".
fs::path Machine::SystemDrive() const {
  return WindowsFolder().root_path();
}
// The fallback is a fixed path because SystemDrive is itself derived from this folder; building it
// from SystemDrive would recurse without end.
fs::path Machine::WindowsFolder() const {
  return KnownFolderOr(FOLDERID_Windows, fs::path(L"C:\\Windows"));
}
fs::path Machine::System32Folder() const {
  return KnownFolderOr(FOLDERID_System, WindowsFolder() / "System32");
}
fs::path Machine::ProgramFilesFolder() const {
  return KnownFolderOr(FOLDERID_ProgramFiles, SystemDrive() / "Program Files");
}
fs::path Machine::ProgramDataFolder() const {
  return KnownFolderOr(FOLDERID_ProgramData, SystemDrive() / "ProgramData");
}
fs::path Machine::UsersFolder() const {
  return KnownFolderOr(FOLDERID_UserProfiles, SystemDrive() / "Users");
}
fs::path Machine::PublicFolder() const {
  return KnownFolderOr(FOLDERID_Public, UsersFolder() / "Public");
}
fs::path Machine::WindowsTempFolder() const {
  return WindowsFolder() / "Temp";
}
fs::path Machine::SystemProfileFolder() const {
  return System32Folder() / "config" / "systemprofile";
}

// On success the size counts the closing null, so "User" reports 5 and the view takes 4
// characters.
std::string Machine::UserName() const {
  wchar_t name[257];
  DWORD size = sizeof name / sizeof name[0];
  if (!::GetUserNameW(name, &size) || size == 0) return "Administrator";
  return common::text::Utf8FromWide(std::wstring_view(name, size - 1));
}

// The fallback argument is built before the call, so UserName runs even when Windows tells the
// profile folder.
fs::path Machine::UserProfileFolder() const {
  return KnownFolderOr(FOLDERID_Profile, UsersFolder() / common::text::WideFromUtf8(UserName()));
}

fs::path Machine::UserTempFolder() const {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(sizeof temp / sizeof temp[0], temp);
  // Zero is a failure. When the buffer is too small, the call returns the size it needs, which is
  // more than MAX_PATH, and the buffer must not be read.
  if (length == 0 || length > MAX_PATH) {
    return UserProfileFolder() / "AppData" / "Local" / "Temp";
  }
  // Windows ends this path with a backslash; parent_path takes it off, so "C:\Temp\" becomes
  // "C:\Temp".
  return fs::path(std::wstring(temp, length)).parent_path();
}

// There is no root folder here that another folder could contain.
bool Machine::HoldsTheMachine(const fs::path&) const {
  return false;
}

// With no machine root, links are followed from the path's own root. "C:temp" and "\temp" are not
// absolute on Windows and come back unchanged.
fs::path Machine::FollowLinks(const fs::path& path) const {
  if (!path.is_absolute()) return path;
  return common::fs::FollowLinksBelow(path.root_path(), path).value_or(path);
}

fs::path Machine::ToNativePath(std::string_view path) const {
  return common::fs::PathFromUtf8(path);
}

std::optional<char> Machine::DriveOf(std::string_view path) const {
  if (auto windows = ParseWindowsDrivePath(path)) return windows->drive;
  // A path without a drive letter lies on the drive of the current folder.
  std::error_code error;
  const fs::path absolute = fs::absolute(common::fs::PathFromUtf8(path), error);
  if (error) return std::nullopt;
  const std::string root = absolute.root_name().string();
  // A network path has a root name such as "\\server", not a letter and colon, and so lies on no
  // drive.
  if (root.size() == 2 && root[1] == ':' && common::text::IsAsciiLetter(root[0])) {
    return common::text::ToUpperAscii(root[0]);
  }
  return std::nullopt;
}

std::string Machine::ToWindowsPath(const fs::path& native) const {
  return native.string();
}

// The result holds a machine whatever the environment says, which is why RequireMachine has no
// missing case to report.
std::optional<Machine> FindMachine(const EnvironmentLookup&) {
  return Machine::Open(fs::path());
}

Machine RequireMachine(const EnvironmentLookup&) {
  return Machine::Open(fs::path());
}

// Elevation comes from the process's own token; the environment has no say in it.
bool IsProcessElevated(const EnvironmentLookup&) {
  return TokenIsElevated();
}

}  // namespace morvantel::platform
