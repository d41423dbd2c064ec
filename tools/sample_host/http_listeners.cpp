/*
 * Binds one HTTP server per endpoint, then runs each on its own thread until a stop request. Add
 * binds at once, so a taken port is reported before any serving thread exists.
 * ServeUntilStopSignal starts the accept loops, waits for them, reports that the host serves, and
 * blocks until it is told to stop. Every Add must come before it, because it walks the list
 * without a lock.
 */
#include "tools/sample_host/http_listeners.h"

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tools/sample_host/host_process.h"

namespace morvantel::tools::sample_host {
namespace {

std::string Describe(const ListenAddress& address) {
  return address.ipv4 + ":" + std::to_string(address.port);
}

// In place of the library's default options, which would let a second host bind a port
// this one holds (the installer's port checks rely on a taken port staying taken).
void PortKeptToItself(socket_t socket) {
  KeepPortToItself(static_cast<NativeSocket>(socket));
}

HttpRequest ToRequest(const httplib::Request& request) {
  return {request.method, request.path, request.body};
}

}  // namespace

// Held through a unique_ptr so that its address stays fixed while the list grows: the request
// handlers and serving threads keep references into it.
struct HttpListeners::Bound {
  Endpoint endpoint;
  httplib::Server server;
  std::atomic<bool> finished{false};
};

RequestHandler AlwaysAnswer(std::string content_type, std::string body) {
  return [answer = HttpAnswer{200, std::move(content_type), std::move(body)}](const HttpRequest&) {
    return answer;
  };
}

// Defined here, where Bound is complete, because destroying the unique_ptr elements needs the full
// type.
HttpListeners::HttpListeners() = default;
HttpListeners::~HttpListeners() = default;

void HttpListeners::Add(Endpoint endpoint) {
  auto bound = std::make_unique<Bound>();
  bound->endpoint = std::move(endpoint);
  // Refers to the handler inside the Bound object, which outlives this call; the parameter has
  // been moved from. The library serves requests from a thread pool, so a handler may run on
  // several threads at once.
  const RequestHandler& handler = bound->endpoint.handler;
  const auto serve = [&handler](const httplib::Request& request, httplib::Response& response) {
    const HttpAnswer answer = handler(ToRequest(request));
    response.status = answer.status;
    response.set_content(answer.body, answer.content_type.c_str());
  };
  httplib::Server& server = bound->server;
  // Has to precede bind_to_port, since the library applies the options to the socket before
  // binding it.
  server.set_socket_options(PortKeptToItself);
  server.Get(".*", serve);
  server.Post(".*", serve);
  server.Put(".*", serve);
  server.Delete(".*", serve);
  const ListenAddress& address = bound->endpoint.address;
  if (!server.bind_to_port(address.ipv4, address.port)) {
    throw std::runtime_error("cannot listen on " + Describe(address) + " (" + bound->endpoint.name +
                             "): " + std::strerror(errno));
  }
  std::printf("listening on %s (%s)\n", Describe(address).c_str(), bound->endpoint.name.c_str());
  std::fflush(stdout);
  listeners_.push_back(std::move(bound));
}

void HttpListeners::ServeUntilStopSignal() {
  ReserveStopRequests();
  std::vector<std::thread> threads;
  for (const auto& listener : listeners_) {
    threads.emplace_back([&bound = *listener] {
      bound.server.listen_after_bind();
      // Lets the wait below end even when a server has already left its accept loop and will never
      // show as running.
      bound.finished = true;
    });
  }
  // A server stopped before it runs would never notice; wait until each one runs.
  for (const auto& listener : listeners_) {
    while (!listener->server.is_running() && !listener->finished) {
      PauseBriefly();
    }
  }
  ReportServing();
  WaitForStopRequest();
  // Stopping makes listen_after_bind return, so the joins can finish. All servers are told to stop
  // before the first join waits.
  for (const auto& listener : listeners_) listener->server.stop();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace morvantel::tools::sample_host
