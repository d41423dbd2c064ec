#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "platform/machine/machine.h"
#include "platform/process/tool_runner.h"

namespace morvantel::platform {

// Whose a registered service of one of an instance's scoped names is. The names are the
// machine's, whichever folder holds the instance's files, so the name alone says nothing:
// a service belongs to the installation folder whose host folder holds its executable.
enum class ServiceOwner {
  // A host folder of the installation folder asked about: this instance's, also when the
  // folder's files are gone.
  ThisFolder,
  // A host folder of another installation folder: the instance as it is installed there.
  OtherFolder,
  // No installation folder's host folder, or an executable that cannot be read: another
  // program's service that happens to carry the name.
  OtherProgram,
};

// One registered service of the instance's names, judged.
struct InstanceService {
  // As the service manager spells it.
  std::string Name;
  // The registered program as Windows names it (ReadServiceImagePath); empty when it could
  // not be read.
  std::string Executable;
  // That program on this machine; nothing when it names no folder this machine has.
  std::optional<std::filesystem::path> ExecutableFile;
  ServiceOwner Owner = ServiceOwner::OtherProgram;
  // ThisFolder and OtherFolder: that installation folder as Windows names it
  // ("C:\Morvantel"); empty otherwise.
  std::string OwnerFolder;

  friend bool operator==(const InstanceService&, const InstanceService&) = default;
};

// Judges the service registered under the name with that image path (its Windows command
// line, quotes included, read as the service manager reads it) for the instance in the
// layout's installation folder.
InstanceService JudgeInstanceService(const Machine& machine,
                                     const common::instance_layout::InstallFolderLayout& layout,
                                     std::string name, std::string_view image_path);

// The services of an instance's scoped names that the service manager has, each with its
// owner: every verb looks them up before it acts on the name, so that a verb given another
// folder than the instance's leaves them alone, and no other program's service of the name
// is ever stopped, re-pointed or deleted.
class InstanceServices {
 public:
  // The instance's scoped names in role order, each that the service manager has, judged
  // against the layout's installation folder. A name the service manager cannot be asked
  // about is left out. Never throws.
  static InstanceServices Find(const Machine& machine, ToolRunner& runner,
                               const common::instance_layout::InstanceLayout& layout);

  const std::vector<InstanceService>& All() const { return services_; }
  // The first service that runs from another installation folder; nothing when none does.
  const InstanceService* FirstInOtherFolder() const;
  // The installation folders the services run from, each once as Windows names it, in the
  // order of the first service of each: more than one, and the instance is split between
  // them.
  std::vector<std::string> OwnerFolders() const;
  // The services of other programs that carry the instance's names.
  std::vector<InstanceService> OfOtherPrograms() const;
  // The service of that name (as Windows compares service names); nothing when the
  // service manager has none of it among the instance's names.
  const InstanceService* Named(std::string_view name) const;

 private:
  explicit InstanceServices(std::vector<InstanceService> services)
      : services_(std::move(services)) {}
  std::vector<InstanceService> services_;
};

// "Morvantel.X.ApplicationService (C:\Elsewhere\x.exe)", or "(its executable could not be
// read)" in place of the path: how a report names another program's service.
std::string DescribeOtherProgramsService(const InstanceService& service);

// The refusal of a verb ("install", "uninstall") given an instance whose services run from
// more than one installation folder: no one folder holds the instance, so a run given any of
// them would leave the services of the others behind, and each folder's advice would send
// the operator to the other. It names every folder with its services, and what to do about
// it. Nothing when the services run from one folder or none.
std::optional<std::string> DescribeSplitInstance(const InstanceServices& services,
                                                 std::string_view instance_name,
                                                 std::string_view verb);

}  // namespace morvantel::platform
