#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_peer.h"
#include "tests/support/scripted_answers.h"
#include "tests/support/test_ca.h"

namespace morvantel::testing {

// The application store's instance endpoints on 127.0.0.1: the registration
// ("/api/instance/register"), the base-app catalogue ("/api/instance/baseapps", which
// also advertises the store's package key), the install grant ("/api/instance/install")
// and the package downloads ("/packages/<app key>.mvpck"), answered from the test's
// script.
class FakeStore {
 public:
  static constexpr std::string_view kRegisterPath = "/api/instance/register";
  static constexpr std::string_view kBaseAppsPath = "/api/instance/baseapps";
  static constexpr std::string_view kInstallPath = "/api/instance/install";

  // One application of the catalogue, its grant and its package.
  struct BaseApp {
    std::string name;
    std::string app_key;
    std::optional<std::string> latest_version;
    // The package file as it is served.
    std::string package;
    // The digest the grant names; the package's own when not given.
    std::optional<std::string> granted_sha256{};
    // Where the grant sends the download; this store's PackagePath when not given.
    std::optional<std::string> download_url{};
    // Answers the grant request instead of the grant (a refusal, an envelope that says it
    // failed).
    std::optional<PeerAnswer> grant_answer{};
  };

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
  // The catalogue lists these applications in this order (beside the advertised key); a
  // grant request gets the grant of the application whose key its "AppId" names (404 for
  // another), and each package is served at its path.
  void OfferBaseApps(std::vector<BaseApp> apps);
  // "/packages/<app key>.mvpck".
  static std::string PackagePath(std::string_view app_key);

  std::vector<RecordedRequest> Registrations() const;
  std::vector<RecordedRequest> CatalogueRequests() const;
  std::vector<RecordedRequest> GrantRequests() const;
  // Every request for a package, in arrival order.
  std::vector<RecordedRequest> PackageDownloads() const;

  // {"data":{"status":"ready","instanceJwt":...}}.
  static PeerAnswer Ready(std::string_view instance_jwt);
  static PeerAnswer Refused(int status);
  // An acceptance that comes only after the delay, for a client's time limit to end first.
  static PeerAnswer Slow(std::chrono::milliseconds delay);

  FakePeer& peer() { return *peer_; }

 private:
  void Install();
  void AnswerCatalogue();
  std::vector<RecordedRequest> RequestsTo(std::string_view path) const;

  struct RegistrationScript;
  std::unique_ptr<FakePeer> peer_;
  std::shared_ptr<RegistrationScript> registrations_;
  std::string advertised_key_;
  std::vector<BaseApp> apps_;
};

}  // namespace morvantel::testing
