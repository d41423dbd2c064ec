#include "platform/services/registered_programs.h"

#include <exception>
#include <utility>

#include "platform/machine_state/service_store.h"
#include "platform/process/windows_command_line.h"
#include "platform/services/instance_services.h"

namespace morvantel::platform {

std::optional<std::vector<RegisteredProgram>> ListRegisteredPrograms(const Machine& machine) {
  try {
    std::vector<RegisteredProgram> programs;
    for (ServiceConfig& service : ServiceStore(machine).List()) {
      programs.push_back(RegisteredProgram{
          .Name = std::move(service.name),
          .Executable = ProgramOfCommandLine(service.image_path),
          .Native = NativeExecutableOf(machine, service.image_path),
      });
    }
    return programs;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace morvantel::platform
