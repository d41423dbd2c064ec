#pragma once

// A whole install as an operator runs it, as a process: a fresh simulated machine, a copy
// of the sample offline payload the build made with the project's builder and the store key
// it signed with, and the installer copied into a folder of its own with its settings file
// beside it.
// Shared by the end-to-end tests of the install, registration, store and uninstall verbs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "common/json/json_writer.h"
#include "core/deploy/framework_deployer.h"
#include "platform/machine/machine_environment.h"
#include "tests/e2e/program_process.h"
#include "tests/support/setup_log_lines.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/test_files.h"

namespace morvantel::e2e {

using ::morvantel::testing::OutputLines;

// Every line of a "--json" run's standard output parsed; a line that is no JSON record
// fails the test, as it would fail a caller that parses line by line.
inline std::vector<common::json::Value> JsonRecords(const std::string& out) {
  std::vector<common::json::Value> records;
  for (const std::string& line : OutputLines(out)) {
    try {
      records.push_back(common::json::Parse(line));
    } catch (const std::exception& failure) {
      ADD_FAILURE() << "not a JSON record on standard output: " << line << " (" << failure.what()
                    << ")";
    }
  }
  return records;
}

// The JSON lines of standard output that carry the given member (result or progress
// records); lines that are no record, such as a plain-mode run's, are passed over.
inline std::vector<common::json::Value> RecordsWith(const std::string& out,
                                                    std::string_view member) {
  std::vector<common::json::Value> records;
  for (const std::string& line : OutputLines(out)) {
    if (!line.starts_with("{")) continue;
    common::json::Value record = common::json::Parse(line);
    if (record.FindFirstExact(member) != nullptr) records.push_back(std::move(record));
  }
  return records;
}

// A text member of a record, "(null)" when it is null or absent.
inline std::string RecordText(const common::json::Value& record, std::string_view member) {
  const common::json::Value* value = record.FindFirstExact(member);
  return value == nullptr || value->is_null() ? "(null)" : value->as_string();
}

// The run's result record: the last one, and the only one with "success".
inline common::json::Value ResultRecord(const ProcessOutcome& run) {
  const std::vector<common::json::Value> records = JsonRecords(run.out);
  if (records.empty()) throw std::runtime_error("no records:\n" + run.out + run.err);
  int results = 0;
  for (const common::json::Value& record : records) {
    results += record.FindFirstExact("success") != nullptr;
  }
  EXPECT_EQ(results, 1) << run.out;
  EXPECT_NE(records.back().FindFirstExact("success"), nullptr) << "the result is not last:\n"
                                                               << run.out;
  return records.back();
}

// The messages of the run's progress records, in order.
inline std::vector<std::string> ProgressMessages(const ProcessOutcome& run) {
  std::vector<std::string> messages;
  for (const common::json::Value& record : JsonRecords(run.out)) {
    if (record.FindFirstExact("type") != nullptr) messages.push_back(RecordText(record, "message"));
  }
  return messages;
}

// Where the closing lines of a run begin: the front end says them after the install's own
// lines, when the per-install log is closed.
inline std::vector<std::string>::const_iterator ClosingLinesStart(
    const std::vector<std::string>& messages) {
  return std::find_if(messages.begin(), messages.end(),
                      [](const std::string& m) { return m.starts_with("Setup log: "); });
}

// The progress messages of the install itself, without the closing lines.
inline std::vector<std::string> InstallProgressMessages(const ProcessOutcome& run) {
  const std::vector<std::string> messages = ProgressMessages(run);
  return {messages.begin(), ClosingLinesStart(messages)};
}

// The closing lines of a "--json" run.
inline std::vector<std::string> ClosingMessages(const ProcessOutcome& run) {
  const std::vector<std::string> messages = ProgressMessages(run);
  return {ClosingLinesStart(messages), messages.end()};
}

// The registrations an install queued made due now (the back-off after an enqueue is
// 30 s), for the retry-register verb to send at once.
inline void MakeQueueDue(const std::filesystem::path& queue_file) {
  common::json::Value queue = common::json::Parse(common::fs::ReadWholeFile(queue_file));
  for (common::json::Value& entry : queue.FindLastExact("pendingWebhooks")->items()) {
    entry.Set("nextAt", common::json::Value::String("2020-01-01T00:00:00+00:00"));
  }
  morvantel::testing::WriteFile(queue_file, common::json::Write(queue));
}

// One simulated machine with the installer and the sample payload; any number of runs.
class InstallRun {
 public:
  InstallRun() {
    for (const auto& variable : platform::MachineEnvironmentVariables(
             machine_.machine(), "/usr/bin:/bin", platform::MachineAccount::InteractiveUser)) {
      environment_[variable.name] = variable.value;
    }
    CopyBuiltPayload(payload_);
    store_key_ = common::fs::ReadWholeFile(payload_.parent_path() / "store-public-key.txt");
    while (!store_key_.empty() && (store_key_.back() == '\n' || store_key_.back() == '\r')) {
      store_key_.pop_back();
    }
    WriteSettings(common::json::Value::Object());
  }

