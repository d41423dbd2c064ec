#include "common/instance_layout/run_folder_names.h"

#include "common/text/ascii_text.h"
#include "common/time/date_time.h"

namespace morvantel::common::instance_layout {

namespace {

bool IsFolderStamp(std::string_view text) {
  return time::ParseFolderStamp(text).has_value();
}

// Windows matches the prefix of a folder name ignoring case.
bool StartsWithPrefix(std::string_view name, std::string_view prefix) {
  return text::StartsWithIgnoreCase(name, prefix);
}

}  // namespace

std::string SwapBackupFolderName(std::string_view host_part, std::string_view folder_stamp) {
  return std::string(kSwapBackupPrefix) + std::string(host_part) + "-" + std::string(folder_stamp);
}

bool IsSwapBackupFolderName(std::string_view name) {
  if (!StartsWithPrefix(name, kSwapBackupPrefix)) return false;
  const std::string_view rest = name.substr(kSwapBackupPrefix.size());
  const std::size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return false;
  const std::string_view host = rest.substr(0, dash);
  return host.find(' ') == std::string_view::npos && IsFolderStamp(rest.substr(dash + 1));
}

std::string InstallStagingFolderName(std::string_view folder_stamp) {
  return std::string(kInstallStagingPrefix) + std::string(folder_stamp);
}

bool IsInstallStagingFolderName(std::string_view name) {
  return StartsWithPrefix(name, kInstallStagingPrefix) &&
         IsFolderStamp(name.substr(kInstallStagingPrefix.size()));
}

}  // namespace morvantel::common::instance_layout
