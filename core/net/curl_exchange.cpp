#include "core/net/curl_exchange.h"

#include <curl/curl.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <stop_token>
#include <string>

#include "core/net/http_errors.h"
#include "core/net/response_head_parser.h"
#include "core/net/socket_error.h"
#include "core/net/tls_policy.h"

namespace morvantel::core::net {

namespace {

// The poll below returns early for libcurl's own timers, so this bounds how long a wait
// can go without a tick, and how long a cancellation goes unseen. No std::stop_callback
// wakes the poll on a cancellation: the Windows build's C++ library can hang the transfer's
// thread when it drops such a callback that another thread has just run
// (common/time/stoppable_wait.h).
constexpr int kPollIntervalMilliseconds = static_cast<int>(kExchangeTickInterval.count());

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Keeps an easy handle in a multi handle for one scope; libcurl wants it removed before
// either is cleaned up.
class MultiMembership {
 public:
  MultiMembership(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      throw HttpTransportError("libcurl could not start the transfer.");
    }
  }
  ~MultiMembership() { curl_multi_remove_handle(multi_, easy_); }
  MultiMembership(const MultiMembership&) = delete;
  MultiMembership& operator=(const MultiMembership&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

void EnsureCurlInitialised() {
  // A function-local static runs the global initialisation once, even with several threads
  // sending their first request together.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) {
    throw HttpTransportError(std::string("libcurl could not be initialised: ") +
                             curl_easy_strerror(result));
  }
}

template <typename Value>
void SetOption(CURL* easy, CURLoption option, Value value) {
  const CURLcode result = curl_easy_setopt(easy, option, value);
  if (result != CURLE_OK) {
    throw HttpTransportError(std::string("libcurl refused a transfer option: ") +
                             curl_easy_strerror(result));
  }
}

void CheckMulti(CURLMcode result) {
  if (result != CURLM_OK) {
    throw HttpTransportError(std::string("libcurl failed while transferring: ") +
                             curl_multi_strerror(result));
  }
}

std::string HeaderLine(const HttpHeader& header) {
  // libcurl reads "Name:" as "do not send Name"; "Name;" is its spelling of an empty value.
  return header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
}

// Loopback never goes through a proxy, whatever the environment says; the environment's
// own exemptions still apply on top.
std::string NoProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
      continue;
    }
    if (std::string_view(value) == "*") {
      return "*";
    }
    list += ",";
    list += value;
  }
  return list;
}

bool SendsBody(const HttpRequest& request) {
  const std::string& method = request.method();
  return !request.body().empty() || method == "POST" || method == "PUT" || method == "PATCH";
}

class CurlExchange {
 public:
  CurlExchange(const HttpRequest& request, const HttpClientOptions& options,
               ExchangeObserver& observer)
      : request_(request),
        options_(options),
        observer_(observer),
        tls_policy_(options.pins, options.extra_ca_pem) {}

  HttpResponseHead Run() {
    ThrowIfCancelled();
    EnsureCurlInitialised();
    easy_.reset(curl_easy_init());
    if (!easy_) {
      throw HttpTransportError("libcurl could not make a transfer handle.");
    }
    Configure();
    return Finish(Drive());
  }

 private:
  void ThrowIfCancelled() const {
    if (request_.cancellation().stop_requested()) {
      throw HttpCancelledError("The HTTP request was cancelled.");
    }
  }

