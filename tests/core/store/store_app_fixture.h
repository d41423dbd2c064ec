#pragma once

// An instance folder on disk, the application store on 127.0.0.1 with its base apps and
// packages, and the store's package key, for whole base-app installs in process.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "common/random/random_source.h"
#include "common/text/ascii_text.h"
#include "common/time/fake_clock.h"
#include "core/store/store_app_installer.h"
#include "core/store/store_package_names.h"
#include "tests/core/store/fake_app_store.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/fake_store.h"
#include "tests/support/store_app_package.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/test_keys.h"

namespace morvantel::core::store {

inline constexpr std::string_view kInstanceToken = "eyJ.instance-token.sig";
inline constexpr std::string_view kInstanceId = "6a0c1f4e-3b2d-4c5e-8f70-112233445566";

// The default site's settings as the provisioning leaves them: no application yet.
inline constexpr std::string_view kEmptySiteSettings =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Morvantel:Settings xmlns:Morvantel=\"1.0.0\">\n\t<Applications>\n\t</Applications>\n"
    "</Morvantel:Settings>\n";

class StoreAppFixture : public ::testing::Test {
 public:
  using BaseApp = morvantel::testing::FakeStore::BaseApp;
  using Package = morvantel::testing::StoreAppPackage;

 protected:
  StoreAppFixture() {
    morvantel::testing::WriteFile(instance_ / "Sites/localhost/settings.xml", kEmptySiteSettings);
  }

  // A signed package of one version with an app.xml and one library.
  Package SignedPackage(const std::string& folder, const std::string& version) const {
    Package package(folder, version);
    package.AppXml(SolutionIdOf(folder)).File("bin/" + folder + ".dll", "MZ " + folder + version);
    package.SignWith(key_);
    return package;
  }
  // A catalogue entry whose package is that one, named and keyed after the folder.
  BaseApp Offered(const std::string& folder, const std::string& version,
                  std::optional<Package> package = std::nullopt) const {
    const Package built = package.value_or(SignedPackage(folder, version));
    return BaseApp{.name = folder,
                   .app_key = "morvantel." + common::text::ToLowerAscii(folder),
                   .latest_version = version,
                   .package = built.Build(scratch_.path())};
  }
  // A solution GUID of the application's own.
  static std::string SolutionIdOf(const std::string& folder) {
    const std::string id = tools::package_builders::Sha256Hex(folder);
    return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" +
           id.substr(16, 4) + "-" + id.substr(20, 12);
  }

  StoreAppInstallResult Install(std::optional<std::string> pinned_key = std::nullopt,
                                std::stop_token cancellation = {}) {
    const StoreAppInstaller installer(RealClient(), clock_, random_);
    return installer.InstallAsync(store_.BaseUrl() + "/", instance_, kInstanceId, kInstanceToken,
                                  pinned_key.value_or(key_.SpkiBase64()), &sink_,
                                  std::move(cancellation));
  }

  std::filesystem::path VersionDir(const std::string& folder, const std::string& version) const {
    return instance_ / "Applications" / folder / version;
  }
  std::filesystem::path PackageFile(const std::string& label) const {
    return instance_ / "downloads" / PackageFileName(label);
  }
  // Every name directly in the folder, sorted; none when it does not exist.
  static std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The solutions of "instance.json" as "<name> <version>".
  std::vector<std::string> Solutions() const {
    std::vector<std::string> solutions;
    const std::filesystem::path file = instance_ / "Version/instance.json";
    if (!std::filesystem::exists(file)) return solutions;
    const common::json::Value document = common::json::Parse(morvantel::testing::ReadText(file));
    for (const common::json::Value& entry : document.FindLastExact("Solutions")->items()) {
      solutions.push_back(entry.FindLastExact("SolutionName")->as_string() + " " +
                          entry.FindLastExact("Version")->as_string());
    }
    return solutions;
  }

  morvantel::testing::TempDir scratch_;
  std::filesystem::path instance_ = scratch_ / "Apps/Instance/Default";
  morvantel::testing::FakeStore store_;
  morvantel::testing::TestKey key_ = morvantel::testing::TestKey::Generate("P-256");
  common::time::FakeClock clock_;
  common::random::SeededRandomSource random_{19};
  morvantel::testing::CapturingSink sink_;
};

}  // namespace morvantel::core::store
