// A service's program read as the service manager reads it, each run a process on a fresh
// simulated machine: an instance's service re-registered in another spelling of its own
// program is still the folder's (reinstalled by --force, removed by the uninstall), and a
// service of the instance's name that another program registers while the install runs is
// refused, never taken over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/json/json_value.h"
#include "platform/machine_state/service_store.h"
#include "platform/process/windows_command_line.h"
#include "tests/e2e/install_run.h"
#include "tests/e2e/listener_services.h"
#include "tests/e2e/placed_instances_run.h"
#include "tests/support/installed_instance.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kUpdateService = "Morvantel.Alpha.UpdateService";

// ---- another spelling of the folder's own program ----

struct SpellingCase {
  const char* label;
  const char* image_path;
};

const SpellingCase kSpellings[] = {
    {"SystemDrive",
     R"("%SystemDrive%\A\Services\Update Service\Morvantel.Application.Service.exe")"},
    {"LongPathPrefix", R"(\\?\C:\A\Services\Update Service\Morvantel.Application.Service.exe)"},
    {"UnquotedWithItsBlanks", R"(C:\A\Services\Update Service\Morvantel.Application.Service.exe)"},
};

class UninstallSpellingProcessTest : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(UninstallSpellingProcessTest, RemovesTheServiceWithItsFolder) {
  PlacedInstancesRun run;
  const std::map<std::string, int> alpha = run.Place("C:\\A", "Alpha");
  ASSERT_NO_FATAL_FAILURE(run.Repoint(kUpdateService, GetParam().image_path));

  const ProcessOutcome uninstall =
      run.Uninstall({"--instance", "Alpha", "--install-dir", "C:\\A", "--all", "--yes"});

  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.out << uninstall.err;
  EXPECT_EQ(RecordText(ResultRecord(uninstall), "code"), "OK");
  EXPECT_THAT(ProgressMessages(uninstall),
              Contains("Removing service " + std::string(kUpdateService)));
  EXPECT_THAT(ProgressMessages(uninstall), Not(Contains(HasSubstr("another program's"))));
  for (const auto& [name, port] : alpha) {
    EXPECT_FALSE(run.ImagePath(name)) << name;
    EXPECT_FALSE(ListenerAnswers(port)) << name;
  }
  EXPECT_FALSE(fs::exists(run.Folder("C:\\A") / "Services")) << "removed with its folder";
  EXPECT_FALSE(fs::exists(run.Folder("C:\\A") / "Apps"));
}

INSTANTIATE_TEST_SUITE_P(Spellings, UninstallSpellingProcessTest, ::testing::ValuesIn(kSpellings),
                         [](const auto& info) { return std::string(info.param.label); });

// One install, then a forced install over it after each spelling: every one reinstalls
// the instance and registers the service as the install writes it again.
TEST(ForcedInstallSpellingProcessTest, ReinstallsOverEverySpellingOfTheFoldersProgram) {
  PlacedInstancesRun run;
  const std::vector<std::string> install = {"--instance-name",   "Alpha",
                                            "--install-dir",     "C:\\A",
                                            "--app-port",        InstallRun::FreePort(),
                                            "--workflow-port",   InstallRun::FreePort(),
                                            "--management-port", InstallRun::FreePort()};
  const ProcessOutcome installed = run.Install(install);
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  const std::string registered = *run.ImagePath(kUpdateService);
  std::vector<std::string> forced = install;
  forced.push_back("--force");

  for (const SpellingCase& spelling : kSpellings) {
    SCOPED_TRACE(spelling.label);
    ASSERT_NO_FATAL_FAILURE(run.Repoint(kUpdateService, spelling.image_path));

    const ProcessOutcome reinstalled = run.Install(forced);

    EXPECT_EQ(reinstalled.exit_code, 0) << reinstalled.out << reinstalled.err;
    EXPECT_EQ(RecordText(ResultRecord(reinstalled), "code"), "OK");
    EXPECT_EQ(run.ImagePath(kUpdateService), registered);
  }
}

// ---- a service of the name registered while the install runs ----

struct TakenAtCreateCase {
  const char* label;
  const char* image_path;  // what the other registers
  const char* code;
  const char* named;  // a piece of the refusal
};

class TakenAtCreateProcessTest : public ::testing::TestWithParam<TakenAtCreateCase> {};

