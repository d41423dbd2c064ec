#pragma once

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/net/http_client.h"

namespace morvantel::core::net {

// Makes the install's HTTP clients. A pinned client accepts a TLS server exactly when the
// SHA-256 of its certificate's DER SubjectPublicKeyInfo equals one of the 32-byte pins; the
// chain, host name and expiry are not consulted. Without a usable pin the factory hands out
// an ordinary client (normal CA verification) and says so once per process on the warning
// stream, standard error unless the caller gives another.
class PinnedHttpClientFactory {
 public:
  static constexpr std::size_t kPinSize = 32;
  static constexpr std::chrono::seconds kClientTimeout{60};
  static constexpr std::string_view kSinglePinEmpty = "single-pin-empty";
  static constexpr std::string_view kMultiPinEmpty = "multi-pin-empty";

  PinnedHttpClientFactory() = delete;

  // A client pinned to this pin; an empty (missing) pin or one of another length than 32
  // bytes gives the unpinned client with the reason "single-pin-empty".
  static std::unique_ptr<HttpClient> CreatePinnedClient(std::span<const std::uint8_t> pin,
                                                        std::ostream& warnings = std::cerr);
  // A client pinned to the usable pins among these (32 bytes long, in their order); none
  // usable gives the unpinned client with the reason "multi-pin-empty".
  static std::unique_ptr<HttpClient> CreatePinnedClientMulti(
      std::span<const std::vector<std::uint8_t>> pins, std::ostream& warnings = std::cerr);
  // The ordinary client, after the one-time warning naming the reason.
  static std::unique_ptr<HttpClient> CreateUnpinnedWithWarning(std::string_view reason,
                                                               std::ostream& warnings = std::cerr);

  // Whether the DER certificate's SubjectPublicKeyInfo digest equals one of the pins (same
  // length, same bytes). False for bytes that are no certificate.
  static bool MatchesPin(std::span<const std::uint8_t> certificate_der,
                         std::span<const std::vector<std::uint8_t>> pins);

  // Lets a test see the first fallback of a process again.
  static void ResetWarningForTests();
};

}  // namespace morvantel::core::net
