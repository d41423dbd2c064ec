#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/instance_layout/instance_name.h"

namespace morvantel::platform {
class Machine;
class ToolRunner;
}  // namespace morvantel::platform

namespace morvantel::core::input {

// What is already installed of one instance.
struct ExistingInstall {
  std::string InstanceName;
  std::string InstallDir;
  std::optional<std::string> ManifestPath;
  std::vector<std::string> RegisteredServices;
  std::optional<std::string> InstanceDir;
  int AppPort = 0;
  int WorkflowPort = 0;
  int ManagementPort = 0;
  std::optional<std::string> Status;

  bool ServicesRegistered() const { return !RegisteredServices.empty(); }
  // "Existing install '<name>': manifest=...; services=...; dir=...; ports=a/w/m"
  std::string Describe() const;
  friend bool operator==(const ExistingInstall&, const ExistingInstall&) = default;
};

// "ExistingInstall { InstanceName = ..., ... }" with every member, for logs and test output.
std::string ToString(const ExistingInstall& install);

class ExistingInstallProbe {
 public:
  ExistingInstallProbe(const platform::Machine* machine, platform::ToolRunner& runner);

  // Nothing when nothing of the instance is installed. Never throws for missing or damaged
  // files or an unreachable service manager.
  std::optional<ExistingInstall> Detect(
      std::optional<std::string_view> install_directory,
      const common::instance_layout::InstanceName& instance_name) const;
  // install_directory/"Apps"/"Instance"/instance_name when that directory exists. Nothing
  // when it does not or when the folder's text is blank (a parsed name is one folder name:
  // no separator, "." or ".." to look outside the instances' folder).
  static std::optional<std::string> ProbeInstanceDir(
      std::string_view install_directory,
      const common::instance_layout::InstanceName& instance_name);

 private:
  const platform::Machine* machine_;
  platform::ToolRunner& runner_;
};

}  // namespace morvantel::core::input
