#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/instance_layout/framework_category_kind.h"
#include "common/instance_layout/install_defaults.h"
#include "common/instance_layout/instance_name.h"

// The framework install's own records, in its namespace; they live here, below the
// framework drivers and the options object that holds one, so that neither reaches up.
namespace morvantel::core::framework {

// Where the framework of an install comes from and where it goes. The request holds one
// (filled from the settings file's "Framework" section and the command line); an install
// run derives the settings the framework drivers read from it. Every member is plain data.
struct FrameworkInstallOptions {
  std::string StoreBaseUrl = "";
  std::string StoreApiPath = "/api/framework";
  std::string FeedBaseUrl = "";
  std::string FeedApiKey = "";
  std::string AnonymousFeedBaseUrl = "";
  // The lowest version a package manifest may declare.
  std::string MinimumVersion = "v0.00.0";
  // The categories to install; their order is the order of every per-category step.
  std::vector<common::instance_layout::FrameworkCategoryKind> Categories = {
      common::instance_layout::kAllFrameworkCategories.begin(),
      common::instance_layout::kAllFrameworkCategories.end()};
  // The legacy Ed25519 manifest key; only a key of exactly 32 bytes is used.
  std::vector<std::uint8_t> SignerPublicKey = {};
  // The pinned store key handed to the store-signature check.
  std::string StorePublicKeyBase64 = "";
  std::string InstallPath = "";
  common::instance_layout::InstanceName InstanceName =
      common::instance_layout::InstanceName::Default();
  // For the release store; handed to the installer's constructor, not read by a run.
  std::string BearerToken = "";
  // The run's reinstall request: overwrite an installed copy of the same version.
  bool OverwriteExisting = false;
  // The release the operator asked for by name (--version); blank when none was. Only it
  // lets the online install put a release older than the installed one in its place.
  std::string RequestedVersion = "";

  friend bool operator==(const FrameworkInstallOptions&, const FrameworkInstallOptions&) = default;
};

// What a framework acquisition installed. The drivers leave `Error` empty; the template
// seeder reports an unprovable version there instead of raising.
struct FrameworkInstallResult {
  // The installed version exactly as the manifests declare it.
  std::string Version = "";
  // Where each installed category's files now live; the ApplicationService directory
  // holds the Application Service's "appsettings.json".
  std::map<common::instance_layout::FrameworkCategoryKind, std::string> Directories = {};
  std::string Error = "";
  bool Installed = false;

  friend bool operator==(const FrameworkInstallResult&, const FrameworkInstallResult&) = default;
};

}  // namespace morvantel::core::framework
