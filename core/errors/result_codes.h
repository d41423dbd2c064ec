#pragma once

#include <string_view>

namespace morvantel::core::errors {

// Every upper-case result code the program emits, in a result record, an input error or
// a console summary. Calling front ends branch on these texts, so they are spelled here
// once and named everywhere else. The numbered "SETUP-E" codes stand beside them in
// setup_error.h.
namespace result_codes {
inline constexpr std::string_view kOk = "OK";

// Usage and input errors (exit code 2).
inline constexpr std::string_view kMissingArgument = "MISSING_ARGUMENT";
inline constexpr std::string_view kInvalidArgument = "INVALID_ARGUMENT";
inline constexpr std::string_view kInvalidPort = "INVALID_PORT";
inline constexpr std::string_view kInvalidMode = "INVALID_MODE";
inline constexpr std::string_view kInvalidEdition = "INVALID_EDITION";
inline constexpr std::string_view kInvalidRegionalSettings = "INVALID_REGIONAL_SETTINGS";
inline constexpr std::string_view kInvalidDbConnection = "INVALID_DB_CONNECTION";
inline constexpr std::string_view kNotElevated = "NOT_ELEVATED";
inline constexpr std::string_view kEulaRequired = "EULA_REQUIRED";
inline constexpr std::string_view kEulaRejected = "EULA_REJECTED";
inline constexpr std::string_view kConfirmationRequired = "CONFIRMATION_REQUIRED";
inline constexpr std::string_view kAlreadyInstalled = "ALREADY_INSTALLED";
// The operator's input ended at a question (Ctrl-D, a closed terminal) before the run
// changed anything.
inline constexpr std::string_view kInputEnded = "INPUT_ENDED";
// The instance's services run from another installation folder than the one given: the
// instance is installed there, and an uninstall of this folder leaves it alone.
inline constexpr std::string_view kInstalledInAnotherFolder = "INSTALLED_IN_ANOTHER_FOLDER";
// Another program's Windows service carries one of the instance's service names: an
// install would take it over.
inline constexpr std::string_view kServiceNameTaken = "SERVICE_NAME_TAKEN";
// The instance's services run from more than one installation folder: no one folder holds
// the instance, and a run given any of them would leave the others' services behind.
inline constexpr std::string_view kInstanceSplit = "INSTANCE_SPLIT";
// The installation folder lies inside another installation folder, or holds one:
// installation folders never nest.
inline constexpr std::string_view kInstallDirNested = "INSTALL_DIR_NESTED";
// A service of another program runs from the installation folder, or from a folder that
// holds it: the folder is that program's, and an install never writes into it.
inline constexpr std::string_view kInstallDirOfAnotherProgram = "INSTALL_DIR_OF_ANOTHER_PROGRAM";
// The installation folder holds files that no installation made where an install writes
// its own ("Setup", "Logs", "Cache", "Services", "Web", "Apps"): they stay the operator's.
inline constexpr std::string_view kInstallDirHoldsFiles = "INSTALL_DIR_HOLDS_FILES";
// Hosts of other instances of the installation folder run from host folders the install
// would change: restarted from the new folders, they would read this instance's
// configuration there and run on its ports.
inline constexpr std::string_view kHostFoldersShared = "HOST_FOLDERS_SHARED";

// Install input resolution.
inline constexpr std::string_view kInstallDirNotWritable = "INSTALL_DIR_NOT_WRITABLE";
// Not a full path with its drive, or not valid text.
inline constexpr std::string_view kInstallDirInvalid = "INSTALL_DIR_INVALID";
inline constexpr std::string_view kInstallDirTooLong = "INSTALL_DIR_TOO_LONG";
inline constexpr std::string_view kInstanceNameRequired = "INSTANCE_NAME_REQUIRED";
inline constexpr std::string_view kInstanceNameInvalid = "INSTANCE_NAME_INVALID";
inline constexpr std::string_view kInstanceNameTooLong = "INSTANCE_NAME_TOO_LONG";
inline constexpr std::string_view kPortInUse = "PORT_IN_USE";
inline constexpr std::string_view kPortDuplicate = "PORT_DUPLICATE";
inline constexpr std::string_view kPortInventoryUnavailable = "PORT_INVENTORY_UNAVAILABLE";
inline constexpr std::string_view kMainUrlRequired = "MAIN_URL_REQUIRED";
inline constexpr std::string_view kMainUrlInvalid = "MAIN_URL_INVALID";
inline constexpr std::string_view kMainUrlUnreachable = "MAIN_URL_UNREACHABLE";
inline constexpr std::string_view kMainUrlNotMorvantel = "MAIN_URL_NOT_MORVANTEL";
inline constexpr std::string_view kMainUrlNotMain = "MAIN_URL_NOT_MAIN";
// The framework source a run names cannot serve it: no payload archive at the path, a file
// there that is no ZIP archive, or an online run with no store address or no store key.
inline constexpr std::string_view kPayloadNotFound = "PAYLOAD_NOT_FOUND";
inline constexpr std::string_view kPayloadUnreadable = "PAYLOAD_UNREADABLE";
inline constexpr std::string_view kStoreUrlRequired = "STORE_URL_REQUIRED";
// An online run without a pinned store key: every package from the store would be refused.
inline constexpr std::string_view kStoreKeyRequired = "STORE_KEY_REQUIRED";
// The template root holds no instance to seed from.
inline constexpr std::string_view kTemplateNotFound = "TEMPLATE_NOT_FOUND";

// Failures of a run (exit code 1).
inline constexpr std::string_view kInstallError = "INSTALL_ERROR";
inline constexpr std::string_view kUnexpectedError = "UNEXPECTED_ERROR";
inline constexpr std::string_view kFederationRegisterFailed = "FEDERATION_REGISTER_FAILED";
inline constexpr std::string_view kUninstallFailed = "UNINSTALL_FAILED";
inline constexpr std::string_view kUninstallNeighbourDamaged = "UNINSTALL_NEIGHBOUR_DAMAGED";
// Another run holds the installation folder's run lock; this run changed nothing.
inline constexpr std::string_view kRunInProgress = "RUN_IN_PROGRESS";
// A stop request cancelled the run (exit code 130).
inline constexpr std::string_view kCancelled = "CANCELLED";
}  // namespace result_codes

}  // namespace morvantel::core::errors
