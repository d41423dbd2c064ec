#include "common/process/executable_path.h"

namespace morvantel::common::process {

std::filesystem::path ExecutableDirectory() {
  return ExecutablePath().parent_path();
}

}  // namespace morvantel::common::process
