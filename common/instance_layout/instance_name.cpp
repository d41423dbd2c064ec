#include "common/instance_layout/instance_name.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/fs/path_safety.h"
#include "common/instance_layout/install_defaults.h"
#include "common/text/unicode_text.h"

namespace morvantel::common::instance_layout {
namespace {

constexpr std::size_t kCutLength = 55;

bool KeepsInName(UChar32 c) {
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

std::string SanitizeInstanceName(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (KeepsInName(c)) {
      kept.append(
          text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return kept;
}

std::string NormalizeInstanceName(std::string_view given) {
  if (text::IsBlank(given)) return std::string(kDefaultInstanceName);
  return SanitizeInstanceName(text::TrimWhiteSpace(given));
}

bool SameInstanceName(std::string_view a, std::string_view b) {
  const std::string first = NormalizeInstanceName(a);
  const std::string second = NormalizeInstanceName(b);
  return !first.empty() && !second.empty() && text::EqualsIgnoreCaseInvariant(first, second);
}

std::string DescribeNameWithoutLetters(std::string_view given) {
  return "Instance name '" + text::EscapeControlCharacters(given) +
         "' contains no ASCII letters or digits.";
}

bool HoldsPathSyntax(std::string_view given) {
  // Without a separator the only ".." segment is the whole name, which may come with
  // white space around it.
  return given.find_first_of("/\\") != std::string_view::npos ||
         common::fs::HasParentSegment(text::TrimWhiteSpace(given),
                                      common::fs::SegmentSeparators::kSlashOrBackslash);
}

std::string DescribePathLikeName(std::string_view given) {
  return "Instance name '" + text::EscapeControlCharacters(given) +
         "' holds a path separator or a '..' segment; give the instance's name as the install "
         "reported it.";
}

std::string DescribeNormalisedName(std::string_view given, std::string_view normalised) {
  return "Instance name '" + text::EscapeControlCharacters(given) + "' normalised to '" +
         text::EscapeControlCharacters(normalised) + "'.";
}

std::string ComposeInstanceSegment(std::string_view instance_name) {
  std::string sanitized = SanitizeInstanceName(instance_name);
  if (sanitized.empty()) return std::string(kDefaultInstanceName);
  if (sanitized == instance_name && text::CharacterCount(sanitized) <= kMaxSegmentLength) {
    return sanitized;
  }
  std::string segment(text::FirstCharacters(sanitized, kCutLength));
  segment += '-';
  segment += StableFingerprint(instance_name);
  return segment;
}

std::string StableFingerprint(std::string_view text) {
  std::uint32_t hash = 0x811C9DC5u;
  for (char c : text) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619u;
  }
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(hash));
  return digits;
}

std::string ComposeInstanceScopedName(std::string_view instance_name, std::string_view role_key) {
  return "Morvantel." + ComposeInstanceSegment(instance_name) + "." +
         SanitizeInstanceName(role_key);
}

}  // namespace morvantel::common::instance_layout
