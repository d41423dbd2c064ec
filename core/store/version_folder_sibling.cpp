#include "core/store/version_folder_sibling.h"

#include <string>

#include "common/random/guid.h"

namespace morvantel::core::store {

std::filesystem::path VersionFolderSibling(const std::filesystem::path& folder,
                                           std::string_view infix,
                                           common::random::RandomSource& random) {
  std::string digits = common::random::Guid::New(random).ToString();
  std::erase(digits, '-');
  std::filesystem::path sibling = folder;
  sibling += std::string(infix) + digits;
  return sibling;
}

}  // namespace morvantel::core::store
