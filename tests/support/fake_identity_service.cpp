#include "tests/support/fake_identity_service.h"

#include <mutex>
#include <utility>

namespace morvantel::testing {
namespace {

constexpr std::string_view kClientCredentialsGrant = "grant_type=client_credentials";

bool IsClientCredentials(const RecordedRequest& request) {
  return request.body.starts_with(kClientCredentialsGrant);
}

std::string Base64Url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string encoded;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) encoded += kAlphabet[(n >> shift) & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    encoded += kAlphabet[(n >> 18) & 0x3F];
    encoded += kAlphabet[(n >> 12) & 0x3F];
    if (rest == 2) encoded += kAlphabet[(n >> 6) & 0x3F];
  }
  return encoded;
}

PeerAnswer PollAnswer(FakeIdentityService::Poll poll, const std::string& access_token) {
  using Poll = FakeIdentityService::Poll;
  switch (poll) {
    case Poll::Pending:
      return JsonAnswer(400, R"({"error":"authorization_pending"})");
    case Poll::SlowDown:
      return JsonAnswer(400, R"({"error":"slow_down"})");
    case Poll::Denied:
      return JsonAnswer(400, R"({"error":"access_denied"})");
    case Poll::Expired:
      return JsonAnswer(400, R"({"error":"expired_token"})");
    case Poll::Approved:
      return JsonAnswer(200, R"({"access_token":)" + JsonQuoted(access_token) +
                                 R"(,"token_type":"Bearer","expires_in":3600,)"
                                 R"("refresh_token":"refresh-1"})");
  }
  return PeerAnswer{.status = 500};
}

}  // namespace

struct FakeIdentityService::State {
  std::mutex mutex;
  PeerAnswer device_answer;
  std::shared_ptr<AnswerScript> polls;
  PeerAnswer client_credentials;
};

FakeIdentityService::FakeIdentityService() : state_(std::make_shared<State>()) {
  OfferDeviceCode();
  ScriptDevicePolls({Poll::Pending});
  RefuseClientCredentials(401);
  peer_.On("POST", std::string(kDevicePath), [state = state_](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    return state->device_answer;
  });
  peer_.On("POST", std::string(kTokenPath), [state = state_](const RecordedRequest& request) {
    std::shared_ptr<AnswerScript> polls;
    {
      std::lock_guard lock(state->mutex);
      if (IsClientCredentials(request)) return state->client_credentials;
      polls = state->polls;
    }
    return polls->Next();
  });
}

FakeIdentityService::~FakeIdentityService() = default;

std::string FakeIdentityService::BaseUrl() const {
  return peer_.Url("");
}

void FakeIdentityService::OfferDeviceCode(int interval_seconds, int expires_in_seconds) {
  const std::string verification = peer_.Url("/device");
  std::lock_guard lock(state_->mutex);
  state_->device_answer =
      JsonAnswer(200, R"({"device_code":"device-code-1","user_code":)" + JsonQuoted(kUserCode) +
                          R"(,"verification_uri":)" + JsonQuoted(verification) + R"(,"interval":)" +
                          std::to_string(interval_seconds) + R"(,"expires_in":)" +
                          std::to_string(expires_in_seconds) + "}");
}

void FakeIdentityService::RefuseDeviceAuthorization(int status) {
  std::lock_guard lock(state_->mutex);
  state_->device_answer = JsonAnswer(status, R"({"error":"invalid_client"})");
}

void FakeIdentityService::ScriptDevicePolls(std::vector<Poll> polls, std::string access_token) {
  std::vector<PeerAnswer> answers;
  for (const Poll poll : polls) answers.push_back(PollAnswer(poll, access_token));
  auto script = std::make_shared<AnswerScript>(std::move(answers));
  std::lock_guard lock(state_->mutex);
  state_->polls = std::move(script);
}

void FakeIdentityService::GrantClientCredentials(std::string access_token) {
  std::lock_guard lock(state_->mutex);
  state_->client_credentials = JsonAnswer(
      200, R"({"access_token":)" + JsonQuoted(access_token) + R"(,"token_type":"Bearer"})");
}

void FakeIdentityService::RefuseClientCredentials(int status) {
  std::lock_guard lock(state_->mutex);
  state_->client_credentials = JsonAnswer(status, R"({"error":"invalid_client"})");
}

std::vector<RecordedRequest> FakeIdentityService::DeviceAuthorizations() const {
  std::vector<RecordedRequest> found;
  for (RecordedRequest& request : peer_.Requests()) {
    if (request.path == kDevicePath) found.push_back(std::move(request));
  }
  return found;
}

std::vector<RecordedRequest> FakeIdentityService::TokenRequests(bool client_credentials) const {
  std::vector<RecordedRequest> found;
  for (RecordedRequest& request : peer_.Requests()) {
    if (request.path == kTokenPath && IsClientCredentials(request) == client_credentials) {
      found.push_back(std::move(request));
    }
  }
  return found;
}

std::vector<RecordedRequest> FakeIdentityService::DevicePolls() const {
  return TokenRequests(false);
}

std::vector<RecordedRequest> FakeIdentityService::ClientCredentialRequests() const {
  return TokenRequests(true);
}

std::string FakeIdentityService::AccessTokenFor(std::string_view email) {
  return Base64Url(R"({"alg":"RS256","typ":"JWT"})") + "." +
         Base64Url(R"({"sub":"operator-1","email":)" + JsonQuoted(email) + "}") + ".c2ln";
}

}  // namespace morvantel::testing
