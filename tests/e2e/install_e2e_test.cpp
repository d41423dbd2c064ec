// The install verb's refusals and early ends as a process against a fresh simulated
// machine: the runtime check, the port checks, an existing install, the early install
// manifest and the per-install log, with an offline payload archive that holds no release,
// so that a run that gets past them ends at the framework acquisition. Every "--json" run is also
// held to the output contract: standard output carries only records a caller can parse
// line by line, and the result record comes last.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json_reader.h"
#include "common/time/clock.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/options/installation_options.h"
#include "platform/machine/machine_environment.h"
#include "tests/e2e/install_run.h"
#include "tests/e2e/program_process.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/zip_builder.h"

namespace morvantel::e2e {
namespace {

using common::fs::ReadWholeFile;

namespace fs = std::filesystem;
namespace json = common::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class InstallProcessTest : public ::testing::Test {
 protected:
  InstallProcessTest() {
    for (const auto& variable : platform::MachineEnvironmentVariables(
             machine_.machine(), "/usr/bin:/bin", platform::MachineAccount::InteractiveUser)) {
      environment_[variable.name] = variable.value;
    }
  }

  // A "--json" offline install on free ports with the given extra arguments. The payload
  // opens as an archive but holds no release, so a run that gets as far ends at the
  // framework acquisition.
  ProcessOutcome Install(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--base-url", "http://example.test", "--accept-eula", "--json",
                                     "--offline",  "--payload",           EmptyPayload()};
    if (std::find(more.begin(), more.end(), "--app-port") == more.end()) {
      more.insert(more.end(),
                  {"--app-port", Port(), "--workflow-port", Port(), "--management-port", Port()});
    }
    args.insert(args.end(), more.begin(), more.end());
    return program_.Run(args, environment_);
  }
  static std::string Port() { return std::to_string(platform::testing::UnusedLoopbackPort()); }
  std::string EmptyPayload() const {
    const fs::path payload = machine_.root() / "empty-payload.zip";
    if (!fs::exists(payload)) {
      morvantel::testing::ZipBuilder().Add("readme.txt", "no release\n").WriteTo(payload);
    }
    return payload.string();
  }

  fs::path InstallDir() const { return machine_.machine().SystemDrive() / "Morvantel"; }
  fs::path ManifestPath() const { return InstallDir() / "Setup" / "instance-Default.json"; }
  json::Value Manifest() const { return json::Parse(ReadWholeFile(ManifestPath())); }
  std::string InstallLog() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(InstallDir() / "Logs")) {
      text += ReadWholeFile(entry.path());
    }
    return text;
  }
  // An instance left behind by an earlier install, as the manifest writer records it.
  void LeaveExistingInstall() {
    core::orchestration::InstallationOptions options;
    options.InstallDir = InstallDir().string();
    ASSERT_TRUE(core::manifest::InstallManifestWriter::Write(&options, nullptr, /*complete=*/true,
                                                             std::nullopt, nullptr,
                                                             common::time::SystemClockInstance()));
  }

  platform::testing::SimulatedMachine machine_;
  ProgramCopy program_;
  std::map<std::string, std::string> environment_;
};

TEST_F(InstallProcessTest, AMachineWithoutTheAspNetCoreRuntimeIsRefusedWithSeventeen) {
  machine_.EditSettings([](json::Value& settings) {
    json::Value runtimes = json::Value::Array();
    runtimes.PushBack(json::Value::String("Microsoft.NETCore.App 10.0.1 [C:\\dotnet\\shared]"));
    settings.Set("runtimes", std::move(runtimes));
  });
  const ProcessOutcome run = Install();
  EXPECT_EQ(run.exit_code, 1);
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "INSTALL_ERROR");
  EXPECT_THAT(RecordText(result, "error"),
              StartsWith("SETUP-E017: Missing shared runtime(s): Microsoft.AspNetCore.App 10.x "
                         "(install ASP.NET Core Runtime 10) (from '"));
  // Nothing was written before the check.
  EXPECT_FALSE(fs::exists(InstallDir() / "Setup"));
  EXPECT_FALSE(fs::exists(InstallDir() / "Logs"));
}

TEST_F(InstallProcessTest, DuplicatePortsAreRefusedBeforeTheInstallStarts) {
  const std::string port = Port();
  const ProcessOutcome run =
      Install({"--app-port", port, "--workflow-port", port, "--management-port", Port()});
  // The input resolution sees the duplicate first; the install's own check (SETUP-E005) is
  // the second line of defence for callers that bypass it.
  EXPECT_EQ(run.exit_code, 2);
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "PORT_DUPLICATE");
  EXPECT_EQ(RecordText(result, "error"),
            "Port " + port + " is already assigned to another service in this install.");
}

