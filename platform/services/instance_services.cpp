/*
 * Looks up which of an instance's service names are registered and decides from each executable's
 * location whose service it is. Find asks the service manager name by name and has
 * JudgeInstanceService classify the answers; the other methods only read the resulting list.
 * DescribeSplitInstance groups that list by folder and words a refusal when there are two or more.
 * The list is a snapshot, so after services change a new Find is needed.
 */
#include "platform/services/instance_services.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "common/fs/path_safety.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "platform/process/service_image_path.h"
#include "platform/services/service_registrar.h"

namespace morvantel::platform {

namespace fs = std::filesystem;
using common::instance_layout::InstallFolderLayout;

InstanceService JudgeInstanceService(const Machine& machine, const InstallFolderLayout& layout,
                                     std::string name, std::string_view image_path) {
  InstanceService service;
  service.Name = std::move(name);
  ServiceProgram program = ReadServiceImagePath(machine, image_path);
  service.Executable = std::move(program.program);
  service.ExecutableFile = std::move(program.file);
  // Both early returns leave the default owner, OtherProgram, and an empty OwnerFolder: a service
  // counts as an installation's only when its executable is traced to a host folder.
  if (!service.ExecutableFile) return service;
  const std::optional<fs::path> folder =
      InstallFolderLayout::InstallFolderOfHostExecutable(*service.ExecutableFile);
  if (!folder) return service;
  service.Owner = common::fs::SameFolder(*folder, layout.InstallDir()) ? ServiceOwner::ThisFolder
                                                                       : ServiceOwner::OtherFolder;
  // Taken from the executable's own folder, not from the layout, so the spelling may differ
  // between services of one folder; later comparisons ignore case for that reason.
  service.OwnerFolder = machine.ToWindowsPath(*folder);
  return service;
}

InstanceServices InstanceServices::Find(const Machine& machine, ToolRunner& runner,
                                        const common::instance_layout::InstanceLayout& layout) {
  std::vector<InstanceService> found;
  const ServiceQuery query(&machine, runner);
  for (const std::string& name : layout.ServiceNames()) {
    if (!query.ServiceExists(name)) continue;
    const std::optional<std::string> image_path = query.RegisteredImagePath(name);
    // A service whose path cannot be read is still listed, with an empty path, so that its name
    // does not look free.
    found.push_back(JudgeInstanceService(machine, layout, name, image_path.value_or("")));
  }
  return InstanceServices(std::move(found));
}

const InstanceService* InstanceServices::FirstInOtherFolder() const {
  for (const InstanceService& service : services_) {
    // The pointer leads into this object's list and is valid only as long as the object lives; the
    // same holds for Named.
    if (service.Owner == ServiceOwner::OtherFolder) return &service;
  }
  return nullptr;
}

std::vector<std::string> InstanceServices::OwnerFolders() const {
  std::vector<std::string> folders;
  for (const InstanceService& service : services_) {
    // These have no owner folder; letting them through would add an empty entry and make a whole
    // instance look split.
    if (service.Owner == ServiceOwner::OtherProgram) continue;
    const bool named = std::any_of(folders.begin(), folders.end(), [&](const std::string& held) {
      return common::text::EqualsIgnoreCaseInvariant(held, service.OwnerFolder);
    });
    if (!named) folders.push_back(service.OwnerFolder);
  }
  return folders;
}

std::vector<InstanceService> InstanceServices::OfOtherPrograms() const {
  std::vector<InstanceService> others;
  for (const InstanceService& service : services_) {
    // Copies, so unlike the pointers from the lookups they may outlive this object.
    if (service.Owner == ServiceOwner::OtherProgram) others.push_back(service);
  }
  return others;
}

const InstanceService* InstanceServices::Named(std::string_view name) const {
  for (const InstanceService& service : services_) {
    if (common::text::EqualsIgnoreCaseInvariant(service.Name, name)) return &service;
  }
  return nullptr;
}

std::string DescribeOtherProgramsService(const InstanceService& service) {
  if (common::text::IsBlank(service.Executable)) {
    return service.Name + " (its executable could not be read)";
  }
  return service.Name + " (" + service.Executable + ")";
}

std::optional<std::string> DescribeSplitInstance(const InstanceServices& services,
                                                 std::string_view instance_name,
                                                 std::string_view verb) {
  const std::vector<std::string> folders = services.OwnerFolders();
  // Services of other programs are not counted here, so one folder plus a foreign service is no
  // split.
  if (folders.size() < 2) return std::nullopt;
  std::vector<std::string> parts;
  for (const std::string& folder : folders) {
    std::vector<std::string> names;
    for (const InstanceService& service : services.All()) {
      // The same filter and comparison as in OwnerFolders, so each folder finds at least the
      // service that put it on the list.
      if (service.Owner != ServiceOwner::OtherProgram &&
          common::text::EqualsIgnoreCaseInvariant(service.OwnerFolder, folder)) {
        names.push_back(service.Name);
      }
    }
    // Services A and B in C:\One and C in C:\Two give "A, B run from C:\One; C runs from C:\Two"
    // once joined.
    parts.push_back(common::text::Join(names, ", ") + (names.size() == 1 ? " runs" : " run") +
                    " from " + folder);
  }
  // The text says that nothing was changed, so a caller must ask before its first change. The verb
  // is also used as a noun ("This install", "run the install again"), so it has to read well as
  // both.
  const std::string verb_text(verb);
  return "Instance '" + std::string(instance_name) + "' is split between " +
         std::to_string(folders.size()) +
         " installation folders: " + common::text::Join(parts, "; ") + ". This " + verb_text +
         " changed nothing: no one folder holds all of the instance's services, so a run given "
         "any of them would leave the services of the others behind. Choose the folder the "
         "instance belongs to, point each service that runs from another folder back at that "
         "folder's host folders (sc.exe config <service> binPath= ...) or delete it (sc.exe "
         "delete <service>), then run the " +
         verb_text + " again with that folder.";
}

}  // namespace morvantel::platform
