#pragma once

#include <filesystem>
#include <string>

#include "core/orchestration/installation_options.h"

namespace morvantel::core::orchestration {

// The instance the install's own steps work on: the run's instance name, trimmed, or the
// default name that the framework and the deployment fall back to when it is blank, so
// that no step builds a path that ends in an empty instance folder.
std::string InstanceNameOrDefault(const InstallationOptions& options);

// InstallDir \ "Apps" \ "Instance" \ InstanceNameOrDefault.
std::filesystem::path InstanceFolder(const InstallationOptions& options);

}  // namespace morvantel::core::orchestration
