#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/sample_host/host_settings.h"

namespace morvantel::tools::sample_host {

struct HttpRequest {
  std::string method;
  std::string path;  // without the query
  std::string body;
};

struct HttpAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
};

using RequestHandler = std::function<HttpAnswer(const HttpRequest&)>;

// A handler that answers every request, whatever its method and path, with this page.
RequestHandler AlwaysAnswer(std::string content_type, std::string body);

struct Endpoint {
  std::string name;  // for the log: "gate", "management UI", ...
  ListenAddress address;
  RequestHandler handler;
};

// The host's HTTP listeners, one server per address. Each takes its address when it is
// added; all of them serve until the host is told to stop (SIGTERM, as the service
// manager's stop sends it, or SIGINT).
class HttpListeners {
 public:
  HttpListeners();
  ~HttpListeners();
  HttpListeners(const HttpListeners&) = delete;
  HttpListeners& operator=(const HttpListeners&) = delete;

  // Throws std::runtime_error naming the address when it cannot be bound.
  void Add(Endpoint endpoint);

  // Serves every listener on threads of its own until a stop signal arrives, then closes
  // them all and returns.
  void ServeUntilStopSignal();

 private:
  struct Bound;
  std::vector<std::unique_ptr<Bound>> listeners_;
};

}  // namespace morvantel::tools::sample_host
