#include "frontend/install_web_site_check.h"

#include "common/text/unicode_text.h"
#include "core/errors/result_codes.h"
#include "core/install_folder/setup_manifests.h"
#include "platform/iis/iis_site_configurator.h"
#include "platform/iis/iis_site_ownership.h"

namespace morvantel::frontend {

namespace {

namespace fs = std::filesystem;
namespace result_codes = core::errors::result_codes;
using common::instance_layout::InstanceLayout;
using platform::JudgedIisSite;

std::string ShownPath(const JudgedIisSite& site) {
  if (common::text::IsBlank(site.ShownPhysicalPath)) return "no physical path";
  return common::text::EscapeControlCharacters(site.ShownPhysicalPath);
}

// "its IIS site S serves C:\A\Web", or "its IIS application pool P goes with IIS site H,
// which serves C:\A\Web".
std::string WhatServesThere(const InstanceLayout& layout, const JudgedIisSite& holder,
                            bool holds_site) {
  const std::string serves = "serves " + ShownPath(holder);
  if (holds_site) return "its IIS site " + layout.IisSiteName() + " " + serves;
  return "its IIS application pool " + layout.IisAppPoolName() + " goes with IIS site " +
         common::text::EscapeControlCharacters(holder.Site.Name) + ", which " + serves;
}

// The folder as Windows names it, so that the command can be run as it stands.
core::errors::Refusal InstalledElsewhere(const InstanceLayout& layout, const JudgedIisSite& holder,
                                         bool holds_site) {
  const std::string& name = layout.InstanceName();
  const std::string& folder = holder.OwnerFolder;
  return core::errors::Refusal::Of(
      result_codes::kAlreadyInstalled,
      "An instance named '" + name + "' is already installed in " + folder + ": " +
          WhatServesThere(layout, holder, holds_site) +
          ". Its web site is the machine's, so it is not re-pointed into another folder, "
          "--force or not: reinstall it into " +
          folder + ", or run `uninstall --instance " + name + " --install-dir \"" + folder +
          "\" --remove-web-site` first.");
}

core::errors::Refusal TakenByAnotherProgram(const InstanceLayout& layout,
                                            const JudgedIisSite& holder, bool holds_site) {
  const std::string site =
      common::text::EscapeControlCharacters(holder.Site.Name) + " (" + ShownPath(holder) + ")";
  const std::string& name = layout.InstanceName();
  if (holds_site) {
    return core::errors::Refusal::Of(
        result_codes::kServiceNameTaken,
        "Another program's IIS site carries the web site name of instance '" + name + "': " + site +
            ". It serves no installation folder of the instance, and an install would "
            "re-point it, so nothing was changed: install the instance under another name, "
            "or remove that site first.");
  }
  return core::errors::Refusal::Of(
      result_codes::kServiceNameTaken,
      "Another program's IIS site runs in the application pool " + layout.IisAppPoolName() +
          " of instance '" + name + "': " + site +
          ". It serves no installation folder of the instance, and an install would "
          "re-configure the pool under it, so nothing was changed: install the instance "
          "under another name, or move that site to another pool first.");
}

}  // namespace

std::optional<core::errors::Refusal> RefuseWithoutIis(const platform::Machine& machine) {
  try {
    platform::RequireIis(machine);
  } catch (const platform::IisNotInstalledError& missing) {
    return core::errors::Refusal::Of(result_codes::kInstallError,
                                     std::string(missing.what()) + " Nothing was changed.");
  }
  return std::nullopt;
}

std::optional<core::errors::Refusal> JudgeWebSiteForInstall(const platform::Machine& machine,
                                                            const InstanceLayout& layout,
                                                            const common::time::Clock& clock) {
  std::optional<platform::InstanceWebSite> web;
  try {
    web = platform::InstanceWebSite::Find(
        machine, layout, layout.IisSiteName(), layout.IisAppPoolName(),
        [&clock](const fs::path& folder) {
          return core::install_folder::HoldsInstanceManifest(folder, clock);
        });
  } catch (const platform::IisConfigurationError&) {
    return std::nullopt;
  }
  const JudgedIisSite* holder = web->FirstNotThisFolders();
  if (holder == nullptr) return std::nullopt;
  // The site of the name comes first: only a site of the name that is this folder's leaves
  // the pool's other sites to decide.
  const bool holds_site = web->SiteNotThisFolders() != nullptr;
  if (holder->Owner == platform::IisSiteOwner::OtherFolder) {
    return InstalledElsewhere(layout, *holder, holds_site);
  }
  return TakenByAnotherProgram(layout, *holder, holds_site);
}

}  // namespace morvantel::frontend
