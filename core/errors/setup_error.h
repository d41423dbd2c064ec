#pragma once

#include <span>
#include <string>
#include <string_view>

namespace morvantel::core::errors {

// The numbered setup error codes. Every failure that stops an install carries one, and
// the code is the first word of the message an operator or a calling front end sees.
// This is the one registry: a new code is added here and to SetupErrorTable() together.
namespace setup_error_codes {
// A framework package signature did not verify or could not be checked.
inline constexpr int kSignatureVerification = 1;
// A downloaded file's SHA-256 digest differs from the expected one.
inline constexpr int kPayloadCorrupt = 4;
// The instance ports collide or a required port is held by another process.
inline constexpr int kPortConflict = 5;
// The install body failed: package, manifest, store, feed, payload, backup or copy.
inline constexpr int kInstallFailed = 6;
// The saved sign-in session cannot be read or decoded.
inline constexpr int kSessionCorrupt = 8;
// The management UI of a main instance did not come up, or its service did not restart.
inline constexpr int kManagementUiNotReady = 9;
// The framework version directory already exists and no overwrite was asked.
inline constexpr int kFrameworkAlreadyInstalled = 10;
// The runtime host is missing, a required runtime is missing, or listing them failed.
inline constexpr int kRuntimePreflight = 17;
}  // namespace setup_error_codes

struct SetupErrorEntry {
  int number;
  std::string_view name;
  std::string_view meaning;
};

// The published table of the codes in use, in ascending order. No other numbers are
// assigned.
std::span<const SetupErrorEntry> SetupErrorTable();

class SetupError final {
 public:
  SetupError() = delete;

  // "SETUP-E" and the number with at least three digits: 4 gives SETUP-E004, 1234 gives
  // SETUP-E1234.
  static std::string Code(int code);
  // The code in square brackets, as a text that ends with it names it: "[SETUP-E005]".
  static std::string BracketedCode(int code);
  // Code(code) + ": " + message.
  static std::string Format(int code, std::string_view message);
};

}  // namespace morvantel::core::errors
