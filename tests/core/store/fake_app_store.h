#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/random/random_source.h"
#include "common/time/fake_clock.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_client.h"
#include "core/store/store_app_installer.h"
#include "tests/support/fake_peer.h"
#include "tests/support/peer_answer.h"

namespace morvantel::core::store {

// The clock and random source of an installer that only asks for the catalogue and for
// grants, which use neither.
struct InstallerServices {
  common::time::FakeClock clock;
  common::random::SeededRandomSource random{1};
};

// An application store on 127.0.0.1 that answers the catalogue and the install grant from
// the test's script and records what it received.
class FakeAppStore {
 public:
  // The store's base URL as the installer is handed it: no trailing "/".
  std::string Base() const { return peer_.Url(""); }
  std::string CatalogueUrl() const {
    return Base() + std::string(StoreAppInstaller::kBaseAppsPath);
  }
  std::string GrantUrl() const { return Base() + std::string(StoreAppInstaller::kInstallPath); }

  void AnswerCatalogue(morvantel::testing::PeerAnswer answer) {
    peer_.On("GET", std::string(StoreAppInstaller::kBaseAppsPath), std::move(answer));
  }
  void AnswerGrant(morvantel::testing::PeerAnswer answer) {
    peer_.On("POST", std::string(StoreAppInstaller::kInstallPath), std::move(answer));
  }

  morvantel::testing::FakePeer& peer() { return peer_; }

 private:
  morvantel::testing::FakePeer peer_;
};

inline morvantel::testing::PeerAnswer JsonAnswer(int status, std::string body) {
  return morvantel::testing::PeerAnswer{
      .status = status, .body = std::move(body), .content_type = "application/json"};
}

inline serialization::BaseAppDto App(std::optional<std::string> name,
                                     std::optional<std::string> app_key,
                                     std::optional<std::string> latest_version) {
  serialization::BaseAppDto app;
  app.Name = std::move(name);
  app.AppKey = std::move(app_key);
  app.LatestVersion = std::move(latest_version);
  return app;
}

inline serialization::BaseAppsResponse Catalogue(
    std::optional<std::vector<serialization::BaseAppDto>> apps,
    std::optional<std::string> key = std::nullopt) {
  serialization::BaseAppsResponse catalogue;
  catalogue.Apps = std::move(apps);
  catalogue.StorePackagePublicKeyBase64 = std::move(key);
  return catalogue;
}

inline serialization::InstallGrantDto Grant(std::optional<std::string> download_url,
                                            std::optional<std::string> manifest_sha256) {
  serialization::InstallGrantDto grant;
  grant.DownloadUrl = std::move(download_url);
  grant.ManifestSha256 = std::move(manifest_sha256);
  return grant;
}

inline std::shared_ptr<net::HttpClient> RealClient(net::HttpClientOptions options = {}) {
  return std::make_shared<net::CurlHttpClient>(std::move(options));
}

}  // namespace morvantel::core::store
