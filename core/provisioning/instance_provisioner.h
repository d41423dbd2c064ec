#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/logging/progress_sink.h"
#include "platform/net/network_interfaces.h"

namespace morvantel::core::provisioning {

// The provisioning was cancelled through its token; what was copied so far stays.
class ProvisioningCancelledError : public std::runtime_error {
 public:
  ProvisioningCancelledError() : std::runtime_error("The instance provisioning was cancelled.") {}
};

// A step of the provisioning cannot go on: the framework carries no management site, or
// the materialized site has no settings.xml.
class ProvisioningError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Puts into a freshly deployed instance what the product needs to start serving: its base
// applications from the seed, its platform database provider, its default management site
// with the site's merge base, the applications' registration and the site's registry
// entry. Every step adds only what is missing, so a repeated run leaves the instance's
// data alone; only the base applications' registration is done again.
//
// Holds nothing between calls but its seams (network interfaces, clock, random source).
class InstanceProvisioner {
 public:
  // The base applications, in the order they are seeded and registered.
  static constexpr std::string_view kBaseApps[] = {"MVPortal", "Workflow", "Management"};
  // The fixed id of the management site, its registry entry's site and owner id.
  static constexpr std::string_view kManagementSiteId = "39e960af-7f82-4f9b-9320-c92ea6d33b25";
  static constexpr std::string_view kManagedSiteName =
      common::instance_layout::layout_names::kDefaultSiteName;
  // A seed version folder whose name is no SemVer version is registered under this one.
  static constexpr std::string_view kSeedVersion = "0.0.0";

  // The seams must outlive the object.
  InstanceProvisioner(const platform::NetworkInterfaceLookup& interfaces,
                      common::time::Clock& clock, common::random::RandomSource& random);

  // Provisions <install_dir>/Apps/Instance/<instance_name>. The install flow passes the
  // site name "localhost", its seed root setting and its database connection string.
  // Throws ProvisioningError for a framework without its management site and a site
  // without settings.xml, ProvisioningCancelledError, and the file system's errors of the
  // folders, copies and the provider file. A missing seed, an unusable connection string,
  // a failed registration and a failed registry entry are only logged.
  void ProvisionAsync(const std::filesystem::path& install_dir,
                      const common::instance_layout::InstanceName& instance_name,
                      std::string_view site_name, std::optional<std::string_view> seed_root,
                      logging::ProgressSink* log = nullptr, std::stop_token cancellation = {},
                      std::optional<std::string_view> db_connection = std::nullopt) const;

  // The steps.
  void ProvisionBaseApps(const std::filesystem::path& instance_root, std::string_view instance_name,
                         const std::filesystem::path& seed_root, std::stop_token cancellation,
                         logging::ProgressSink* log) const;
  // seed/Apps/Instance/Default (any letter case), else its first instance folder by name;
  // else the seed itself when it has "Applications" or "Sites"; else nothing.
  static std::optional<std::filesystem::path> ResolveSeedInstanceDir(
      const std::filesystem::path& seed_root);
  // Every folder and file below the source, files overwritten. Links inside the source
  // stay links inside the copy; links that lead out of it are left out with a warning, and
  // nothing is written through a link on the target side.
  static void CopyTree(const std::filesystem::path& source, const std::filesystem::path& target,
                       std::stop_token cancellation, logging::ProgressSink* log = nullptr);
  // Settings/Providers.json from the fixed template, owner-only (it holds the database
  // password), only when it is absent and the connection string is a valid one.
  static void WritePlatformDbProvider(const std::filesystem::path& instance_root,
                                      std::optional<std::string_view> connection,
                                      logging::ProgressSink* log = nullptr);
  // The provider file's text for a connection string, the placeholders replaced in one
  // pass, so that a value holding a placeholder's name is never substituted again.
  static std::string PlatformDbProviderText(std::string_view connection);
  // The escaping of the host configuration files; control characters as \u00XX.
  static std::string JsonEscape(std::string_view text);
  static void MaterializeDefaultSite(const std::filesystem::path& install_dir,
                                     const std::filesystem::path& instance_root,
                                     std::string_view site_name, std::stop_token cancellation,
                                     logging::ProgressSink* log = nullptr);
  static void WriteSettingsBaseSnapshot(const std::filesystem::path& site_dir,
                                        logging::ProgressSink* log = nullptr);
  void RegisterProvisionedApps(const std::filesystem::path& instance_root,
                               logging::ProgressSink* log) const;
  // Sites/<installation id>.json for the "localhost" site, unless a registry file names
  // it already; the file's path, or nothing when none was written.
  std::optional<std::filesystem::path> RegisterManagedDefaultSite(
      const std::filesystem::path& instance_root, logging::ProgressSink* log) const;

  struct SiteAlias {
    std::string host;
    bool is_redirect = false;
    friend bool operator==(const SiteAlias&, const SiteAlias&) = default;
  };
  // The site's Name and its Aliases from its settings.xml; a file that declares a
  // document type is not read. Never throws.
  static std::pair<std::optional<std::string>, std::vector<SiteAlias>> ReadSiteNameAndAliases(
      const std::filesystem::path& settings_xml);
  // The IPv4 addresses of the interfaces that are up and not loopback, without repeats.
  std::vector<std::string> LocalUnicastAddresses(logging::ProgressSink* log) const;

 private:
  const platform::NetworkInterfaceLookup& interfaces_;
  common::time::Clock& clock_;
  common::random::RandomSource& random_;
};

}  // namespace morvantel::core::provisioning
