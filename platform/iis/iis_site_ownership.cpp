#include "platform/iis/iis_site_ownership.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/fs/path_safety.h"
#include "common/text/ascii_text.h"
#include "platform/iis/iis_server_manager.h"
#include "platform/machine/machine.h"

namespace morvantel::platform {

namespace {

namespace fs = std::filesystem;
using common::instance_layout::InstallFolderLayout;

// The folder the physical path names on this machine, normalised; nothing for a blank
// path, one named without its drive, or one this machine cannot place.
std::optional<fs::path> NativeFolderOf(const Machine& machine, std::string_view physical_path) {
  if (common::text::IsBlank(physical_path)) return std::nullopt;
  try {
    const fs::path folder = machine.ToNativePath(physical_path);
    if (!folder.is_absolute()) return std::nullopt;
    return common::fs::NormalizeRoot(folder);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

IisSite SiteOf(pugi::xml_node node) {
  IisSite site;
  site.Name = node.attribute("name").value();
  const pugi::xml_node root =
      ChildWhere(ChildWhere(node, "application", "path", "/"), "virtualDirectory", "path", "/");
  site.PhysicalPath = root.attribute("physicalPath").value();
  for (pugi::xml_node application : node.children("application")) {
    const std::string_view pool = application.attribute("applicationPool").value();
    if (!pool.empty()) site.AppPools.emplace_back(pool);
  }
  return site;
}

// IIS compares pool names ignoring case.
bool RunsIn(const IisSite& site, std::string_view pool_name) {
  if (pool_name.empty()) return false;
  return std::any_of(site.AppPools.begin(), site.AppPools.end(), [pool_name](const auto& pool) {
    return common::text::EqualsIgnoreCase(pool, pool_name);
  });
}

}  // namespace

std::vector<IisSite> ReadIisSites(const Machine& machine) {
  std::vector<IisSite> sites;
  try {
    ServerManager manager(machine);
    for (pugi::xml_node node : manager.Sites().children("site")) sites.push_back(SiteOf(node));
  } catch (const IisNotInstalledError&) {
    // A machine without IIS has no sites.
  }
  return sites;
}

JudgedIisSite JudgeIisSite(const Machine& machine, const InstallFolderLayout& layout, IisSite site,
                           const InstallationCheck& holds_installation) {
  JudgedIisSite judged;
  judged.ShownPhysicalPath = site.PhysicalPath;
  const std::optional<fs::path> folder = NativeFolderOf(machine, site.PhysicalPath);
  judged.Site = std::move(site);
  if (!folder) return judged;
  judged.ShownPhysicalPath = machine.ToWindowsPath(*folder);
  const std::optional<fs::path> owner = InstallFolderLayout::InstallFolderOfWebFolder(*folder);
  if (!owner) return judged;
  if (common::fs::SameFolder(*owner, layout.InstallDir())) {
    judged.Owner = IisSiteOwner::ThisFolder;
  } else if (holds_installation && holds_installation(*owner)) {
    judged.Owner = IisSiteOwner::OtherFolder;
  } else {
    return judged;
  }
  judged.OwnerFolder = machine.ToWindowsPath(*owner);
  return judged;
}

InstanceWebSite InstanceWebSite::Find(const Machine& machine, const InstallFolderLayout& layout,
                                      std::string_view site_name, std::string_view pool_name,
                                      const InstallationCheck& holds_installation) {
  std::optional<JudgedIisSite> site;
  std::optional<JudgedIisSite> other_pool_user;
  for (IisSite& candidate : ReadIisSites(machine)) {
    // IIS takes the first site of a name, as it compares names ignoring case.
    const bool named = !site && common::text::EqualsIgnoreCase(candidate.Name, site_name);
    if (!named && !RunsIn(candidate, pool_name)) continue;
    JudgedIisSite judged = JudgeIisSite(machine, layout, std::move(candidate), holds_installation);
    if (!other_pool_user && judged.Owner != IisSiteOwner::ThisFolder &&
        RunsIn(judged.Site, pool_name)) {
      other_pool_user = judged;
    }
    if (named) site = std::move(judged);
  }
  // The pool goes with the site of its name first: a site of the name that is not this
  // folder's keeps its pool too.
  InstanceWebSite found(std::move(site), std::move(other_pool_user));
  if (const JudgedIisSite* named = found.SiteNotThisFolders()) found.pool_holder_ = *named;
  return found;
}

const JudgedIisSite* InstanceWebSite::SiteNotThisFolders() const {
  return site_ && site_->Owner != IisSiteOwner::ThisFolder ? &*site_ : nullptr;
}

const JudgedIisSite* InstanceWebSite::FirstNotThisFolders() const {
  const JudgedIisSite* site = SiteNotThisFolders();
  return site != nullptr ? site : PoolHolder();
}

}  // namespace morvantel::platform
