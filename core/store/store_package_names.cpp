// What the installer calls the files of a store application package: the package's own
// file in "downloads", the reserved root entries, and the folder names an entry gives.

#include "core/store/store_package_names.h"

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/archive/contained_path.h"
#include "common/fs/windows_names.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/trust/sha256.h"
#include "core/store/store_app_install_step_exception.h"

namespace morvantel::core::store {
namespace {

constexpr std::string_view kEmptyFileName = "app";
// Enough of the label's digest that two labels of one catalogue never meet by chance.
constexpr std::size_t kLabelDigestDigits = 12;

bool ForbiddenInWindowsFileName(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '|':
    case ':':
    case '*':
    case '?':
    case '\\':
    case '/':
      return true;
    default:
      return false;
  }
}

std::string LabelDigest(std::string_view label) {
  return common::trust::Sha256Hex(label).substr(0, kLabelDigestDigits);
}

}  // namespace

std::string SanitizeFileName(std::string_view text) {
  std::string name(text);
  for (char& c : name) {
    if (ForbiddenInWindowsFileName(c)) c = '_';
  }
  return name.empty() ? std::string(kEmptyFileName) : name;
}

std::string PackageFileName(std::string_view label) {
  const std::string sanitized = SanitizeFileName(label);
  const std::string plain = sanitized + std::string(kPackageExtension);
  // A label that is a device name ("CON", "nul.x") would open the device, not a file.
  if (sanitized == label && !common::fs::IsWindowsDeviceName(plain)) return plain;
  std::string named = sanitized + "-" + LabelDigest(label) + std::string(kPackageExtension);
  if (common::fs::IsWindowsDeviceName(named)) named = std::string(kEmptyFileName) + "-" + named;
  return named;
}

bool IsReservedEntryName(std::string_view entry_name) {
  for (const std::string_view reserved : kReservedEntryNames) {
    if (common::text::EqualsIgnoreCase(entry_name, reserved)) return true;
  }
  return false;
}

void RequireApplicationFolderNames(std::string_view application_folder, std::string_view version) {
  const std::string named = "Application folder '" +
                            common::text::EscapeControlCharacters(application_folder) +
                            "' and version '" + common::text::EscapeControlCharacters(version) +
                            "' must each be one folder name inside Applications";
  if (!common::archive::IsSinglePathSegment(application_folder) ||
      !common::archive::IsSinglePathSegment(version)) {
    throw StoreAppInstallStepException(kExtractStep, named + ".");
  }
  // The names come from the store: one Windows reads otherwise would install the version
  // into another folder (a dot or a blank dropped), a device or a stream.
  for (const auto& [what, name] :
       {std::pair{"application folder", application_folder}, std::pair{"version", version}}) {
    if (const std::optional<common::fs::WindowsNameFinding> finding =
            common::fs::JudgeWindowsNameToMake(name)) {
      throw StoreAppInstallStepException(
          kExtractStep, named + " that Windows keeps as given; the " + std::string(what) + " " +
                            common::fs::DescribeWindowsNameFinding(
                                *finding, name, common::fs::WindowsNameKind::kFolder));
    }
  }
}

}  // namespace morvantel::core::store
