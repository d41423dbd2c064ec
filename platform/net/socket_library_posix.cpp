#include "platform/net/socket_library.h"

namespace morvantel::platform {

void StartSockets() {}

}  // namespace morvantel::platform
