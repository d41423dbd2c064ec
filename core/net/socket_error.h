#pragma once

#include <string_view>
#include <system_error>

namespace morvantel::core::net {

// A failure of the socket under an HTTP exchange (refused, reset, unreachable), carried as
// the inner failure of the HttpTransportError that reports it (std::throw_with_nested), so
// a caller can tell "nothing listens there yet" from a server that answered badly.
class SocketError : public std::system_error {
 public:
  // The operating system's error number; its text is the message.
  explicit SocketError(int os_error);

  // The socket error's name in the product's vocabulary ("ConnectionRefused",
  // "ConnectionReset", "TimedOut", ...); "SocketError" for a number without a name.
  std::string_view Name() const;

  static std::string_view NameOf(int os_error);
};

}  // namespace morvantel::core::net