// The other program's create gets in just before the install's own (the simulated sc.exe
// runs it first): the install's create answers 1073, and what it finds is judged again.
TEST_P(TakenAtCreateProcessTest, IsRefusedAndLeftAsTheOtherRegisteredIt) {
  const TakenAtCreateCase& c = GetParam();
  PlacedInstancesRun run;
  const std::string service = "Morvantel.Delta.WorkflowService";
  run.Machine().EditSettings([&](json::Value& settings) {
    json::Value fault = json::Value::Object();
    fault.Set("tool", json::Value::String("sc.exe"));
    fault.Set("verb", json::Value::String("create"));
    fault.Set("argumentsContain", json::Value::String(service));
    fault.Set("runsFirst", json::Value::String("create " + service + " binPath= " +
                                               platform::QuoteWindowsArgument(c.image_path)));
    settings.FindLastExact("faults")->PushBack(std::move(fault));
  });

  const ProcessOutcome install =
      run.Install({"--instance-name", "Delta", "--install-dir", "C:\\D"});

  EXPECT_EQ(install.exit_code, 2) << install.out << install.err;
  const json::Value result = ResultRecord(install);
  EXPECT_EQ(RecordText(result, "code"), c.code);
  EXPECT_THAT(RecordText(result, "error"), HasSubstr(c.named));
  EXPECT_EQ(run.ImagePath(service), c.image_path) << "nothing re-pointed, nothing deleted";
  EXPECT_THAT(ProgressMessages(install),
              Contains("[host] note: service '" + service +
                       "' already existed (1073) and is not this installation's — its "
                       "registration is left as it is."));
  EXPECT_THAT(ProgressMessages(install), Not(Contains(HasSubstr("sc.exe config \"" + service))));
}

INSTANTIATE_TEST_SUITE_P(
    Others, TakenAtCreateProcessTest,
    ::testing::Values(
        TakenAtCreateCase{"AnotherProgram", R"(C:\Tools\foreign.exe)", "SERVICE_NAME_TAKEN",
                          R"(Morvantel.Delta.WorkflowService (C:\Tools\foreign.exe))"},
        TakenAtCreateCase{"AnotherInstallationFolder",
                          R"("C:\Other\Services\Workflow Service\Morvantel.Workflow.Service.exe")",
                          "ALREADY_INSTALLED",
                          R"(An instance named 'Delta' is already installed in C:\Other)"}),
    [](const auto& info) { return std::string(info.param.label); });

// The fault of the tests below: another program registers the Workflow Service of "Hx" to
// run from another folder a moment before the install's own create.
void AddAWorkflowServiceTakenFromOther(PlacedInstancesRun& run, const std::string& other) {
  run.Machine().EditSettings([&](json::Value& settings) {
    json::Value fault = json::Value::Object();
    fault.Set("tool", json::Value::String("sc.exe"));
    fault.Set("verb", json::Value::String("create"));
    fault.Set("argumentsContain", json::Value::String("Morvantel.Hx.WorkflowService"));
    fault.Set("runsFirst", json::Value::String("create Morvantel.Hx.WorkflowService binPath= " +
                                               platform::QuoteWindowsArgument(other)));
    settings.FindLastExact("faults")->PushBack(std::move(fault));
  });
}

// Who registers the Workflow Service of "Hx" a moment before the install's own create, what
// the refusal says, and how the operator then frees the name, as the refusal tells.
struct TakenMidRunCase {
  const char* label;
  const char* other;   // the image path the other registers
  const char* code;    // of the refusal
  const char* advice;  // a piece of the refusal
  void (*free_the_name)(PlacedInstancesRun& run);
};

class TakenMidRunProcessTest : public ::testing::TestWithParam<TakenMidRunCase> {};

