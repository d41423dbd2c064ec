#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/logging/logger.h"
#include "core/logging/progress_sink.h"
#include "core/options/install_outcome.h"

namespace morvantel::frontend {

// What the last lines of an install's report name: where its two logs are, the warnings
// of the run that call for the operator, and, for a completed run, what it left for later.
struct InstallClosing {
  // The setup log file; empty when the run has none.
  std::filesystem::path setup_log = {};
  // The per-install log; none when the run did not get as far as opening it.
  std::optional<std::filesystem::path> install_log = std::nullopt;
  // The run's "[warn]" progress lines, as they were reported.
  std::vector<std::string> warnings = {};
  // The store registration of a completed run; none for a run that failed.
  std::optional<core::options::InstallRegistrationState> registration = std::nullopt;
  // The installation folder, as the command that finishes a deferred step names it.
  std::string install_dir = {};
  // A run that failed and left the instance's manifest saying it did not finish: the
  // instance's name, and the manifest. None otherwise.
  std::optional<std::string> unfinished_instance = std::nullopt;
  std::filesystem::path unfinished_manifest = {};
  // The run would have installed the base applications with the store's instance token, so
  // the command that finishes the registration installs them too.
  bool base_apps_wait_for_registration = false;
};

// "Setup log: <file>", "Install log: <file>", one "Needs attention: <warning>" for each
// warning (its first line, without "[warn]", each text once), then, for a registration
// that waits in the retry queue, "Deferred: store registration (<reason code>)" and, when
// they waited for it, " and the base applications", then " — run: morvantel-setup
// retry-register --install-dir "<folder>"" and what that command does once the store
// accepts; for a run that failed part way the two commands that finish or remove what it
// left ("Unfinished: ..."). Lines of what is absent are left out.
std::vector<std::string> InstallClosingLines(const InstallClosing& closing);

// `uninstall --instance <name> --install-dir "<folder>" --all`: the uninstall that removes
// all an install of the instance left in the folder, its manifest included, so that the
// next plain install of the name there goes on. A services-only uninstall keeps the
// manifest, and with it the install the plain retry is refused over.
std::string RemoveInstallCommand(std::string_view instance, std::string_view install_dir);

// Passes every line on and keeps the "[warn]" ones, for the closing lines; each of them is
// also a "[WARN]" line of the setup log's file, when a log is given, so that the run's log
// files both hold what it left for the operator. Lines may come from several threads.
class WarningRecorder final : public core::logging::ProgressSink {
 public:
  explicit WarningRecorder(core::logging::ProgressSink& inner,
                           core::logging::Logger* setup_log = nullptr)
      : inner_(inner), setup_log_(setup_log) {}

  void Report(std::string_view line) override;
  std::vector<std::string> Warnings() const;

 private:
  core::logging::ProgressSink& inner_;
  core::logging::Logger* setup_log_;
  mutable std::mutex mutex_;
  std::vector<std::string> warnings_;
};

}  // namespace morvantel::frontend
