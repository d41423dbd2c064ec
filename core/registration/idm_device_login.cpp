#include "core/registration/idm_device_login.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "common/json/json_reader.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/trust/base64.h"
#include "core/net/credential_transport.h"
#include "core/net/curl_http_client.h"
#include "core/net/form_encoding.h"
#include "core/net/http_errors.h"
#include "core/net/http_request.h"
#include "core/registration/oauth_error.h"

namespace morvantel::core::registration {
namespace {

using common::json::Value;
using common::time::kTicksPerSecond;

constexpr std::string_view kBaseUrlMissing = "IDM base URL is not configured.";
constexpr std::string_view kClientIdMissing = "Device client id is not configured.";
constexpr std::string_view kDeviceAnswerIncomplete =
    "device authorization response was missing device_code/user_code/verification_uri.";
constexpr std::string_view kTimedOut = "timed out waiting for approval; re-run to get a new code";
constexpr std::string_view kDeclined = "sign-in was declined";
constexpr std::string_view kCodeExpired =
    "the code expired before it was approved; re-run to get a new one";
constexpr std::string_view kCancelled = "sign-in cancelled";

std::string RequestTimedOut(std::chrono::milliseconds limit) {
  const bool whole_seconds = limit.count() % 1000 == 0;
  const std::string shown = whole_seconds ? std::to_string(limit.count() / 1000) + " s"
                                          : std::to_string(limit.count()) + " ms";
  return "the identity service did not answer within " + shown + "; re-run to try again";
}

std::string PlainHttpRefused(std::string_view base_url) {
  return "IDM base URL " + net::PeerAddress(base_url) +
         " is plain HTTP on another machine: the sign-in's codes and tokens travel only over "
         "HTTPS or to a loopback address.";
}

// What the device authorization endpoint handed out for one sign-in.
struct DeviceGrant {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::int64_t interval_seconds = IdmDeviceLogin::kDefaultPollInterval.count();
  std::int64_t lifetime_seconds = 0;  // unknown
};

// Thrown inside a sign-in to end it with a failure text of its own.
struct SignInFailure {
  std::string error;
};

std::string BodyText(const net::HttpResponse& answer) {
  return std::string(common::text::StripUtf8Bom(answer.body));
}

// The members that the grant itself requires are read with TryGetString, by their exact
// names. The optional ones are found as other answers of outside services are read: the
// exact name first, then the name ignoring case, and a value of the wrong kind counts as
// absent.
std::optional<std::string> OptionalString(const Value& element, std::string_view name) {
  const Value* value = element.FindExactThenIgnoringCase(name);
  if (value == nullptr || !value->is_string() || value->as_string().empty()) return std::nullopt;
  return value->as_string();
}

// A whole number of seconds of at least 1 from a numeric member; other numbers are ignored.
// A member that is not a number at all is not an answer this sign-in understands, and the
// JSON module's own error says so.
std::optional<std::int64_t> PositiveSeconds(const Value& element, std::string_view name) {
  const Value* value = element.FindExactThenIgnoringCase(name);
  if (value == nullptr) return std::nullopt;
  (void)value->number_text();  // throws for a value that is not a number
  const std::optional<std::int64_t> number = value->as_int64();
  if (!number || *number < 1 || *number > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return number;
}

std::string TwoDigits(std::int64_t number) {
  std::string text = std::to_string(number);
  return text.size() < 2 ? "0" + text : text;
}

using logging::ReportTo;

// The wait before the next poll: the interval, or the time left before the deadline when
// that is shorter, rounded up to a whole millisecond so that the poll after it is the one at
// the deadline.
std::chrono::milliseconds WaitBeforePoll(std::int64_t interval_seconds, std::int64_t ticks_left) {
  constexpr std::int64_t kTicksPerMillisecond = kTicksPerSecond / 1000;
  const std::int64_t left_ms = (ticks_left + kTicksPerMillisecond - 1) / kTicksPerMillisecond;
  return std::min(std::chrono::milliseconds{std::chrono::seconds{interval_seconds}},
                  std::chrono::milliseconds{left_ms});
}

// The address and the code are the identity service's texts: shown as an operator's are, so
// that none of them can clear the screen or start a line of its own.
void WriteInstructions(logging::ProgressSink* write_line, const DeviceGrant& grant) {
  using common::text::EscapeControlCharacters;
  ReportTo(write_line, "Sign in to continue:");
  ReportTo(write_line, "  1) Open  " + EscapeControlCharacters(grant.verification_uri));
  ReportTo(write_line, "  2) Enter code  " + EscapeControlCharacters(grant.user_code));
  if (grant.verification_uri_complete) {
    ReportTo(write_line, "     (or open directly: " +
                             EscapeControlCharacters(*grant.verification_uri_complete) + ")");
  }
  if (grant.lifetime_seconds > 0) {
    ReportTo(write_line, "  Waiting for approval... (code expires in " +
                             TwoDigits(grant.lifetime_seconds / 60) + ":" +
                             TwoDigits(grant.lifetime_seconds % 60) + ")");
  } else {
    ReportTo(write_line, "  Waiting for approval...");
  }
}

class SignIn {
 public:
  SignIn(common::time::Clock& clock, std::unique_ptr<net::HttpClient> http,
         std::string_view base_url, std::string_view client_id, std::string_view scope,
         logging::ProgressSink* write_line, std::stop_token cancellation)
      : clock_(clock),
        http_(std::move(http)),
        base_url_(base_url),
        client_id_(client_id),
        scope_(scope),
        write_line_(write_line),
        cancellation_(std::move(cancellation)) {}

  IdmLoginResult Run() {
    const DeviceGrant grant = AuthorizeDevice();
    WriteInstructions(write_line_, grant);
    return Poll(grant);
  }

 private:
  net::HttpResponse PostForm(std::string_view path, const std::vector<net::FormField>& fields) {
    net::HttpRequest request = net::PostForm(base_url_ + std::string(path), fields);
    request.SetCancellation(cancellation_);
    return http_->Send(request);
  }

  DeviceGrant AuthorizeDevice() {
    const net::HttpResponse answer =
        PostForm(IdmDeviceLogin::kDevicePath, {{"client_id", client_id_}, {"scope", scope_}});
    const std::string body = BodyText(answer);
    if (!answer.IsSuccess()) {
      throw SignInFailure{"device authorization request returned HTTP " +
                          std::to_string(answer.status_code) + OAuthErrorSuffix(body)};
    }
    const Value document = common::json::Parse(body);
    DeviceGrant grant;
    if (!IdmDeviceLogin::TryGetString(document, "device_code", grant.device_code) ||
        !IdmDeviceLogin::TryGetString(document, "user_code", grant.user_code) ||
        !IdmDeviceLogin::TryGetString(document, "verification_uri", grant.verification_uri)) {
      throw SignInFailure{std::string(kDeviceAnswerIncomplete)};
    }
    grant.verification_uri_complete = OptionalString(document, "verification_uri_complete");
    if (const auto interval = PositiveSeconds(document, "interval")) {
      grant.interval_seconds = *interval;
    }
    if (const auto lifetime = PositiveSeconds(document, "expires_in")) {
      grant.lifetime_seconds = *lifetime;
    }
    return grant;
  }

  // The polling interval as it is kept: at most kLongestPollInterval, which the operator is
  // told the first time the service asks for more.
  std::int64_t CappedInterval(std::int64_t requested_seconds) {
    const std::int64_t longest = IdmDeviceLogin::kLongestPollInterval.count();
    if (requested_seconds <= longest) return requested_seconds;
    if (!cap_said_) {
      cap_said_ = true;
      ReportTo(write_line_, "[warn] the identity service asked to be polled every " +
                                std::to_string(requested_seconds) + " s; polling every " +
                                std::to_string(longest) + " s instead");
    }
    return longest;
  }

  IdmLoginResult Poll(const DeviceGrant& grant) {
    const std::int64_t now = clock_.UtcNowTicks();
    std::int64_t deadline =
        now +
        std::chrono::duration_cast<std::chrono::seconds>(IdmDeviceLogin::kLongestWait).count() *
            kTicksPerSecond;
    if (grant.lifetime_seconds > 0) {
      deadline = std::min(deadline, now + grant.lifetime_seconds * kTicksPerSecond);
    }
    std::int64_t interval_seconds = CappedInterval(grant.interval_seconds);
    while (true) {
      const std::int64_t left = deadline - clock_.UtcNowTicks();
      if (left <= 0) return IdmLoginResult::Failure(std::string(kTimedOut));
      if (!clock_.SleepUnlessStopped(WaitBeforePoll(interval_seconds, left), cancellation_)) {
        return IdmLoginResult::Failure(std::string(kCancelled));
      }
      const net::HttpResponse answer =
          PostForm(IdmDeviceLogin::kTokenPath, {{"grant_type", IdmDeviceLogin::kDeviceCodeGrant},
                                                {"device_code", grant.device_code, true},
                                                {"client_id", client_id_}});
      const Value document = common::json::Parse(BodyText(answer));
      if (answer.IsSuccess()) {
        if (auto access_token = OptionalString(document, "access_token")) {
          IdmLoginResult success;
          success.Success = true;
          success.Email = IdmDeviceLogin::TryReadEmail(*access_token);
          success.AccessToken = std::move(*access_token);
          success.RefreshToken = OptionalString(document, "refresh_token");
          return success;
        }
      }
      std::string error;
      IdmDeviceLogin::TryGetString(document, "error", error);
      if (error == "authorization_pending") continue;
      if (error == "slow_down") {
        interval_seconds = CappedInterval(interval_seconds + IdmDeviceLogin::kSlowDownStep.count());
        continue;
      }
      if (error == "access_denied") return IdmLoginResult::Failure(std::string(kDeclined));
      if (error == "expired_token") return IdmLoginResult::Failure(std::string(kCodeExpired));
      // The service's own code, as it sent it, but never a control character of it.
      if (!error.empty()) {
        return IdmLoginResult::Failure(common::text::EscapeControlCharacters(error));
      }
      return IdmLoginResult::Failure("token endpoint returned HTTP " +
                                     std::to_string(answer.status_code));
    }
  }

  common::time::Clock& clock_;
  std::unique_ptr<net::HttpClient> http_;
  std::string base_url_;
  std::string client_id_;
  std::string scope_;
  logging::ProgressSink* write_line_;
  std::stop_token cancellation_;
  bool cap_said_ = false;
};

std::unique_ptr<net::HttpClient> PlainClient(std::chrono::milliseconds request_timeout) {
  return std::make_unique<net::CurlHttpClient>(
      net::HttpClientOptions{.time_limits = {request_timeout, request_timeout}});
}

}  // namespace

IdmDeviceLogin::IdmDeviceLogin(common::time::Clock& clock,
                               std::chrono::milliseconds request_timeout,
                               net::HttpClientFactory http_clients)
    : clock_(clock), request_timeout_(request_timeout), http_clients_(std::move(http_clients)) {}

IdmLoginResult IdmDeviceLogin::LoginAsync(std::string_view base_url, std::string_view client_id,
                                          std::string_view scope, logging::ProgressSink* write_line,
                                          std::stop_token cancellation) const {
  const std::string_view trimmed_base = common::text::TrimTrailingCharacters(base_url, "/");
  if (trimmed_base.empty()) return IdmLoginResult::Failure(std::string(kBaseUrlMissing));
  if (common::text::IsBlank(client_id)) {
    return IdmLoginResult::Failure(std::string(kClientIdMissing));
  }
  // Checked before the operator is asked to approve anything: the device code that the
  // first answer hands out is what the token request would have to send.
  if (!net::MayCarryCredentials(trimmed_base)) {
    return IdmLoginResult::Failure(PlainHttpRefused(trimmed_base));
  }
  try {
    SignIn sign_in(clock_,
                   http_clients_ ? http_clients_(request_timeout_) : PlainClient(request_timeout_),
                   trimmed_base, client_id, scope, write_line, std::move(cancellation));
    return sign_in.Run();
  } catch (const SignInFailure& failure) {
    return IdmLoginResult::Failure(failure.error);
  } catch (const net::HttpCancelledError&) {
    return IdmLoginResult::Failure(std::string(kCancelled));
  } catch (const net::HttpTimeoutError&) {
    // Only the operator cancels; a silent service is a time-out and is named as one.
    return IdmLoginResult::Failure(RequestTimedOut(request_timeout_));
  } catch (const std::exception& error) {
    return IdmLoginResult::Failure(error.what());
  } catch (...) {
    return IdmLoginResult::Failure("sign-in failed with an unknown error");
  }
}

bool IdmDeviceLogin::TryGetString(const Value& element, std::string_view name, std::string& value) {
  value.clear();
  const Value* member = element.FindFirstExact(name);
  if (member == nullptr || !member->is_string() || member->as_string().empty()) return false;
  value = member->as_string();
  return true;
}

std::string IdmDeviceLogin::Compact(std::string_view text) {
  return CompactForMessage(text, kCompactLength);
}

std::optional<std::string> IdmDeviceLogin::TryReadEmail(std::string_view access_token) {
  const std::size_t first_dot = access_token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = access_token.substr(first_dot + 1);
  payload = payload.substr(0, payload.find('.'));

  std::string base64(payload);
  std::replace(base64.begin(), base64.end(), '-', '+');
  std::replace(base64.begin(), base64.end(), '_', '/');
  if (base64.size() % 4 == 2) base64 += "==";
  if (base64.size() % 4 == 3) base64 += "=";
  try {
    const std::vector<std::uint8_t> bytes = common::trust::DecodeBase64(base64);
    const Value claims = common::json::Parse(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (auto email = OptionalString(claims, "email")) return email;
    return OptionalString(claims, "sub");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace morvantel::core::registration
