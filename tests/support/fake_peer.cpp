#include "tests/support/fake_peer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/text/ascii_text.h"
#include "tests/support/time_scale.h"
#include "tools/package_builders/file_bytes.h"

namespace morvantel::testing {

namespace {

// How long the peer waits on a client that has stopped sending or reading; stretched with the
// time scale, since a slow client is not a silent one.
constexpr std::chrono::seconds kSocketTimeout{2};

// Fields cpp-httplib adds to a request for its handlers; the client never sent them.
bool IsServerPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

RecordedRequest Record(const httplib::Request& request) {
  RecordedRequest recorded;
  recorded.method = request.method;
  const std::size_t question_mark = request.target.find('?');
  recorded.path = request.target.substr(0, question_mark);
  if (question_mark != std::string::npos) {
    recorded.query = request.target.substr(question_mark + 1);
  }
  for (const auto& [name, value] : request.headers) {
    if (!IsServerPseudoHeader(name)) {
      recorded.headers.emplace_back(name, value);
    }
  }
  recorded.body = request.body;
  return recorded;
}

// A writer for the body that sends `keep` of the bytes and then, when `drop` is set, fails
// so that cpp-httplib closes the connection mid-answer.
auto BodyWriter(std::shared_ptr<const std::string> body, std::size_t keep, bool drop) {
  return [body = std::move(body), keep, drop](std::size_t offset, httplib::DataSink& sink) {
    if (offset < keep) {
      sink.write(body->data() + offset, keep - offset);
      return !drop;
    }
    if (drop) {
      return false;
    }
    sink.done();
    return true;
  };
}

// A writer for the body that sends the first `pause_at` bytes, waits, and sends the rest.
auto StallingBodyWriter(std::shared_ptr<const std::string> body, std::size_t pause_at,
                        std::chrono::milliseconds pause) {
  return [body = std::move(body), pause_at, pause](std::size_t offset, httplib::DataSink& sink) {
    const std::size_t end = offset < pause_at ? pause_at : body->size();
    if (offset == pause_at)
      std::this_thread::sleep_for(Scaled(std::min(pause, kMaxPeerAnswerDelay)));
    if (offset < end) return sink.write(body->data() + offset, end - offset);
    sink.done();
    return true;
  };
}

// A writer for the body that sends `piece` bytes at a time with a pause before each but
// the first; a client that has gone away ends it at its next write.
auto TricklingBodyWriter(std::shared_ptr<const std::string> body, std::size_t piece,
                         std::chrono::milliseconds pause) {
  piece = std::max<std::size_t>(piece, 1);
  return [body = std::move(body), piece, pause](std::size_t offset, httplib::DataSink& sink) {
    if (offset >= body->size()) {
      sink.done();
      return true;
    }
    if (offset > 0) std::this_thread::sleep_for(std::min(pause, kMaxPeerAnswerDelay));
    return sink.write(body->data() + offset, std::min(piece, body->size() - offset));
  };
}

// The writer of a body that is not sent at once, or nothing when it is.
std::optional<std::function<bool(std::size_t, httplib::DataSink&)>> PacedBodyWriter(
    const PeerAnswer& answer, const std::shared_ptr<const std::string>& body) {
  if (answer.trickle_bytes) {
    return TricklingBodyWriter(body, *answer.trickle_bytes, answer.trickle_pause);
  }
  if (answer.stall_after_body_bytes) {
    return StallingBodyWriter(body, std::min(*answer.stall_after_body_bytes, body->size()),
                              answer.stall);
  }
  return std::nullopt;
}

void RenderBody(const PeerAnswer& answer, const std::string& content_type,
                httplib::Response& response) {
  auto body = std::make_shared<const std::string>(answer.body);
  if (auto paced = PacedBodyWriter(answer, body)) {
    auto write = std::move(*paced);
    if (answer.chunked) {
      response.set_chunked_content_provider(content_type, write);
    } else {
      response.set_content_provider(
          body->size(), content_type,
          [write](std::size_t offset, std::size_t, httplib::DataSink& sink) mutable {
            return write(offset, sink);
          });
    }
    return;
  }
  const bool drop = answer.drop_after_body_bytes.has_value();
  const std::size_t keep =
      std::min(answer.drop_after_body_bytes.value_or(body->size()), body->size());
  if (answer.chunked) {
    response.set_chunked_content_provider(content_type, BodyWriter(body, keep, drop));
  } else if (drop) {
    auto write = BodyWriter(body, keep, drop);
    response.set_content_provider(
        body->size(), content_type,
        [write](std::size_t offset, std::size_t, httplib::DataSink& sink) mutable {
          return write(offset, sink);
        });
  } else if (!body->empty()) {
    response.set_content(*body, content_type);
  }
}

void Render(const PeerAnswer& answer, httplib::Response& response) {
  response.status = answer.status;
  std::string content_type = answer.content_type;
  for (const auto& [name, value] : answer.headers) {
    if (common::text::EqualsIgnoreCase(name, "Content-Type")) {
      content_type = value;  // cpp-httplib writes the field itself, from the body's type
    } else {
      response.set_header(name, value);
    }
  }
  RenderBody(answer, content_type, response);
}

void IgnoreBrokenPipes() {
  // A client that gives up (a time-out test) leaves the server writing to a closed socket;
  // OpenSSL's writes would raise SIGPIPE and end the test process.
  // (Windows has no such signal: a write to a closed socket fails.)
#ifdef SIGPIPE
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
#endif
}

}  // namespace

class FakePeer::Impl {
 public:
  Impl(std::unique_ptr<httplib::Server> server, bool https)
      : server_(std::move(server)), https_(https) {
    IgnoreBrokenPipes();
    if (!server_->is_valid()) {
      throw std::runtime_error("The fake peer could not load its certificate or key.");
    }
    Configure();
    Start();
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopping_changed_.notify_all();
    server_->stop();
    listener_.join();
  }

