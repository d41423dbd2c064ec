#include "bench/download/memory_https_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace morvantel::bench {

namespace {

// Large writes keep the per-call cost of the TLS layer out of the figure; OpenSSL cuts them
// into records itself.
constexpr std::size_t kWritePiece = 1 << 20;

[[noreturn]] void FailTls(const std::string& step) {
  char reason[256] = "";
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  throw std::runtime_error("memory peer: " + step + " failed: " + reason);
}

int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("memory peer: cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Reads until the blank line that ends the request head; false when the client leaves first.
bool ReadRequestHead(SSL* session) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const int got = SSL_read(session, buffer, sizeof buffer);
    if (got <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

bool WriteAll(SSL* session, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kWritePiece);
    std::size_t written = 0;
    if (SSL_write_ex(session, bytes.data(), piece, &written) != 1) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

struct MemoryHttpsPeer::Tls {
  SSL_CTX* context = nullptr;
  ~Tls() { SSL_CTX_free(context); }
};

MemoryHttpsPeer::MemoryHttpsPeer(const testing::TestCertificate& identity, std::string body)
    : tls_(std::make_unique<Tls>()), body_(std::move(body)) {
  tls_->context = SSL_CTX_new(TLS_server_method());
  if (tls_->context == nullptr) FailTls("SSL_CTX_new");
  if (SSL_CTX_use_certificate_chain_file(tls_->context, identity.certificate_path.c_str()) != 1) {
    FailTls("loading the certificate");
  }
  if (SSL_CTX_use_PrivateKey_file(tls_->context, identity.private_key_path.c_str(),
                                  SSL_FILETYPE_PEM) != 1) {
    FailTls("loading the key");
  }
  listener_ = ListenOnLoopback(port_);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

MemoryHttpsPeer::~MemoryHttpsPeer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);  // wakes the acceptor
  acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
  ::close(listener_);
}

std::string MemoryHttpsPeer::Url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void MemoryHttpsPeer::AcceptLoop() {
  while (!stopping_) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0 && errno == EINTR) continue;
    if (connection < 0) return;  // the listener was shut down
    connections_.emplace_back([this, connection] { Answer(connection); });
  }
}

// One request per connection: the head, the whole body, then the connection closes.
void MemoryHttpsPeer::Answer(int connection) {
  const int on = 1;
  ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  SSL* session = SSL_new(tls_->context);
  SSL_set_fd(session, connection);
  if (SSL_accept(session) == 1 && ReadRequestHead(session)) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
        std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
    if (WriteAll(session, head) && WriteAll(session, body_)) SSL_shutdown(session);
  }
  SSL_free(session);
  ::close(connection);
}

}  // namespace morvantel::bench
