#include <winsock2.h>

#include "core/net/socket_error.h"

namespace morvantel::core::net {

// A socket call's failure here is a Winsock number (WSAGetLastError), whose text is the
// system's own message for it: the C library's strerror knows no such numbers and would
// say "Unknown error".
SocketError::SocketError(int os_error) : std::system_error(os_error, std::system_category()) {}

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