  void On(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    std::erase_if(routes_,
                  [&](const Route& route) { return route.method == method && route.path == path; });
    routes_.push_back({std::move(method), std::move(path), std::move(handler)});
  }

  void Enqueue(PeerAnswer answer) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(answer));
  }

  int port() const { return port_; }
  bool https() const { return https_; }

  std::vector<RecordedRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::size_t RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

 private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };

  void Configure() {
    // One request per connection: nothing lingers in keep-alive when the peer stops.
    server_->set_keep_alive_max_count(1);
    server_->set_read_timeout(Scaled(kSocketTimeout));
    server_->set_write_timeout(Scaled(kSocketTimeout));
    const httplib::Server::Handler serve = [this](const httplib::Request& request,
                                                  httplib::Response& response) {
      Serve(request, response);
    };
    server_->Get(".*", serve);
    server_->Post(".*", serve);
    server_->Put(".*", serve);
    server_->Patch(".*", serve);
    server_->Delete(".*", serve);
    server_->Options(".*", serve);
  }

  void Start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      throw std::runtime_error("The fake peer could not bind to 127.0.0.1.");
    }
    listener_ = std::thread([this] {
      server_->listen_after_bind();
      listener_done_ = true;
    });
    // cpp-httplib ignores stop() until its accept loop runs; a peer destroyed right after
    // it was made must not hang.
    while (!server_->is_running() && !listener_done_) {
      std::this_thread::yield();
    }
  }

  void Serve(const httplib::Request& request, httplib::Response& response) {
    // The peer answers exactly as scripted: cpp-httplib would otherwise cut a 200 body
    // down to the Range the client asked for.
    const_cast<httplib::Request&>(request).ranges.clear();
    RecordedRequest recorded = Record(request);
    try {
      PeerAnswer answer = ChooseAnswer(recorded);
      WaitBeforeAnswering(answer.delay);
      Render(answer, response);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "The fake peer's script failed: " << error.what();
      response.status = 500;
    }
  }

  PeerAnswer ChooseAnswer(const RecordedRequest& recorded) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(recorded);
      auto route = std::ranges::find_if(routes_, [&](const Route& candidate) {
        return candidate.method == recorded.method && candidate.path == recorded.path;
      });
      if (route != routes_.end()) {
        handler = route->handler;
      } else if (!queue_.empty()) {
        PeerAnswer answer = std::move(queue_.front());
        queue_.pop_front();
        return answer;
      }
    }
    if (handler) {
      // Outside the lock: a handler may ask the peer what it has received so far.
      return handler(recorded);
    }
    ADD_FAILURE() << "The fake peer has no answer for " << recorded.method << " " << recorded.path;
    return PeerAnswer{.status = 500, .body = "no scripted answer"};
  }

  void WaitBeforeAnswering(std::chrono::milliseconds delay) {
    if (delay > kMaxPeerAnswerDelay) {
      ADD_FAILURE() << "A fake peer waits at most " << kMaxPeerAnswerDelay.count() << " ms.";
      delay = kMaxPeerAnswerDelay;
    }
    // A delay outlasts the client limit it is written against; those limits grow with the
    // time scale, so the delay grows with them.
    std::unique_lock lock(mutex_);
    stopping_changed_.wait_for(lock, Scaled(delay), [this] { return stopping_; });
  }

  std::unique_ptr<httplib::Server> server_;
  const bool https_;
  int port_ = 0;
  std::thread listener_;
  std::atomic<bool> listener_done_ = false;

  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::vector<Route> routes_;
  std::deque<PeerAnswer> queue_;
  std::vector<RecordedRequest> requests_;
};

FakePeer::FakePeer() : impl_(std::make_unique<Impl>(std::make_unique<httplib::Server>(), false)) {}

FakePeer::FakePeer(const TestCertificate& identity)
    : impl_(std::make_unique<Impl>(
          std::make_unique<httplib::SSLServer>(
              tools::package_builders::Utf8Path(identity.certificate_path).c_str(),
              tools::package_builders::Utf8Path(identity.private_key_path).c_str()),
          true)) {}

FakePeer::~FakePeer() = default;

void FakePeer::On(std::string method, std::string path, Handler handler) {
  impl_->On(std::move(method), std::move(path), std::move(handler));
}

void FakePeer::On(std::string method, std::string path, PeerAnswer answer) {
  impl_->On(std::move(method), std::move(path),
            [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void FakePeer::Enqueue(PeerAnswer answer) {
  impl_->Enqueue(std::move(answer));
}

int FakePeer::port() const {
  return impl_->port();
}

std::string FakePeer::Url(std::string_view path_and_query) const {
  return std::string(impl_->https() ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port()) + std::string(path_and_query);
}

std::vector<RecordedRequest> FakePeer::Requests() const {
  return impl_->Requests();
}

std::size_t FakePeer::RequestCount() const {
  return impl_->RequestCount();
}

}  // namespace morvantel::testing