  platform::testing::SimulatedMachine& machine() { return machine_; }
  const platform::testing::SimulatedMachine& machine() const { return machine_; }
  const ProgramCopy& program() const { return program_; }
  const std::filesystem::path& payload() const { return payload_; }
  const std::string& store_key() const { return store_key_; }
  // The variables that make a process see the simulated machine; tests may add to them.
  std::map<std::string, std::string>& environment() { return environment_; }

  // Another payload made by the builder with extra options ("--bad-digest", "--omit-category
  // Web", "--store-packages DIR" ...), signed with a key of its own.
  std::filesystem::path MakePayloadVariant(const std::string& name,
                                           const std::vector<std::string>& options) {
    const std::filesystem::path payload = machine_.root() / "payloads" / name / "payload.zip";
    MakePayload(payload, options);
    return payload;
  }

  // appsettings.json beside the installer: the sections given, with the sample store key
  // in "SetupCrypto" unless the sections set that key themselves.
  void WriteSettings(common::json::Value sections) {
    common::json::Value* crypto = sections.FindLastExact("SetupCrypto");
    if (crypto == nullptr) {
      sections.Set("SetupCrypto", common::json::Value::Object());
      crypto = sections.FindLastExact("SetupCrypto");
    }
    if (crypto->FindLastExact("StorePublicKeyBase64") == nullptr) {
      crypto->Set("StorePublicKeyBase64", common::json::Value::String(store_key_));
    }
    program_.WriteBeside("appsettings.json", common::json::Write(sections));
  }

  // A "--json" offline install from the sample payload on free ports, with the extra
  // arguments after the usual ones (a later "--payload" or port option wins).
  ProcessOutcome Install(const std::vector<std::string>& more = {}) {
    return Run(InstallArguments({"--offline"}, more));
  }

  // The same install without "--offline": the framework comes from the release store that
  // the settings name, with the sample payload as the fall-back.
  ProcessOutcome InstallFromStore(const std::vector<std::string>& more = {}) {
    return Run(InstallArguments({}, more));
  }

  // The installer with exactly these arguments (any verb), seeing the machine; run in the
  // given working folder (none: this process's).
  ProcessOutcome Run(const std::vector<std::string>& args,
                     const std::filesystem::path& working_folder = {}) const {
    return program_.Run(args, environment_, working_folder);
  }
  // Install's arguments, run in the given working folder.
  ProcessOutcome InstallFrom(const std::filesystem::path& working_folder,
                             const std::vector<std::string>& more) const {
    return Run(InstallArguments({"--offline"}, more), working_folder);
  }
  // The same, started and not waited for; `name` tells its output files apart.
  ProgramCopy::Started Start(const std::vector<std::string>& args, const std::string& name) const {
    return program_.Start(args, environment_, name);
  }
  // Install, started and not waited for.
  ProgramCopy::Started StartInstall(const std::vector<std::string>& more,
                                    const std::string& name) const {
    return Start(InstallArguments({"--offline"}, more), name);
  }
  // The install from the release store, started and not waited for.
  ProgramCopy::Started StartInstallFromStore(const std::vector<std::string>& more,
                                             const std::string& name) const {
    return Start(InstallArguments({}, more), name);
  }

  // A port for one of an instance's ports. Given as the application port, the install takes
  // the ten from it + 100 for the instance's management service as well and records them, so
  // those are kept from every later pick too: an instance installed after it on one of them
  // would be refused for a port the first one holds.
  static std::string FreePort() {
    using core::deploy::FrameworkDeployer;
    const int port = platform::testing::UnusedLoopbackPort();
    for (int i = 0; i < FrameworkDeployer::kUpgradeServicePortCandidates; ++i) {
      const int taken = port + FrameworkDeployer::kManagementServicePortOffset + i;
      if (taken <= 65535) platform::testing::ReserveLoopbackPort(taken);
    }
    return std::to_string(port);
  }

