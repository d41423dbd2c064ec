#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"

namespace morvantel::platform {

// The read side of the machine's service control manager and of its services' registry
// keys (HKLM\SYSTEM\CurrentControlSet\Services\<name>): what an install, an uninstall and
// the port inventory ask of the machine. Changes go through sc.exe and reg.exe, as every
// run of the product makes them. On the simulated machine the answers come from its state;
// in the Windows build from the service control manager and the registry themselves.

struct ListedService {
  std::string name;
  std::string image_path;  // the command line as registered, quotes included
  bool is_program = true;  // a Win32 program's service (own or shared process), no driver
  bool running = false;
};

// Every installed service, ordered by name ignoring case. Throws std::runtime_error when
// the manager cannot be read.
std::vector<ListedService> ListMachineServices(const Machine& machine);

// The service of that name (names compare ignoring case); nothing when there is none.
// Throws std::runtime_error when the manager cannot be read.
std::optional<ListedService> FindMachineService(const Machine& machine, std::string_view name);

// A value of a service's key.
struct ServiceKeyValue {
  enum class Kind { Text, ExpandText, Strings, Number };
  Kind kind = Kind::Text;
  std::string text;                  // Text, ExpandText
  std::vector<std::string> strings;  // Strings (REG_MULTI_SZ)
  std::uint64_t number = 0;          // Number (REG_DWORD, REG_QWORD)
};

// The value of that name in the service's key; nothing when the key or the value is not
// there, or the value is of a kind the product never reads. Throws std::runtime_error when
// the registry cannot be read.
std::optional<ServiceKeyValue> ReadServiceKeyValue(const Machine& machine, std::string_view service,
                                                   std::string_view value);

}  // namespace morvantel::platform
