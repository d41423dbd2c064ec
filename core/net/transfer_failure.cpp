#include "core/net/transfer_failure.h"

#include <exception>
#include <string>

#include "core/net/credential_transport.h"
#include "core/net/http_errors.h"

namespace morvantel::core::net {

namespace {

template <class Kind>
[[noreturn]] void ThrowNamed(const Kind& failure, std::string_view what, std::string_view url) {
  std::throw_with_nested(
      Kind(std::string(what) + " from " + PeerAddress(url) + " failed: " + failure.what()));
}

}  // namespace

void RethrowNamingTheTransfer(std::string_view what, std::string_view url) {
  // Most derived kinds first, so that a caller that tells them apart still can.
  try {
    throw;
  } catch (const HttpPinMismatchError& failure) {
    ThrowNamed(failure, what, url);
  } catch (const HttpCertificateError& failure) {
    ThrowNamed(failure, what, url);
  } catch (const HttpTransportError& failure) {
    ThrowNamed(failure, what, url);
  } catch (const HttpTooSlowError& failure) {
    ThrowNamed(failure, what, url);
  } catch (const HttpTimeoutError& failure) {
    ThrowNamed(failure, what, url);
  }
}

}  // namespace morvantel::core::net
