#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_peer.h"
#include "tests/support/scripted_answers.h"

namespace morvantel::testing {

// An OAuth 2.0 identity service on 127.0.0.1 (plain HTTP): the device authorization grant
// (RFC 8628: "/connect/device", then device-code polls of "/connect/token") and the client
// credentials grant on the same token endpoint, each answered from the test's script.
class FakeIdentityService {
 public:
  static constexpr std::string_view kDevicePath = "/connect/device";
  static constexpr std::string_view kTokenPath = "/connect/token";
  static constexpr std::string_view kUserCode = "WDJB-MJHT";

  // What one device-code poll of the token endpoint is told.
  enum class Poll { Pending, SlowDown, Denied, Expired, Approved };

  // Until scripted: the device endpoint hands out a code, every poll stays pending, and
  // the client credentials grant is refused with 401.
  FakeIdentityService();
  ~FakeIdentityService();
  FakeIdentityService(const FakeIdentityService&) = delete;
  FakeIdentityService& operator=(const FakeIdentityService&) = delete;

  // "http://127.0.0.1:<port>", without a trailing "/".
  std::string BaseUrl() const;

  // The device endpoint's answer: this polling interval and code lifetime in seconds.
  void OfferDeviceCode(int interval_seconds = 5, int expires_in_seconds = 900);
  void RefuseDeviceAuthorization(int status);
  // The device polls get these answers in order, the last one repeating; an approval
  // hands out this access token.
  void ScriptDevicePolls(std::vector<Poll> polls, std::string access_token = "");
  void GrantClientCredentials(std::string access_token);
  void RefuseClientCredentials(int status);

  std::vector<RecordedRequest> DeviceAuthorizations() const;
  std::vector<RecordedRequest> DevicePolls() const;
  std::vector<RecordedRequest> ClientCredentialRequests() const;

  // A JWT-shaped token whose payload names the account (its "email" claim); the signature
  // is never looked at.
  static std::string AccessTokenFor(std::string_view email);

  FakePeer& peer() { return peer_; }

 private:
  struct State;
  std::vector<RecordedRequest> TokenRequests(bool client_credentials) const;

  FakePeer peer_;
  std::shared_ptr<State> state_;
};

}  // namespace morvantel::testing
