#pragma once

#include <string_view>
#include <vector>

#include "platform/machine/environment.h"
#include "platform/machine/machine.h"

namespace morvantel::platform {

// Whose view of the machine: the interactive user (a shell, the installer) or the local
// system account (a service started by the service manager).
enum class MachineAccount { InteractiveUser, LocalSystem };

// The variables that make a process see the machine as Windows would set them:
// MORVANTEL_MACHINE_ROOT, PATH (System32, the Windows folder and the runtime's folder
// Program Files\dotnet first, then the inherited entries without earlier copies of them),
// SystemDrive, windir, SystemRoot, ProgramFiles, ProgramData, ALLUSERSPROFILE, PUBLIC, USERPROFILE,
// APPDATA, LOCALAPPDATA, TEMP and TMP. All paths are native paths under the root. In the
// Windows build the machine is Windows itself: its own search path stays, and there is no
// root, so only the folders' variables are set.
// The folders' variables of that list (SystemDrive to TMP), in its order.
std::vector<EnvironmentVariable> MachineFolderVariables(const Machine& machine,
                                                        MachineAccount account);

std::vector<EnvironmentVariable> MachineEnvironmentVariables(const Machine& machine,
                                                             std::string_view inherited_path,
                                                             MachineAccount account);

// The machine's own variables as the service manager holds them when it expands a
// service's image path: the local system account's view, each folder in the Windows form
// ("SystemDrive" is "C:", "SystemRoot" "C:\Windows"). PATH and MORVANTEL_MACHINE_ROOT,
// which name no folder of the machine, are not among them.
std::vector<EnvironmentVariable> SystemVariablesInWindowsForm(const Machine& machine);

// The environment as Windows shows it to a process of that account on the machine: the
// machine's variables over the process's own, the process's PATH entries behind the
// machine's folders.
EnvironmentLookup MachineEnvironmentLookup(const Machine& machine, const EnvironmentLookup& process,
                                           MachineAccount account);

}  // namespace morvantel::platform
