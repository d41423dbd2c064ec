#include "platform/machine_state/registry_store.h"
#include "platform/machine_state/service_store.h"
#include "platform/ports/installed_service_port_inventory.h"
#include "platform/services/registry_value_reading.h"

namespace morvantel::platform {

InstalledServicePortInventory::RegistrationsRead
InstalledServicePortInventory::ReadWindowsRegistrations(
    const RegistryStore& registry, const std::vector<std::string>& enumerated_services) {
  const RegistryKeyPath services = *ParseRegistryKeyPath(kServicesKeyPath);
  return ReadRegistrations(
      [&](std::string_view service, std::string_view value) -> std::optional<ServiceKeyValue> {
        const RegistryKeyPath key = services.Child(std::string(service));
        if (!registry.KeyExists(key)) return std::nullopt;
        const std::optional<RegistryValue> found = registry.Value(key, value);
        if (!found) return std::nullopt;
        return ServiceKeyValueOf(*found);
      },
      enumerated_services);
}

}  // namespace morvantel::platform
