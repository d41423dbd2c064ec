#pragma once

#include "platform/machine_state/registry_store.h"
#include "platform/services/machine_services.h"

namespace morvantel::platform {

// A value of the simulated machine's registry as a service's key value (the Linux build's
// side of machine_services.h).
ServiceKeyValue ServiceKeyValueOf(const RegistryValue& value);

}  // namespace morvantel::platform
