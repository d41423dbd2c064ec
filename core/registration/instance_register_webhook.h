#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/json/json_value.h"
#include "core/net/http_client.h"
#include "core/serialization/json_option_set.h"
#include "core/serialization/registration_records.h"

namespace morvantel::core::registration {

using serialization::InstanceRegistrationPayload;

// What the store said to one registration attempt.
struct RegisterOutcome {
  bool Success = false;
  // The instance token of an accepted registration; the bearer token of the base-application
  // install. A secret: never logged or shown.
  std::optional<std::string> InstanceJwt;
  // The HTTP status of the store's answer; none when no answer came. Tells a caller why a
  // registration was refused; two outcomes are equal when the store decided the same.
  std::optional<int> StatusCode = std::nullopt;

  friend bool operator==(const RegisterOutcome& a, const RegisterOutcome& b) {
    return a.Success == b.Success && a.InstanceJwt == b.InstanceJwt;
  }
};

// Registers an instance with the application store: one authenticated POST of the
// registration payload. The HTTP client is made once and kept for the object's life, so one
// sender serves the install's attempt and the retry queue's re-sends.
class InstanceRegisterWebhook {
 public:
  static constexpr std::chrono::milliseconds kPlainClientTimeout = std::chrono::seconds{30};
  static constexpr std::string_view kBodyContentType = "application/json; charset=utf-8";
  static constexpr std::string_view kBearerScheme = "Bearer";
  static constexpr std::string_view kReadyStatus = "ready";

  // The URL and the token are kept as given; without a token the request carries no
  // "Authorization" header at all (an anonymous registration carries no credential). A pin
  // of exactly 32 bytes (SHA-256 of the store's SubjectPublicKeyInfo) gives a client pinned
  // to it; any other pin, an empty one included, gives an ordinary client with CA
  // verification and the plain time limit.
  InstanceRegisterWebhook(std::string register_url, std::string bearer_token,
                          std::span<const std::uint8_t> pin,
                          std::chrono::milliseconds plain_client_timeout = kPlainClientTimeout);
  // The same over a client of the caller's.
  InstanceRegisterWebhook(std::unique_ptr<net::HttpClient> http, std::string register_url,
                          std::string bearer_token);
  ~InstanceRegisterWebhook();
  InstanceRegisterWebhook(const InstanceRegisterWebhook&) = delete;
  InstanceRegisterWebhook& operator=(const InstanceRegisterWebhook&) = delete;

  // One registration attempt. Every answer that arrives becomes an outcome: Success only for
  // a 2xx JSON answer whose result object (its object-valued "data" member, any letter
  // case, else the root) has "status" exactly "ready". Transport failures, time-outs and a
  // stopped token escape as the HTTP client's errors (net::HttpError kinds), so the caller
  // can tell an unreachable store from a refusal.
  RegisterOutcome NotifyAsync(const InstanceRegistrationPayload& payload,
                              std::stop_token cancellation = {}) const;
  // The same for a queued entry whose payload may be missing: the body is then `null`.
  RegisterOutcome NotifyAsync(const std::optional<InstanceRegistrationPayload>& payload,
                              std::stop_token cancellation = {}) const;

  // Why no attempt of this sender can be sent, judged before anything goes out: its token is
  // a credential, and a credential travels only over HTTPS or to this machine. Nothing when
  // it can send.
  std::optional<std::string> UnsendableReason() const;
  // The reason for a register URL that is plain HTTP to another host when the
  // registration carries a credential.
  static std::string InsecureTransportReason(std::string_view register_url);

  // The string value of the first member whose name equals `name` ignoring letter case;
  // members of that name with a non-string value are passed over. Nothing when the element
  // is not an object or has no such member.
  static std::optional<std::string> GetString(const common::json::Value& element,
                                              std::string_view name);

  // The body's option set: camelCase member names, compact.
  static const serialization::JsonOptionSet& JsonOptions();

  const std::string& register_url() const { return register_url_; }

 private:
  RegisterOutcome Send(std::string body, std::stop_token cancellation) const;

  std::string register_url_;
  std::string bearer_token_;
  std::unique_ptr<net::HttpClient> http_;
};

}  // namespace morvantel::core::registration
