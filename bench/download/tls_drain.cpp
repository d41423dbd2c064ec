#include "bench/download/tls_drain.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvantel::bench {

namespace {

int ConnectToLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("drain: cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  return fd;
}

struct ContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SessionDeleter {
  void operator()(SSL* session) const { SSL_free(session); }
};

}  // namespace

std::uint64_t DrainOverTls(int port, std::string_view path) {
  std::unique_ptr<SSL_CTX, ContextDeleter> context(SSL_CTX_new(TLS_client_method()));
  const int fd = ConnectToLoopback(port);
  std::unique_ptr<SSL, SessionDeleter> session(SSL_new(context.get()));
  SSL_set_fd(session.get(), fd);
  std::uint64_t received = 0;
  const std::string request =
      "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (SSL_connect(session.get()) == 1 &&
      SSL_write(session.get(), request.data(), static_cast<int>(request.size())) > 0) {
    std::vector<char> buffer(1 << 20);
    std::size_t got = 0;
    while (SSL_read_ex(session.get(), buffer.data(), buffer.size(), &got) == 1) received += got;
  }
  ::close(fd);
  if (received == 0) throw std::runtime_error("drain: nothing came from the server");
  return received;
}

}  // namespace morvantel::bench
