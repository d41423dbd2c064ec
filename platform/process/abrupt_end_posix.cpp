#include "platform/process/abrupt_end.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace morvantel::platform {

void EndProcessAsKilled() {
  ::kill(::getpid(), SIGKILL);
  // SIGKILL cannot be caught; should the signal be refused, the end is still abrupt.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace morvantel::platform
