#pragma once

#include <stdexcept>
#include <string>

namespace morvantel::core::net {

// Every failure of an exchange that the client reports is an HttpError; callers that treat
// them differently (a feed that is unreachable, a time-out, a cancelled install) catch the
// kind they care about. Messages never carry header values, so no credential leaks through
// them.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No usable answer arrived: refused or reset connection, name resolution, a connection
// closed before the body was complete, TLS handshake failures.
class HttpTransportError : public HttpError {
 public:
  using HttpError::HttpError;
};

// The server's certificate was not accepted under normal CA verification (untrusted
// chain, wrong host name, expired).
class HttpCertificateError : public HttpTransportError {
 public:
  using HttpTransportError::HttpTransportError;
};

// The client was pinned and the server's key matched none of the pins.
class HttpPinMismatchError : public HttpCertificateError {
 public:
  using HttpCertificateError::HttpCertificateError;
};

// One of the client's own time limits ran out. Kept apart from cancellation because the
// product treats "the server was too slow" as a soft failure and "the user cancelled" as
// the end of the run.
class HttpTimeoutError : public HttpError {
 public:
  using HttpError::HttpError;
};

// A download kept arriving, but too slowly to finish in any sensible time: its average fell
// below the floor it is held to (TransferFloor). A time-out of its own kind, so that callers
// that treat a slow server as one they could not use go on doing so.
class HttpTooSlowError : public HttpTimeoutError {
 public:
  using HttpTimeoutError::HttpTimeoutError;
};

// The caller's cancellation token was triggered.
class HttpCancelledError : public HttpError {
 public:
  using HttpError::HttpError;
};

// A streamed body's receiver returned false to stop the transfer.
class HttpBodyAbortedError : public HttpError {
 public:
  using HttpError::HttpError;
};

// The server answered, but with a status outside 200-299 where the caller needs a success
// (EnsureSuccessStatus). The answer is not an error of the client; it only becomes one for
// callers that cannot go on without a success.
class HttpStatusError : public HttpError {
 public:
  HttpStatusError(int status_code, const std::string& message)
      : HttpError(message), status_code_(status_code) {}

  int status_code() const { return status_code_; }

 private:
  int status_code_;
};

// The request itself cannot be sent as given (a header with CR or LF, a method that is not
// a token, a URL that is not http or https). Raised before anything reaches the network.
class InvalidHttpRequestError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace morvantel::core::net
