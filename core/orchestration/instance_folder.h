#pragma once

#include <filesystem>
#include <string>

#include "common/instance_layout/instance_layout.h"
#include "core/options/installation_options.h"

namespace morvantel::core::orchestration {

// Everything the run's instance owns: the installation folder and the instance name by
// the install's name rule ("Default" for a blank name), so that no step builds a path that
// ends in an empty instance folder.
common::instance_layout::InstanceLayout InstanceLayoutOf(const InstallationOptions& options);

// The instance's name by that rule.
std::string InstanceNameOrDefault(const InstallationOptions& options);

// InstallDir \ "Apps" \ "Instance" \ InstanceNameOrDefault.
std::filesystem::path InstanceFolder(const InstallationOptions& options);

}  // namespace morvantel::core::orchestration
