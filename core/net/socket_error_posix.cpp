#include <cerrno>

#include "core/net/socket_error.h"

namespace morvantel::core::net {

// A socket call's failure here is an errno number, whose text is the C library's.
SocketError::SocketError(int os_error) : std::system_error(os_error, std::generic_category()) {}

std::string_view SocketError::NameOf(int os_error) {
  // The names operators know from the product's Windows logs, for the numbers a TCP
  // connection can fail with here.
  switch (os_error) {
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ECONNRESET:
      return "ConnectionReset";
    case ECONNABORTED:
      return "ConnectionAborted";
    case ETIMEDOUT:
      return "TimedOut";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case ENETDOWN:
      return "NetworkDown";
    case EHOSTDOWN:
      return "HostDown";
    case ENETRESET:
      return "NetworkReset";
    case EADDRNOTAVAIL:
      return "AddressNotAvailable";
    case EADDRINUSE:
      return "AddressAlreadyInUse";
    case EACCES:
    case EPERM:
      return "AccessDenied";
    case ENOTCONN:
      return "NotConnected";
    case EPIPE:
    case ESHUTDOWN:
      return "Shutdown";
    case EMFILE:
    case ENFILE:
      return "TooManyOpenSockets";
    case ENOBUFS:
    case ENOMEM:
      return "NoBufferSpaceAvailable";
    case EINTR:
      return "Interrupted";
    default:
      return "SocketError";
  }
}

}  // namespace morvantel::core::net
