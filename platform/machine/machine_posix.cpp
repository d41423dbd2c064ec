/*
 * Maps the Windows view of a machine onto a Linux folder in which drive C is the subfolder "C".
 * Opening checks that the root and its settings file exist, and the folder getters then build
 * paths below that root without looking at the disk. Path text goes both ways: Windows form to
 * native by drive and components, native to Windows form by finding the drive folder below the
 * root. FindMachine takes the root from the environment, and the elevation check goes through it.
 */
#include <unistd.h>

#include <system_error>

#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/json/json_value.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "platform/machine/machine.h"
#include "platform/name_lookup/case_insensitive_lookup.h"

// The simulated machine: a folder on the Linux disk with a folder per drive.
namespace morvantel::platform {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;

namespace {

fs::path Join(const std::vector<std::string>& components) {
  fs::path joined;
  for (const auto& component : components) joined /= common::fs::PathFromUtf8(component);
  return joined;
}

}  // namespace

Machine Machine::Open(const fs::path& root) {
  const fs::path absolute = fs::absolute(root).lexically_normal();
  fs::path normalized = absolute;
  // A path that ends in a separator has no file name: "/m/" becomes "/m", so the stored root has
  // one spelling for DriveOf to compare with.
  if (!normalized.has_filename()) normalized = normalized.parent_path();
  std::error_code error;
  // The error code form answers false on a failure such as a denied lookup, so that too ends in
  // MachineNotFoundError and not in a filesystem exception.
  if (!fs::is_directory(normalized, error)) {
    throw MachineNotFoundError("No simulated Windows machine at " + normalized.string() +
                               ": the folder does not exist. " + MachineSetupHint());
  }
  const fs::path settings_file = normalized / kMachineSettingsFileName;
  if (!fs::is_regular_file(settings_file, error)) {
    throw MachineNotFoundError("No simulated Windows machine at " + normalized.string() +
                               ": it holds no " + std::string(kMachineSettingsFileName) + ". " +
                               MachineSetupHint());
  }
  return Machine(normalized, ReadMachineSettingsFile(settings_file));
}

fs::path Machine::DriveFolder(char letter) const {
  return root_ / common::fs::PathFromUtf8(std::string(1, common::text::ToUpperAscii(letter)));
}

// The letter is checked first because DriveFolder takes any character: '.' would give the root
// itself, which is a folder and would pass for a drive.
bool Machine::DriveExists(char letter) const {
  if (!common::text::IsAsciiLetter(letter)) return false;
  std::error_code error;
  return fs::is_directory(DriveFolder(letter), error);
}

fs::path Machine::SystemDrive() const {
  return DriveFolder('C');
}
fs::path Machine::WindowsFolder() const {
  return SystemDrive() / "Windows";
}
fs::path Machine::System32Folder() const {
  return WindowsFolder() / "System32";
}
fs::path Machine::ProgramFilesFolder() const {
  return SystemDrive() / "Program Files";
}
fs::path Machine::ProgramDataFolder() const {
  return SystemDrive() / "ProgramData";
}
fs::path Machine::UsersFolder() const {
  return SystemDrive() / "Users";
}
fs::path Machine::PublicFolder() const {
  return UsersFolder() / "Public";
}
fs::path Machine::WindowsTempFolder() const {
  return WindowsFolder() / "Temp";
}
fs::path Machine::SystemProfileFolder() const {
  return System32Folder() / "config" / "systemprofile";
}

// A setting that is missing, not a string or blank gives the default name, so UserProfileFolder
// does not end up as the Users folder itself.
std::string Machine::UserName() const {
  const json::Value* user = settings_.FindLastExact(kSettingUser);
  if (user != nullptr && user->is_string() && !common::text::IsBlank(user->as_string())) {
    return user->as_string();
  }
  return "Administrator";
}

fs::path Machine::UserProfileFolder() const {
  return UsersFolder() / common::fs::PathFromUtf8(UserName());
}
fs::path Machine::UserTempFolder() const {
  return UserProfileFolder() / "AppData" / "Local" / "Temp";
}

// The folder comes first and the root second: the question is whether the root lies in the folder
// or is that folder, not whether the folder lies in the machine.
bool Machine::HoldsTheMachine(const fs::path& folder) const {
  return common::fs::IsInsideOrSameFolder(folder, common::fs::NormalizeRoot(root_));
}

fs::path Machine::FollowLinks(const fs::path& path) const {
  return common::fs::FollowLinksBelow(root_, path).value_or(path);
}

// With the root "/m", "C:\Windows\Temp" leads to "/m/C/Windows/Temp". Text without a drive is
// taken as a native path already and is not put below the root.
fs::path Machine::ToNativePath(std::string_view path) const {
  if (auto windows = ParseWindowsDrivePath(path)) {
    // Reaches the entries that exist whatever the letter case the text gives them in, as
    // the same text reaches them on Windows.
    return ResolveExistingCase(DriveFolder(windows->drive), Join(windows->components));
  }
  return common::fs::PathFromUtf8(path);
}

// With the root "/m", "/m/C/Users" gives 'C', while "/m" itself and "/m/etc" give nothing. The
// comparison is on the text of the path, so links are not followed, and a relative path counts
// from the current folder.
std::optional<char> Machine::DriveOf(std::string_view path) const {
  if (auto windows = ParseWindowsDrivePath(path)) return windows->drive;
  const fs::path native = fs::absolute(common::fs::PathFromUtf8(path)).lexically_normal();
  auto inside = native.begin();
  // Whole components are compared, so "/m2/C" is not mistaken for a path below "/m".
  for (auto part = root_.begin(); part != root_.end(); ++part, ++inside) {
    if (part->empty()) continue;  // a trailing separator of the root
    if (inside == native.end() || *inside != *part) return std::nullopt;
  }
  if (inside == native.end()) return std::nullopt;
  const std::string drive = inside->string();
  // Just the upper-case names count, because DriveFolder writes the letter that way.
  if (drive.size() == 1 && drive[0] >= 'A' && drive[0] <= 'Z') return drive[0];
  return std::nullopt;
}

// With the root "/m", "/m/C/Users/Public" becomes "C:\Users\Public". A native path on no drive of
// the machine comes back unchanged.
std::string Machine::ToWindowsPath(const fs::path& native) const {
  const auto drive = DriveOf(native.string());
  if (!drive) return native.string();
  const fs::path relative =
      fs::absolute(native).lexically_normal().lexically_relative(DriveFolder(*drive));
  std::string text(1, *drive);
  text += ":\\";
  bool first = true;
  for (const auto& part : relative) {
    const std::string piece = part.string();
    // The drive folder relative to itself is ".", which is skipped so that the result is "C:\".
    if (piece.empty() || piece == ".") continue;
    if (!first) text += '\\';
    text += piece;
    first = false;
  }
  return text;
}

// An unset or blank variable means no machine. One that is set but names no usable machine makes
// Open throw, so a wrong root is not taken for a missing one.
std::optional<Machine> FindMachine(const EnvironmentLookup& environment) {
  const auto root = environment(kMachineRootVariable);
  if (!root || common::text::IsBlank(*root)) return std::nullopt;
  return Machine::Open(common::fs::PathFromUtf8(*root));
}

Machine RequireMachine(const EnvironmentLookup& environment) {
  auto machine = FindMachine(environment);
  if (!machine) {
    throw MachineNotFoundError(
        "No simulated Windows machine: " + std::string(kMachineRootVariable) + " is not set. " +
        MachineSetupHint());
  }
  return std::move(*machine);
}

// Without a machine, IsElevated gets a null pointer and the effective user id. A root that is set
// but wrong throws here as well.
bool IsProcessElevated(const EnvironmentLookup& environment) {
  const auto machine = FindMachine(environment);
  return IsElevated(machine ? &*machine : nullptr, static_cast<unsigned>(::geteuid()));
}

// Reads the file again, so changes made since Open are seen; the copy in settings_, which UserName
// uses, stays as it is.
json::Value Machine::ReadSettings() const {
  return ReadMachineSettingsFile(SettingsPath());
}

}  // namespace morvantel::platform
