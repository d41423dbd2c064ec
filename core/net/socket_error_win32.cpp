#include <winsock2.h>

#include "core/net/socket_error.h"

namespace morvantel::core::net {

std::string_view SocketError::NameOf(int os_error) {
  // The names operators know from the product's Windows logs, for the Winsock numbers a TCP
  // connection can fail with.
  switch (os_error) {
    case WSAECONNREFUSED:
      return "ConnectionRefused";
    case WSAECONNRESET:
      return "ConnectionReset";
    case WSAECONNABORTED:
      return "ConnectionAborted";
    case WSAETIMEDOUT:
      return "TimedOut";
    case WSAEHOSTUNREACH:
      return "HostUnreachable";
    case WSAENETUNREACH:
      return "NetworkUnreachable";
    case WSAENETDOWN:
      return "NetworkDown";
    case WSAEHOSTDOWN:
      return "HostDown";
    case WSAENETRESET:
      return "NetworkReset";
    case WSAEADDRNOTAVAIL:
      return "AddressNotAvailable";
    case WSAEADDRINUSE:
      return "AddressAlreadyInUse";
    case WSAEACCES:
      return "AccessDenied";
    case WSAENOTCONN:
      return "NotConnected";
    case WSAESHUTDOWN:
      return "Shutdown";
    case WSAEMFILE:
      return "TooManyOpenSockets";
    case WSAENOBUFS:
      return "NoBufferSpaceAvailable";
    case WSAEINTR:
      return "Interrupted";
    default:
      return "SocketError";
  }
}

}  // namespace morvantel::core::net
