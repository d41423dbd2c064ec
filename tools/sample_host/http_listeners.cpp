#include "tools/sample_host/http_listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace morvantel::tools::sample_host {
namespace {

// A request head is small; a client that sends nothing for this long is dropped.
constexpr std::size_t kMaxRequestHead = 16 * 1024;
constexpr int kReceiveTimeoutSeconds = 2;
constexpr int kPollMilliseconds = 200;

std::string Describe(const ListenAddress& address) {
  return address.ipv4 + ":" + std::to_string(address.port);
}

void ReadRequestHead(int connection) {
  timeval timeout{kReceiveTimeoutSeconds, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string head;
  char buffer[2048];
  while (head.size() < kMaxRequestHead && head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
    if (received <= 0) return;
    head.append(buffer, static_cast<std::size_t>(received));
  }
}

void SendAll(int connection, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t written =
        ::send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (written <= 0) return;
    sent += static_cast<std::size_t>(written);
  }
}

}  // namespace

HttpListeners::~HttpListeners() {
  for (const Bound& listener : listeners_) ::close(listener.fd);
}

void HttpListeners::Add(Endpoint endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(endpoint.address.port));
  if (::inet_pton(AF_INET, endpoint.address.ipv4.c_str(), &address.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + endpoint.address.ipv4);
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("cannot listen on " + Describe(endpoint.address) + " (" +
                             endpoint.name + "): " + reason);
  }
  std::printf("listening on %s (%s)\n", Describe(endpoint.address).c_str(), endpoint.name.c_str());
  std::fflush(stdout);
  listeners_.push_back({fd, std::move(endpoint)});
}

void HttpListeners::ServeUntil(const volatile std::sig_atomic_t& stop) {
  std::vector<pollfd> watched;
  for (const Bound& listener : listeners_) watched.push_back({listener.fd, POLLIN, 0});
  while (!stop) {
    if (watched.empty()) {
      ::poll(nullptr, 0, kPollMilliseconds);
      continue;
    }
    if (::poll(watched.data(), watched.size(), kPollMilliseconds) <= 0) continue;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].revents & POLLIN) Answer(listeners_[i]);
    }
  }
}

void HttpListeners::Answer(const Bound& listener) const {
  const int connection = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return;
  ReadRequestHead(connection);
  const FixedAnswer& answer = listener.endpoint.answer;
  SendAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: " + answer.content_type +
                          "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                          "\r\nConnection: close\r\n\r\n" + answer.body);
  ::shutdown(connection, SHUT_WR);
  ::close(connection);
}

}  // namespace morvantel::tools::sample_host
