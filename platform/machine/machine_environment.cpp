#include "platform/machine/machine_environment.h"
#include "common/fs/path_text.h"

#include <string>

namespace morvantel::platform {

namespace fs = std::filesystem;

std::vector<EnvironmentVariable> MachineFolderVariables(const Machine& machine,
                                                        MachineAccount account) {
  const std::string windows = machine.WindowsFolder().string();
  const bool service = account == MachineAccount::LocalSystem;
  const fs::path profile = service ? machine.SystemProfileFolder() : machine.UserProfileFolder();
  const fs::path temp = service ? machine.WindowsTempFolder() : machine.UserTempFolder();
  return {
      {"SystemDrive", machine.SystemDrive().string()},
      {"windir", windows},
      {"SystemRoot", windows},
      {"ProgramFiles", machine.ProgramFilesFolder().string()},
      {"ProgramData", machine.ProgramDataFolder().string()},
      {"ALLUSERSPROFILE", machine.ProgramDataFolder().string()},
      {"PUBLIC", machine.PublicFolder().string()},
      {"USERPROFILE", profile.string()},
      {"APPDATA", (profile / "AppData" / "Roaming").string()},
      {"LOCALAPPDATA", (profile / "AppData" / "Local").string()},
      {"TEMP", temp.string()},
      {"TMP", temp.string()},
  };
}

std::vector<EnvironmentVariable> SystemVariablesInWindowsForm(const Machine& machine) {
  std::vector<EnvironmentVariable> variables;
  for (EnvironmentVariable& variable :
       MachineEnvironmentVariables(machine, "", MachineAccount::LocalSystem)) {
    // The search path and the simulation's own root are no folders of the machine.
    if (variable.name == "PATH" || variable.name == kMachineRootVariable) continue;
    std::string windows = machine.ToWindowsPath(common::fs::PathFromUtf8(variable.value));
    // Windows names a drive by its letter and colon alone ("C:"), as in SystemDrive.
    if (windows.size() == 3 && windows[1] == ':' && windows[2] == '\\') windows.pop_back();
    variables.push_back({std::move(variable.name), std::move(windows)});
  }
  return variables;
}

EnvironmentLookup MachineEnvironmentLookup(const Machine& machine, const EnvironmentLookup& process,
                                           MachineAccount account) {
  const std::string inherited_path = process ? process("PATH").value_or("") : std::string();
  return OverlayEnvironmentLookup(MachineEnvironmentVariables(machine, inherited_path, account),
                                  process);
}

}  // namespace morvantel::platform