// The same, with the services the run registered before it: the refusal takes them back
// and what the run made in its folder, so nothing of the run is left, no verb finds the
// instance split between two folders, and once the other's service is gone the same
// install completes.
TEST_P(TakenMidRunProcessTest, TheRefusedRunTakesBackWhatItMadeAndTheSameInstallThenCompletes) {
  const TakenMidRunCase& c = GetParam();
  PlacedInstancesRun run;
  AddAWorkflowServiceTakenFromOther(run, c.other);
  const std::vector<std::string> install = {"--instance-name", "Hx", "--install-dir", "C:\\Hx"};

  const ProcessOutcome refused = run.Install(install);

  EXPECT_EQ(refused.exit_code, 2) << refused.out << refused.err;
  EXPECT_EQ(RecordText(ResultRecord(refused), "code"), c.code);
  EXPECT_THAT(RecordText(ResultRecord(refused), "error"), HasSubstr(c.advice));
  for (const char* mine : {"Morvantel.Hx.ApplicationService", "Morvantel.Hx.UpdateService"}) {
    EXPECT_EQ(run.ImagePath(mine), std::nullopt) << mine;
    EXPECT_THAT(ProgressMessages(refused),
                Contains("Removed service " + std::string(mine) + ", which this run registered."));
  }
  EXPECT_EQ(run.ImagePath("Morvantel.Hx.WorkflowService"), c.other) << "the other's stays";
  EXPECT_FALSE(fs::exists(run.Folder("C:\\Hx"))) << "nothing of the run is left";

  ASSERT_NO_FATAL_FAILURE(c.free_the_name(run));
  ASSERT_EQ(run.ImagePath("Morvantel.Hx.WorkflowService"), std::nullopt);
  run.Machine().EditSettings(
      [](json::Value& settings) { settings.Set("faults", json::Value::Array()); });

  const ProcessOutcome again = run.Install(install);

  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(RecordText(ResultRecord(again), "code"), "OK");
  EXPECT_TRUE(run.IsRunning("Morvantel.Hx.ApplicationService"));
}

INSTANTIATE_TEST_SUITE_P(
    Others, TakenMidRunProcessTest,
    ::testing::Values(
        // The operator removes the other folder's instance.
        TakenMidRunCase{"AnotherInstallationFolder",
                        R"("C:\Other\Services\Workflow Service\Morvantel.Workflow.Service.exe")",
                        "ALREADY_INSTALLED", R"(uninstall --instance Hx --install-dir "C:\Other")",
                        [](PlacedInstancesRun& run) {
                          const ProcessOutcome removed =
                              run.Uninstall({"--instance", "Hx", "--install-dir", "C:\\Other"});
                          ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
                        }},
        // The operator removes the other program's service.
        TakenMidRunCase{"AnotherProgram", R"(C:\Tools\foreign.exe)", "SERVICE_NAME_TAKEN",
                        "remove that service first",
                        [](PlacedInstancesRun& run) {
                          const platform::ToolResult deleted =
                              run.Sc("delete Morvantel.Hx.WorkflowService");
                          ASSERT_EQ(deleted.exit_code, 0)
                              << deleted.standard_output << deleted.standard_error;
                        }}),
    [](const auto& info) { return std::string(info.param.label); });

// What the folder held before the refused run stays as it was: the operator's files, and a
// folder of the instance's names that was there already.
TEST(TakenMidRunProcessTest, WhatTheFolderHeldBeforeStays) {
  PlacedInstancesRun run;
  AddAWorkflowServiceTakenFromOther(
      run, R"("C:\Other\Services\Workflow Service\Morvantel.Workflow.Service.exe")");
  const fs::path folder = run.Folder("C:\\Hx");
  platform::testing::WriteText(folder / "notes.txt", "the operator's");
  platform::testing::WriteText(folder / "Logs" / "app.log", "the operator's log");

  const ProcessOutcome refused = run.Install({"--instance-name", "Hx", "--install-dir", "C:\\Hx"});

  EXPECT_EQ(refused.exit_code, 2) << refused.out << refused.err;
  EXPECT_EQ(run.ImagePath("Morvantel.Hx.ApplicationService"), std::nullopt);
  EXPECT_EQ(common::fs::ReadWholeFile(folder / "notes.txt"), "the operator's");
  EXPECT_EQ(common::fs::ReadWholeFile(folder / "Logs" / "app.log"), "the operator's log");
  // Of what the run writes nothing is left but, at most, its log in the operator's "Logs".
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = fs::relative(entry.path(), folder).generic_string();
    EXPECT_TRUE(relative == "notes.txt" || relative == "Logs" || relative == "Logs/app.log" ||
                relative.starts_with("Logs/setup-install-"))
        << relative;
  }
}

}  // namespace
}  // namespace morvantel::e2e
