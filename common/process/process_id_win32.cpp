#include "common/process/process_id.h"

#include <windows.h>

namespace morvantel::common::process {

std::uint32_t CurrentProcessId() {
  return static_cast<std::uint32_t>(::GetCurrentProcessId());
}

}  // namespace morvantel::common::process
