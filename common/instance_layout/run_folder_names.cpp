/*
 * Composes the names an install run gives its own folders and files, and tells whether a name has
 * one of those forms. It works on text alone. The composers join their parts without checking
 * them, so a name is recognised again only when the caller passes parts that the matching test
 * accepts. The backup and build folder tests share one parser, while the log stamp and the probe
 * digits are checked character by character.
 */
#include "common/instance_layout/run_folder_names.h"

#include <algorithm>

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

// A host part as SwapHostPart makes it: something, without blanks or separators.
bool IsHostPart(std::string_view host) {
  return !host.empty() && host.find_first_of(" /\\") == std::string_view::npos;
}

// "<prefix><host>-<stamp>".
bool IsStampedHostFolderName(std::string_view name, std::string_view prefix) {
  if (!StartsWithPrefix(name, prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  // The last hyphen divides the two parts, since a host part may hold hyphens of its own:
  // "Web-Portal-20240102030405678" gives the host "Web-Portal" and the stamp "20240102030405678".
  const std::size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos) return false;
  return IsHostPart(rest.substr(0, dash)) && IsFolderStamp(rest.substr(dash + 1));
}

}  // namespace

std::string SwapHostPart(std::string_view host_folder_name) {
  std::string host(host_folder_name);
  // This cannot be undone: "A B" and "A_B" give the same part.
  std::replace(host.begin(), host.end(), ' ', '_');
  return host;
}

std::string SwapBackupFolderName(std::string_view host_part, std::string_view folder_stamp) {
  return std::string(kSwapBackupPrefix) + std::string(host_part) + "-" + std::string(folder_stamp);
}

bool IsSwapBackupFolderName(std::string_view name) {
  return IsStampedHostFolderName(name, kSwapBackupPrefix);
}

std::string SwapBuildFolderName(std::string_view host_part, std::string_view folder_stamp) {
  return std::string(kSwapBuildPrefix) + std::string(host_part) + "-" + std::string(folder_stamp);
}

bool IsSwapBuildFolderName(std::string_view name) {
  return IsStampedHostFolderName(name, kSwapBuildPrefix);
}

std::string SwapRecordFileName(std::string_view host_part) {
  return std::string(kSwapRecordPrefix) + std::string(host_part) + std::string(kSwapRecordSuffix);
}

bool IsSwapRecordFileName(std::string_view name) {
  // The length test keeps the subtraction below from wrapping round. ".swap-.json", at exactly 6 +
  // 5 characters, passes here and is refused by IsHostPart for its empty host.
  if (!StartsWithPrefix(name, kSwapRecordPrefix) ||
      !text::EndsWithIgnoreCase(name, kSwapRecordSuffix) ||
      name.size() < kSwapRecordPrefix.size() + kSwapRecordSuffix.size()) {
    return false;
  }
  return IsHostPart(name.substr(kSwapRecordPrefix.size(),
                                name.size() - kSwapRecordPrefix.size() - kSwapRecordSuffix.size()));
}

std::string InstallStagingFolderName(std::string_view folder_stamp) {
  return std::string(kInstallStagingPrefix) + std::string(folder_stamp);
}

bool IsInstallStagingFolderName(std::string_view name) {
  // The prefix must be tested first: substr throws when its start lies beyond the end of the name.
  return StartsWithPrefix(name, kInstallStagingPrefix) &&
         IsFolderStamp(name.substr(kInstallStagingPrefix.size()));
}

bool IsInstallLogFileName(std::string_view name) {
  constexpr std::string_view kPrefix = "setup-install-";
  constexpr std::string_view kSuffix = ".log";
  constexpr std::string_view kStampShape = "00000000-000000";
  // Only 14 + 15 + 4 = 33 characters can match, so the stamp cut out below is always whole.
  if (name.size() != kPrefix.size() + kStampShape.size() + kSuffix.size() ||
      !text::StartsWithIgnoreCase(name, kPrefix) || !text::EndsWithIgnoreCase(name, kSuffix)) {
    return false;
  }
  const std::string_view stamp = name.substr(kPrefix.size(), kStampShape.size());
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const bool digit_wanted = kStampShape[i] == '0';
    // A "0" in the shape asks for a digit, the other character for a hyphen. No calendar is
    // consulted, so "99999999-999999" passes.
    if (digit_wanted != text::IsAsciiDigit(stamp[i]) || (!digit_wanted && stamp[i] != '-')) {
      return false;
    }
  }
  return true;
}

std::string WriteProbeFileName(std::string_view hex_digits) {
  return std::string(kWriteProbePrefix) + std::string(hex_digits);
}

// Exactly as the install names it: the probe is created new under that name, never found.
bool IsWriteProbeFileName(std::string_view name) {
  if (!name.starts_with(kWriteProbePrefix)) return false;
  const std::string_view digits = name.substr(kWriteProbePrefix.size());
  // Upper-case digits are refused.
  return digits.size() == kWriteProbeDigits &&
         std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace morvantel::common::instance_layout
