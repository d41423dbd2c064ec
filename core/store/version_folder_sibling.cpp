#include "core/store/version_folder_sibling.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/random/guid.h"
#include "core/store/store_package_names.h"

namespace morvantel::core::store {
namespace {

// The digits of a GUID without its hyphens.
constexpr std::size_t kSiblingDigits = 32;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool EndsWithSiblingOf(std::string_view name, std::string_view infix) {
  const std::size_t at = name.rfind(infix);
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view digits = name.substr(at + infix.size());
  return digits.size() == kSiblingDigits && std::all_of(digits.begin(), digits.end(), IsHexDigit);
}

}  // namespace

std::filesystem::path VersionFolderSibling(const std::filesystem::path& folder,
                                           std::string_view infix,
                                           common::random::RandomSource& random) {
  std::string digits = common::random::Guid::New(random).ToString();
  std::erase(digits, '-');
  std::filesystem::path sibling = folder;
  sibling += common::fs::PathFromUtf8(std::string(infix) + digits);
  return sibling;
}

bool IsVersionStagingFolderName(std::string_view folder_name) {
  return EndsWithSiblingOf(folder_name, kStagingInfix);
}

std::vector<std::filesystem::path> KilledAttemptStagingFolders(
    const std::filesystem::path& instance_root) {
  std::vector<std::filesystem::path> folders;
  const std::filesystem::path applications = instance_root / kApplicationsFolder;
  if (!common::fs::IsRealFolder(applications)) return folders;
  std::error_code error;
  for (std::filesystem::directory_iterator app(applications, error), end; !error && app != end;
       app.increment(error)) {
    if (!common::fs::IsRealFolder(app->path())) continue;
    std::error_code inner;
    for (std::filesystem::directory_iterator it(app->path(), inner); !inner && it != end;
         it.increment(inner)) {
      if (IsVersionStagingFolderName(it->path().filename().string()) &&
          common::fs::IsRealFolder(it->path())) {
        folders.push_back(it->path());
      }
    }
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

bool IsVersionFolderSibling(std::string_view folder_name) {
  for (const std::string_view infix : {kStagingInfix, kRollbackInfix, kFailedInfix}) {
    if (EndsWithSiblingOf(folder_name, infix)) return true;
  }
  return false;
}

}  // namespace morvantel::core::store
