/*
 * Takes the first non-empty value of TMP and TEMP from the given environment, and asks the
 * standard library when neither has one.
 */
#include "platform/machine/temp_folder.h"
#include "common/fs/path_text.h"

#include <optional>
#include <string>

namespace morvantel::platform {

std::filesystem::path UserTempFolder(const EnvironmentLookup& environment) {
  for (const char* name : {"TMP", "TEMP"}) {
    const std::optional<std::string> value = environment(name);
    if (value && !value->empty()) return common::fs::PathFromUtf8(*value);
  }
  return std::filesystem::temp_directory_path();
}

}  // namespace morvantel::platform
