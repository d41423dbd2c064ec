#include "platform/services/registered_programs.h"

#include <exception>
#include <utility>

#include "platform/machine_state/service_store.h"
#include "platform/process/service_image_path.h"

namespace morvantel::platform {

std::optional<std::vector<RegisteredProgram>> ListRegisteredPrograms(const Machine& machine) {
  try {
    std::vector<RegisteredProgram> programs;
    for (ServiceConfig& service : ServiceStore(machine).List()) {
      ServiceProgram program = ReadServiceImagePath(machine, service.image_path);
      programs.push_back(RegisteredProgram{
          .Name = std::move(service.name),
          .Executable = std::move(program.program),
          .Native = std::move(program.file),
      });
    }
    return programs;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace morvantel::platform
