// The uninstall verb behind a whole Program run: its options, the confirmation, the dry
// run, the installation's uninstall script (through a scripted powershell) and the
// built-in remover on a scratch machine, with the result record, the fatal block, the
// setup log and the exit code.
#include "frontend/uninstall_verb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "common/instance_layout/setup_run_files.h"
#include "common/time/fake_clock.h"
#include "platform/file_lock/exclusive_file_lock.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "common/json/json_reader.h"
#include "common/time/fake_clock.h"
#include "frontend/console/markup.h"
#include "frontend/console/scripted_console.h"
#include "platform/machine/environment.h"
#include "platform/process/windows_command_line.h"
#include "tests/frontend/program_harness.h"
#include "tests/support/installed_instance.h"
#include "tests/support/instance_names.h"
#include "tests/support/scripted_tool_runner.h"
#include "tests/support/setup_log_lines.h"
#include "tests/support/test_files.h"

namespace morvantel::frontend {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using core::uninstall::UninstallScope;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Args = std::vector<std::string>;

// Hands every run to the test's scripted runner, which outlives the verb.
class ForwardingRunner final : public platform::ToolRunner {
 public:
  // The verb takes ownership of the runner it is given and destroys it. It therefore gets this
  // thin object, while the scripted runner with its recorded requests stays in the harness for the
  // checks after the run.
  explicit ForwardingRunner(platform::ToolRunner& target) : target_(target) {}
  platform::ToolResult Run(const platform::ToolRequest& request) override {
    return target_.Run(request);
  }

 private:
  platform::ToolRunner& target_;
};

// One scratch machine with the program on top. A test lays files out and sets the fields below,
// calls Run, then reads the output, the log, the prompts and the recorded tool requests. It must
// stay where it was built, because the responder set in its constructor points back to it.
struct UninstallVerbHarness : ProgramHarness {
  UninstallVerbHarness() {
    // Opening the folder as a machine depends on this file: the test that removes it sees the run
    // end as an unexpected failure.
    std::ofstream(machine_folder.path() / "machine.json") << "{}";
    fs::create_directories(machine_folder.path() / "C");
    // The fields are read when a tool runs and not when the harness is built, so a test may set
    // exit codes, script lines and the hook at any time before Run, or change them between two
    // runs.
    runner.respond = [this](const platform::ToolRequest& request) {
      platform::ToolResult result;
      // A tool that is not named below succeeds without output, so a test describes just the tools
      // it cares about.
      result.exit_code = 0;
      if (request.file == "powershell") {
        // The lines are handed over before the result is returned, as a running script would give
        // them, which is how they come to be relayed as progress.
        for (const std::string& line : script_lines) {
          request.on_line(platform::ToolStream::StandardOutput, line);
        }
        result.exit_code = script_exit_code;
      }
      // PowerShell is asked for by its bare name, while appcmd.exe is matched by the last part of
      // its path, wherever the machine folder lies.
      if (fs::path(request.file).filename() == "appcmd.exe") {
        // The hook runs while the removal is under way, after its first checks and before its last
        // ones. The tests use it to ask for a stop or to damage another instance at that moment.
        if (during_appcmd) during_appcmd();
        result.exit_code = appcmd_exit_code;
      }
      return result;
    };
  }

  // The installation folder in the scratch machine's terms: C:\Morvantel there is this folder
  // here, and a test that passes the former sees the script receive the latter.
  fs::path Root() const { return machine_folder.path() / "C" / "Morvantel"; }
  fs::path Drive() const { return machine_folder.path() / "C"; }
  // The remover looks for this tool at its usual place under Windows. The content does not matter,
  // since the scripted runner answers in its stead.
  void InstallAppcmd() const {
    morvantel::testing::WriteFile(Drive() / "Windows" / "System32" / "inetsrv" / "appcmd.exe", "x");
  }
  // The presence of this file decides the road: with it the verb runs the script through
  // PowerShell, without it the built-in remover does the work. The scripted runner never executes
  // the content.
  void WriteScript() const {
    morvantel::testing::WriteFile(
        core::manifest::InstallManifestWriter::ResolveUninstallScriptPath(Root().string()),
        "#!/bin/sh\n");
  }

  // Puts a verb wired to the scratch machine in place of the program's own and runs the whole
  // program. The services are built when the verb is reached, so each run takes the stop token and
  // the search path as they are then. Output from several runs on one harness adds up.
  int Run(const Args& args) {
    program.SetSeams(ProgramSeams{.uninstall = [this](const CommandLine& options) {
      UninstallVerbServices services{
          .console = console,
          .clock = clock,
          .find_machine = [this] { return platform::Machine::Open(machine_folder.path()); },
          .make_tool_runner =
              [this](const platform::Machine&) -> std::unique_ptr<platform::ToolRunner> {
            // With a search path set, real processes are started instead of scripted ones, and
            // nothing is recorded in the scripted runner.
            if (real_tools_search_path) {
              return std::make_unique<platform::ProcessToolRunner>(
                  platform::ProcessToolRunnerOptions{{{"PATH", *real_tools_search_path}}});
            }
            return std::make_unique<ForwardingRunner>(runner);
          },
          .environment = platform::OverlayEnvironmentLookup(
              {{"MORVANTEL_MACHINE_ROOT", machine_folder.path().string()},
               {"USERPROFILE", (Drive() / "Users" / "Administrator").string()},
               {"TMP", (Drive() / "Temp").string()}}),
          .cancellation = stop_requests.get_token(),
      };
      return UninstallVerb(program, std::move(services)).RunUninstallAsync(options);
    }});
    return program.Main(args);
  }

