#include "platform/machine/machine_environment.h"

namespace morvantel::platform {

// Windows' own environment already has its search path, System32 and the runtime's folder
// on it as their installers put them; the account's folders are its own.
std::vector<EnvironmentVariable> MachineEnvironmentVariables(const Machine& machine,
                                                             std::string_view,
                                                             MachineAccount account) {
  std::vector<EnvironmentVariable> variables = MachineFolderVariables(machine, account);
  for (EnvironmentVariable& variable : variables) {
    // Windows names the system drive by its letter and colon alone ("C:").
    if (variable.name == "SystemDrive" && variable.value.size() == 3) variable.value.pop_back();
  }
  return variables;
}

}  // namespace morvantel::platform
