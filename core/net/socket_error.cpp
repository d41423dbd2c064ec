#include "core/net/socket_error.h"

namespace morvantel::core::net {

SocketError::SocketError(int os_error) : std::system_error(os_error, std::generic_category()) {}

std::string_view SocketError::Name() const {
  return NameOf(code().value());
}

}  // namespace morvantel::core::net
