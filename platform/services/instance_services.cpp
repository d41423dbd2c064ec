#include "platform/services/instance_services.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "common/fs/path_safety.h"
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
  if (!service.ExecutableFile) return service;
  const std::optional<fs::path> folder =
      InstallFolderLayout::InstallFolderOfHostExecutable(*service.ExecutableFile);
  if (!folder) return service;
  service.Owner = common::fs::SameFolder(*folder, layout.InstallDir()) ? ServiceOwner::ThisFolder
                                                                       : ServiceOwner::OtherFolder;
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
    found.push_back(JudgeInstanceService(machine, layout, name, image_path.value_or("")));
  }
  return InstanceServices(std::move(found));
}

const InstanceService* InstanceServices::FirstInOtherFolder() const {
  for (const InstanceService& service : services_) {
    if (service.Owner == ServiceOwner::OtherFolder) return &service;
  }
  return nullptr;
}

std::vector<InstanceService> InstanceServices::OfOtherPrograms() const {
  std::vector<InstanceService> others;
  for (const InstanceService& service : services_) {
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

}  // namespace morvantel::platform
