/*
 * Backs the IIS configuration with the simulated machine's state, passing each call on to the
 * machine-state code.
 */
#include <unistd.h>

#include "platform/iis/iis_configuration_access.h"
#include "platform/machine/machine.h"
#include "platform/machine_state/iis_configuration.h"
#include "platform/machine_state/state_files.h"

namespace morvantel::platform {

std::filesystem::path IisConfigurationFile(const Machine& machine) {
  return IisConfigurationPath(machine);
}

bool MayAdministerIis(const Machine& machine) {
  return IsElevated(&machine, ::geteuid());
}

// The shared pointer hides the StateLock type but keeps its destructor, so dropping the last copy
// still destroys the lock.
std::shared_ptr<void> LockIisConfiguration(const Machine& machine) {
  return std::make_shared<StateLock>(machine);
}

void CommitIisConfiguration(const Machine& machine, const pugi::xml_document& document) {
  WriteIisConfiguration(machine, document);
}

}  // namespace morvantel::platform
