#include "platform/services/registered_programs.h"

#include <exception>
#include <utility>

#include "platform/machine_state/service_store.h"
#include "platform/process/service_image_path.h"

namespace morvantel::platform {

std::optional<std::vector<RegisteredProgram>> ListRegisteredPrograms(const Machine& machine,
                                                                     std::string* failure) {
  try {
    std::vector<RegisteredProgram> programs;
    const ServiceStore store(machine);
    for (ServiceConfig& service : store.List()) {
      ServiceProgram program = ReadServiceImagePath(machine, service.image_path);
      const bool running = store.State(service.name) == ServiceState::Running;
      programs.push_back(RegisteredProgram{
          .Name = std::move(service.name),
          .Executable = std::move(program.program),
          .Native = std::move(program.file),
          .Running = running,
      });
    }
    return programs;
  } catch (const std::exception& error) {
    if (failure != nullptr) *failure = error.what();
    return std::nullopt;
  }
}

}  // namespace morvantel::platform
