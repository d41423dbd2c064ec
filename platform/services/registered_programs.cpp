/*
 * Pairs the machine's services with the programs their image paths name, keeping the order of the
 * listing. Exceptions from the listing or the path reading end here and become an empty result
 * with a reason.
 */
#include "platform/services/registered_programs.h"

#include <exception>
#include <utility>

#include "platform/process/service_image_path.h"
#include "platform/services/machine_services.h"

namespace morvantel::platform {

std::optional<std::vector<RegisteredProgram>> ListRegisteredPrograms(const Machine& machine,
                                                                     std::string* failure) {
  // The whole loop stands inside the try, so a failure halfway drops the programs gathered so far
  // instead of returning a partial list.
  try {
    std::vector<RegisteredProgram> programs;
    for (ListedService& service : ListMachineServices(machine)) {
      ServiceProgram program = ReadServiceImagePath(machine, service.image_path);
      programs.push_back(RegisteredProgram{
          .Name = std::move(service.name),
          .Executable = std::move(program.program),
          .Native = std::move(program.file),
          .Running = service.running,
      });
    }
    return programs;
  } catch (const std::exception& error) {
    if (failure != nullptr) *failure = error.what();
    return std::nullopt;
  }
}

}  // namespace morvantel::platform
