/*
 * Builds HTTP clients that accept a server by the digest of its public key, and tests a
 * certificate against such pins. A lone pin of the right size is wrapped in a list and takes the
 * path for several; pins that cannot be used are left out, and when none remains the caller still
 * gets a client, but without pins. A process-wide flag shared by these calls limits the warning
 * about that.
 */
#include "core/net/pinned_http_client_factory.h"

#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

#include "common/process/new_line.h"
#include "core/net/curl_http_client.h"
#include "core/net/spki_pin.h"

namespace morvantel::core::net {

namespace {

// Atomic so that two threads falling back at once cannot both write the line.
std::atomic<bool> unpinned_warning_written{false};

// Connecting may use up the whole minute, since both limits have the same value; the stall limit
// keeps its default of zero.
HttpTimeLimits ClientTimeLimits() {
  return {.connect = PinnedHttpClientFactory::kClientTimeout,
          .overall = PinnedHttpClientFactory::kClientTimeout};
}

std::unique_ptr<HttpClient> MakePinnedClient(std::vector<SpkiPin> pins) {
  return std::make_unique<CurlHttpClient>(
      HttpClientOptions{.time_limits = ClientTimeLimits(), .pins = std::move(pins)});
}

std::optional<SpkiPin::Digest> SpkiDigestOfDer(std::span<const std::uint8_t> certificate_der) {
  const unsigned char* cursor = certificate_der.data();
  // Parsing advances the pointer it is given, hence the separate cursor.
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      d2i_X509(nullptr, &cursor, static_cast<long>(certificate_der.size())), X509_free);
  if (!certificate) {
    return std::nullopt;
  }
  unsigned char* spki = nullptr;
  // Given a null output pointer, OpenSSL allocates the buffer, which must go back through
  // OPENSSL_free after hashing. The digest covers the key structure alone, so a certificate
  // renewed with the same key still matches.
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &spki);
  if (length <= 0) {
    return std::nullopt;
  }
  SpkiPin::Digest digest;
  SHA256(spki, static_cast<std::size_t>(length), digest.data());
  OPENSSL_free(spki);
  return digest;
}

}  // namespace

std::unique_ptr<HttpClient> PinnedHttpClientFactory::CreatePinnedClient(
    std::span<const std::uint8_t> pin, std::ostream& warnings) {
  if (pin.size() != kPinSize) {
    return CreateUnpinnedWithWarning(kSinglePinEmpty, warnings);
  }
  const std::vector<std::vector<std::uint8_t>> pins = {{pin.begin(), pin.end()}};
  return CreatePinnedClientMulti(pins, warnings);
}

std::unique_ptr<HttpClient> PinnedHttpClientFactory::CreatePinnedClientMulti(
    std::span<const std::vector<std::uint8_t>> pins, std::ostream& warnings) {
  std::vector<SpkiPin> usable;
  for (const std::vector<std::uint8_t>& pin : pins) {
    // An unusable pin does not spoil the others: given lengths 32 and 20, the client is pinned to
    // the first alone.
    if (std::optional<SpkiPin> parsed = SpkiPin::TryFromBytes(pin)) {
      usable.push_back(*parsed);
    }
  }
  if (usable.empty()) {
    return CreateUnpinnedWithWarning(kMultiPinEmpty, warnings);
  }
  return MakePinnedClient(std::move(usable));
}

std::unique_ptr<HttpClient> PinnedHttpClientFactory::CreateUnpinnedWithWarning(
    std::string_view reason, std::ostream& warnings) {
  // The exchange returns the earlier value, so one caller sees false and writes; later fallbacks
  // get their client silently.
  if (!unpinned_warning_written.exchange(true)) {
    warnings << "[PinnedHttpClientFactory] WARN: SPKI pin unavailable (" << reason
             << "); returning unpinned HttpClient. Dev-only fallback — provision the pin "
                "(PinnedKeys.StoreSpki / FrameworkStoreSpki, Sprint 9 Vault Tier 2) before prod."
             << common::process::kNewLine << std::flush;
  }
  return std::make_unique<CurlHttpClient>(HttpClientOptions{.time_limits = ClientTimeLimits()});
}

bool PinnedHttpClientFactory::MatchesPin(std::span<const std::uint8_t> certificate_der,
                                         std::span<const std::vector<std::uint8_t>> pins) {
  const std::optional<SpkiPin::Digest> presented = SpkiDigestOfDer(certificate_der);
  if (!presented) {
    return false;
  }
  return std::ranges::any_of(pins, [&](const std::vector<std::uint8_t>& pin) {
    return std::ranges::equal(pin, *presented);
  });
}

void PinnedHttpClientFactory::ResetWarningForTests() {
  unpinned_warning_written = false;
}

}  // namespace morvantel::core::net
