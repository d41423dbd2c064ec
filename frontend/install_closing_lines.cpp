#include "frontend/install_closing_lines.h"

#include <algorithm>

#include "common/text/unicode_text.h"
#include "core/orchestration/delivered_registration.h"
#include "core/orchestration/store_registration.h"

namespace morvantel::frontend {

namespace {

constexpr std::string_view kWarningMark = "[warn]";

// The warning as one line: its first, without the mark.
std::string WarningText(std::string_view line) {
  line.remove_prefix(kWarningMark.size());
  line = line.substr(0, line.find_first_of("\r\n"));
  return std::string(common::text::TrimWhiteSpace(line));
}

// A registration that waits in the queue is finished by one pass of retry-register; one
// that could not even be queued is not, and its warning says what to do.
bool WaitsInTheQueue(const std::optional<core::options::InstallRegistrationState>& state) {
  return state && state->Status == core::options::RegistrationStatus::Deferred &&
         !common::text::IsBlank(state->QueuePath);
}

// A registration deferred for want of a register address is sent by nothing until one is
// configured: the command works only after that.
std::string ConfigurationFirst(std::string_view failure_code) {
  if (failure_code != core::orchestration::registration_states::kNoRegisterUrl) return {};
  return "once 'Store:RegisterUrl' or 'Framework:StoreBaseUrl' is set in appsettings.json, ";
}

}  // namespace

std::vector<std::string> InstallClosingLines(const InstallClosing& closing) {
  std::vector<std::string> lines;
  if (!closing.setup_log.empty()) lines.push_back("Setup log: " + closing.setup_log.string());
  if (closing.install_log) lines.push_back("Install log: " + closing.install_log->string());
  std::vector<std::string> said;
  for (const std::string& warning : closing.warnings) {
    std::string text = WarningText(warning);
    if (text.empty() || std::find(said.begin(), said.end(), text) != said.end()) continue;
    lines.push_back("Needs attention: " + text);
    said.push_back(std::move(text));
  }
  if (WaitsInTheQueue(closing.registration)) {
    const bool base_apps = closing.base_apps_wait_for_registration;
    lines.push_back(
        "Deferred: store registration (" + closing.registration->FailureCode + ")" +
        (base_apps ? " and the base applications" : "") + " \u2014 " +
        ConfigurationFirst(closing.registration->FailureCode) +
        "run: " + core::orchestration::RetryRegisterCommand(closing.install_dir) +
        " (it sends the registration again; once the Store accepts it, it keeps the instance "
        "token" +
        (base_apps ? " and installs the base applications" : "") + ")");
  }
  if (closing.unfinished_instance) {
    // What stays of a failed run is what its manifest records; both roads from there.
    lines.push_back("Unfinished: " + closing.unfinished_manifest.string() +
                    " records what this run did (status partial). Once the cause is fixed, run "
                    "the same command with --force to finish the install, or run: "
                    "morvantel-setup " +
                    RemoveInstallCommand(*closing.unfinished_instance, closing.install_dir) +
                    " to remove what it left.");
  }
  return lines;
}

std::string RemoveInstallCommand(std::string_view instance, std::string_view install_dir) {
  return "uninstall --instance " + std::string(instance) + " --install-dir \"" +
         std::string(install_dir) + "\" --all";
}

void WarningRecorder::Report(std::string_view line) {
  inner_.Report(line);
  if (!line.starts_with(kWarningMark)) return;
  if (setup_log_ != nullptr) {
    // The console showed the line already.
    setup_log_->WriteToFile(core::logging::kWarnLevel,
                            common::text::TrimWhiteSpace(line.substr(kWarningMark.size())));
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  warnings_.emplace_back(line);
}

std::vector<std::string> WarningRecorder::Warnings() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return warnings_;
}

}  // namespace morvantel::frontend
