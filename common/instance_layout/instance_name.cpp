/*
 * Reduces a given instance name to the letters and digits that folder, manifest and service names
 * are built from. There are two ways in. Parse is strict: it trims, sanitizes, checks and returns
 * either a name or a refusal with its message. ComposeInstanceSegment accepts any text and, where
 * sanitizing changed it or it is too long, cuts it and adds a fingerprint of the original. A name
 * that Parse accepts passes through the second way unchanged, and this keeps service names in step
 * with folders.
 */
#include "common/instance_layout/instance_name.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/fs/path_safety.h"
#include "common/fs/windows_names.h"
#include "common/instance_layout/install_defaults.h"
#include "common/text/unicode_text.h"

namespace morvantel::common::instance_layout {
namespace {

// A cut segment has at most 55 + 1 + 8 = 64 characters: the kept part, the "-" and the
// fingerprint's eight digits.
constexpr std::size_t kCutLength = 55;
// How much of a name a message shows.
constexpr std::size_t kShownNameCharacters = 80;

bool KeepsInName(UChar32 c) {
  // U8_NEXT gives a negative value for ill-formed bytes, which are dropped here, as are characters
  // above U+FFFF. Combining marks fall to the default case, so a decomposed "é" keeps only its "e"
  // while the single character stays.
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
      // Copies the character's original bytes, from start to where U8_NEXT left i, so nothing is
      // encoded again.
      kept.append(
          text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return kept;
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
  // Only a text that sanitizing left alone may go without a fingerprint. Otherwise "a b" and "a.b"
  // would both become "ab" and share their service names.
  if (sanitized == instance_name && text::CharacterCount(sanitized) <= kMaxSegmentLength) {
    return sanitized;
  }
  std::string segment(text::FirstCharacters(sanitized, kCutLength));
  segment += '-';
  // Hashes the given text and not the sanitized one, which is what tells such names apart. The "-"
  // cannot occur in an unchanged name, so the two kinds of segment never coincide.
  segment += StableFingerprint(instance_name);
  return segment;
}

// The 32-bit FNV-1a hash of the bytes, wrapping modulo 2^32, as eight upper-case hex digits: "a"
// gives "E40C292C". Service names are built from it, so another result would no longer match the
// names already registered.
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

InstanceName::Parsed InstanceName::Parse(std::string_view given) {
  std::string name(text::TrimWhiteSpace(given));
  std::string sanitized = SanitizeInstanceName(name);
  // Worked out before the checks so that the refusals for bad bytes and path syntax can report it
  // too; past the check for it below, at least one letter or digit is known to remain.
  const bool without_letters = sanitized.empty();
  if (!text::IsValidUtf8(name)) {
    return Refusal{Fault::kInvalid,
                   "Instance name '" + text::ShownInputText(name, kShownNameCharacters) +
                       "' is not valid text: it holds bytes that are no UTF-8 characters.",
                   without_letters};
  }
  // Comes before the check for letters, so ".." is reported as path syntax and not as a name
  // without letters.
  if (HoldsPathSyntax(name)) {
    return Refusal{Fault::kInvalid, DescribePathLikeName(name), without_letters};
  }
  if (without_letters) return Refusal{Fault::kInvalid, DescribeNameWithoutLetters(name), true};
  // Counts characters and not bytes, so letters of several bytes each use up one place.
  if (const std::size_t length = text::CharacterCount(sanitized); length > kMaxSegmentLength) {
    return Refusal{Fault::kTooLong,
                   "Instance name '" + text::ShownInputText(sanitized, kShownNameCharacters) +
                       "' is " + std::to_string(length) + " letters and digits long; at most " +
                       std::to_string(kMaxSegmentLength) +
                       " are allowed, the most that the instance's scoped Windows service "
                       "names (Morvantel.<name>.<role>) carry whole."};
  }
  // The name becomes the instance's folder, its manifest's and run lock's file names and
  // its shortcut's: one Windows reads as a device ("CON", "nul") makes none of them.
  if (const std::optional<common::fs::WindowsNameFinding> finding =
          common::fs::JudgeWindowsNameToMake(sanitized)) {
    // The sanitized text is what was judged, so "C.O.N" is refused as "CON", while the message
    // shows the name as given.
    return Refusal{Fault::kInvalid,
                   "Instance name '" + text::ShownInputText(name, kShownNameCharacters) +
                       "' is refused: the instance's folder " +
                       common::fs::DescribeWindowsNameFinding(
                           *finding, sanitized, common::fs::WindowsNameKind::kFolder) +
                       " Give the instance another name."};
  }
  return InstanceName(std::move(name), std::move(sanitized));
}

std::optional<InstanceName> InstanceName::Read(std::string_view recorded) {
  Parsed parsed = Parse(recorded);
  if (!parsed) return std::nullopt;
  return *parsed;
}

InstanceName InstanceName::Default() {
  // Dereferences without a check, so kDefaultInstanceName must stay a text that Parse accepts.
  return *Parse(kDefaultInstanceName);
}

std::string InstanceName::DescribeNormalisation() const {
  return DescribeNormalisedName(given_, text_);
}

// Compares the normalised texts, so "My App" and "myapp" are one instance, as Windows would give
// both the same folder.
bool InstanceName::SameInstance(const InstanceName& other) const {
  return text::EqualsIgnoreCaseInvariant(text_, other.text_);
}

}  // namespace morvantel::common::instance_layout
