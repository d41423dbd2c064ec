#include "common/fs/windows_names.h"

#include <cstdio>

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::common::fs {

namespace {

// The characters Windows allows in no file or folder name; the separators cannot stand
// inside one name either.
constexpr std::string_view kReservedCharacters = "<>\"|?*\\/";
constexpr std::string_view kReservedCharactersShown = "< > \" | ? *";
constexpr std::string_view kDeviceNames[] = {"CON", "PRN", "AUX", "NUL"};
constexpr std::string_view kNumberedDeviceNames[] = {"COM", "LPT"};
// ¹ ² ³: Windows takes them for the digits of COM and LPT too.
constexpr std::string_view kSuperscriptDigits[] = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
constexpr std::string_view kDeviceList =
    "(CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, with or without an extension)";

std::string_view NounOf(WindowsNameKind kind) {
  return kind == WindowsNameKind::kFolder ? "folder name" : "file name";
}

std::string_view ThingOf(WindowsNameKind kind) {
  return kind == WindowsNameKind::kFolder ? "folder" : "file";
}

// "U+001B": a code point as the Unicode standard writes it.
std::string CodePointText(char32_t code_point) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code_point));
  return text;
}

}  // namespace

bool IsWindowsDeviceName(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : kDeviceNames) {
    if (text::EqualsIgnoreCase(base, device)) return true;
  }
  for (std::string_view device : kNumberedDeviceNames) {
    if (base.size() < device.size() ||
        !text::EqualsIgnoreCase(base.substr(0, device.size()), device)) {
      continue;
    }
    const std::string_view digit = base.substr(device.size());
    if (digit.size() == 1 && text::IsAsciiDigit(digit[0])) return true;
    for (std::string_view superscript : kSuperscriptDigits) {
      if (digit == superscript) return true;
    }
  }
  return false;
}

bool IsWindowsShortNameForm(std::string_view name) {
  constexpr std::size_t kMostBase = 8;
  constexpr std::size_t kMostExtension = 3;
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (extension.find('.') != std::string_view::npos) return false;
  if (text::CharacterCount(base) > kMostBase || text::CharacterCount(extension) > kMostExtension) {
    return false;
  }
  const std::size_t tilde = base.rfind('~');
  if (tilde == std::string_view::npos || tilde + 1 == base.size()) return false;
  for (char c : base.substr(tilde + 1)) {
    if (!text::IsAsciiDigit(c)) return false;
  }
  return true;
}

std::optional<WindowsNameFinding> JudgeWindowsNameToMake(std::string_view name) {
  if (std::optional<WindowsNameFinding> finding = JudgeWindowsName(name)) return finding;
  if (IsWindowsShortNameForm(name)) return WindowsNameFinding{WindowsNameFault::kShortName};
  return std::nullopt;
}

std::optional<WindowsNameFinding> JudgeWindowsName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (const std::optional<char32_t> control = text::FirstControlCharacter(name)) {
    return WindowsNameFinding{WindowsNameFault::kControlCharacter, *control};
  }
  for (char c : name) {
    if (kReservedCharacters.find(c) != std::string_view::npos) {
      return WindowsNameFinding{WindowsNameFault::kReservedCharacter,
                                static_cast<char32_t>(static_cast<unsigned char>(c))};
    }
    if (c == ':') return WindowsNameFinding{WindowsNameFault::kColon, U':'};
  }
  if (name.back() == '.') return WindowsNameFinding{WindowsNameFault::kTrailingDot};
  if (name.back() == ' ') return WindowsNameFinding{WindowsNameFault::kTrailingBlank};
  if (IsWindowsDeviceName(name)) return WindowsNameFinding{WindowsNameFault::kDeviceName};
  return std::nullopt;
}

std::string DescribeWindowsNameFinding(const WindowsNameFinding& finding, std::string_view name,
                                       WindowsNameKind kind) {
  const std::string noun(NounOf(kind));
  const std::string shown = "'" + text::ShownInputText(name) + "'";
  switch (finding.fault) {
    case WindowsNameFault::kControlCharacter:
      return "holds the control character " + CodePointText(finding.character) + " in the " + noun +
             " " + shown + "; Windows allows none in a " + noun + ".";
    case WindowsNameFault::kReservedCharacter:
      return "holds '" + std::string(1, static_cast<char>(finding.character)) + "' in the " + noun +
             " " + shown + "; Windows allows none of " + std::string(kReservedCharactersShown) +
             " in a " + noun + ".";
    case WindowsNameFault::kColon:
      return "holds ':' in the " + noun + " " + shown +
             "; Windows allows ':' only right after the drive letter. Past it, NTFS takes the "
             "rest of the name for a stream of '" +
             text::ShownInputText(name.substr(0, name.find(':'))) + "'.";
    case WindowsNameFault::kTrailingDot:
    case WindowsNameFault::kTrailingBlank:
      return "has the " + noun + " " + shown + ", which ends in " +
             (finding.fault == WindowsNameFault::kTrailingDot ? "a dot" : "a blank") +
             "; Windows drops a trailing dot or blank, so the " + std::string(ThingOf(kind)) +
             " made would have another name.";
    case WindowsNameFault::kDeviceName:
      return "has the " + noun + " " + shown + ", which is the name of a Windows device " +
             std::string(kDeviceList) + "; Windows opens the device, not a " +
             std::string(ThingOf(kind)) + ".";
    case WindowsNameFault::kShortName:
      return "has the " + noun + " " + shown +
             ", which has the form of a Windows short (8.3) name; on a volume that keeps short "
             "names Windows opens the " +
             std::string(ThingOf(kind)) + " whose short name it is, not a " +
             std::string(ThingOf(kind)) + " of this name.";
  }
  return "";
}

}  // namespace morvantel::common::fs
