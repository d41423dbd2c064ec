#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json_value.h"
#include "platform/machine/environment.h"

namespace morvantel::platform {

// The variable that names the folder holding the whole simulated Windows machine.
inline constexpr std::string_view kMachineRootVariable = "MORVANTEL_MACHINE_ROOT";
inline constexpr std::string_view kMachineSettingsFileName = "machine.json";
// Where the tools keep the machine's state (services, registry, certificates, ...).
inline constexpr std::string_view kMachineStateFolderName = "state";

// Keys of machine.json that the platform layer reads.
inline constexpr std::string_view kSettingElevated = "elevated";
inline constexpr std::string_view kSettingUser = "user";
inline constexpr std::string_view kSettingRuntimes = "runtimes";
inline constexpr std::string_view kSettingFaults = "faults";

// No machine where one is needed. The message names the commands that make one.
class MachineNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// machine.json exists but cannot be read as a JSON object.
class MachineSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "C:\Morvantel\Apps" -> drive 'C', components {"Morvantel", "Apps"}. "." is dropped and
// ".." goes up one component but never above the drive's root, as Windows resolves it.
struct WindowsDrivePath {
  char drive = 'C';  // upper case
  std::vector<std::string> components;
  friend bool operator==(const WindowsDrivePath&, const WindowsDrivePath&) = default;
};

// A path in drive-letter form ("X:", "X:\...", "X:/..."; either separator, repeated
// separators collapse). Anything else, native paths included, gives nothing.
std::optional<WindowsDrivePath> ParseWindowsDrivePath(std::string_view text);

// One simulated Windows machine: a folder with drive folders ("C", ...), machine.json
// with its settings and the tools' state. Cheap to copy; holds the settings as read when
// it was opened.
class Machine {
 public:
  // The machine in root (made absolute). Throws MachineNotFoundError when root is not a
  // folder holding machine.json, MachineSettingsError when machine.json is malformed.
  // In the Windows build the machine is Windows itself, whatever the root: its folders
  // where Windows keeps them, no settings, and Windows-form paths native as they are.
  static Machine Open(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }
  // The machine.json object as read by Open.
  const common::json::Value& settings() const { return settings_; }
  // Reads machine.json again (tests and outside checks flip keys while tools run).
  common::json::Value ReadSettings() const;

  std::filesystem::path SettingsPath() const;
  std::filesystem::path StateFolder() const;

  // The folder that stands for a drive: <root>/<upper-case letter>. A drive whose folder
  // does not exist does not exist on this machine.
  std::filesystem::path DriveFolder(char letter) const;
  bool DriveExists(char letter) const;

  // Drive C: is the system drive.
  std::filesystem::path SystemDrive() const;
  std::filesystem::path WindowsFolder() const;       // C:\Windows
  std::filesystem::path System32Folder() const;      // C:\Windows\System32
  std::filesystem::path ProgramFilesFolder() const;  // C:\Program Files
  std::filesystem::path ProgramDataFolder() const;   // C:\ProgramData
  std::filesystem::path UsersFolder() const;         // C:\Users
  std::filesystem::path PublicFolder() const;        // C:\Users\Public
  std::filesystem::path WindowsTempFolder() const;   // C:\Windows\Temp
  // The profile of the local system account that services run under.
  std::filesystem::path SystemProfileFolder() const;

  // The interactive user of the machine ("user" setting; "Administrator" when absent)
  // and that user's profile folder, C:\Users\<user>.
  std::string UserName() const;
  std::filesystem::path UserProfileFolder() const;
  std::filesystem::path UserTempFolder() const;  // <profile>\AppData\Local\Temp

  // A Windows-form path mapped to its folder under the root ("D:\X" -> <root>/D/X), each
  // component spelled as the entry that exists there in any letter case ("c:\a" reaches
  // <root>/C/A when that folder exists); any other text is taken as the native path it is.
  std::filesystem::path ToNativePath(std::string_view path) const;
  // The drive the text names ("D:\X" -> 'D'), or the drive folder a native path lies
  // in; nothing for a native path outside the drive folders.
  std::optional<char> DriveOf(std::string_view path) const;
  // The inverse of ToNativePath for paths inside a drive folder ("C:\Morvantel"); the
  // native text for any other path.
  std::string ToWindowsPath(const std::filesystem::path& native) const;

  // Whether the folder holds the machine itself (the machine's root folder or one above it),
  // which no verb may take; no folder does where the machine is Windows itself.
  bool HoldsTheMachine(const std::filesystem::path& folder) const;
  // The path with the links it passes through followed, as Windows opens it; a link that
  // leads off the machine (here: out of its root; on Windows: to another drive) is not
  // followed, and the path is taken as given.
  std::filesystem::path FollowLinks(const std::filesystem::path& path) const;

  // The "elevated" setting when it is a boolean.
  std::optional<bool> ElevatedSetting() const;

 private:
  Machine(std::filesystem::path root, common::json::Value settings);
  std::filesystem::path root_;
  common::json::Value settings_;
};

// Reads and parses a machine.json file; comments and trailing commas are accepted, as
// people edit it by hand. Throws MachineSettingsError.
common::json::Value ReadMachineSettingsFile(const std::filesystem::path& file);

// The machine that MORVANTEL_MACHINE_ROOT names; nothing when the variable is unset or
// blank. Throws MachineNotFoundError when it names no machine.
std::optional<Machine> FindMachine(const EnvironmentLookup& environment);

// As FindMachine, but a missing variable throws MachineNotFoundError too.
Machine RequireMachine(const EnvironmentLookup& environment);

// How to make and load a machine; the tail of every MachineNotFoundError message.
std::string MachineSetupHint();

// Elevation: the machine's "elevated" setting when it has one; otherwise (no setting,
// no machine) whether the effective user id is 0.
bool IsElevated(const Machine* machine, unsigned effective_uid);
// The elevation of this process, with the machine found from the environment.
bool IsProcessElevated(const EnvironmentLookup& environment);

}  // namespace morvantel::platform
