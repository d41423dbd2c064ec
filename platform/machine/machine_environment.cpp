#include "platform/machine/machine_environment.h"

#include <string>

#include "common/text/ascii_text.h"

namespace morvantel::platform {

namespace fs = std::filesystem;

namespace {

std::string WithoutEntries(std::string_view path, const std::vector<std::string>& drop) {
  std::string kept;
  for (const std::string_view entry : common::text::Split(path, ':')) {
    bool dropped = entry.empty();
    for (const auto& unwanted : drop) dropped = dropped || entry == unwanted;
    if (!dropped) {
      if (!kept.empty()) kept += ':';
      kept += entry;
    }
  }
  return kept;
}

}  // namespace

std::vector<EnvironmentVariable> MachineEnvironmentVariables(const Machine& machine,
                                                             std::string_view inherited_path,
                                                             MachineAccount account) {
  const std::string system32 = machine.System32Folder().string();
  const std::string windows = machine.WindowsFolder().string();
  // The runtime's installer puts its folder on PATH too, as on Windows.
  const std::string dotnet = (machine.ProgramFilesFolder() / "dotnet").string();
  std::string path = system32 + ":" + windows + ":" + dotnet;
  const std::string rest = WithoutEntries(inherited_path, {system32, windows, dotnet});
  if (!rest.empty()) path += ":" + rest;

  const bool service = account == MachineAccount::LocalSystem;
  const fs::path profile = service ? machine.SystemProfileFolder() : machine.UserProfileFolder();
  const fs::path temp = service ? machine.WindowsTempFolder() : machine.UserTempFolder();
  return {
      {std::string(kMachineRootVariable), machine.root().string()},
      {"PATH", path},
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
    std::string windows = machine.ToWindowsPath(variable.value);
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
