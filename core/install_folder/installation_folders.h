#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/instance_layout/instance_name.h"
#include "common/time/clock.h"
#include "platform/machine/machine.h"
#include "platform/services/registered_programs.h"

namespace morvantel::core::install_folder {

// A folder that holds an installation, and what shows it.
struct InstallationFolder {
  // The installation folder: native, normalised.
  std::filesystem::path Folder;
  // An instance installed there, its name as its manifest records it (parsed where the
  // manifest was read); none when only a service shows the installation.
  std::optional<common::instance_layout::InstanceName> Instance;
  // What shows it, as a report names it: "the install manifest of instance 'Gamma',
  // C:\A\Web\G\Setup\instance-Gamma.json", or "the service Morvantel.Gamma.ApplicationService,
  // which runs C:\A\Web\G\Services\Application Service\x.exe".
  std::string Evidence;
};

// Installation folders never nest: an uninstall of the outer one would take the inner one
// with it, and an install of either would replace the other's files. This is the one rule of
// what makes a folder an installation folder, for the install and the uninstall alike: its
// "Setup" folder holds a readable install manifest of an instance, or a registered Windows
// service of this product (a name an install registers, InstanceLayout::IsInstanceServiceName)
// runs a program directly in one of its host folders. Another program's service makes no
// folder an installation folder, whatever its folder is called: the folder is that program's.
// Folder names alone prove nothing, and neither does anything a run makes itself (its lock, an
// empty "Setup"). Paths compare as Windows compares them; links are not followed, since what a
// link leads to does not lie inside the folder that holds the link.
class InstallationFolders {
 public:
  // programs: the machine's registered services with their programs
  // (platform::ListRegisteredPrograms); none: only manifests show an installation.
  InstallationFolders(const platform::Machine& machine, const common::time::Clock& clock,
                      std::vector<platform::RegisteredProgram> programs = {});

  // The installation folders that hold the folder: those above it, nearest first, up to its
  // drive's root.
  std::vector<InstallationFolder> Above(const std::filesystem::path& folder) const;
  // The installation folders inside the folder (and the folder itself when `itself` is set):
  // those a walk of its tree (in name order, links not entered) finds by their manifests,
  // then those the services show.
  std::vector<InstallationFolder> Within(const std::filesystem::path& folder, bool itself) const;
  // The registered services whose program lies in the folder or below it.
  std::vector<platform::RegisteredProgram> ProgramsWithin(
      const std::filesystem::path& folder) const;
  // The folder itself as an installation folder; nothing when nothing shows it is one.
  std::optional<InstallationFolder> Itself(const std::filesystem::path& folder) const;
  // The registered services of other programs (every service but this product's that runs
  // from a host folder) whose program lies in the folder or below it, or in a folder that
  // holds the folder (but a drive's root, which holds every folder of the drive): what
  // makes the folder another program's, never to be written into.
  std::vector<platform::RegisteredProgram> OtherProgramsAt(
      const std::filesystem::path& folder) const;

  // "C:\A\Web\G (the install manifest of instance 'Gamma', ...)": the folder as Windows names
  // it, and what shows it.
  std::string Describe(const InstallationFolder& found) const;
  // A path as Windows names it ("C:\A\Web\G").
  std::string WindowsPath(const std::filesystem::path& native) const;

 private:
  // The folder as an installation folder: by a manifest in its "Setup", else by a service;
  // nothing when neither shows one.
  std::optional<InstallationFolder> Judge(const std::filesystem::path& folder) const;
  std::optional<InstallationFolder> ByManifest(const std::filesystem::path& folder) const;
  // The root of the drive a normalised path lies on (its drive folder on the machine).
  std::filesystem::path DriveRootOf(const std::filesystem::path& normal) const;
  // Every installation folder that its services show, each once, in the manager's order.
  std::vector<InstallationFolder> ShownByServices() const;

  platform::Machine machine_;
  const common::time::Clock& clock_;
  std::vector<platform::RegisteredProgram> programs_;
};

}  // namespace morvantel::core::install_folder