  // Picks the JSON lines that hold the given member: progress records are known by "type" and the
  // result by "success". Other output lines are skipped, and a line that starts with a brace but
  // is not valid JSON is a test failure waiting in the parser.
  std::vector<json::Value> Records(std::string_view member) const {
    std::vector<json::Value> records;
    for (const std::string& line : OutLines()) {
      if (!line.starts_with("{")) continue;
      json::Value record = json::Parse(line);
      if (record.FindFirstExact(member) != nullptr) records.push_back(std::move(record));
    }
    return records;
  }
  std::vector<std::string> ProgressMessages() const {
    std::vector<std::string> messages;
    for (const json::Value& record : Records("type")) {
      // Reads the message without a check, so each record that has a type must also have a message
      // that is a string.
      messages.push_back(record.FindFirstExact("message")->as_string());
    }
    return messages;
  }
  // There must be exactly one result for all the output collected so far, which is why a test that
  // runs twice clears the output in between. Without a result it returns an empty object, in which
  // Text finds no string and gives its marker.
  json::Value Result() const {
    const std::vector<json::Value> results = Records("success");
    EXPECT_EQ(results.size(), 1u) << out.str();
    return results.empty() ? json::Value::Object() : results[0];
  }
  std::string LogText() const {
    std::ifstream in(LogFile(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The arguments powershell was given, split as Windows splits them.
  std::vector<std::string> PowershellArguments() const {
    // Returns the arguments of the first PowerShell run, or an empty list if there was none, so a
    // test that expects arguments fails on the comparison.
    for (const platform::ToolRequest& request : runner.requests) {
      if (request.file == "powershell") return platform::SplitWindowsCommandLine(request.arguments);
    }
    return {};
  }

  // By default nobody can be asked: the console is not interactive and its input is redirected.
  // Tests about the confirmation switch both settings.
  console::ScriptedConsole console{/*interactive=*/false, /*input_redirected=*/true};
  ::morvantel::testing::TempDir machine_folder;
  platform::testing::ScriptedToolRunner runner;
  // Set: the tools are the system's own, looked up on this search path instead.
  std::optional<std::string> real_tools_search_path;
  std::vector<std::string> script_lines;
  int script_exit_code = 0;
  // What else happens on the machine while appcmd.exe runs, and its exit code.
  std::function<void()> during_appcmd;
  // A stop request, as Ctrl-C makes one.
  std::stop_source stop_requests;
  int appcmd_exit_code = 0;
};

// The marker keeps a missing, null or non-string member apart from one that holds an empty text.
std::string Text(const json::Value& record, std::string_view member) {
  const json::Value* value = record.FindFirstExact(member);
  return value != nullptr && value->is_string() ? value->as_string() : "<not a string>";
}

// The member has to be present and null. A record that leaves it out gives false, so these checks
// also hold the shape of the record.
bool IsNull(const json::Value& record, std::string_view member) {
  const json::Value* value = record.FindFirstExact(member);
  return value != nullptr && value->is_null();
}

// ---- Options ------------------------------------------------------------------------------

TEST(UninstallVerbTest, ABlankInstanceGivesWayToInstanceNameAndServicesAloneAskNothing) {
  UninstallVerbHarness h;
  // The blank --instance counts as not given, and the spaces around Beta are trimmed. No flag
  // beyond the services is set, so neither a terminal nor --yes is needed.
  EXPECT_EQ(h.Run({"uninstall", "--instance", " ", "--instance-name", " Beta ", "--json"}), 0);

  const json::Value result = h.Result();
  EXPECT_EQ(result.FindFirstExact("success")->as_bool(), true);
  EXPECT_EQ(Text(result, "code"), "OK");
  const json::Value* data = result.FindFirstExact("data");
  ASSERT_TRUE(data != nullptr && data->is_object());
  // There is no manifest to take a version or a portal from, so both members are there with the
  // value null.
  EXPECT_TRUE(IsNull(*data, "installedVersion"));
  EXPECT_TRUE(IsNull(*data, "portal"));
  for (std::string_view member :
       {"error", "isMain", "ports", "mainInstanceUrl", "failureCode", "federationStatus"}) {
    EXPECT_TRUE(IsNull(result, member)) << member;
  }
  EXPECT_THAT(h.console.Prompts(), IsEmpty());
  const std::vector<std::string> progress = h.ProgressMessages();
  ASSERT_GE(progress.size(), 3u);
  // The order is part of the check: first what is known of the instance, then which road is taken,
  // then what will be removed.
  EXPECT_EQ(progress[0],
            "No install manifest for instance 'Beta'; falling back to derived names. "
            "Reverse-proxy site, polkit rule and service account may not be removed.");
  EXPECT_EQ(progress[1],
            "Uninstall script not found in the installation; using the built-in "
            "remover.");
  EXPECT_EQ(progress[2],
            "Uninstalling instance 'Beta' (scope=Services, deleteFiles=False, "
            "effectiveFileDelete=False)");
  EXPECT_THAT(h.LogText(),
              HasSubstr("[INFO] Uninstall finished: instance=Beta, scope=Services, dryRun=False"));
}

// A missing argument ends with exit code 2 in both modes, but the reason goes to different places:
// into the result record with --json, and into the fatal block on the error stream without it.
TEST(UninstallVerbTest, WithoutAnInstanceNameTheVerbRefusesInBothModes) {
  UninstallVerbHarness json_run;
  EXPECT_EQ(json_run.Run({"uninstall", "--json", "--instance-name", ""}), 2);
  const json::Value result = json_run.Result();
  EXPECT_EQ(Text(result, "code"), "MISSING_ARGUMENT");
  EXPECT_EQ(Text(result, "error"), "uninstall requires --instance <name>.");
  EXPECT_EQ(Text(result, "failureCode"), "MISSING_ARGUMENT");
  // With --json the error stream may carry the note about the setup log and nothing else, so that
  // a reader of the output finds the failure in one place.
  EXPECT_EQ(::morvantel::testing::WithoutSetupLog(json_run.err.str()), "");

  UninstallVerbHarness console_run;
  EXPECT_EQ(console_run.Run({"uninstall"}), 2);
  EXPECT_THAT(console_run.err.str(),
              HasSubstr("  reason : uninstall requires --instance <name>.\r\n  code   : "
                        "MISSING_ARGUMENT\r\n"));
}

// Files, users and the like are not removed on the strength of a flag alone: someone must confirm
// on a terminal or pass --yes. The refusal comes before the manifest is reported and before any
// tool runs.
TEST(UninstallVerbTest, DestructiveFlagsWithoutATerminalNeedYes) {
  UninstallVerbHarness h;
  EXPECT_EQ(h.Run({"uninstall", "--instance", "A", "--delete-files", "--json"}), 2);
  const json::Value result = h.Result();
  EXPECT_EQ(Text(result, "code"), "CONFIRMATION_REQUIRED");
  EXPECT_EQ(Text(result, "error"),
            "Destructive uninstall flags were requested without a terminal to confirm on. Re-run "
            "with --yes.");
  EXPECT_EQ(Text(result, "failureCode"), "CONFIRMATION_REQUIRED");
  // Nothing about the manifest was reported, and nothing ran.
  EXPECT_THAT(h.ProgressMessages(), IsEmpty());
  EXPECT_THAT(h.runner.requests, IsEmpty());

  // The same rule without --json: what counts is that no terminal is there to ask on, not the form
  // of the output.
  UninstallVerbHarness redirected;
  EXPECT_EQ(redirected.Run({"uninstall", "--instance", "A", "--remove-user"}), 2);
  EXPECT_THAT(redirected.err.str(), HasSubstr("  code   : CONFIRMATION_REQUIRED\r\n"));
}

// The console is not interactive and --yes is missing, yet the destructive flag is accepted,
// because a dry run removes nothing. The option also takes its value after an equals sign.
TEST(UninstallVerbTest, ADryRunAsksNothingAndPrintsThePlan) {
  UninstallVerbHarness h;
  morvantel::testing::LayOutInstalledInstance(h.Root(), {.name = "A"});
  EXPECT_EQ(h.Run({"uninstall", "--instance", "A", "--delete-files", "--dry-run=true"}), 0);

  // The doubled brackets are the markup's way to write plain ones, so the operator reads
  // [dry-run]. The same goes for the dry-run line of the next test.
  EXPECT_THAT(h.console.MarkupLines(),
              Contains("[blue][[dry-run]] Would remove: services, files[/]"));
  EXPECT_EQ(h.console.MarkupLines().back(), "[green]Uninstall plan printed[/]");
  EXPECT_THAT(h.runner.requests, IsEmpty());
  EXPECT_THAT(h.LogText(), HasSubstr("scope=Services, Files, dryRun=True"));
}

// A name that finds nothing in the folder (a typo) plans no removal: the dry run says what
// the run itself says, with its result and exit code.
TEST(UninstallVerbTest, ADryRunOfANameNotInstalledSaysSoAndPlansNothing) {
  UninstallVerbHarness dry;
  morvantel::testing::LayOutInstalledInstance(dry.Root(), {.name = "Alpha"});
  // The two letters are swapped on purpose: Alpha is installed and Alhpa is not.
  EXPECT_EQ(dry.Run({"uninstall", "--instance", "Alhpa", "--all", "--dry-run"}), 0);
  EXPECT_THAT(dry.console.MarkupLines(),
              Contains("[blue][[dry-run]] Instance 'Alhpa' is not installed here: nothing would "
                       "be removed.[/]"));
  EXPECT_THAT(dry.console.MarkupLines(), Not(Contains(HasSubstr("Would remove"))));
  EXPECT_EQ(dry.console.MarkupLines().back(), "[yellow]Nothing was removed[/]");
  EXPECT_THAT(dry.runner.requests, IsEmpty());

  UninstallVerbHarness json_dry;
  morvantel::testing::LayOutInstalledInstance(json_dry.Root(), {.name = "Alpha"});
  UninstallVerbHarness json_run;
  morvantel::testing::LayOutInstalledInstance(json_run.Root(), {.name = "Alpha"});
  // The exit codes of the dry run and the real run are compared with each other, not with a
  // number. Each call works on a harness of its own, so the order in which the two arguments are
  // evaluated does not matter.
  EXPECT_EQ(json_dry.Run({"uninstall", "--instance", "Alhpa", "--all", "--dry-run", "--json"}),
            json_run.Run({"uninstall", "--instance", "Alhpa", "--all", "--yes", "--json"}));
  EXPECT_EQ(Text(json_dry.Result(), "code"), Text(json_run.Result(), "code"));
  EXPECT_THAT(json_run.ProgressMessages(),
              Contains("Instance 'Alhpa' is not installed here: nothing was removed."));
}

// The name is chosen to test two things at once: the brackets are dropped when it is normalised to
// redx, and shown unescaped they would be taken for a colour tag.
TEST(UninstallVerbTest, TheOperatorIsAskedAboutTheNormalisedNameAndMayDecline) {
  UninstallVerbHarness h;
  h.console.SetInteractive(true);
  h.console.SetInputRedirected(false);
  h.console.QueueAnswer("n");

  // Declining ends with exit code 2, so a calling script can tell it from a finished uninstall.
  EXPECT_EQ(h.Run({"uninstall", "--instance", "[red]x", "--remove-web-site"}), 2);

  EXPECT_THAT(h.console.MarkupLines(), Contains("[yellow]About to remove:[/] services, web site"));
  ASSERT_EQ(h.console.Prompts().size(), 1u);
  // The instance the install made of the name; the name as given is shown literally.
  EXPECT_THAT(h.console.Prompts()[0], HasSubstr("Remove instance 'redx'?"));
  // The name as typed has to pass through EscapeMarkup before it is placed between the colour
  // tags; otherwise its own "[red]" would vanish from the line and change its colour.
  EXPECT_THAT(
      h.console.MarkupLines(),
      Contains("[blue]" + console::EscapeMarkup("Instance name '[red]x' normalised to 'redx'.") +
               "[/]"));
  // Declining is the operator's choice and not an error, so there is no fatal block, just a line
  // in the log.
  EXPECT_EQ(h.err.str(), "");
  EXPECT_THAT(h.Records("success"), IsEmpty());
  EXPECT_THAT(h.LogText(), HasSubstr("[INFO] Uninstall cancelled by the operator."));
  EXPECT_THAT(h.runner.requests, IsEmpty());
}

// The end of input at the question is nobody's answer: the run ends as an install's
// question does, naming it, with nothing removed and the name's lock let go.
TEST(UninstallVerbTest, TheEndOfInputAtTheConfirmationEndsTheRunWithNothingRemoved) {
  UninstallVerbHarness h;
  morvantel::testing::LayOutInstalledInstance(h.Root(), {.name = "Alpha"});
  h.console.SetInteractive(true);
  h.console.SetInputRedirected(false);  // and no answer queued: the input ends there

  EXPECT_EQ(h.Run({"uninstall", "--instance", "Alpha", "--all"}), 2);

  ASSERT_EQ(h.console.Prompts().size(), 1u);
  EXPECT_THAT(h.err.str(), HasSubstr("  reason : input ended at Remove instance 'Alpha'?; nothing "
                                     "was removed\r\n  code   : INPUT_ENDED\r\n"));
  // The log keeps the two endings apart: input that ends is recorded under its own code, and not
  // as a cancellation by the operator.
  EXPECT_THAT(h.LogText(), HasSubstr("[INFO] Uninstall ended (INPUT_ENDED): input ended at Remove "
                                     "instance 'Alpha'?; nothing was removed"));
  EXPECT_THAT(h.LogText(), Not(HasSubstr("cancelled by the operator")));
  EXPECT_THAT(h.runner.requests, IsEmpty());
  EXPECT_TRUE(fs::exists(h.Root() / "Apps" / "Instance" / "Alpha"));
  const platform::Machine machine = platform::Machine::Open(h.machine_folder.path());
  // Both locks must be gone, the one for the instance name in the machine's program data and the
  // one for the installation folder. One left behind would stand in the place where the next run
  // looks.
  EXPECT_FALSE(fs::exists(common::instance_layout::InstanceRunLockFile(
      machine.ProgramDataFolder(), morvantel::testing::ParsedName("Alpha"))));
  EXPECT_FALSE(fs::exists(common::instance_layout::RunLockFile(h.Root())));
}

TEST(UninstallVerbTest, AConfirmedRunRemovesAndSaysSo) {
  UninstallVerbHarness h;
  // A manifest alone is enough for the instance to count as installed; its folders need not exist
  // for the run to complete.
  morvantel::testing::WriteInstanceManifest(h.Root(), {.name = "A"});
  h.console.SetInteractive(true);
  h.console.SetInputRedirected(false);
  h.console.QueueAnswer("y");

  EXPECT_EQ(h.Run({"uninstall", "--instance", "A", "--all"}), 0);

  EXPECT_EQ(h.console.MarkupLines().back(), "[green]Uninstall complete[/]");
  EXPECT_THAT(h.console.MarkupLines(), Contains("[blue]Uninstall of 'A' complete.[/]"));
  // The full set of flags is written as the single word All, where a partial set is listed flag by
  // flag.
  EXPECT_THAT(h.LogText(), HasSubstr("scope=All, dryRun=False"));
}

// A name that finds nothing of an instance is no removal: the run says so, and ends as a
// run that had nothing left to do.
TEST(UninstallVerbTest, ANameThatFindsNothingSaysNothingWasRemoved) {
  UninstallVerbHarness h;
  morvantel::testing::WriteInstanceManifest(h.Root(), {.name = "Default"});
  h.console.SetInteractive(true);
  h.console.SetInputRedirected(false);
  h.console.QueueAnswer("y");

  // A name that is not found ends with 0 even after a confirmation, so repeating an uninstall that
  // is already done is no failure.
  EXPECT_EQ(h.Run({"uninstall", "--instance", "Defualt", "--all"}), 0);

  EXPECT_EQ(h.console.MarkupLines().back(), "[yellow]Nothing was removed[/]");
  EXPECT_THAT(h.console.MarkupLines(),
              Contains("[blue]Instance 'Defualt' is not installed here: nothing was removed.[/]"));
  EXPECT_THAT(h.console.MarkupLines(), Not(Contains(HasSubstr("complete"))));
  // The instance with the similar name is left alone: a near match is not taken for the one that
  // was meant.
  EXPECT_TRUE(fs::exists(h.Root() / "Setup" / "instance-Default.json"));
}

TEST(UninstallVerbTest, TheManifestNoticeNamesTheInstanceTheInstallMadeOfTheName) {
  UninstallVerbHarness h;
  morvantel::testing::WriteInstanceManifest(h.Root(), {.name = "Plant7"});

  // The space is dropped, so "Plant 7" finds what was installed as Plant7. The notice about the
  // changed name comes before the one about the manifest, which already uses the new name.
  EXPECT_EQ(h.Run({"uninstall", "--instance", "Plant 7", "--json"}), 0);

  EXPECT_EQ(h.ProgressMessages()[0], "Instance name 'Plant 7' normalised to 'Plant7'.");
  EXPECT_EQ(h.ProgressMessages()[1], "Using install manifest for instance 'Plant7'.");
}

TEST(UninstallVerbTest, ANameThatNamesNoInstanceIsRefusedBeforeAnythingIsRead) {
  // A wildcard, parent folders and path separators are refused and not normalised as the brackets
  // or the space are. Cleaning up "../Alpha" could turn it into the name of a real instance that
  // nobody asked to remove.
  for (const std::string name : {"*", "..", "../Alpha", "Alpha\\..\\Beta"}) {
    UninstallVerbHarness h;
    EXPECT_EQ(h.Run({"uninstall", "--instance", name, "--all", "--yes", "--json"}), 2) << name;
    EXPECT_EQ(Text(h.Result(), "code"), "INSTANCE_NAME_INVALID") << name;
    EXPECT_THAT(Text(h.Result(), "error"), HasSubstr("Instance name '" + name + "'"));
    // No progress message means that the refusal came before the manifest was looked up.
    EXPECT_THAT(h.ProgressMessages(), IsEmpty()) << name;
    EXPECT_THAT(h.runner.requests, IsEmpty()) << name;
  }
}

TEST(UninstallVerbTest, WithoutAMachineTheRunEndsAsAnUnexpectedFailure) {
  UninstallVerbHarness h;
  fs::remove(h.machine_folder.path() / "machine.json");
  // The exit code is 1 and not 2: the arguments were in order, and the run failed for another
  // reason.
  EXPECT_EQ(h.Run({"uninstall", "--instance", "A"}), 1);
  EXPECT_THAT(h.err.str(), HasSubstr("  code   : UNEXPECTED_ERROR\r\n"));
}

// A stop request while the built-in remover works: it stops at its next step, and the
// manifest that still records the rest lets the same uninstall finish the job.
TEST(UninstallVerbTest, AStopRequestEndsTheRemovalAsCancelledAndTheSameUninstallFinishesIt) {
  UninstallVerbHarness h;
  morvantel::testing::LayOutInstalledInstance(h.Root(), {.name = "Alpha"});
  h.InstallAppcmd();
  // The tool itself still ends with 0, so what the run reports comes from the stop request and not
  // from a failed step.
  h.during_appcmd = [&h] { h.stop_requests.request_stop(); };

  // 130 is the usual exit status of a program ended by Ctrl-C, 128 plus the signal number 2.
  EXPECT_EQ(h.Run({"uninstall", "--instance", "Alpha", "--all", "--yes", "--json"}), 130);
  EXPECT_EQ(Text(h.Result(), "code"), "CANCELLED");
  EXPECT_EQ(Text(h.Result(), "error"),
            "The uninstall of instance 'Alpha' was cancelled by a stop request before it "
            "finished. Run the same uninstall again to remove what is left.");
  // The manifest has to outlive a removal that was cut short, since the second run finds the rest
  // of the instance through it. The folder's lock, in contrast, is released at once, or that
  // second run would be refused.
  EXPECT_TRUE(fs::exists(h.Root() / "Setup" / "instance-Alpha.json"));
  EXPECT_FALSE(fs::exists(h.Root() / "Setup" / "setup-run.lock"));

  // Without this the hook would ask for a stop in the second run as well.
  h.during_appcmd = nullptr;
  // A stop request cannot be taken back, so the second run needs a new source. Run fetches its
  // token when the verb is started and thus picks this one up.
  h.stop_requests = std::stop_source();
  // Clears the first run's output, because Result accepts just one result record.
  h.out.str("");
  EXPECT_EQ(h.Run({"uninstall", "--instance", "Alpha", "--all", "--yes", "--json"}), 0)
      << h.out.str();
  EXPECT_FALSE(fs::exists(h.Root() / "Setup" / "instance-Alpha.json"));
}

// ---- What the built-in remover found ------------------------------------------------------

struct NeighbourOutcomeCase {
  const char* name;
  // Sets the machine up; returns the message of the result.
  std::function<std::string(UninstallVerbHarness&)> arrange;
};

class NeighbourOutcomeTest : public ::testing::TestWithParam<NeighbourOutcomeCase> {};

// No repetition of the uninstall can mend another instance it left unusable, or one it
// could not check: unlike its other warnings, that run does not end "OK".
TEST_P(NeighbourOutcomeTest, AnotherInstanceLeftUnusableEndsAsTheScriptsCodeFourDoes) {
  UninstallVerbHarness h;
  morvantel::testing::LayOutInstalledInstance(h.Root(), {.name = "Alpha"});
  h.InstallAppcmd();
  // Must come before the run: it lays out the other instance or the link, and may set the hook
  // that fires while appcmd.exe runs.
  const std::string message = GetParam().arrange(h);

  EXPECT_EQ(h.Run({"uninstall", "--instance", "Alpha", "--all", "--yes", "--json"}), 4);

  const json::Value result = h.Result();
  // Alpha's own removal went through, and the run still reports no success, so a caller who looks
  // at the flag alone will stop and read the message.
  EXPECT_EQ(result.FindFirstExact("success")->as_bool(), false);
  EXPECT_EQ(Text(result, "code"), "UNINSTALL_NEIGHBOUR_DAMAGED");
  EXPECT_EQ(Text(result, "failureCode"), "UNINSTALL_NEIGHBOUR_DAMAGED");
  EXPECT_EQ(Text(result, "error"), message);
  // The progress ends as it does for ordinary warnings; the code and the exit status are what set
  // this outcome apart.
  EXPECT_EQ(h.ProgressMessages().back(), "Uninstall of 'Alpha' completed with warnings.");
  EXPECT_THAT(h.LogText(), HasSubstr("[ERROR] " + message));
  EXPECT_THAT(h.LogText(), Not(HasSubstr("Uninstall finished: ")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NeighbourOutcomeTest,
    ::testing::Values(
        NeighbourOutcomeCase{
            "Damaged",
            [](UninstallVerbHarness& h) {
              // The neighbour lives in a second installation folder on the same drive, so the
              // remover has to look beyond the folder it works in.
              const fs::path other = h.Drive() / "Other";
              morvantel::testing::LayOutInstalledInstance(
                  other, {.name = "Gamma", .with_uninstall_script = true});
              // The neighbour is whole when the run starts and loses its uninstall script halfway,
              // so the change shows as damage done during the run. The path is captured by value
              // because this function has returned by the time the hook fires.
              h.during_appcmd = [other] {
                fs::remove(core::manifest::InstallManifestWriter::ResolveUninstallScriptPath(
                    other.string()));
              };
              return std::string(
                  "Uninstalling instance 'Alpha' left ANOTHER instance unable to run or to be "
                  "removed. Nothing on this box can repair that automatically - inspect the "
                  "other instance before running any further uninstall.");
            }},
        NeighbourOutcomeCase{
            "Unverified",
            [](UninstallVerbHarness& h) {
              // A link to itself: no scan can list it, so no neighbour behind it is seen.
              fs::create_directories(h.Drive() / "Loop");
              fs::create_directory_symlink(h.Drive() / "Loop" / "Setup",
                                           h.Drive() / "Loop" / "Setup");
              // The message does not claim any damage: a scan that could not be completed is
              // reported as lack of proof, under the same code as real damage.
              return std::string(
                  "Uninstalling instance 'Alpha' could not prove that it left every other "
                  "instance able to run and to be removed (the scan for other instances was "
                  "incomplete). Nothing on this box can repair that automatically - inspect the "
                  "other instance before running any further uninstall.");
            }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UninstallVerbTest, ASiteThatCouldNotBeRemovedFailsTheRunAndIsNamed) {
  UninstallVerbHarness h;
  morvantel::testing::LayOutInstalledInstance(h.Root(), {.name = "Alpha"});
  h.InstallAppcmd();
  // The scripted runner gives this code for every call of appcmd.exe, so both the site and its
  // application pool count as not removed and both appear in the message.
  h.appcmd_exit_code = 5;

  EXPECT_EQ(h.Run({"uninstall", "--instance", "Alpha", "--all", "--yes", "--json"}), 1);

  EXPECT_EQ(Text(h.Result(), "code"), "UNINSTALL_FAILED");
  EXPECT_THAT(Text(h.Result(), "error"),
              HasSubstr("did not complete: still there: IIS site Morvantel.Alpha.WebPortal; IIS "
                        "application pool Morvantel.Alpha.WebPortalPool."));
  // The files are kept when an earlier scope did not complete, so that a site still set up does
  // not lose the folder it serves from and the uninstall can be repeated.
  EXPECT_THAT(h.ProgressMessages(),
              Contains(HasSubstr("[warn] REFUSING to delete files: these scope(s) did not "
                                 "complete: website.")));
  EXPECT_EQ(h.ProgressMessages().back(), "Uninstall of 'Alpha' completed with warnings.");
}

TEST(UninstallVerbTest, AFolderAnotherRunHoldsIsRefusedWithNothingRemoved) {
  UninstallVerbHarness h;
  morvantel::testing::LayOutInstalledInstance(h.Root(), {.name = "Alpha"});
  common::time::FakeClock holder_clock;
  // The test takes the folder's lock itself and keeps it in this variable until the test ends, so
  // the run meets it as it would meet another process at work.
  std::optional<platform::ExclusiveFileLock> held = platform::ExclusiveFileLock::Take(
      common::instance_layout::RunLockFile(h.Root()), holder_clock, std::chrono::milliseconds(0),
      std::chrono::milliseconds(100));
  ASSERT_TRUE(held.has_value());
  // The refused run reads these lines to name the holder: pid=31 and verb=install become "process
  // 31, running install" in the error.
  held->WriteHolder("pid=31\r\nverb=install\r\n");

  EXPECT_EQ(h.Run({"uninstall", "--instance", "Alpha", "--all", "--yes", "--json"}), 1);

  EXPECT_EQ(Text(h.Result(), "code"), "RUN_IN_PROGRESS");
  EXPECT_THAT(Text(h.Result(), "error"), HasSubstr("process 31, running install"));
  // No progress at all shows that the lock is tried before the manifest is reported.
  EXPECT_TRUE(h.ProgressMessages().empty());
  EXPECT_TRUE(h.runner.requests.empty()) << "no service was touched";
  EXPECT_TRUE(fs::exists(h.Root() / "Apps" / "Instance" / "Alpha"));
}

// The instance's services are the machine's: while a run of its name works in another
// folder, they are not removed from under it. A dry run changes nothing and goes ahead.
TEST(UninstallVerbTest, AnInstanceNameAnotherRunHoldsIsRefusedWithNothingRemoved) {
  UninstallVerbHarness h;
  morvantel::testing::LayOutInstalledInstance(h.Root(), {.name = "Alpha"});
  common::time::FakeClock holder_clock;
  const platform::Machine machine = platform::Machine::Open(h.machine_folder.path());
  // The lock is taken for ALPHA, the run asks for alpha and the installation is called Alpha. All
  // three must lead to the same lock file, or two runs could work on the same services.
  std::optional<platform::ExclusiveFileLock> held = platform::ExclusiveFileLock::Take(
      common::instance_layout::InstanceRunLockFile(machine.ProgramDataFolder(),
                                                   morvantel::testing::ParsedName("ALPHA")),
      holder_clock, std::chrono::milliseconds(0), std::chrono::milliseconds(100));
  ASSERT_TRUE(held.has_value());
  // The name's lock can be held from another folder, so its holder also records that folder, and
  // the message tells the operator where to look.
  held->WriteHolder("pid=32\r\nverb=install\r\ndir=/m/D/Branch\r\n");

  EXPECT_EQ(h.Run({"uninstall", "--instance", "alpha", "--all", "--yes", "--json"}), 1);

  EXPECT_EQ(Text(h.Result(), "code"), "RUN_IN_PROGRESS");
  EXPECT_THAT(Text(h.Result(), "error"),
              HasSubstr("working on instance 'alpha': process 32, running install in "
                        "'/m/D/Branch'"));
  EXPECT_TRUE(h.runner.requests.empty()) << "no service was touched";
  EXPECT_TRUE(fs::exists(h.Root() / "Apps" / "Instance" / "Alpha"));
  // The lock file of the folder was never made. Every run has to take the two locks in this order,
  // because two runs taking them in opposite orders could block each other.
  EXPECT_FALSE(fs::exists(common::instance_layout::RunLockFile(h.Root())))
      << "the folder's lock is taken after the name's";

  // A second harness, since the first one's lock is still held. The dry run meets a held lock of
  // the same kind and must still end with 0.
  UninstallVerbHarness dry;
  morvantel::testing::LayOutInstalledInstance(dry.Root(), {.name = "Alpha"});
  const platform::Machine dry_machine = platform::Machine::Open(dry.machine_folder.path());
  std::optional<platform::ExclusiveFileLock> dry_held = platform::ExclusiveFileLock::Take(
      common::instance_layout::InstanceRunLockFile(dry_machine.ProgramDataFolder(),
                                                   morvantel::testing::ParsedName("Alpha")),
      holder_clock, std::chrono::milliseconds(0), std::chrono::milliseconds(100));
  ASSERT_TRUE(dry_held.has_value());
  EXPECT_EQ(dry.Run({"uninstall", "--instance", "Alpha", "--delete-files", "--dry-run"}), 0);
}

TEST(UninstallVerbTest, AnUninstallThatRemovedEverythingTakesTheSetupFolderAndRootWithItsLock) {
  UninstallVerbHarness h;
  morvantel::testing::LayOutInstalledInstance(h.Root(), {.name = "Alpha"});
  h.InstallAppcmd();

  EXPECT_EQ(h.Run({"uninstall", "--instance", "Alpha", "--all", "--yes", "--json"}), 0);

  // The Setup folder holds the lock of the running uninstall, so it can go only after the lock has
  // been let go, and the root only after the Setup folder.
  EXPECT_FALSE(fs::exists(h.Root() / "Setup"));
  EXPECT_FALSE(fs::exists(h.Root()));
  EXPECT_TRUE(fs::exists(h.Drive())) << "the drive is never the remover's";
}

// The install staged its offline payload in the machine user's temporary folder (the
// environment as Windows shows it to the install), whatever the process's own TMP says.
TEST(UninstallVerbTest, TheOfflineStagingIsTakenFromTheTemporaryFolderTheInstallUsed) {
  UninstallVerbHarness h;
  morvantel::testing::LayOutInstalledInstance(h.Root(), {.name = "Alpha"});
  h.InstallAppcmd();
  // The harness gives the process a TMP of its own, and this path comes from the machine instead.
  // A remover that followed the process's TMP could look in another folder and miss the staging.
  const fs::path machine_temp = platform::Machine::Open(h.machine_folder.path()).UserTempFolder();
  // The staging folder is derived from the installation folder and the instance name, so both must
  // match the installation that is being removed.
  const fs::path staging =
      common::instance_layout::OfflineStagingFolder(machine_temp, h.Root(), "Alpha");
  morvantel::testing::WriteFile(staging / "20261216031500000" / "payload.version", "1.4.2");

  EXPECT_EQ(h.Run({"uninstall", "--instance", "Alpha", "--all", "--yes", "--json"}), 0);

  // The whole staging goes, with the folder made for the payload inside it. The check after the
  // next one sets the limit: the temporary folder itself belongs to the user and stays.
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(machine_temp / "morvantel-setup")) << "its emptied parents go with it";
  EXPECT_TRUE(fs::exists(machine_temp));
}

// ---- The installation's uninstall script ---------------------------------------------------

TEST(UninstallVerbTest, AllPassesEveryFlagToTheScriptWithYesLastAndRelaysItsLines) {
  UninstallVerbHarness h;
  h.WriteScript();
  // The empty line is dropped and the line of three spaces is kept, as the list of progress
  // messages below shows.
  h.script_lines = {"removing services", "", "   ", "done"};

  // The folder is given in the machine's own form with a backslash at the end; the script receives
  // it resolved and without that ending.
  EXPECT_EQ(h.Run({"uninstall", "--instance", "Alpha", "--all", "--yes", "--json", "--install-dir",
                   "C:\\Morvantel\\"}),
            0);

  const std::string script =
      core::manifest::InstallManifestWriter::ResolveUninstallScriptPath(h.Root().string());
  // The list is exact, order included. -All is passed together with each single flag, and -Yes
  // stands last because the confirmation has been settled before the script starts and must not be
  // asked for again.
  EXPECT_THAT(
      h.PowershellArguments(),
      ElementsAre("-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File", script,
                  "-Instance", "Alpha", "-InstallDir", h.Root().string(), "-All", "-DeleteFiles",
                  "-RemoveWebSite", "-RemovePolkitRule", "-RemoveUser", "-Yes"));
  EXPECT_EQ(h.runner.requests[0].standard_input, platform::ToolStandardInput::Inherit);
  // No limit is set, as a removal can take long and ending the script halfway would leave the
  // instance partly removed.
  EXPECT_EQ(h.runner.requests[0].time_limit, std::nullopt);
  EXPECT_THAT(h.ProgressMessages(),
              ElementsAre("No install manifest for instance 'Alpha'; falling back to derived "
                          "names. Reverse-proxy site, polkit rule and service account may not be "
                          "removed.",
                          "Running uninstall-instance.ps1...", "removing services", "   ", "done"));
  EXPECT_EQ(Text(h.Result(), "code"), "OK");
  EXPECT_THAT(h.LogText(), HasSubstr("scope=All, dryRun=False"));
}

// With a script present a dry run does start PowerShell, whereas the built-in remover's dry run
// starts no tool. The script has to receive -DryRun, since nothing else would keep it from
// removing.
TEST(UninstallVerbTest, ADryRunWithAScriptRunsItWithDryRun) {
  UninstallVerbHarness h;
  h.WriteScript();

  EXPECT_EQ(h.Run({"uninstall", "--instance", "Alpha", "--delete-files", "--dry-run"}), 0);

  EXPECT_THAT(h.PowershellArguments(), Contains("-DryRun"));
  EXPECT_THAT(h.PowershellArguments(), Not(Contains("-All")));
  // -Yes is passed although the command line did not hold it, so the script does not stop for a
  // question.
  EXPECT_EQ(h.PowershellArguments().back(), "-Yes");
  EXPECT_EQ(h.console.MarkupLines().back(), "[green]Uninstall plan printed[/]");
}

TEST(UninstallVerbTest, AnInstanceNameThatLooksLikeASwitchIsTheInstanceItNormalisesTo) {
  UninstallVerbHarness h;
  h.WriteScript();

  // Passed on as typed, "-All" would be read by PowerShell as the switch of that name, and a plain
  // uninstall of the services would grow into a full one.
  EXPECT_EQ(h.Run({"uninstall", "--instance", "-All", "--json"}), 0);

  const std::vector<std::string> arguments = h.PowershellArguments();
  // Guards the fixed positions below: six arguments come before -Instance, and the name follows
  // it.
  ASSERT_GE(arguments.size(), 8u);
  EXPECT_EQ(arguments[6], "-Instance");
  EXPECT_EQ(arguments[7], "All");
  EXPECT_THAT(arguments, Not(Contains("-All")));
}

// Pairs the script's own exit code with the one the setup must end with; they differ where the
// script's code does not fit an exit status.
struct ScriptFailureCase {
  const char* name;
  int script_code;
  std::string code;
  std::string message;
  int exit_code;

  friend void PrintTo(const ScriptFailureCase& c, std::ostream* out) { *out << c.name; }
};

class ScriptFailureTest : public ::testing::TestWithParam<ScriptFailureCase> {};

// Each row runs twice on separate harnesses, once for the result record and once for the fatal
// block, so that both forms give the same code and exit status.
TEST_P(ScriptFailureTest, AFailedScriptGivesItsCodeAndAnExitStatusThatIsNeverZero) {
  const ScriptFailureCase& c = GetParam();
  UninstallVerbHarness json_run;
  json_run.WriteScript();
  json_run.script_exit_code = c.script_code;

  EXPECT_EQ(json_run.Run({"uninstall", "--instance", "Alpha", "--json"}), c.exit_code);

  const json::Value result = json_run.Result();
  EXPECT_EQ(result.FindFirstExact("success")->as_bool(), false);
  EXPECT_EQ(Text(result, "code"), c.code);
  EXPECT_EQ(Text(result, "error"), c.message);
  EXPECT_EQ(Text(result, "failureCode"), c.code);
  // Here the data member is null as a whole, unlike in a successful run, where it is an object.
  EXPECT_TRUE(IsNull(result, "data"));
  EXPECT_THAT(json_run.LogText(), HasSubstr("[ERROR] " + c.message));

  UninstallVerbHarness console_run;
  console_run.WriteScript();
  console_run.script_exit_code = c.script_code;
  EXPECT_EQ(console_run.Run({"uninstall", "--instance", "Alpha"}), c.exit_code);
  EXPECT_THAT(console_run.err.str(), HasSubstr("  code   : " + c.code + "\r\n"));
}

// Exit code 4 is how the script reports a damaged neighbour. The wording is that of the built-in
// remover except for the part in brackets, which names the script's code.
const std::string kNeighbourDamaged =
    "Uninstalling instance 'Alpha' left ANOTHER instance unable to run or to be removed "
    "(uninstall script exit code 4). Nothing on this box can repair that automatically - "
    "inspect the other instance before running any further uninstall.";

// Codes from 1 to 255 are passed on, and the rest become 1. Many systems keep just the low byte of
// an exit status: 256 would turn into 0, and 260 into 4, which stands for a damaged neighbour. The
// low byte of -196608 is 0 as well. The message always quotes the script's full code.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptFailureTest,
    ::testing::Values(
        ScriptFailureCase{"NeighbourDamaged", 4, "UNINSTALL_NEIGHBOUR_DAMAGED", kNeighbourDamaged,
                          4},
        ScriptFailureCase{"Seven", 7, "UNINSTALL_FAILED",
                          "The uninstall script for instance 'Alpha' exited with code 7.", 7},
        ScriptFailureCase{"LargestStatus", 255, "UNINSTALL_FAILED",
                          "The uninstall script for instance 'Alpha' exited with code 255.", 255},
        // Its low byte is 0: passed on as it is, a failure would read as success.
        ScriptFailureCase{"TooLargeForAnExitStatus", 256, "UNINSTALL_FAILED",
                          "The uninstall script for instance 'Alpha' exited with code 256.", 1},
        ScriptFailureCase{"LowByteFour", 260, "UNINSTALL_FAILED",
                          "The uninstall script for instance 'Alpha' exited with code 260.", 1},
        ScriptFailureCase{"Negative", -196608, "UNINSTALL_FAILED",
                          "The uninstall script for instance 'Alpha' exited with code -196608.",
                          1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UninstallVerbTest, AScriptThatCannotStartIsAFailedUninstall) {
  UninstallVerbHarness h;
  h.WriteScript();
  // The runner fails before the script exists as a process, so there is no exit code to report and
  // the run ends with 1.
  h.runner.cannot_start = true;

  EXPECT_EQ(h.Run({"uninstall", "--instance", "Alpha", "--json"}), 1);

  const json::Value result = h.Result();
  EXPECT_EQ(Text(result, "code"), "UNINSTALL_FAILED");
  EXPECT_EQ(Text(result, "error"), "Could not start uninstall-instance.ps1.");
  // The result names the outer error alone, while the log holds the chain with both type names,
  // joined by an arrow. Renaming either exception type changes this text.
  EXPECT_THAT(h.LogText(), HasSubstr("[ERROR] Uninstall failed: "
                                     "morvantel::frontend::UninstallScriptStartError: Could not "
                                     "start uninstall-instance.ps1. ---> "
                                     "morvantel::platform::ToolStartError: "));
}

// A server without PowerShell: the system's own runner finds no powershell on the search
// path, and the script road fails as a script that cannot start.
TEST(UninstallVerbTest, WithoutPowerShellOnTheServerTheScriptRoadFailsAsAScriptThatCannotStart) {
  UninstallVerbHarness h;
  h.WriteScript();
  const ::morvantel::testing::TempDir no_tools;
  // The search path is a single empty folder, so the lookup fails even on a build machine that has
  // PowerShell installed.
  h.real_tools_search_path = no_tools.path().string();

  // The folder named as it stands, so that the Windows build, whose machine is Windows
  // itself, looks where the script is too.
  EXPECT_EQ(
      h.Run({"uninstall", "--instance", "Alpha", "--install-dir", h.Root().string(), "--json"}), 1);

  const json::Value result = h.Result();
  EXPECT_EQ(Text(result, "code"), "UNINSTALL_FAILED");
  EXPECT_EQ(Text(result, "error"), "Could not start uninstall-instance.ps1.");
  EXPECT_THAT(h.LogText(), HasSubstr("morvantel::platform::ToolStartError: "));
  EXPECT_THAT(h.LogText(), HasSubstr("powershell"));
  // The failed start leaves the script in place, so the uninstall can be repeated once PowerShell
  // is there.
  EXPECT_TRUE(fs::exists(
      core::manifest::InstallManifestWriter::ResolveUninstallScriptPath(h.Root().string())));
}

// ---- The scope in words ----------------------------------------------------------------------

TEST(UninstallVerbDescribeScope, ListsServicesAlwaysAndTheOtherFlagsInOrder) {
  // The services are removed by every uninstall and have no flag of their own, so even an empty
  // scope names them.
  EXPECT_EQ(UninstallVerb::DescribeScope(UninstallScope::None), "services");
  EXPECT_EQ(UninstallVerb::DescribeScope(UninstallScope::Files), "services, files");
  // The flags are combined with the service account first, yet the web site is listed first: the
  // order of the words is fixed and does not follow the expression.
  EXPECT_EQ(UninstallVerb::DescribeScope(UninstallScope::ServiceUser | UninstallScope::WebSite),
            "services, web site, service account");
  EXPECT_EQ(UninstallVerb::DescribeScope(UninstallScope::All),
            "services, files, web site, polkit rule, service account");
}

}  // namespace
}  // namespace morvantel::frontend
