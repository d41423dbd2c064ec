/*
 * Builds a fresh InstanceLayout from the options on each call and reads the name or the folder
 * from it, so both answers rest on the same name rule and the same UTF-8 conversion of the install
 * folder.
 */
#include "core/orchestration/instance_folder.h"

#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"

namespace morvantel::core::orchestration {

common::instance_layout::InstanceLayout InstanceLayoutOf(const InstallationOptions& options) {
  return common::instance_layout::InstanceLayout(common::fs::PathFromUtf8(options.InstallDir),
                                                 options.InstanceName);
}

std::string InstanceNameOrDefault(const InstallationOptions& options) {
  return InstanceLayoutOf(options).InstanceName();
}

std::filesystem::path InstanceFolder(const InstallationOptions& options) {
  return InstanceLayoutOf(options).InstanceDir();
}

}  // namespace morvantel::core::orchestration
