#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ports/port_util.h"

namespace morvantel::platform {

std::optional<std::string> PortUtil::BindTcpFailure(int port) {
  if (std::optional<std::string> refusal = BindProbeRefusal(port)) return refusal;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  // As a listener of the hosts' framework sets it, so a port whose last connection
  // lingers in TIME_WAIT still counts as bindable.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::optional<std::string> failure;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0) {
    failure = std::strerror(errno);
  }
  ::close(fd);
  return failure;
}

}  // namespace morvantel::platform
