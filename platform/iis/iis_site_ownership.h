#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/instance_layout/instance_layout.h"

namespace morvantel::platform {

class Machine;

// A site of the machine's IIS configuration.
struct IisSite {
  // As IIS spells it.
  std::string Name;
  // The physical path of its root application's root virtual directory, as written; empty
  // when it has none.
  std::string PhysicalPath;
  // The pools its applications run in, in the order of its applications.
  std::vector<std::string> AppPools;

  friend bool operator==(const IisSite&, const IisSite&) = default;
};

// Every site of the machine's IIS configuration, in its order; none on a machine without
// IIS (no configuration file). Throws IisConfigurationError when the configuration cannot
// be read (no elevation, not well-formed, not an IIS configuration).
std::vector<IisSite> ReadIisSites(const Machine& machine);

// Whose a site of one of an instance's names is. The names are the machine's, whichever
// folder holds the instance's files, so the name alone says nothing: a site belongs to the
// installation folder whose "Web" folder it serves, as a service belongs to the folder
// whose host folder holds its program.
enum class IisSiteOwner {
  // The "Web" folder of the installation folder asked about: this instance's, also when
  // the folder's files are gone.
  ThisFolder,
  // The "Web" folder of another folder that holds an installation.
  OtherFolder,
  // No physical path, one this machine cannot place, or a folder that is no installation
  // folder's "Web": another program's site that happens to carry the name.
  OtherProgram,
};

// Whether the folder holds an installation: what an install wrote there.
using InstallationCheck = std::function<bool(const std::filesystem::path& install_folder)>;

// One site, judged.
struct JudgedIisSite {
  IisSite Site;
  IisSiteOwner Owner = IisSiteOwner::OtherProgram;
  // ThisFolder and OtherFolder: that installation folder as Windows names it
  // ("C:\Morvantel"); empty otherwise.
  std::string OwnerFolder;
  // The physical path as Windows names it when this machine can place it, else as written:
  // how a report names it.
  std::string ShownPhysicalPath;

  friend bool operator==(const JudgedIisSite&, const JudgedIisSite&) = default;
};

// Judges the site for the layout's installation folder: this folder's when its physical
// path is the folder's "Web" (paths compared as Windows compares them, so letter case, a
// trailing separator and "." segments do not count); another installation folder's when it
// is the "Web" of a folder that holds an installation (holds_installation); another
// program's otherwise.
JudgedIisSite JudgeIisSite(const Machine& machine,
                           const common::instance_layout::InstallFolderLayout& layout, IisSite site,
                           const InstallationCheck& holds_installation);

// The IIS site and application pool of an instance's names, as IIS has them, each with its
// owner: a verb looks them up before it acts on the names, so that a verb given another
// folder than the instance's neither deletes nor re-points them, and no other program's
// site or pool of the names is ever taken over.
class InstanceWebSite {
 public:
  // Throws IisConfigurationError when the configuration cannot be read.
  static InstanceWebSite Find(const Machine& machine,
                              const common::instance_layout::InstallFolderLayout& layout,
                              std::string_view site_name, std::string_view pool_name,
                              const InstallationCheck& holds_installation);

  // The site of the name, judged; nothing when IIS has none of it.
  const JudgedIisSite* Site() const { return site_ ? &*site_ : nullptr; }
  // The site that keeps the pool of the name from being this folder's: the site of the
  // name, or a site that runs an application in the pool, whichever is first not this
  // folder's. Nothing when each of them is this folder's, or there is none: the pool is
  // then this folder's to configure or delete.
  const JudgedIisSite* PoolHolder() const { return pool_holder_ ? &*pool_holder_ : nullptr; }
  // The site of the name when it is not this folder's; nothing when it is, or IIS has none.
  const JudgedIisSite* SiteNotThisFolders() const;
  // The site that makes the site or the pool of the names not this folder's; nothing when
  // both are this folder's.
  const JudgedIisSite* FirstNotThisFolders() const;

 private:
  InstanceWebSite(std::optional<JudgedIisSite> site, std::optional<JudgedIisSite> pool_holder)
      : site_(std::move(site)), pool_holder_(std::move(pool_holder)) {}
  std::optional<JudgedIisSite> site_;
  std::optional<JudgedIisSite> pool_holder_;
};

}  // namespace morvantel::platform
