/*
 * Answers the service questions of the simulated machine from two stores: the service store gives
 * names, image paths and states, the registry store gives the values of a service's key. Listing
 * and lookup by name share one conversion, which needs both stores because whether a service is a
 * program is read from the Type value of its key. The stores are built from the Machine on every
 * call and nothing is kept between calls.
 */
#include "platform/machine_state/registry_store.h"
#include "platform/machine_state/service_store.h"
#include "platform/services/machine_services.h"
#include "platform/services/registry_value_reading.h"

namespace morvantel::platform {

namespace {

// Bits of the Type value, tested together as the mask 0x30: a Type of 0x110 counts as a program, a
// Type of 0x1 or 0x2 does not.
constexpr std::uint64_t kWin32OwnProcess = 0x10;
constexpr std::uint64_t kWin32ShareProcess = 0x20;

std::optional<ServiceKeyValue> ValueOf(const ServiceStore& store, const RegistryStore& registry,
                                       std::string_view service, std::string_view value) {
  // A missing key and a missing value give the same answer, so a caller cannot tell the two apart.
  const RegistryKeyPath key = store.KeyOf(service);
  if (!registry.KeyExists(key)) return std::nullopt;
  const std::optional<RegistryValue> found = registry.Value(key, value);
  if (!found) return std::nullopt;
  return ServiceKeyValueOf(*found);
}

ListedService Listed(const ServiceStore& store, const RegistryStore& registry,
                     ServiceConfig config) {
  const std::optional<ServiceKeyValue> type = ValueOf(store, registry, config.name, "Type");
  ListedService listed;
  // A service whose key holds no numeric Type counts as no program, although the field's own
  // default is true.
  listed.is_program = type && type->kind == ServiceKeyValue::Kind::Number &&
                      (type->number & (kWin32OwnProcess | kWin32ShareProcess)) != 0;
  listed.running = store.State(config.name) == ServiceState::Running;
  // Moved out last, because the Type lookup and the state query above still read config.name.
  listed.name = std::move(config.name);
  listed.image_path = std::move(config.image_path);
  return listed;
}

}  // namespace

ServiceKeyValue ServiceKeyValueOf(const RegistryValue& value) {
  ServiceKeyValue read;
  switch (value.type) {
    case RegistryType::String:
      read.kind = ServiceKeyValue::Kind::Text;
      read.text = value.text;
      break;
    case RegistryType::ExpandString:
      read.kind = ServiceKeyValue::Kind::ExpandText;
      read.text = value.text;
      break;
    case RegistryType::MultiString:
      read.kind = ServiceKeyValue::Kind::Strings;
      read.strings = value.strings;
      break;
    // Both widths end in one 64-bit number, so readers such as the Type test need not tell them
    // apart.
    case RegistryType::DWord:
    case RegistryType::QWord:
      read.kind = ServiceKeyValue::Kind::Number;
      read.number = value.number;
      break;
  }
  return read;
}

std::vector<ListedService> ListMachineServices(const Machine& machine) {
  const ServiceStore store(machine);
  const RegistryStore registry = RegistryStore::ForMachine(machine);
  std::vector<ListedService> services;
  for (ServiceConfig& config : store.List()) {
    services.push_back(Listed(store, registry, std::move(config)));
  }
  return services;
}

std::optional<ListedService> FindMachineService(const Machine& machine, std::string_view name) {
  const ServiceStore store(machine);
  std::optional<ServiceConfig> config = store.Find(name);
  if (!config) return std::nullopt;
  return Listed(store, RegistryStore::ForMachine(machine), std::move(*config));
}

std::optional<ServiceKeyValue> ReadServiceKeyValue(const Machine& machine, std::string_view service,
                                                   std::string_view value) {
  return ValueOf(ServiceStore(machine), RegistryStore::ForMachine(machine), service, value);
}

}  // namespace morvantel::platform
