#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/instance_layout/install_defaults.h"
#include "common/instance_layout/instance_name.h"
#include "common/random/random_source.h"
#include "core/logging/progress_sink.h"
#include "core/options/framework_install_options.h"

namespace morvantel::core::provisioning {

// The template root, or the instance folder inside it, is not there.
class TemplateDirectoryNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The caller's cancellation token was triggered while the tree was being copied; what was
// copied so far stays.
class TemplateSeedingCancelledError : public std::runtime_error {
 public:
  TemplateSeedingCancelledError() : std::runtime_error("The template seeding was cancelled.") {}
};

// A folder or file that seeding would write into is a link: writing through it could land
// outside the new instance, so nothing is written there.
class LinkedInstancePathError : public std::runtime_error {
 public:
  explicit LinkedInstancePathError(const std::filesystem::path& path)
      : std::runtime_error(std::string(kMessage) + path.string()) {}
  static constexpr std::string_view kMessage =
      "Instance paths cannot contain links or reparse points: ";
};

// Takes a new instance's tree from a prepared one on disk instead of a framework release:
// copies the template instance into the install root, gives the copy its own identity
// (database host, no store registration or token, a new fingerprint) and reports which
// framework version the copied tree carries.
//
// Links in the template are never followed out of the tree being copied: a link to a file
// inside it is copied as that file, a link to a folder inside it is made again as a
// relative link, and any other link is left out with a "[warn] " line. A folder or file
// that would be written through a link on the install side is refused
// (LinkedInstancePathError).
//
// Holds nothing between calls but the random source for the fingerprint.
class TemplateInstanceSeeder {
 public:
  static constexpr std::string_view kDefaultInstanceName =
      common::instance_layout::kDefaultInstanceName;
  static constexpr std::string_view kVersionUnproven =
      "Template instance framework version could not be proven from NugetLibs, a legacy "
      "anchor, or Version markers.";

  explicit TemplateInstanceSeeder(common::random::RandomSource& random);

  // Seeds the instance's folder ("<install_dir>/Apps/Instance/<instance_name>") from the
  // template and returns installed true with the tree's framework version and an empty
  // directory map. A version that cannot be proven is returned as installed false with
  // kVersionUnproven, before anything is copied.
  //
  // Throws common::errors::ArgumentError for a blank template root ("templateRoot") or
  // install directory ("installDir"), a domain that is not one plain folder name
  // ("domain") and a database host a connection string inside
  // a JSON text cannot hold ("databaseHost"); TemplateDirectoryNotFoundError from
  // ResolveSourceInstanceDir; copy and Providers.json errors (std::filesystem::
  // filesystem_error, LinkedInstancePathError) and TemplateSeedingCancelledError as they
  // come, with the tree then partly copied.
  framework::FrameworkInstallResult SeedAsync(
      const std::filesystem::path& template_root, const std::filesystem::path& install_dir,
      const common::instance_layout::InstanceName& instance_name,
      std::optional<std::string_view> database_host, std::optional<std::string_view> domain,
      logging::ProgressSink* log = nullptr, std::stop_token cancellation = {}) const;

  // The template root itself when it holds a "Version" folder, else "Apps/Instance/
  // Default", else the first folder in "Apps/Instance" by name. Links are not taken for
  // these folders.
  static std::filesystem::path ResolveSourceInstanceDir(const std::filesystem::path& template_root);

  // The deepest path the copy of the template's instance tree (ResolveSourceInstanceDir)
  // writes, relative to the instance's folder and "/"-separated, found by walking the tree
  // as CopyTree walks it without writing anything. Every name it would write is judged by
  // the Windows name rule (common::fs::JudgeWindowsNameToMake) first: one Windows reads otherwise
  // is refused with core::errors::InstallationAbortedException code 6, "Template entry
  // '<path>' " and what Windows would do with it. SeedAsync refuses so before it copies
  // anything. Throws TemplateDirectoryNotFoundError as ResolveSourceInstanceDir does.
  static std::string SurveyTree(const std::filesystem::path& template_root);

  // Copies the instance tree: its "Version" folder (any letter case) through
  // CopyVersionDir, its other folders whole, its own files overwriting.
  static void CopyTree(const std::filesystem::path& source, const std::filesystem::path& target,
                       std::stop_token cancellation = {}, logging::ProgressSink* log = nullptr);
  // Copies a "Version" folder without its left-overs of earlier runs (IsExcludedVersionFolder,
  // IsExcludedVersionFile). Links may lead anywhere inside the source.
  static void CopyVersionDir(const std::filesystem::path& source,
                             const std::filesystem::path& target, std::stop_token cancellation = {},
                             logging::ProgressSink* log = nullptr);
  // Copies every folder and file below the source, overwriting files. Links may lead
  // anywhere inside the source.
  static void CopyDirectory(const std::filesystem::path& source,
                            const std::filesystem::path& target, std::stop_token cancellation = {},
                            logging::ProgressSink* log = nullptr);

  // Writes the text (UTF-8, no line end) through a temporary file beside the path,
  // creating its folder. Never throws: false when it was not written, also when the file
  // or its folder is a link.
  static bool WriteFingerprint(const std::filesystem::path& path, std::string_view text);

  // Gives the domain a site folder copied from the "localhost" site, else from the first
  // site with a "settings.xml". Throws common::errors::ArgumentError ("domain") for a
  // domain that is not one plain folder name; copy errors as they come.
  static void RegisterDomainSite(const std::filesystem::path& sites_dir, std::string_view domain,
                                 logging::ProgressSink* log = nullptr);
  // Gives each site with "Pages" and no "pages" a relative link "pages" -> "Pages" (a copy
  // where no link can be made), so that either spelling finds the pages on a file system
  // that tells letter case apart. Never throws for a single site.
  static void CreateSiteCaseAliases(const std::filesystem::path& sites_dir,
                                    logging::ProgressSink* log = nullptr);

  // "Backup", "Update", "Debug", "CachePermanent", ".staging-*" and ".backup-*", ignoring
  // letter case.
  static bool IsExcludedVersionFolder(std::string_view name);
  // "*.log", ignoring letter case.
  static bool IsExcludedVersionFile(std::string_view name);

  // Points the connection strings at the database host: every "Host=127.0.0.1", then every
  // "Host=localhost" (ignoring letter case) that ends where the host name ends.
  static std::string RewriteDatabaseHost(std::string_view text, std::string_view host);

 private:
  common::random::RandomSource* random_;
};

}  // namespace morvantel::core::provisioning
