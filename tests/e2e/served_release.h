#pragma once

// A sample framework release on the scripted release store, and the settings of an install
// that takes it from there: the process tests of the online road share them.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/json/json_value.h"
#include "tests/e2e/install_run.h"
#include "tests/support/fake_release_store.h"
#include "tests/support/platform_test_support.h"
#include "tests/support/temp_dir.h"
#include "tools/package_builders/signing_key.h"
#include "tools/sample_payload/sample_payload.h"

namespace morvantel::e2e {

// The release's categories in processing order, as the store and the markers name them.
inline const std::vector<std::string> kAllCategories = {"Framework", "ApplicationService",
                                                        "WorkflowService", "Web"};

inline std::filesystem::path SampleHost() {
  return platform::testing::BuildFolder() / "sample-host";
}

// The Framework:... and SetupCrypto:... settings of an install from this store.
inline common::json::Value StoreSettings(const std::string& store_url, const std::string& feed_url,
                                         const tools::package_builders::SigningKey& key) {
  namespace json = common::json;
  json::Value framework = json::Value::Object();
  framework.Set("StoreBaseUrl", json::Value::String(store_url));
  framework.Set("FeedBaseUrl", json::Value::String(feed_url));
  // The private feed serves only to a read-scope key.
  framework.Set("FeedApiKey", json::Value::String("feed-read-key"));
  json::Value crypto = json::Value::Object();
  crypto.Set("StorePublicKeyBase64", json::Value::String(key.SpkiBase64()));
  json::Value settings = json::Value::Object();
  settings.Set("Framework", std::move(framework));
  settings.Set("SetupCrypto", std::move(crypto));
  // The instance registration goes to an application store that is not there (it is
  // deferred), not to the release store.
  settings.Set("Store", json::Value::Object())
      .Set("RegisterUrl", json::Value::String("http://127.0.0.1:" + InstallRun::FreePort() +
                                              "/api/instance/register"));
  return settings;
}

// A sample release of the version, signed with the store key, served by the store.
class ServedRelease {
 public:
  ServedRelease(::morvantel::testing::FakeReleaseStore& store,
                const tools::package_builders::SigningKey& key, std::string version,
                tools::sample_payload::SamplePayloadOptions options = {}) {
    options.version = std::move(version);
    options.host_binary = SampleHost();
    release_ =
        tools::sample_payload::SamplePayloadBuilder(options, key).WriteStoreRelease(folder_.path());
    store.ServeRelease(release_);
  }
  const tools::sample_payload::StoreRelease& release() const { return release_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  ::morvantel::testing::TempDir folder_;
  tools::sample_payload::StoreRelease release_;
};

}  // namespace morvantel::e2e