TEST_F(InstallProcessTest, AForeignListenerOnTheApplicationPortIsRefused) {
  const platform::testing::HeldPort held(/*listen=*/true);
  const ProcessOutcome run = Install({"--app-port", std::to_string(held.port()), "--workflow-port",
                                      Port(), "--management-port", Port()});
  EXPECT_EQ(run.exit_code, 2);
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "PORT_IN_USE");
  EXPECT_THAT(RecordText(result, "error"),
              StartsWith("Port " + std::to_string(held.port()) + " is already in use"));
  EXPECT_THAT(RecordText(result, "error"), HasSubstr("[SETUP-E005]"));
  EXPECT_FALSE(fs::exists(ManifestPath()));
}

TEST_F(InstallProcessTest, AnExistingInstallIsRefusedWithoutForce) {
  LeaveExistingInstall();
  const std::string before = ReadWholeFile(ManifestPath());
  const ProcessOutcome run = Install();
  EXPECT_EQ(run.exit_code, 2);
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "ALREADY_INSTALLED");
  EXPECT_EQ(RecordText(result, "failureCode"), "ALREADY_INSTALLED");
  EXPECT_EQ(RecordText(result, "error"),
            "An instance named 'Default' is already installed in this directory. Pass --force to "
            "reinstall over it, or run `uninstall --instance Default --install-dir \"" +
                InstallDir().string() + "\" --all` first.");
  EXPECT_EQ(ReadWholeFile(ManifestPath()), before);
  EXPECT_THAT(run.err, HasSubstr("[INFO] Existing install 'Default': manifest="));
}

TEST_F(InstallProcessTest, AReinstallWithForceRunsUpToTheFrameworkAndLeavesAPartialManifest) {
  LeaveExistingInstall();
  const ProcessOutcome run = Install({"--force"});
  EXPECT_EQ(run.exit_code, 1);
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "INSTALL_ERROR");
  EXPECT_THAT(RecordText(result, "error"), StartsWith("SETUP-E006: "));
  EXPECT_EQ(RecordText(result, "federationStatus"), "n/a");
  // Rewritten at the start of the run, and left "partial" by the failed acquisition.
  const json::Value manifest = Manifest();
  EXPECT_EQ(RecordText(manifest, "status"), "partial");
  EXPECT_EQ(RecordText(manifest, "failureCode"), "(null)");
  EXPECT_EQ(RecordText(manifest, "instanceName"), "Default");
}

TEST_F(InstallProcessTest, EveryProgressLineFromTheInstallStartOnIsAlsoInTheInstallLog) {
  const ProcessOutcome run = Install();
  EXPECT_EQ(run.exit_code, 1);
  const std::vector<std::string> messages = InstallProgressMessages(run);
  const auto start = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("=== Install start: instance='Default' dir='");
  });
  ASSERT_NE(start, messages.end()) << run.out;
  const std::string log = InstallLog();
  std::vector<std::string> logged;
  for (const std::string& line : OutputLines(log))
    logged.push_back(line.substr(25));  // after the stamp
  // The install's lines, then the failure's own line, which the log keeps too.
  std::vector<std::string> expected(start, messages.end());
  expected.push_back("Install failed: " + RecordText(ResultRecord(run), "error"));
  EXPECT_EQ(expected, logged);
  EXPECT_THAT(std::vector<std::string>(start, messages.end()),
              ::testing::Contains(StartsWith("Install manifest written (partial) -> ")));
  // What came before the log existed stayed out of it.
  EXPECT_THAT(log, ::testing::Not(HasSubstr("[preflight]")));
  EXPECT_THAT(messages.front(), StartsWith("[assumed] installation type = Production"));
}

TEST_F(InstallProcessTest, TheConsoleFormShowsProgressAndTheFatalBlock) {
  const ProcessOutcome run =
      program_.Run({"--base-url", "http://example.test", "--accept-eula", "--offline", "--payload",
                    EmptyPayload(), "--app-port", Port(), "--workflow-port", Port(),
                    "--management-port", Port()},
                   environment_);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.out, HasSubstr("Installing Default to " + InstallDir().string() + " on ports "));
  EXPECT_THAT(run.out, HasSubstr("Install mode: prod\r\n"));
  EXPECT_THAT(run.err, HasSubstr("  reason : SETUP-E006: "));
  EXPECT_THAT(run.err, HasSubstr("\r\n  code   : INSTALL_ERROR\r\n"));
}

}  // namespace
}  // namespace morvantel::e2e
