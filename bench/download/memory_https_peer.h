#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/test_ca.h"

namespace morvantel::bench {

// An HTTPS server on 127.0.0.1 that answers every request with one body held in memory,
// written to the TLS session straight from that buffer in large pieces. It parses nothing
// beyond the end of the request head and keeps no record, so a transfer from it measures
// the client, not the server (the tests' scripted peer copies each answer through
// cpp-httplib's content providers and tops out far below what a client can take).
class MemoryHttpsPeer {
 public:
  MemoryHttpsPeer(const testing::TestCertificate& identity, std::string body);
  ~MemoryHttpsPeer();
  MemoryHttpsPeer(const MemoryHttpsPeer&) = delete;
  MemoryHttpsPeer& operator=(const MemoryHttpsPeer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by the path.
  std::string Url(std::string_view path) const;

 private:
  struct Tls;
  void AcceptLoop();
  void Answer(int connection);

  std::unique_ptr<Tls> tls_;
  std::string body_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace morvantel::bench
