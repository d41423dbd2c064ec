/*
 * Builds an instance's service names from its free-form name. The name is filtered down to letters
 * and decimal digits, then kept whole or cut and fingerprinted, and set between a fixed prefix and
 * a role key. The result depends on the arguments alone, so changing the filter, the cut or the
 * hash gives existing instances other names.
 */
#include "platform/service_names/service_name_helper.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/instance_layout/install_defaults.h"
#include "common/text/unicode_text.h"

namespace morvantel::platform {
namespace {

// A cut segment has at most 55 characters, a hyphen and 8 hex digits: 64 in all.
constexpr std::size_t kCutLength = 55;

bool KeepsInServiceName(UChar32 c) {
  // U8_NEXT gives a negative value for malformed UTF-8, so those bytes are dropped, as are letters
  // beyond U+FFFF.
  if (c < 0 || c > 0xFFFF) return false;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string ServiceNameHelper::SanitizeWindowsServiceName(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (KeepsInServiceName(c)) {
      kept.append(
          text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return kept;
}

std::string ServiceNameHelper::ComposeInstanceSegment(std::string_view instance_name) {
  std::string sanitized = SanitizeWindowsServiceName(instance_name);
  if (sanitized.empty()) return std::string(common::instance_layout::kDefaultInstanceName);
  // Length alone does not decide: "My Shop" and "MyShop" both sanitise to MyShop, so the first
  // gets a fingerprint of its unsanitised name to keep the two apart.
  if (sanitized == instance_name &&
      common::text::CharacterCount(sanitized) <= ServiceNameHelper::kMaxSegmentLength) {
    return sanitized;
  }
  std::string segment(common::text::FirstCharacters(sanitized, kCutLength));
  segment += '-';
  segment += StableFingerprint(instance_name);
  return segment;
}

std::string ServiceNameHelper::StableFingerprint(std::string_view text) {
  std::uint32_t hash = 0x811C9DC5u;
  for (char c : text) {
    // 32-bit FNV-1a, byte by byte. The cast keeps a negative char from setting the upper 24 bits,
    // which would make the result depend on the platform's char.
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619u;
  }
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(hash));
  return digits;
}

std::string ServiceNameHelper::ComposeInstanceScopedName(std::string_view instance_name,
                                                         std::string_view role_key) {
  return "Morvantel." + ComposeInstanceSegment(instance_name) + "." +
         SanitizeWindowsServiceName(role_key);
}

std::vector<std::string> ServiceNameHelper::ResolveServiceNames(std::string_view instance_name) {
  std::vector<std::string> names;
  names.reserve(ServiceRoleKeys.size());
  for (std::string_view role : ServiceRoleKeys) {
    names.push_back(ComposeInstanceScopedName(instance_name, role));
  }
  return names;
}

}  // namespace morvantel::platform
