#include "core/net/socket_error.h"

namespace morvantel::core::net {

std::string_view SocketError::Name() const {
  return NameOf(code().value());
}

}  // namespace morvantel::core::net