  // The default install directory, or another one given as an operator writes it
  // ("C:\Branch"), as a path of this machine.
  std::filesystem::path InstallDir() const {
    return machine_.machine().SystemDrive() / "Morvantel";
  }
  std::filesystem::path InstallDir(std::string_view windows_path) const {
    return machine_.machine().ToNativePath(windows_path);
  }
  std::filesystem::path ManifestPath(const std::string& instance = "Default") const {
    return ManifestPath(InstallDir(), instance);
  }
  static std::filesystem::path ManifestPath(const std::filesystem::path& install_dir,
                                            const std::string& instance) {
    return install_dir / "Setup" / ("instance-" + instance + ".json");
  }
  common::json::Value Manifest(const std::string& instance = "Default") const {
    return common::json::Parse(common::fs::ReadWholeFile(ManifestPath(instance)));
  }
  std::filesystem::path InstanceDir(const std::string& instance = "Default") const {
    return InstanceDir(InstallDir(), instance);
  }
  static std::filesystem::path InstanceDir(const std::filesystem::path& install_dir,
                                           const std::string& instance) {
    return install_dir / "Apps" / "Instance" / instance;
  }
  // Everything the per-install logs hold, the runs in the order they started.
  std::string InstallLog() const { return InstallLog(InstallDir()); }
  static std::string InstallLog(const std::filesystem::path& install_dir) {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path logs = install_dir / "Logs";
    if (std::filesystem::exists(logs)) {
      for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());  // "setup-install-<UTC start>.log"
    std::string text;
    for (const std::filesystem::path& file : files) text += common::fs::ReadWholeFile(file);
    return text;
  }
  // The messages of the per-install log, without their time stamps. A message that spans
  // lines (the access summary) goes on until the next line that begins with a stamp.
  static std::vector<std::string> InstallLogMessages(const std::filesystem::path& install_dir) {
    static const std::regex kStamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  )");
    std::vector<std::string> messages;
    for (const std::string& line : OutputLines(InstallLog(install_dir))) {
      std::smatch stamp;
      if (std::regex_search(line, stamp, kStamp)) {
        messages.push_back(stamp.suffix());
      } else if (!messages.empty()) {
        messages.back() += "\r\n" + line;
      }
    }
    return messages;
  }

 private:
  std::vector<std::string> InstallArguments(const std::vector<std::string>& road,
                                            const std::vector<std::string>& more) const {
    std::vector<std::string> args = {"--base-url", "http://localhost:5055", "--accept-eula",
                                     "--json"};
    args.insert(args.end(), road.begin(), road.end());
    args.insert(args.end(), {"--payload", payload_.string()});
    if (!Mentions(more, "--app-port")) {
      args.insert(args.end(), {"--app-port", FreePort(), "--workflow-port", FreePort(),
                               "--management-port", FreePort()});
    }
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  static bool Mentions(const std::vector<std::string>& args, std::string_view option) {
    for (const std::string& arg : args) {
      if (arg == option) return true;
    }
    return false;
  }

  // The build's own sample payload and its store key: the payload every run starts with is
  // the builder's output without options, and making it again for each test cost more CPU
  // than the test's own runs of the installer (the host program packed under each host's
  // name, compressed). Each test gets a copy of its own to change.
  static void CopyBuiltPayload(const std::filesystem::path& payload) {
    const std::filesystem::path built = platform::testing::BuildFolder() / "sample";
    std::filesystem::create_directories(payload.parent_path());
    std::filesystem::copy_file(built / "payload.zip", payload);
    std::filesystem::copy_file(built / "store-public-key.txt",
                               payload.parent_path() / "store-public-key.txt");
  }

  void MakePayload(const std::filesystem::path& payload, const std::vector<std::string>& options) {
    std::filesystem::create_directories(payload.parent_path());
    const std::filesystem::path build = platform::testing::BuildFolder();
    std::string command = "'" + (build / "sample-payload").string() + "' '" + payload.string() +
                          "' --host-binary '" + (build / "sample-host").string() + "'";
    for (const std::string& option : options) command += " '" + option + "'";
    command += " >/dev/null";
    if (std::system(command.c_str()) != 0) {
      throw std::runtime_error("the sample payload builder failed: " + command);
    }
  }

  platform::testing::SimulatedMachine machine_;
  ProgramCopy program_;
  std::map<std::string, std::string> environment_;
  std::filesystem::path payload_ = machine_.root() / "payloads" / "sample" / "payload.zip";
  std::string store_key_;
};

}  // namespace morvantel::e2e
