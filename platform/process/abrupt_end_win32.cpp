#include <windows.h>

#include <cstdlib>

#include "platform/process/abrupt_end.h"

namespace morvantel::platform {

void EndProcessAsKilled() {
  // As taskkill /F ends a process: at once, with no code of the process run.
  ::TerminateProcess(::GetCurrentProcess(), 1);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace morvantel::platform
