#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "core/options/installation_options.h"
#include "frontend/console/scripted_console.h"
#include "frontend/install_verb.h"
#include "frontend/install_verb_run.h"
#include "tests/frontend/program_harness.h"
#include "tests/support/regional_machine.h"

namespace morvantel::frontend {

// The road's arguments, and a command line with more of them at its end.
using RoadArgs = std::vector<std::string>;
inline RoadArgs With(RoadArgs args, const RoadArgs& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The least a run needs to get past the up-front checks: a base URL and the agreement.
inline const RoadArgs kReady = {"--base-url", "http://example.test", "--accept-eula"};

// The install verb behind a whole Program run (Main with the install seam set), over a
// scripted console, an executable folder of its own (for "appsettings.json" and the
// agreement), a map for the environment, a switch for elevation and a stop after the
// options that keeps the finished options object for the test to inspect.
struct InstallVerbHarness : ProgramHarness {
  // The run's state once its options were complete, with the options object taken over by
  // the test.
  struct HandedOn {
    bool json_mode = false;
    bool non_interactive = false;
    bool environment_explicit = false;
    std::string correlation_id;
    bool orchestrator_holds_the_options = false;
    std::unique_ptr<core::orchestration::InstallationOptions> options;
  };

  static constexpr int kContinuationExitCode = 42;

  // Non-interactive unless a test says otherwise: input redirected, as under a caller.
  console::ScriptedConsole console{/*interactive=*/false, /*input_redirected=*/true};
  ::morvantel::testing::TempDir executable_folder;
  // Another executable folder (for one three levels below a product tree).
  std::optional<std::filesystem::path> executable_folder_override;
  std::map<std::string, std::string> environment;
  // The machine's time zone and culture, as the regional defaults detect them.
  core::options::RegionalEnvironment regional = morvantel::testing::RegionalMachine("UTC", "en-US");
  std::vector<std::pair<std::string, std::string>> variables_set;
  bool elevated = true;
  bool with_continuation = true;
  // What the install itself runs on when the run goes on to it (no stop after the options).
  // The install's steps; none: the program's binding.
  std::optional<core::orchestration::InstallStepServices> step_services;
  std::shared_ptr<platform::ToolRunner> tools;
  // The install's clock; the program's own unless a test says otherwise.
  common::time::Clock* install_clock = &clock;
  std::function<void()> shutdown_telemetry;
  // A stop request, as Ctrl-C makes one.
  std::stop_source stop_requests;
  // Runs at the stop after the options, before the options are taken over.
  std::function<void(InstallVerbRun&)> inspect;
  std::optional<HandedOn> handed_on;

  void MakeInteractive() {
    console.SetInteractive(true);
    console.SetInputRedirected(false);
  }

  void WriteSettings(const std::string& json) const {
    std::ofstream(executable_folder.path() / "appsettings.json", std::ios::binary) << json;
  }

  int Run(const std::vector<std::string>& args) {
    program.SetSeams(ProgramSeams{.install = [this](const CommandLine& options) {
      InstallVerbServices services{
          .console = console,
          .executable_folder = executable_folder_override.value_or(executable_folder.path()),
          .read_environment = [this](std::string_view name) -> std::optional<std::string> {
            const auto found = environment.find(std::string(name));
            if (found == environment.end()) return std::nullopt;
            return found->second;
          },
          .regional = regional,
          .set_environment =
              [this](std::string_view name, std::string_view value) {
                variables_set.emplace_back(name, value);
              },
          .is_elevated = [this] { return elevated; },
          .bind_install_steps =
              [this](const core::orchestration::InstallPlatform& platform) {
                return step_services ? *step_services
                                     : core::orchestration::ProductionInstallStepServices(platform);
              },
          .tools = tools,
          .clock = *install_clock,
          .random = random,
          .network_interfaces = [] { return std::vector<platform::NetworkInterface>{}; },
          .shutdown_telemetry = shutdown_telemetry,
          .cancellation = stop_requests.get_token(),
          .describe_stop_request = [] { return std::string("Ctrl-C"); },
      };
      if (with_continuation) {
        services.after_options = [this](InstallVerbRun& run) {
          if (inspect) inspect(run);
          handed_on = HandedOn{
              .json_mode = run.json_mode,
              .non_interactive = run.non_interactive,
              .environment_explicit = run.environment_explicit,
              .correlation_id = run.correlation_id,
              .orchestrator_holds_the_options = &run.orchestrator->options() == &run.request,
              .options = std::make_unique<core::orchestration::InstallationOptions>(
                  std::move(run.request)),
          };
          return kContinuationExitCode;
        };
      }
      return InstallVerb(program, std::move(services)).Run(options);
    }});
    return program.Main(args);
  }

  const core::orchestration::InstallationOptions& Options() const { return *handed_on->options; }

  // The result records among the JSON lines.
  std::vector<common::json::Value> ResultRecords() const {
    std::vector<common::json::Value> results;
    for (common::json::Value& record : JsonLines()) {
      if (record.FindFirstExact("success") != nullptr) results.push_back(std::move(record));
    }
    return results;
  }

  // The JSON lines of standard output, parsed.
  std::vector<common::json::Value> JsonLines() const {
    std::vector<common::json::Value> records;
    for (const std::string& line : OutLines()) {
      if (line.starts_with("{")) records.push_back(common::json::Parse(line));
    }
    return records;
  }

  std::string LogFileText() const { return common::fs::TryReadWholeFile(LogFile()).value_or(""); }
};

}  // namespace morvantel::frontend
