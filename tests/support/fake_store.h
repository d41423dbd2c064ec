#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_peer.h"
#include "tests/support/scripted_answers.h"
#include "tests/support/test_ca.h"

namespace morvantel::testing {

// The application store's instance endpoints on 127.0.0.1: the registration
// ("/api/instance/register") and the base-app catalogue ("/api/instance/baseapps", which
// also advertises the store's package key), answered from the test's script.
class FakeStore {
 public:
  static constexpr std::string_view kRegisterPath = "/api/instance/register";
  static constexpr std::string_view kBaseAppsPath = "/api/instance/baseapps";

  // Plain HTTP. Until scripted, registrations are refused with 401 and the catalogue
  // advertises no key.
  FakeStore();
  // HTTPS with this certificate.
  explicit FakeStore(const TestCertificate& identity);
  ~FakeStore();
  FakeStore(const FakeStore&) = delete;
  FakeStore& operator=(const FakeStore&) = delete;

  // "http://127.0.0.1:<port>" (or https), without a trailing "/".
  std::string BaseUrl() const;
  std::string RegisterUrl() const;

  // Every registration is accepted with this instance token.
  void AcceptRegistrations(std::string instance_jwt);
  // Every registration is refused with this status.
  void RefuseRegistrations(int status);
  // The registrations get these answers in order, the last one repeating.
  void ScriptRegistrations(std::vector<PeerAnswer> answers);
  // The catalogue's answer names this package key (inside its "data").
  void AdvertisePackageKey(std::string key_base64);

  std::vector<RecordedRequest> Registrations() const;
  std::vector<RecordedRequest> CatalogueRequests() const;

  // {"data":{"status":"ready","instanceJwt":...}}.
  static PeerAnswer Ready(std::string_view instance_jwt);
  static PeerAnswer Refused(int status);
  // An acceptance that comes only after the delay, for a client's time limit to end first.
  static PeerAnswer Slow(std::chrono::milliseconds delay);

  FakePeer& peer() { return *peer_; }

 private:
  void Install();
  std::vector<RecordedRequest> RequestsTo(std::string_view path) const;

  struct RegistrationScript;
  std::unique_ptr<FakePeer> peer_;
  std::shared_ptr<RegistrationScript> registrations_;
};

}  // namespace morvantel::testing
