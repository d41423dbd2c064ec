#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "tools/sample_host/host_settings.h"

namespace morvantel::tools::sample_host {

// What one listener answers to every request, whatever its path.
struct FixedAnswer {
  std::string content_type;
  std::string body;
};

struct Endpoint {
  std::string name;  // for the log: "gate", "management UI", ...
  ListenAddress address;
  FixedAnswer answer;
};

// The host's HTTP listeners. Each takes its address when it is added and answers every
// request on it with its fixed page (HTTP/1.1, 200, the connection closed after the
// answer), one connection at a time.
class HttpListeners {
 public:
  HttpListeners() = default;
  ~HttpListeners();
  HttpListeners(const HttpListeners&) = delete;
  HttpListeners& operator=(const HttpListeners&) = delete;

  // Throws std::runtime_error naming the address when it cannot be bound.
  void Add(Endpoint endpoint);

  // Serves until the flag is set (a signal handler sets it).
  void ServeUntil(const volatile std::sig_atomic_t& stop);

 private:
  struct Bound {
    int fd = -1;
    Endpoint endpoint;
  };
  void Answer(const Bound& listener) const;

  std::vector<Bound> listeners_;
};

}  // namespace morvantel::tools::sample_host
