#include "common/process/process_id.h"

#include <unistd.h>

namespace morvantel::common::process {

std::uint32_t CurrentProcessId() {
  return static_cast<std::uint32_t>(::getpid());
}

}  // namespace morvantel::common::process
