/*
 * Turns setup error numbers into the text an operator sees, and keeps the table that pairs numbers
 * with a name and a meaning. Code() does the number formatting, and both BracketedCode() and
 * Format() build on its result, so the padding is decided in one place. Formatting does not
 * consult the table: a number without an entry is formatted like the others.
 */
#include "core/errors/setup_error.h"

#include <array>
#include <cstdio>

namespace morvantel::core::errors {

namespace {

namespace codes = setup_error_codes;

constexpr std::array kSetupErrors{
    SetupErrorEntry{codes::kSignatureVerification, "SignatureVerification",
                    "signature verification of a framework package failed or was impossible"},
    SetupErrorEntry{codes::kPayloadCorrupt, "PayloadCorrupt",
                    "a downloaded file's SHA-256 digest differs from the expected one"},
    SetupErrorEntry{codes::kPortConflict, "PortConflict",
                    "the instance ports collide or a required port is taken"},
    SetupErrorEntry{codes::kInstallFailed, "InstallFailed",
                    "the install body failed (package, manifest, store, feed, payload, copy)"},
    SetupErrorEntry{codes::kSessionCorrupt, "SessionCorrupt",
                    "the saved sign-in session cannot be read or decoded"},
    SetupErrorEntry{codes::kManagementUiNotReady, "ManagementUiNotReady",
                    "the management UI did not become ready or its service did not restart"},
    SetupErrorEntry{codes::kFrameworkAlreadyInstalled, "FrameworkAlreadyInstalled",
                    "the framework version directory exists and no overwrite was asked"},
    SetupErrorEntry{codes::kRuntimePreflight, "RuntimePreflight",
                    "the runtime host or a required runtime is missing"},
};

}  // namespace

std::span<const SetupErrorEntry> SetupErrorTable() {
  // The span points straight into the array, which has static storage, so callers may keep it.
  return kSetupErrors;
}

std::string SetupError::Code(int code) {
  // The padding counts digits only, so a negative number keeps three digits after its sign.
  const long long value = code;
  char digits[24];
  // The minus sign is a literal in the format and the value is negated, so -5 gives SETUP-E-005.
  // Negating the widened value keeps the smallest int from overflowing.
  std::snprintf(digits, sizeof digits, value < 0 ? "-%03lld" : "%03lld",
                value < 0 ? -value : value);
  return std::string("SETUP-E") + digits;
}

std::string SetupError::BracketedCode(int code) {
  return "[" + Code(code) + "]";
}

std::string SetupError::Format(int code, std::string_view message) {
  std::string text = Code(code);
  text += ": ";
  text += message;
  return text;
}

}  // namespace morvantel::core::errors
