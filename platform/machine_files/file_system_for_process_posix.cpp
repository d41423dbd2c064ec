#include "platform/machine_files/file_system_for_process.h"

#include "platform/machine_files/machine_file_system.h"

namespace morvantel::platform {

std::unique_ptr<common::fs::FileSystem> FileSystemForProcess(const EnvironmentLookup& environment) {
  try {
    if (const std::optional<Machine> machine = FindMachine(environment)) {
      return std::make_unique<MachineFileSystem>(*machine);
    }
  } catch (const MachineNotFoundError&) {
    // The run that needs the machine says so itself; help and usage need none.
  } catch (const MachineSettingsError&) {
  }
  return std::make_unique<common::fs::PlainFileSystem>();
}

}  // namespace morvantel::platform
