#pragma once

#include <string>
#include <string_view>

namespace morvantel::core::framework {

// What an operator is told after a framework package was refused: nothing of the install
// body is written yet, but the run's own state and log files may be, so the install is
// best retried in a fresh folder.
inline constexpr std::string_view kRetryInAnotherFolder =
    "The install body was refused before any binary or registration was written, but this run "
    "may already have left diagnostic and state files (Setup/instance-*.json, Logs/) under the "
    "install root, so retry with a DIFFERENT --install-dir rather than reusing this one.";

// Ends the install as failed (INSTALL_FAILED) with the message.
[[noreturn]] void RefuseInstall(const std::string& message);

}  // namespace morvantel::core::framework
