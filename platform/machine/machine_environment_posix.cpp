/*
 * Builds the variables that let a Linux process see the simulated machine: its root, a PATH that
 * starts with the machine's own folders, then the folder variables for the account.
 */
#include <string>

#include "common/text/ascii_text.h"
#include "platform/machine/machine_environment.h"

namespace morvantel::platform {

namespace {

// Empty entries go as well, since a POSIX shell reads one as the current folder. Entries are
// compared as exact text.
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
  // Taking out copies already on the inherited PATH keeps it from growing when one process passes
  // its environment on to the next.
  const std::string rest = WithoutEntries(inherited_path, {system32, windows, dotnet});
  if (!rest.empty()) path += ":" + rest;

  std::vector<EnvironmentVariable> variables = {
      {std::string(kMachineRootVariable), machine.root().string()},
      {"PATH", path},
  };
  for (EnvironmentVariable& variable : MachineFolderVariables(machine, account)) {
    variables.push_back(std::move(variable));
  }
  return variables;
}

}  // namespace morvantel::platform
