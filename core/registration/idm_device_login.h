#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/json/json_value.h"
#include "common/time/clock.h"
#include "core/logging/progress_sink.h"
#include "core/net/http_client_factory.h"
#include "core/registration/idm_login_result.h"

namespace morvantel::core::registration {

// Interactive sign-in with the identity service by the OAuth 2.0 device authorization
// grant (RFC 8628): the operator approves the install in a browser on any device while
// the program polls the token endpoint. Keeps nothing between sign-ins; the device code,
// the HTTP client and the tokens of one sign-in live only during the call and in its
// result.
class IdmDeviceLogin {
 public:
  static constexpr std::string_view kDevicePath = "/connect/device";
  static constexpr std::string_view kTokenPath = "/connect/token";
  static constexpr std::string_view kDeviceCodeGrant =
      "urn:ietf:params:oauth:grant-type:device_code";
  // Each request of a sign-in gets this long (connecting included).
  static constexpr std::chrono::milliseconds kDefaultRequestTimeout = std::chrono::seconds{30};
  static constexpr std::chrono::seconds kDefaultPollInterval{5};
  // RFC 8628 asks a client told "slow_down" to poll this much less often from then on.
  static constexpr std::chrono::seconds kSlowDownStep{5};
  // However long the service says the code lives, nobody is kept waiting longer.
  static constexpr std::chrono::minutes kLongestWait{10};
  // Polls are never further apart than this, whatever interval the service asks for (or
  // "slow_down" adds up to): a wait of hours would outlast the code it polls for.
  static constexpr std::chrono::seconds kLongestPollInterval{60};
  // Compact keeps this many characters of a body in a message.
  static constexpr std::size_t kCompactLength = 160;

  // The clock gives the deadline and does the waits between polls. Each sign-in makes its
  // client from the factory, limited to the request timeout; without a factory, a new
  // CurlHttpClient under normal CA verification.
  explicit IdmDeviceLogin(common::time::Clock& clock,
                          std::chrono::milliseconds request_timeout = kDefaultRequestTimeout,
                          net::HttpClientFactory http_clients = {});

  // Runs the whole sign-in on the calling thread: asks for a device code, writes the
  // instructions to the sink (none when null), and polls until the operator approves or
  // declines, the code expires, the deadline passes or the token is stopped. The wait before
  // a poll is the service's interval, capped at kLongestPollInterval (said once in a
  // "[warn] " line) and never longer than the time left before the deadline, so that the
  // last poll comes at the deadline and the sign-in ends there. Never throws:
  // every failure, a cancellation included, is a result with Success false. "sign-in
  // cancelled" means the token was stopped; a request that outlives its time limit is a
  // time-out of its own. A plain-HTTP identity service on another machine is refused
  // before anything is sent, and no failure text carries the service's body beyond its
  // OAuth error code and description.
  IdmLoginResult LoginAsync(std::string_view base_url, std::string_view client_id,
                            std::string_view scope, logging::ProgressSink* write_line,
                            std::stop_token cancellation = {}) const;

  // True, with the value set, when the element has a member of exactly this name (letter
  // case counts; the first one when there are several) whose value is a non-empty JSON
  // string. The value is "" otherwise.
  static bool TryGetString(const common::json::Value& element, std::string_view name,
                           std::string& value);
  // A body squeezed into one line of a message: CR and LF as blanks, trimmed, and at most
  // 160 characters followed by "..." when it was longer.
  static std::string Compact(std::string_view text);
  // The account a JWT-shaped access token names: its "email" claim, else its "sub"; null
  // when the token does not read as a JWT with either.
  static std::optional<std::string> TryReadEmail(std::string_view access_token);

  std::chrono::milliseconds request_timeout() const { return request_timeout_; }

 private:
  common::time::Clock& clock_;
  std::chrono::milliseconds request_timeout_;
  net::HttpClientFactory http_clients_;
};

}  // namespace morvantel::core::registration
