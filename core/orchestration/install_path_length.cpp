#include "core/orchestration/install_path_length.h"

#include <string_view>
#include <vector>

#include "common/archive/entry_names.h"
#include "common/archive/zip_archive.h"
#include "common/fs/atomic_file.h"
#include "common/fs/longest_windows_path.h"
#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/result_codes.h"
#include "core/framework/instance_framework_paths.h"
#include "core/framework/offline_framework_loader.h"
#include "core/framework/release_landing.h"
#include "core/provisioning/instance_provisioner.h"
#include "core/provisioning/template_instance_seeder.h"

namespace morvantel::core::orchestration {

namespace {

namespace fs = std::filesystem;
namespace names = common::instance_layout::layout_names;
using common::fs::LongestWindowsPath;
using common::instance_layout::InstanceLayout;
using common::text::StartsWithIgnoreCase;

// A managed-site registry entry's name is a GUID's 36 characters.
constexpr std::string_view kSomeSiteId = "00000000-0000-0000-0000-000000000000";
constexpr std::string_view kSeedApplications = "BaseApps/Applications/";
constexpr std::string_view kSeedSite = "BaseSites/ManagementSite/Site/";

void MeasureOwnFiles(const InstanceLayout& layout, LongestWindowsPath& longest) {
  for (const fs::path& file : layout.AtomicallyWrittenFiles()) {
    longest.Consider(common::fs::TemporaryPathBeside(file));
  }
  const fs::path sites = layout.InstanceSubfolder(names::kSitesFolder);
  longest.Consider(sites / names::kDefaultSiteName / ".morvantel" / "settings.base.xml");
  longest.Consider(common::fs::TemporaryPathBeside(
      sites / common::fs::PathFromUtf8(InstanceLayout::SiteRegistryEntryFileName(kSomeSiteId))));
  longest.Consider(layout.InstanceSubfolder(names::kApplicationsFolder) / "MVPortal" /
                   framework::OfflineFrameworkLoader::kPortalPackageName);
}

// What the provisioning copies out of the Application Service's host directory: the base
// applications of its seed and the management site as the instance's default site.
void MeasureProvisionedSeed(const std::vector<std::string>& host_files,
                            const InstanceLayout& layout, LongestWindowsPath& longest) {
  const std::string applications =
      longest.Below(layout.InstanceSubfolder(names::kApplicationsFolder));
  const std::string site =
      longest.Below(layout.InstanceSubfolder(names::kSitesFolder) / names::kDefaultSiteName);
  for (const std::string& file : host_files) {
    if (StartsWithIgnoreCase(file, kSeedSite)) {
      longest.ConsiderBelow(site, std::string_view(file).substr(kSeedSite.size()));
    }
    if (!StartsWithIgnoreCase(file, kSeedApplications)) continue;
    const std::string_view below = std::string_view(file).substr(kSeedApplications.size());
    const std::string_view application = below.substr(0, below.find('/'));
    for (std::string_view base_app : provisioning::InstanceProvisioner::kBaseApps) {
      if (common::text::EqualsIgnoreCase(application, base_app)) {
        longest.ConsiderBelow(applications, below);
      }
    }
  }
}

void MeasurePayload(const InstallPathPlan& plan, const framework::ReleaseLanding& landing,
                    const InstanceLayout& layout, LongestWindowsPath& longest) {
  try {
    const common::archive::ZipArchive payload = common::archive::ZipArchive::Open(plan.payload);
    for (const auto& [kind, tree] : framework::PayloadCategories(payload)) {
      landing.MeasureCategory(kind, tree, longest);
      if (kind == framework::FrameworkCategoryKind::ApplicationService) {
        MeasureProvisionedSeed(framework::ReleaseLanding::HostFiles(tree), layout, longest);
      }
    }
  } catch (const std::exception&) {
    // A payload that cannot be read is refused where it is unpacked, in its own words.
  }
}

void MeasureTemplate(const fs::path& template_root, const InstanceLayout& layout,
                     LongestWindowsPath& longest) {
  try {
    longest.ConsiderBelow(longest.Below(layout.InstanceDir()),
                          provisioning::TemplateInstanceSeeder::SurveyTree(template_root));
  } catch (const std::exception&) {
    // A tree that cannot be walked, or holds a name Windows reads otherwise, is refused by
    // the seeding, in its own words.
  }
}

// The payload's files where the offline install unpacks them first, before any is placed.
std::optional<std::string> JudgeOfflineStaging(const InstallPathPlan& plan,
                                               std::string_view instance_name) {
  if (plan.offline_staging.empty()) return std::nullopt;
  LongestWindowsPath longest(plan.offline_staging, plan.offline_staging_windows);
  try {
    const common::archive::ZipArchive payload = common::archive::ZipArchive::Open(plan.payload);
    for (const common::archive::LandingEntry& entry :
         common::archive::LandingEntriesBelow(payload, plan.offline_staging)) {
      longest.ConsiderBelow(entry.landing);
    }
  } catch (const std::exception&) {
    // A payload that cannot be read is refused where it is unpacked, in its own words.
  }
  if (!longest.OverLimit()) return std::nullopt;
  return "The offline payload is unpacked into '" +
         common::text::EscapeControlCharacters(longest.RootWindowsPath()) +
         "' before it is installed, and its longest file there, '" +
         common::text::EscapeControlCharacters(longest.Longest()) + "', is " +
         std::to_string(longest.Length()) + " characters long, and Windows allows at most " +
         std::to_string(common::fs::kMaxWindowsPathLength) +
         " in a path. Give the instance a shorter name than '" +
         common::text::EscapeControlCharacters(instance_name) +
         "', or set TEMP to a shorter folder, and run the install again.";
}

std::optional<errors::Refusal> TooLongRefusal(std::optional<std::string> message) {
  if (!message) return std::nullopt;
  return errors::Refusal::Of(errors::result_codes::kInstallDirTooLong, *std::move(message));
}

}  // namespace

std::optional<errors::Refusal> JudgeLongestInstallPath(const InstallationOptions& options,
                                                       const InstallPathPlan& plan) {
  LongestWindowsPath longest(plan.install_dir, plan.install_dir_windows);
  const InstanceLayout layout(plan.install_dir, options.InstanceName);
  MeasureOwnFiles(layout, longest);
  std::string_view measured;
  if (options.TemplateDir && !common::text::IsBlank(*options.TemplateDir)) {
    MeasureTemplate(common::fs::PathFromUtf8(*options.TemplateDir), layout, longest);
    measured = " and the template's tree as the seeding copies it";
  } else if (options.Offline) {
    const framework::ReleaseLanding landing(
        framework::InstanceFrameworkPaths::For(plan.install_dir, options.InstanceName),
        plan.utc_ticks);
    MeasurePayload(plan, landing, layout, longest);
    measured = " and the offline payload's files where the install places them";
    if (!longest.OverLimit())
      return TooLongRefusal(JudgeOfflineStaging(plan, options.InstanceName.Text()));
  }
  if (!longest.OverLimit()) return std::nullopt;
  return TooLongRefusal(
      framework::DescribeTooLongPath(longest, options.InstanceName.Text(), measured));
}

}  // namespace morvantel::core::orchestration
