#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/store/store_app_install_step_exception.h"

namespace morvantel::core::store {

// Below the instance root: the downloaded packages, and the application versions.
inline constexpr std::string_view kDownloadsFolder = "downloads";
inline constexpr std::string_view kApplicationsFolder = "Applications";
inline constexpr std::string_view kPackageExtension = ".mvpck";
inline constexpr std::string_view kPackageManifestEntry = "manifest.json";

// The root entries of a store package that are neither digest-checked nor extracted.
// A name is reserved when it equals one of them ignoring letter case.
inline constexpr std::array<std::string_view, 6> kReservedEntryNames{
    "manifest.json",          "manifest.sig",           "manifest.sig.store",
    "manifest.developer.sig", "manifest.developer.pub", "init.xml"};

// The text with every character Windows forbids in file names (control characters, the
// double quote, "<", ">", "|", ":", "*", "?", "\\", "/") replaced by "_"; "app" when
// that leaves nothing.
std::string SanitizeFileName(std::string_view text);

// The package's file name in "downloads": the sanitized label + ".mvpck" when the label
// is a file name as it stands; otherwise the sanitized label, "-", the first 12
// hexadecimal digits of the label's SHA-256 and ".mvpck", so that two labels that
// sanitize alike ("A:B", "A_B") never share one package file.
std::string PackageFileName(std::string_view label);

// Equal to one of kReservedEntryNames ignoring letter case.
bool IsReservedEntryName(std::string_view entry_name);

// Throws StoreAppInstallStepException ("extract") unless the application folder and the
// version are each one folder name (not empty, ".", "..", rooted or holding a
// separator): anything else would install beside, above or over the instance's
// "Applications" folder.
void RequireApplicationFolderNames(std::string_view application_folder, std::string_view version);

}  // namespace morvantel::core::store
