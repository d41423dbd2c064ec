#pragma once

// Shared pieces of the framework install tests: a scratch machine folder (install root and
// temporary folder), a fixed clock, the sample release made by the payload builder, and
// snapshots of trees for "left as it was" checks.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "common/random/random_source.h"
#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/framework/framework_category_kind.h"
#include "core/framework/framework_install_services.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/platform_test_support.h"
#include "tests/support/temp_dir.h"
#include "tools/package_builders/digest.h"
#include "tools/package_builders/signing_key.h"
#include "tools/sample_payload/sample_payload.h"

namespace morvantel::core::framework::install_test {

namespace fs = std::filesystem;

// Every folder (with a trailing "/") and file (with its digest) below the root, by
// generic relative path; empty for a missing root.
inline std::map<std::string, std::string> TreeSnapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) {
      tree[name + "/"] = "";
    } else {
      tree[name] = tools::package_builders::Sha256HexOfFile(entry.path());
    }
  }
  return tree;
}

// The names directly in the folder that begin with the prefix.
inline std::vector<std::string> NamesStartingWith(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// The sample host program when the build made it.
inline fs::path SampleHostBinary() {
  const fs::path host = platform::testing::BuildFolder() / "sample-host";
  return fs::exists(host) ? host : fs::path();
}

// 2026-03-01T08:15:00Z.
inline std::int64_t InstallTicks() {
  return *common::time::FromCivil({.year = 2026, .month = 3, .day = 1, .hour = 8, .minute = 15});
}

class FrameworkInstallFixture : public ::testing::Test {
 protected:
  static constexpr std::string_view kInstance = "Berlin";

  fs::path Root() const { return scratch_ / "root"; }
  fs::path Temp() const { return scratch_ / "temp"; }
  fs::path Instance() const { return Root() / "Apps" / "Instance" / std::string(kInstance); }
  fs::path VersionDir() const { return Instance() / "Version"; }
  fs::path Pool() const { return VersionDir() / "Current" / "Nugets"; }
  fs::path AppServiceDir() const { return Root() / "Services" / "Application Service"; }
  fs::path WorkflowServiceDir() const { return Root() / "Services" / "Workflow Service"; }
  fs::path WebDir() const { return Root() / "Web"; }

  // Where the sample release's four categories land.
  std::map<FrameworkCategoryKind, std::string> SampleReleaseDirectories() const {
    return {{FrameworkCategoryKind::Framework, (Pool() / "NugetLibs").string()},
            {FrameworkCategoryKind::ApplicationService, AppServiceDir().string()},
            {FrameworkCategoryKind::WorkflowService, WorkflowServiceDir().string()},
            {FrameworkCategoryKind::Web, WebDir().string()}};
  }

  // "framework.version" after a first install of the sample release at InstallTicks();
  // `source` is the marker's "source" member, none when empty.
  static std::string SampleReleaseVersionMarker(std::string_view source = "") {
    const std::string source_line =
        source.empty() ? "" : "  \"source\": \"" + std::string(source) + "\",\r\n";
    return "{\r\n  \"version\": \"v1.04.2\",\r\n"
           "  \"installedAt\": \"2026-03-01T08:15:00+00:00\",\r\n" +
           source_line +
           "  \"categories\": [\r\n    \"Framework\",\r\n    \"ApplicationService\",\r\n"
           "    \"WorkflowService\",\r\n    \"Web\"\r\n  ],\r\n"
           "  \"previousVersion\": null,\r\n  \"instanceName\": \"Berlin\"\r\n}";
  }

  FrameworkInstallServices Services() {
    FrameworkInstallServices services;
    services.clock = &clock_;
    services.feed.clock = &clock_;
    services.feed.random = &random_;
    services.feed.environment = [](std::string_view) { return std::optional<std::string>(); };
    services.temp_folder = [this] { return Temp(); };
    services.errors = &errors_;
    return services;
  }

  tools::sample_payload::SamplePayloadOptions SampleOptions(std::string version = "v1.04.2") const {
    tools::sample_payload::SamplePayloadOptions options;
    options.version = std::move(version);
    options.host_binary = SampleHostBinary();
    return options;
  }

  // A payload made by the sample payload builder, signed with the test's store key.
  fs::path Payload(const tools::sample_payload::SamplePayloadOptions& options) {
    const fs::path file = scratch_ / "payloads" / (std::to_string(++payloads_) + "-payload.zip");
    tools::sample_payload::SamplePayloadBuilder(options, key_).WritePayload(file);
    return file;
  }

  morvantel::testing::TempDir scratch_{"morvantel-acquire"};
  common::time::FakeClock clock_{InstallTicks()};
  common::random::SeededRandomSource random_{27};
  std::ostringstream errors_;
  morvantel::testing::CapturingSink log_;
  tools::package_builders::SigningKey key_ = tools::package_builders::SigningKey::Generate("P-256");

 private:
  int payloads_ = 0;
};

}  // namespace morvantel::core::framework::install_test