  void Configure() {
    CURL* easy = easy_.get();
    SetOption(easy, CURLOPT_URL, request_.url().c_str());
    SetOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // HTTP/1.1 always carries the server's reason phrase; it is also what the product's
    // servers are tested with.
    SetOption(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Signals are process-wide; a client used from several threads must not use them.
    SetOption(easy, CURLOPT_NOSIGNAL, 1L);
    // Bodies are handed over exactly as sent: callers verify digests of what the server
    // stored, and nothing asks for compression.
    SetOption(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    SetOption(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    SetOption(easy, CURLOPT_NOPROXY, no_proxy_.c_str());
    SetOption(easy, CURLOPT_HEADERFUNCTION, &CurlExchange::OnHeaderLine);
    SetOption(easy, CURLOPT_HEADERDATA, this);
    SetOption(easy, CURLOPT_WRITEFUNCTION, &CurlExchange::OnBodyData);
    SetOption(easy, CURLOPT_WRITEDATA, this);
    ConfigureMethodAndBody();
    ConfigureHeaders();
    ConfigureTimeLimits();
    ConfigureTls();
  }

  void ConfigureMethodAndBody() {
    CURL* easy = easy_.get();
    const std::string& method = request_.method();
    if (method == "HEAD") {
      SetOption(easy, CURLOPT_NOBODY, 1L);
      return;
    }
    if (SendsBody(request_)) {
      SetOption(easy, CURLOPT_POST, 1L);
      // The size first: without it libcurl would take the body for a C string.
      SetOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body().size()));
      SetOption(easy, CURLOPT_POSTFIELDS, request_.body().data());
    }
    if (method != "GET" && method != "POST") {
      SetOption(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  }

  void ConfigureHeaders() {
    const HttpHeaders& headers = request_.headers();
    for (const HttpHeader& header : headers.entries()) {
      AppendHeaderLine(HeaderLine(header));
    }
    // libcurl adds fields of its own that no caller asked for: "Accept: */*", a form
    // Content-Type on every POST, and "Expect: 100-continue" that stalls uploads.
    if (!headers.Contains("Accept")) AppendHeaderLine("Accept:");
    if (!headers.Contains("Expect")) AppendHeaderLine("Expect:");
    if (!headers.Contains("Content-Type")) AppendHeaderLine("Content-Type:");
    SetOption(easy_.get(), CURLOPT_HTTPHEADER, header_list_.get());
    if (!options_.user_agent.empty() && !headers.Contains("User-Agent")) {
      SetOption(easy_.get(), CURLOPT_USERAGENT, options_.user_agent.c_str());
    }
  }

  void AppendHeaderLine(const std::string& line) {
    curl_slist* extended = curl_slist_append(header_list_.get(), line.c_str());
    if (extended == nullptr) {
      throw HttpTransportError("libcurl could not store a request header.");
    }
    header_list_.release();
    header_list_.reset(extended);
  }

  void ConfigureTimeLimits() {
    const HttpTimeLimits limits = request_.time_limits().value_or(options_.time_limits);
    SetOption(easy_.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    SetOption(easy_.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limits.overall.count()));
    if (limits.stall.count() > 0) {
      SetOption(easy_.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
      SetOption(easy_.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
    }
  }

  void ConfigureTls() {
    CURL* easy = easy_.get();
    const bool verify_by_ca = !tls_policy_.pinned();
    SetOption(easy, CURLOPT_SSL_VERIFYPEER, verify_by_ca ? 1L : 0L);
    SetOption(easy, CURLOPT_SSL_VERIFYHOST, verify_by_ca ? 2L : 0L);
    if (tls_policy_.NeedsContextHook()) {
      SetOption(easy, CURLOPT_SSL_CTX_FUNCTION, &CurlExchange::OnSslContext);
      SetOption(easy, CURLOPT_SSL_CTX_DATA, this);
    }
  }

  CURLcode Drive() {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) {
      throw HttpTransportError("libcurl could not make a transfer handle.");
    }
    MultiMembership membership(multi.get(), easy_.get());
    for (;;) {
      int running = 0;
      CheckMulti(curl_multi_perform(multi.get(), &running));
      if (running == 0) {
        return CompletedResult(multi.get());
      }
      ThrowIfCancelled();
      int ready = 0;
      CheckMulti(curl_multi_poll(multi.get(), nullptr, 0, kPollIntervalMilliseconds, &ready));
      if (ready == 0) {
        observer_.OnTick();
      }
    }
  }

  CURLcode CompletedResult(CURLM* multi) const {
    int remaining = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &remaining)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
        return message->data.result;
      }
    }
    throw HttpTransportError("libcurl ended the transfer without a result.");
  }

  HttpResponseHead Finish(CURLcode result) {
    if (callback_failure_) {
      std::rethrow_exception(callback_failure_);
    }
    if (receiver_stopped_) {
      throw HttpBodyAbortedError("The receiver of the body stopped the transfer.");
    }
    if (tls_policy_.failure()) {
      throw HttpPinMismatchError(*tls_policy_.failure());
    }
    if (result != CURLE_OK) {
      ThrowFor(result);
    }
    if (!head_parser_.complete()) {
      throw HttpTransportError("The server ended the exchange without a complete answer.");
    }
    return head_parser_.head();
  }

  // The message is libcurl's verdict on the transfer, never its error buffer: the buffer
  // keeps the first note of a transfer, and a note made on the way (a connection whose
  // peer address could not be read) stays there when the transfer then fails for another
  // cause. The socket's own error rides along as the inner failure where there is one.
  [[noreturn]] void ThrowFor(CURLcode result) const {
    const std::string message = std::string(curl_easy_strerror(result)) + " (libcurl code " +
                                std::to_string(static_cast<int>(result)) + ")";
    switch (result) {
      case CURLE_OPERATION_TIMEDOUT:
        throw HttpTimeoutError(message);
      case CURLE_PEER_FAILED_VERIFICATION:
        throw HttpCertificateError(message);
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        throw InvalidHttpRequestError(message);
      case CURLE_COULDNT_CONNECT:
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
        ThrowWithSocketError(message);
      default:
        throw HttpTransportError(message);
    }
  }

  // The socket's own error rides along as the inner failure, so that callers can tell a
  // port nobody listens on from a server that broke off its answer.
  [[noreturn]] void ThrowWithSocketError(const std::string& message) const {
    long os_error = 0;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &os_error) != CURLE_OK || os_error == 0) {
      throw HttpTransportError(message);
    }
    try {
      throw SocketError(static_cast<int>(os_error));
    } catch (const SocketError&) {
      std::throw_with_nested(HttpTransportError(message));
    }
  }

  // libcurl's callbacks are C: nothing may unwind through them, so a failure is kept and
  // raised again once libcurl has returned.
  template <typename Step>
  bool Guarded(Step step) {
    try {
      return step();
    } catch (...) {
      callback_failure_ = std::current_exception();
      return false;
    }
  }

  bool TakeHeaderLine(std::string_view line) {
    if (head_parser_.FeedLine(line)) {
      DeliverHead();
    }
    return true;
  }

  bool TakeBodyPiece(std::string_view piece) {
    if (!head_delivered_) {
      DeliverHead();
    }
    if (piece.empty() || !pass_body_) {
      return true;
    }
    if (!observer_.OnPiece(piece)) {
      receiver_stopped_ = true;
      return false;
    }
    return true;
  }

  void DeliverHead() {
    head_delivered_ = true;
    head_parser_.head().url = request_.url();
    pass_body_ = observer_.OnHead(head_parser_.head());
  }

  static size_t OnHeaderLine(char* data, size_t size, size_t count, void* self_pointer) {
    auto* self = static_cast<CurlExchange*>(self_pointer);
    const size_t length = size * count;
    const bool keep_going = self->Guarded([&] { return self->TakeHeaderLine({data, length}); });
    return keep_going ? length : 0;
  }

  static size_t OnBodyData(char* data, size_t size, size_t count, void* self_pointer) {
    auto* self = static_cast<CurlExchange*>(self_pointer);
    const size_t length = size * count;
    const bool keep_going = self->Guarded([&] { return self->TakeBodyPiece({data, length}); });
    return keep_going ? length : 0;
  }

  static CURLcode OnSslContext(CURL* /*easy*/, void* ssl_context, void* self_pointer) {
    auto* self = static_cast<CurlExchange*>(self_pointer);
    const bool applied = self->Guarded([&] {
      self->tls_policy_.ApplyTo(ssl_context);
      return true;
    });
    return applied ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
  }

  const HttpRequest& request_;
  const HttpClientOptions& options_;
  ExchangeObserver& observer_;
  TlsPolicy tls_policy_;
  std::string no_proxy_ = NoProxyList();
  // The list must outlive the handle that points at it.
  std::unique_ptr<curl_slist, HeaderListDeleter> header_list_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  ResponseHeadParser head_parser_;
  bool head_delivered_ = false;
  bool pass_body_ = true;
  bool receiver_stopped_ = false;
  std::exception_ptr callback_failure_;
};

}  // namespace

HttpResponseHead PerformCurlExchange(const HttpRequest& request, const HttpClientOptions& options,
                                     ExchangeObserver& observer) {
  CurlExchange exchange(request, options, observer);
  return exchange.Run();
}

}  // namespace morvantel::core::net
