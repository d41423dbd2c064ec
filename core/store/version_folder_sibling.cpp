#include "core/store/version_folder_sibling.h"

#include <algorithm>
#include <string>

#include "common/random/guid.h"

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
  sibling += std::string(infix) + digits;
  return sibling;
}

bool IsVersionFolderSibling(std::string_view folder_name) {
  for (const std::string_view infix : {kStagingInfix, kRollbackInfix, kFailedInfix}) {
    if (EndsWithSiblingOf(folder_name, infix)) return true;
  }
  return false;
}

}  // namespace morvantel::core::store
