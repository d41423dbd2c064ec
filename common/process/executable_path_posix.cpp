#include "common/process/executable_path.h"

namespace morvantel::common::process {

std::filesystem::path ExecutablePath() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

}  // namespace morvantel::common::process
