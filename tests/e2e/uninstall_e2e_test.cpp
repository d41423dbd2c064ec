// The uninstall verb as a process on a fresh simulated machine. Each test lays out the
// installed state as an install leaves it: the instances' files and install manifests
// (written by the manifest writer, as the install writes them), their services created
// and started through the simulated sc.exe (the test listener, so that they really listen),
// and their IIS sites and pools.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/instance_layout/console_shortcut.h"
#include "common/instance_layout/instance_layout.h"
#include "common/json/json_reader.h"
#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "common/time/fake_clock.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_request.h"
#include "core/serialization/registration_records.h"
#include "platform/iis/iis_site_configurator.h"
#include "platform/machine/machine_environment.h"
#include "platform/machine_state/service_store.h"
#include "platform/services/service_registrar.h"
#include "platform/shell/desktop_shortcut.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/e2e/listener_services.h"
#include "tests/e2e/program_process.h"
#include "tests/support/fake_main_gate.h"
#include "tests/support/fake_peer.h"
#include "tests/support/installed_instance.h"
#include "tests/support/instance_names.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/test_files.h"

namespace morvantel::e2e {
namespace {

using common::fs::ReadWholeFile;

namespace fs = std::filesystem;
namespace json = common::json;
namespace roles = common::instance_layout::service_roles;
using common::instance_layout::ComposeInstanceScopedName;
using common::instance_layout::InstanceLayout;
using morvantel::testing::InstalledInstanceSpec;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The id that tests give an instance which is to have one. It is spelt in lower case with dashes
// and no braces, so the root-copy cases can set it against the same id in capitals and braces. The
// deregistration test puts it into a regular expression as it is, which works because hex digits
// and dashes outside brackets stand for themselves there.
constexpr std::string_view kFingerprint = "0e4f7c1a-2b3d-4c5e-8f90-a1b2c3d4e5f6";

// Keeps the order in which RecordsWith returns the records, so back() is the last message of a run
// and the tests can pin how it ended. A record with a "type" must have a text "message" too: the
// pointer that FindFirstExact returns is used without a check.
std::vector<std::string> Progress(const std::string& out) {
  std::vector<std::string> messages;
  for (const json::Value& record : RecordsWith(out, "type")) {
    messages.push_back(record.FindFirstExact("message")->as_string());
  }
  return messages;
}

// Insists on exactly one result record. With none it returns "<0 results>", with two "<2
// results>"; neither equals a real code, so the caller's EXPECT_EQ fails and prints the count
// instead of the helper reading a record that is not there.
std::string ResultCode(const std::string& out) {
  const std::vector<json::Value> results = RecordsWith(out, "success");
  if (results.size() != 1) return "<" + std::to_string(results.size()) + " results>";
  return results[0].FindFirstExact("code")->as_string();
}

// Names in document order, not sorted: the interrupted-run test asks for front() to learn which
// member the manifest begins with.
std::vector<std::string> TopLevelMembers(const fs::path& file) {
  std::vector<std::string> names;
  const json::Value document = json::Parse(ReadWholeFile(file));
  for (const json::Member& member : document.members()) names.push_back(member.name);
  return names;
}

// The scopes in the order the manifest lists them, which the tests compare as well. A manifest
// without the list gives an empty vector, the same as one whose list is empty.
std::vector<std::string> CompletedScopes(const fs::path& manifest) {
  std::vector<std::string> scopes;
  const json::Value document = json::Parse(ReadWholeFile(manifest));
  if (const json::Value* list = document.FindFirstExact("completedScopes")) {
    for (const json::Value& item : list->items()) scopes.push_back(item.as_string());
  }
  return scopes;
}

// Gives each test a machine and a copy of the program of its own. A test first calls Install for
// each instance, then arranges what is special about its case, then runs Uninstall and reads the
// result from the process output, the folders, the service store and appcmd. SetFaults belongs
// after Install, because Install itself creates services and an IIS site on the same simulated
// machine and a fault could hit those steps.
class UninstallProcessTest : public ::testing::Test {
 protected:
  ~UninstallProcessTest() override = default;

  const platform::Machine& Machine() const { return machine_.machine(); }
  fs::path Drive() const { return Machine().SystemDrive(); }
  // Runs that pass no --install-dir are expected to work on this folder. The script test passes
  // `C:\Morvantel` and expects this very path to reach the script, so the two spellings mean one
  // place.
  fs::path Root() const { return Drive() / "Morvantel"; }
  // Takes the root as an argument because one test keeps a second instance in a root of its own.
  // The name has to be the one the install made: for "Plant-7" that is "Plant7", and the file is
  // instance-Plant7.json.
  fs::path ManifestOf(const fs::path& root, const std::string& name) const {
    return root / "Setup" / ("instance-" + name + ".json");
  }

  // The environment the program is started with, as an interactive user of the simulated machine
  // has it. PATH comes from the test's own process; getenv gives null when it is unset, hence the
  // fallback. The shortcut test looks up the desktop folder in this same map, so that it writes
  // where the program will look.
  std::map<std::string, std::string> Variables() const {
    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> variables;
    for (const auto& variable : platform::MachineEnvironmentVariables(
             Machine(), path ? path : "/usr/bin:/bin", platform::MachineAccount::InteractiveUser)) {
      variables[variable.name] = variable.value;
    }
    return variables;
  }

  // Takes the arguments by value so that the verb can go in front of the caller's flags. Whether
  // --json is among them decides how to read the outcome: the helpers above need JSON records,
  // while without it the tests match console text with its CRLF line ends.
  ProcessOutcome Uninstall(std::vector<std::string> args) {
    args.insert(args.begin(), "uninstall");
    return program_.Run(args, Variables());
  }

  // The instance's files and manifest, its three services started as listeners on ports of
  // their own, and its IIS site and pool. The services run from the root's host folders;
  // `hosts` names another executable for a role (an empty one: no service of the role).
  // Returns the services' ports by name.
  std::map<std::string, int> Install(const fs::path& root, const InstalledInstanceSpec& spec,
                                     const std::map<std::string, fs::path>& hosts = {}) {
    // The files go first and the services after them, as the services run from host folders under
    // this root. A second call with the same root adds an instance beside the first, which is how
    // the tests build a shared install.
    morvantel::testing::LayOutInstalledInstance(root, spec);
    const std::map<std::string, int> ports =
        StartListenerServices(machine_, spec.name, root, hosts);
    // A fixed seed, so the configurator is handed the same random sequence in every run of the
    // test.
    common::random::SeededRandomSource random(31);
    platform::IisSiteConfigurator iis(Machine(), machine_.runner(), random);
    // Every instance gets HTTP port 8080 and is told apart by host name: Alpha.example.test and
    // Beta.example.test can stand side by side. Instances in one root also share the physical
    // path, the root's Web folder, so the removal of one site says nothing about whether that
    // folder may go.
    iis.CreateOrUpdate({.SiteName = ComposeInstanceScopedName(spec.name, roles::kWebPortal),
                        .AppPoolName = ComposeInstanceScopedName(spec.name, roles::kWebPortalPool),
                        .PhysicalPath = (root / "Web").string(),
                        .HttpPort = 8080,
                        .HttpsPort = std::nullopt,
                        .HostName = spec.name + ".example.test",
                        .ManagedRuntimeVersion = "",
                        .IdentityType = "ApplicationPoolIdentity",
                        .CertificateThumbprint = std::nullopt});
    return ports;
  }

  // Builds a new ServiceStore for each question, since the program under test changes the
  // registrations from another process between two calls.
  bool IsRegistered(const std::string& name) const {
    return platform::ServiceStore(Machine()).Find(name).has_value();
  }
  // This is only what the service store records. Whether a process really listens is asked with
  // ListenerAnswers, so tests that care about a surviving neighbour check both.
  bool IsRunning(const std::string& name) const {
    return platform::ServiceStore(Machine()).State(name) == platform::ServiceState::Running;
  }
  // What appcmd lists for the object type ("site" or "apppool").
  std::string IisList(const std::string& object) {
    // Asks through the simulated appcmd.exe, so the tests see sites and pools as an administrator
    // would. A listed object reads like `SITE "Morvantel.Beta.WebPortal"`, the form the positive
    // checks look for.
    const fs::path appcmd = Machine().System32Folder() / "inetsrv" / "appcmd.exe";
    return machine_.Run(appcmd.string(), "list " + object).standard_output;
  }
  // Replaces the whole list of faults and does not add to it: passing "[]" clears what an earlier
  // call set. The list is a JSON array whose entries name a tool, optionally a verb, and the exit
  // code to answer with. It stays in the machine's settings for all later runs until it is
  // replaced.
  void SetFaults(const std::string& faults) {
    machine_.EditSettings(
        [&](json::Value& settings) { settings.Set("faults", json::Parse(faults)); });
  }

  // Declared before program_, so it is built first and destroyed last: the copy of the program
  // goes while the machine is still there.
  platform::testing::SimulatedMachine machine_;
  ProgramCopy program_;
};

// ---- Two instances, one install root -----------------------------------------------------

TEST_F(UninstallProcessTest, RemovingOneOfTwoInstancesLeavesTheOtherRunningAndASecondRunIsANoOp) {
  const std::map<std::string, int> alpha = Install(Root(), {.name = "Alpha"});
  // The port in the spec goes only to LayOutInstalledInstance. StartListenerServices is given just
  // the name, so the ports that are probed below are the ones in `beta`, not 6005.
  const std::map<std::string, int> beta = Install(Root(), {.name = "Beta", .app_port = 6005});
  // Asked before the uninstall, because a listener that failed to start would make the later "no
  // longer answers" checks pass without proving anything.
  for (const auto& [name, port] : alpha) ASSERT_TRUE(ListenerAnswers(port)) << name;
  // The tree that must remain, worked out before the run: everything under the root less Alpha's
  // folder and Alpha's manifest. The prefix has no closing slash, so it drops the entry for the
  // folder itself as well as what lies in it. It would also match a name such as Alpha2, so an
  // instance added here must not begin with "Alpha".
  std::map<std::string, std::string> expected_tree;
  for (const auto& [path, content] : TreeContent(Root())) {
    if (!path.starts_with("Apps/Instance/Alpha") && path != "Setup/instance-Alpha.json") {
      expected_tree[path] = content;
    }
  }

  const ProcessOutcome run = Uninstall({"--instance", "Alpha", "--all", "--yes", "--json"});

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ResultCode(run.out), "OK");
  // Registration and listener are checked apart: a service can be gone from the store while its
  // process still holds the port.
  for (const auto& [name, port] : alpha) {
    EXPECT_FALSE(IsRegistered(name)) << name;
    EXPECT_FALSE(ListenerAnswers(port)) << name;
  }
  for (const auto& [name, port] : beta) {
    EXPECT_TRUE(IsRunning(name)) << name;
    EXPECT_TRUE(ListenerAnswers(port)) << name;
  }
  EXPECT_THAT(IisList("site"), Not(HasSubstr("Morvantel.Alpha.WebPortal")));
  EXPECT_THAT(IisList("apppool"), Not(HasSubstr("Morvantel.Alpha.WebPortalPool")));
  EXPECT_THAT(IisList("site"), HasSubstr("SITE \"Morvantel.Beta.WebPortal\""));
  EXPECT_THAT(IisList("apppool"), HasSubstr("APPPOOL \"Morvantel.Beta.WebPortalPool\""));
  // Equality of the whole tree catches both kinds of mistake, a file of Alpha's left behind and a
  // file of Beta's or of the shared folders deleted or altered.
  EXPECT_EQ(TreeContent(Root()), expected_tree);
  const std::vector<std::string> progress = Progress(run.out);
  EXPECT_THAT(progress, Contains("Using install manifest for instance 'Alpha'."));
  EXPECT_THAT(progress, Contains("Deleting " + (Root() / "Apps" / "Instance" / "Alpha").string()));
  // The manifest is updated after services and website but before it goes with the files, so files
  // are not in this list. Nor is "deregister": that scope shows up in the interrupted-run test,
  // where the instance is a secondary with a main_url.
  EXPECT_THAT(progress, Contains("Manifest updated: completedScopes = [services, website]"));
  EXPECT_THAT(progress, Contains("1 other instance(s) remain installed; every payload artefact "
                                 "they had when this run started is still there."));
  EXPECT_EQ(progress.back(), "Uninstall of 'Alpha' complete.");

  // With its manifest gone, Alpha is simply not installed, and that is a success: exit code 0 and
  // "OK". No message may name a `Morvantel.Alpha.` object, so the run must not go through the
  // removal steps for services that are not there.
  const ProcessOutcome again = Uninstall({"--instance", "Alpha", "--all", "--yes", "--json"});

  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(ResultCode(again.out), "OK");
  EXPECT_EQ(TreeContent(Root()), expected_tree);
  const std::vector<std::string> second = Progress(again.out);
  EXPECT_THAT(second, Not(Contains(HasSubstr("Morvantel.Alpha."))));
  EXPECT_EQ(second.back(), "Instance 'Alpha' is not installed here: nothing was removed.");
  for (const auto& [name, port] : beta) EXPECT_TRUE(ListenerAnswers(port)) << name;
}

// ---- Nothing changes without a go-ahead ------------------------------------------------------

TEST_F(UninstallProcessTest, ADryRunAndAnUnconfirmedRunChangeNothingOnTheMachine) {
  const std::map<std::string, int> alpha = Install(Root(), {.name = "Alpha"});
  // Taken over the whole simulated machine and not just the install root, so that a change to
  // anything the machine keeps outside the root would show too.
  const std::map<std::string, std::string> before = TreeContent(machine_.root());

  const ProcessOutcome dry = Uninstall({"--instance", "Alpha", "--all", "--dry-run"});

  EXPECT_EQ(dry.exit_code, 0) << dry.out << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("[dry-run] Would remove: services, files, web site, polkit rule, "
                                 "service account\r\n"));
  EXPECT_THAT(dry.out, HasSubstr("Uninstall plan printed\r\n"));
  EXPECT_EQ(TreeContent(machine_.root()), before);

  // Without --yes the two flags that delete something are refused, once as JSON and once on the
  // console, where the code goes to stderr. Exit code 2 sets a refusal apart from 1, a removal
  // that failed. Other tests here run with --instance and --json alone and need no confirmation,
  // so it is the added scope that calls for it.
  const ProcessOutcome unconfirmed = Uninstall({"--instance", "Alpha", "--delete-files", "--json"});
  EXPECT_EQ(unconfirmed.exit_code, 2);
  EXPECT_EQ(ResultCode(unconfirmed.out), "CONFIRMATION_REQUIRED");
  const ProcessOutcome console = Uninstall({"--instance", "Alpha", "--remove-web-site"});
  EXPECT_EQ(console.exit_code, 2);
  EXPECT_THAT(console.err, HasSubstr("  code   : CONFIRMATION_REQUIRED\r\n"));
  EXPECT_EQ(TreeContent(machine_.root()), before);
  for (const auto& [name, port] : alpha) EXPECT_TRUE(ListenerAnswers(port)) << name;
}

// ---- The installation's own uninstall script --------------------------------------------------

class UninstallScriptProcessTest : public UninstallProcessTest {
 protected:
  // A script that writes its arguments, one a line, beside the root, says two things
  // (with an empty line between) and ends with the code.
  void WriteScript(int exit_code) const {
    // Asks the manifest writer where the script belongs, so the test puts it where the program
    // itself resolves it and does not repeat the path.
    const fs::path script =
        core::manifest::InstallManifestWriter::ResolveUninstallScriptPath(Root().string());
    // A shell script although the progress line calls it uninstall-instance.ps1: the simulated
    // powershell runs it. `printf '%s\n' "$@"` writes each argument on a line of its own, so an
    // argument with blanks would stay in one piece. One message goes to stdout and the other to
    // stderr, which lets a test see that both streams are passed on.
    platform::testing::WriteText(
        script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + ArgumentsFile().string() +
                    "'\necho 'script: removing'\necho ''\necho 'script: done' >&2\nexit " +
                    std::to_string(exit_code) + "\n");
  }
  fs::path ArgumentsFile() const { return machine_.root() / "script-arguments.txt"; }
};

TEST_F(UninstallScriptProcessTest, TheScriptGetsTheInstanceTheRootAndEveryFlagWithYesLast) {
  // Files and manifest only, with no services or site: when the script does the work, the program
  // has none of them to remove itself.
  morvantel::testing::LayOutInstalledInstance(Root(), {.name = "Alpha"});
  WriteScript(0);

  const ProcessOutcome run = Uninstall(
      {"--instance", "Alpha", "--all", "--yes", "--json", "--install-dir", "C:\\Morvantel"});

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ResultCode(run.out), "OK");
  // --all arrives spelt out as -All and the four switches it stands for, although the command line
  // named none of those four. The install directory arrives as the resolved path and not as the
  // `C:\Morvantel` that was typed.
  EXPECT_EQ(ReadWholeFile(ArgumentsFile()),
            "-Instance\nAlpha\n-InstallDir\n" + Root().string() +
                "\n-All\n-DeleteFiles\n-RemoveWebSite\n-RemovePolkitRule\n-RemoveUser\n-Yes\n");
  // ElementsAre allows no further line. The script's empty line is therefore dropped, its stderr
  // line is reported like its stdout line, and the built-in steps add no message of their own.
  EXPECT_THAT(Progress(run.out),
              ElementsAre("Using install manifest for instance 'Alpha'.",
                          "Running uninstall-instance.ps1...", "script: removing", "script: done"));
  // The script does the removing; the built-in remover was not run.
  EXPECT_TRUE(fs::exists(ManifestOf(Root(), "Alpha")));
}

TEST_F(UninstallScriptProcessTest, ExitCodeFourSaysAnotherInstanceWasDamaged) {
  // No instance is laid out here at all; the script alone is enough for the run to hand over to
  // it, and its code 4 becomes the program's own exit code.
  WriteScript(4);

  const ProcessOutcome run = Uninstall({"--instance", "Alpha", "--json"});

  EXPECT_EQ(run.exit_code, 4);
  EXPECT_EQ(ResultCode(run.out), "UNINSTALL_NEIGHBOUR_DAMAGED");
  // Read from the program's log and not from its output: the damage must be on record after the
  // console is closed.
  EXPECT_THAT(program_.LogText(),
              HasSubstr("[ERROR] Uninstalling instance 'Alpha' left ANOTHER instance unable to "
                        "run or to be removed (uninstall script exit code 4)."));
}

TEST_F(UninstallScriptProcessTest, ACodeNoExitStatusCanCarryIsAFailureNotASuccess) {
  // The script itself would succeed. Only the injected answer can make the run fail, so the
  // failure proves that the code was judged in full.
  WriteScript(0);
  // powershell's own answer, as Windows reports it: 256 (its low byte is 0).
  SetFaults(R"([{"tool": "powershell", "exitCode": 256}])");

  const ProcessOutcome run = Uninstall({"--instance", "Alpha", "--json"});

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ResultCode(run.out), "UNINSTALL_FAILED");
  const std::vector<json::Value> results = RecordsWith(run.out, "success");
  ASSERT_EQ(results.size(), 1u);
  // The message still says 256. A code cut down to one byte would have been 0 and have passed for
  // success.
  EXPECT_EQ(results[0].FindFirstExact("error")->as_string(),
            "The uninstall script for instance 'Alpha' exited with code 256.");
}

// ---- The neighbours ----------------------------------------------------------------------------

TEST_F(UninstallProcessTest, ANeighbourDamagedDuringTheRunIsDetectedAndReported) {
  // A root apart from Alpha's, so the check on the neighbours has to find instances across the
  // machine and not just in the folder being removed.
  const fs::path other = Drive() / "Other";
  Install(other, {.name = "Gamma", .with_uninstall_script = true});
  // Worked out beforehand because three things use it: the host that deletes the file, the check
  // that it is gone and the message that must name it.
  const fs::path neighbour_script =
      core::manifest::InstallManifestWriter::ResolveUninstallScriptPath(other.string());
  // Alpha's application service takes the neighbour's script with it when it is stopped:
  // a hand behind the uninstaller's back, between its snapshot and its after-check.
  const fs::path host = platform::testing::WriteScript(
      Root() / "Services" / "Application Service" / "damaging-host.sh",
      "trap 'rm -f \"" + neighbour_script.string() +
          "\"; exit 0' TERM\nwhile :; do sleep 0.1; done");
  // Runs after the host script is written, since it starts the services at once. This host does
  // not listen; it loops in sleeps of a tenth of a second, because a shell runs its TERM trap only
  // when the current command has ended. The stop therefore deletes the neighbour's file promptly
  // and the host still ends with 0.
  Install(Root(), {.name = "Alpha"}, {{std::string(roles::kApplicationService), host}});

  const ProcessOutcome run = Uninstall({"--instance", "Alpha", "--all", "--yes", "--json"});

  // Repeating the uninstall cannot bring the neighbour's file back: not "OK", but what the
  // instance's own script answers with its exit code 4.
  EXPECT_EQ(run.exit_code, 4) << run.out << run.err;
  EXPECT_EQ(ResultCode(run.out), "UNINSTALL_NEIGHBOUR_DAMAGED");
  const std::vector<json::Value> results = RecordsWith(run.out, "success");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].FindFirstExact("error")->as_string(),
            "Uninstalling instance 'Alpha' left ANOTHER instance unable to run or to be removed. "
            "Nothing on this box can repair that automatically - inspect the other instance "
            "before running any further uninstall.");
  // Confirms that the damage was really done, so that exit code 4 rests on a missing file.
  EXPECT_FALSE(fs::exists(neighbour_script));
  const std::vector<std::string> progress = Progress(run.out);
  EXPECT_THAT(progress, Contains("Recorded the payload of 1 other instance(s) on this machine "
                                 "before removing anything."));
  EXPECT_THAT(progress,
              Contains("[error] THIS RUN removed files that 1 other instance(s) depend on: " +
                       neighbour_script.string() +
                       ". Those instances can no longer run or be uninstalled. Restore the "
                       "Application Service payload (re-run the installer for one of them) "
                       "before touching this box again."));
  // The removal of Alpha itself went through, so the last progress line speaks of completion with
  // warnings, while the result record carries the damage to the neighbour.
  EXPECT_EQ(progress.back(), "Uninstall of 'Alpha' completed with warnings.");
  // Alone in its root, Alpha's files went with the root itself; the run's lock was let go
  // before the prune, so it kept no folder.
  EXPECT_THAT(progress, Contains("Removed empty directory " + (Root() / "Setup").string() +
                                 " (empty leftover)"));
  EXPECT_FALSE(fs::exists(Root()));
  EXPECT_TRUE(fs::exists(ManifestOf(other, "Gamma")));
}

// ---- One instance identity: the name given is the name the install made -----------------------

struct GivenNameCase {
  // Becomes the last part of the test's name, so it has to be made of letters and digits and be
  // unique in its suite. The same holds for the labels of the other case structs below.
  std::string label;
  std::string given;
  std::string removes;  // the instance removed; empty: the name is refused
};

// Adds only the parameter interface, because UninstallProcessTest already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class UninstallGivenNameProcessTest : public UninstallProcessTest,
                                      public ::testing::WithParamInterface<GivenNameCase> {
 protected:
  // What of an instance must stay exactly as it was: its folder, its manifest, its services.
  struct InstanceState {
    std::map<std::string, std::string> tree;
    std::string manifest;
    // One entry for each service name in the order InstanceLayout gives them, so two states of one
    // instance can be compared place by place.
    std::vector<bool> registered;
    // The defaulted comparison covers all three members, and EXPECT_EQ on two states needs it.
    friend bool operator==(const InstanceState&, const InstanceState&) = default;
  };

  // A missing folder or manifest leaves its member empty. The states taken before the run are
  // filled, so losing either one later shows up as a difference and not as an error while reading.
  InstanceState StateOf(const std::string& name) const {
    InstanceState state;
    const fs::path folder = Root() / "Apps" / "Instance" / name;
    if (fs::exists(folder)) state.tree = TreeContent(folder);
    if (fs::exists(ManifestOf(Root(), name)))
      state.manifest = ReadWholeFile(ManifestOf(Root(), name));
    for (const std::string& service :
         InstanceLayout(Root(), morvantel::testing::ParsedName(name)).ServiceNames()) {
      state.registered.push_back(IsRegistered(service));
    }
    return state;
  }

  static constexpr std::array<const char*, 3> kInstances = {"Alpha", "Beta", "Plant7"};
};

TEST_P(UninstallGivenNameProcessTest, RemovesExactlyTheInstanceOfTheNameOrRefusesIt) {
  // "Plant7" is what the install makes of "Plant-7" or "Plant 7".
  Install(Root(), {.name = "Alpha"});
  // Each instance gets ports of its own in its files, so that the three are a plausible shared
  // install and their records differ.
  Install(Root(), {.name = "Beta", .app_port = 6005, .workflow_port = 6006, .mgmt_port = 6007});
  Install(Root(), {.name = "Plant7", .app_port = 7005, .workflow_port = 7006, .mgmt_port = 7007});
  std::map<std::string, InstanceState> before;
  for (const char* name : kInstances) before[name] = StateOf(name);
  // Used by the refused cases only: a refusal must leave the whole machine as it was, while an
  // accepted name is meant to change it.
  const std::map<std::string, std::string> machine_before = TreeContent(machine_.root());

  const ProcessOutcome run =
      Uninstall({"--instance", GetParam().given, "--all", "--yes", "--json"});

  if (GetParam().removes.empty()) {
    EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
    EXPECT_EQ(ResultCode(run.out), "INSTANCE_NAME_INVALID");
    // A refusal quotes the name exactly as given, since no normalised form of it was accepted.
    EXPECT_THAT(RecordText(ResultRecord(run), "error"),
                HasSubstr("Instance name '" + GetParam().given + "'"));
    // The name is judged before any work is reported, so there is not even the line about the
    // manifest.
    EXPECT_TRUE(Progress(run.out).empty());
    EXPECT_EQ(TreeContent(machine_.root()), machine_before);
  } else {
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(ResultCode(run.out), "OK");
    EXPECT_FALSE(fs::exists(Root() / "Apps" / "Instance" / GetParam().removes));
    EXPECT_FALSE(fs::exists(ManifestOf(Root(), GetParam().removes)));
    // The names come from InstanceLayout with the normalised name, so for "Plant 7" these are the
    // services of Plant7.
    for (const std::string& service :
         InstanceLayout(Root(), morvantel::testing::ParsedName(GetParam().removes))
             .ServiceNames()) {
      EXPECT_FALSE(IsRegistered(service)) << service;
    }
    // The closing line uses the install's name: a run given "plant7" ends with "Uninstall of
    // 'Plant7' complete."
    EXPECT_EQ(Progress(run.out).back(), "Uninstall of '" + GetParam().removes + "' complete.");
  }
  for (const char* name : kInstances) {
    // For a refused name `removes` is empty and equals none of the three, so all of them are
    // compared; otherwise just the removed one is left out. The comparison is by text, as one side
    // is a std::string.
    if (name == GetParam().removes) continue;
    EXPECT_EQ(StateOf(name), before[name]) << name;
  }
}

// The first five are refused, the other four accepted. Names that read as paths must not merely be
// stripped: "../Alpha" without its dots and slash is "Alpha", an instance that exists here, and
// the wrong thing would be removed. A dash, a blank or another case is harmless, since "Plant-7",
// "Plant 7" and "plant7" all lead to Plant7 and "Alpha " to Alpha.
INSTANTIATE_TEST_SUITE_P(Names, UninstallGivenNameProcessTest,
                         ::testing::Values(GivenNameCase{"ParentFolder", "..", ""},
                                           GivenNameCase{"NoLetterOrDigit", "*", ""},
                                           GivenNameCase{"UpAndIntoAnother", "../Alpha", ""},
                                           GivenNameCase{"ThroughAnother", "Alpha/../Beta", ""},
                                           GivenNameCase{"BackslashPath", "Apps\\Beta", ""},
                                           GivenNameCase{"WithADash", "Plant-7", "Plant7"},
                                           GivenNameCase{"WithABlank", "Plant 7", "Plant7"},
                                           GivenNameCase{"InAnotherCase", "plant7", "Plant7"},
                                           GivenNameCase{"WithATrailingBlank", "Alpha ", "Alpha"}),
                         [](const auto& info) { return info.param.label; });

TEST_F(UninstallProcessTest, ANormalisedNameIsReportedAndItsManifestFound) {
  Install(Root(), {.name = "Plant7"});

  // Neither --all nor --yes: the services alone are removed, and that runs unconfirmed. The run
  // tells the user about the changed name, then works with Plant7 throughout, from the manifest it
  // finds to the service it removes.
  const ProcessOutcome run = Uninstall({"--instance", "Plant-7", "--json"});

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::vector<std::string> progress = Progress(run.out);
  EXPECT_THAT(progress, Contains("Instance name 'Plant-7' normalised to 'Plant7'."));
  EXPECT_THAT(progress, Contains("Using install manifest for instance 'Plant7'."));
  EXPECT_THAT(progress, Contains("Removing service Morvantel.Plant7.ApplicationService"));
}

TEST_F(UninstallProcessTest, AnOperatorsFolderThatHoldsNoInstallIsNotTouched) {
  // Logs and Web are folder names that an install uses as well. The test shows that the names
  // alone do not make these folders the program's to delete, even with --all and --yes.
  const fs::path data = Drive() / "Data";
  platform::testing::WriteText(data / "Logs" / "app.log", "the operator's log");
  platform::testing::WriteText(data / "Web" / "index.html", "the operator's page");
  const std::map<std::string, std::string> before = TreeContent(data);

  const ProcessOutcome run =
      Uninstall({"--instance", "Default", "--install-dir", "C:\\Data", "--all", "--yes", "--json"});

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(TreeContent(data), before);
  EXPECT_EQ(Progress(run.out).back(),
            "Instance 'Default' is not installed here: nothing was removed.");
}

// ---- Without a manifest, only what an install wrote proves the instance ---------------------

struct OperatorFolderCase {
  std::string label;
  bool bare_setup;   // an empty "Setup" folder of the operator's
  bool stray_cache;  // an empty "Apps\Instance\X\Cache" folder, no fingerprint in it
};

class UninstallOperatorFolderProcessTest
    : public UninstallProcessTest,
      public ::testing::WithParamInterface<OperatorFolderCase> {};

// A folder that holds every name an install uses, but nothing an install wrote: no
// manifest, no fingerprint, no service of the instance. Neither those names nor what the
// run makes for itself (its lock, the "Setup" folder the lock needs) prove an install, so
// the machine is the same afterwards, down to its empty folders.
TEST_P(UninstallOperatorFolderProcessTest, LosesNothingAndGainsNothing) {
  const fs::path data = Drive() / "Data";
  platform::testing::WriteText(data / "Apps" / "Instance" / "X" / "readme.txt", "the operator's");
  platform::testing::WriteText(data / "Web" / "index.html", "the operator's page");
  platform::testing::WriteText(data / "Logs" / "app.log", "the operator's log");
  platform::testing::WriteText(data / "Cache" / "data.bin", "the operator's cache");
  platform::testing::WriteText(data / "Services" / "Application Service" / "tool.exe",
                               "the operator's tool");
  // Folders without files in them. They lie in the snapshot taken below, so the run may neither
  // delete them as empty leftovers nor, in the cases without them, leave such folders behind.
  if (GetParam().bare_setup) fs::create_directories(data / "Setup");
  if (GetParam().stray_cache) fs::create_directories(data / "Apps" / "Instance" / "X" / "Cache");
  // The whole drive: the folder, and the desktop and temporary folders an install uses too.
  const std::map<std::string, std::string> before = TreeContent(Drive());

  const ProcessOutcome run =
      Uninstall({"--instance", "X", "--install-dir", "C:\\Data", "--all", "--yes", "--json"});

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ResultCode(run.out), "OK");
  EXPECT_EQ(TreeContent(Drive()), before);
  const std::vector<std::string> progress = Progress(run.out);
  EXPECT_EQ(progress.back(), "Instance 'X' is not installed here: nothing was removed.");
  // Checks the report as well as the disk: no line may claim that something was deleted, removed
  // or kept, or comment on the install root, because for a folder with no instance in it there was
  // nothing to decide.
  for (const std::string& line : progress) {
    EXPECT_FALSE(line.starts_with("Deleting ") || line.starts_with("Removed ") ||
                 line.starts_with("Kept ") || line.starts_with("Install root "))
        << line;
  }
}

// The four combinations of the two flags. WithBoth has the most names in common with an install
// and still holds nothing that an install wrote.
INSTANTIATE_TEST_SUITE_P(Folders, UninstallOperatorFolderProcessTest,
                         ::testing::Values(OperatorFolderCase{"OperatorFiles", false, false},
                                           OperatorFolderCase{"WithABareSetupFolder", true, false},
                                           OperatorFolderCase{"WithAStrayInstanceCacheFolder",
                                                              false, true},
                                           OperatorFolderCase{"WithBoth", true, true}),
                         [](const auto& info) { return info.param.label; });

// Each case of the suite sets exactly one of the two flags, so each kind of proof has to be enough
// by itself. With neither set the run would have nothing to go by, which is the situation of the
// operator's folder above.
struct ProvenInstanceCase {
  std::string label;
  bool fingerprint;           // the instance's own fingerprint in its "Cache" folder
  bool services_in_the_root;  // its services run from the install root's host folders
};

class UninstallProvenInstanceProcessTest
    : public UninstallProcessTest,
      public ::testing::WithParamInterface<ProvenInstanceCase> {};

// The manifest is gone, but what else the install wrote is there: the instance's id, or
// services of its names running from the folder's host folders. That proves the instance,
// and its derived folders go with it.
TEST_P(UninstallProvenInstanceProcessTest, IsRemovedWithoutItsManifest) {
  // Without services in the root the instance has none: the fingerprint proves it alone.
  std::map<std::string, fs::path> hosts;
  // An untouched `hosts` map makes Install use the root's own host folders. An empty path for each
  // of the three roles leaves the instance without services, so they cannot serve as a second
  // proof beside the fingerprint.
  if (!GetParam().services_in_the_root) {
    for (std::string_view role :
         {roles::kApplicationService, roles::kWorkflowService, roles::kUpdateService}) {
      hosts[std::string(role)] = fs::path();
    }
  }
  const std::map<std::string, int> alpha =
      Install(Root(),
              {.name = "Alpha",
               .fingerprint = GetParam().fingerprint ? std::optional<std::string>(kFingerprint)
                                                     : std::nullopt},
              hosts);
  // Deleted after Install because Install writes it. Files, services and site stay just as the
  // install left them.
  fs::remove(ManifestOf(Root(), "Alpha"));

  const ProcessOutcome run = Uninstall({"--instance", "Alpha", "--all", "--yes", "--json"});

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ResultCode(run.out), "OK");
  for (const auto& [name, port] : alpha) EXPECT_FALSE(IsRegistered(name)) << name;
  const std::vector<std::string> progress = Progress(run.out);
  // The warning is part of what is promised: without the manifest the run works from names it
  // derives, and it has to say which parts such names may not reach.
  EXPECT_THAT(progress, Contains("No install manifest for instance 'Alpha'; falling back to "
                                 "derived names. Reverse-proxy site, polkit rule and service "
                                 "account may not be removed."));
  EXPECT_THAT(progress, Contains("Deleting " + (Root() / "Apps" / "Instance" / "Alpha").string()));
  EXPECT_THAT(progress, Contains("Removed the now-empty install root " + Root().string()));
  EXPECT_EQ(progress.back(), "Uninstall of 'Alpha' complete.");
  EXPECT_FALSE(fs::exists(Root()));
}

INSTANTIATE_TEST_SUITE_P(Proofs, UninstallProvenInstanceProcessTest,
                         ::testing::Values(ProvenInstanceCase{"FingerprintOnly", true, false},
                                           ProvenInstanceCase{"ServiceExecutableOnly", false,
                                                              true}),
                         [](const auto& info) { return info.param.label; });

// ---- The run's lock ----------------------------------------------------------------------------

struct UnmadeLockCase {
  std::string label;
  // Called with the Setup folder after Install and before the snapshot. It has to leave a state in
  // which setup-run.lock cannot be made, while the manifest and the tree can still be read.
  std::function<void(const fs::path& setup)> arrange;
  std::string error;  // how the system names the failure
  // False where file permissions do the blocking, since root is not bound by them; true where the
  // obstacle stops root too.
  bool bites_as_root;
};

class UninstallWithoutItsLockProcessTest : public UninstallProcessTest,
                                           public ::testing::WithParamInterface<UnmadeLockCase> {
 protected:
  // Makes the Setup folder writable again so that the machine's files can be deleted. This body
  // runs before the base class destroys machine_. The error_code overload is there because a
  // destructor must not throw and the folder may not exist: a skipped test ends before Install
  // makes it.
  ~UninstallWithoutItsLockProcessTest() override {
    std::error_code ignored;
    fs::permissions(Root() / "Setup", fs::perms::owner_all, ignored);
  }
};

// Without its lock another run could be writing the manifest the removal goes by: the
// uninstall is refused before it removes anything, and says why.
TEST_P(UninstallWithoutItsLockProcessTest, ChangesNothingAndSaysWhy) {
  // Skips before anything is laid out. As root the lock would be made after all, the uninstall
  // would go ahead and every expectation below would be wrong.
  if (!GetParam().bites_as_root && ::geteuid() == 0) {
    GTEST_SKIP() << "a read-only folder does not stop root";
  }
  const std::map<std::string, int> alpha = Install(Root(), {.name = "Alpha"});
  // The obstacle comes before the snapshot, so it belongs to the state that the run must leave
  // alone.
  GetParam().arrange(Root() / "Setup");
  const std::map<std::string, std::string> before = TreeContent(Root());

  const ProcessOutcome run = Uninstall({"--instance", "Alpha", "--all", "--yes", "--json"});

  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_EQ(ResultCode(run.out), "UNINSTALL_FAILED");
  const fs::path lock = Root() / "Setup" / "setup-run.lock";
  // The system's own reason stands in the middle of the sentence, so the user can tell a
  // permission problem from a folder in the lock's place.
  EXPECT_EQ(RecordText(ResultRecord(run), "error"),
            "The run lock " + lock.string() + " could not be taken: " + GetParam().error +
                ". The uninstall changed nothing; run it again once the lock file can be made.");
  // Empty, without even the line about the install manifest: the lock comes before the manifest is
  // used, since another run could be changing it.
  EXPECT_THAT(Progress(run.out), IsEmpty());
  EXPECT_EQ(TreeContent(Root()), before);
  for (const auto& [name, port] : alpha) {
    EXPECT_TRUE(IsRunning(name)) << name;
    EXPECT_TRUE(ListenerAnswers(port)) << name;
  }
  EXPECT_THAT(IisList("site"), HasSubstr("SITE \"Morvantel.Alpha.WebPortal\""));
}

INSTANTIATE_TEST_SUITE_P(Locks, UninstallWithoutItsLockProcessTest,
                         ::testing::Values(UnmadeLockCase{"ReadOnlySetupFolder",
                                                          [](const fs::path& setup) {
                                                            // Takes away only the right to write. Reading and
                                                            // entering the folder still work, which both
                                                            // TreeContent and the manifest need; what fails is
                                                            // making a new file in it.
                                                            fs::permissions(
                                                                setup, fs::perms::owner_read |
                                                                           fs::perms::owner_exec);
                                                          },
                                                          "Permission denied", false},
                                           UnmadeLockCase{"LockPathIsAFolder",
                                                          [](const fs::path& setup) {
                                                            // A folder stands where the lock file should be, and
                                                            // opening a folder for writing fails whoever asks.
                                                            // That is why this case is not skipped for root.
                                                            fs::create_directories(
                                                                setup / "setup-run.lock");
                                                          },
                                                          "Is a directory", true}),
                         [](const auto& info) { return info.param.label; });

// The operator's file decides how the run ends for the root: with it the root stays and the report
// says why, without it the root is pruned. The lock must go unnoticed in both.
struct LockInvisibleCase {
  std::string label;
  bool operator_file;  // "keep.txt" in the install root
};

class UninstallLockInvisibleProcessTest : public UninstallProcessTest,
                                          public ::testing::WithParamInterface<LockInvisibleCase> {
};

// The run holds its lock in "Setup" while it works, yet the folders the removal emptied
// are pruned and reported as they would be without it, and the lock is named nowhere.
TEST_P(UninstallLockInvisibleProcessTest, TheReportReadsAsWithoutALock) {
  Install(Root(), {.name = "Alpha"});
  if (GetParam().operator_file) platform::testing::WriteText(Root() / "keep.txt", "mine");

  const ProcessOutcome run = Uninstall({"--instance", "Alpha", "--all", "--yes", "--json"});

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ResultCode(run.out), "OK");
  const std::vector<std::string> progress = Progress(run.out);
  // Setup is where the run keeps its lock while it works, so the folder can be reported as an
  // empty leftover only if the lock has been let go by then.
  EXPECT_THAT(progress, Contains("Removed empty directory " + (Root() / "Setup").string() +
                                 " (empty leftover)"));
  EXPECT_FALSE(fs::exists(Root() / "Setup"));
  if (GetParam().operator_file) {
    EXPECT_THAT(progress, Contains("Install root kept: " + Root().string() +
                                   " still holds 1 entry/entries: keep.txt - this uninstall deletes only "
                                   "the folders the install manifest records"
                                   " (the instance's own folder and the service host folders "
                                   "whole; of Web and Logs only what this program wrote there: "
                                   "the files of the pool ledger, the hosts' configuration even "
                                   "when edited since, the portal's App_Data run-time folders, "
                                   "the per-install logs), what killed runs left under the "
                                   "program's own names, and the instance's own records."));
    // The operator's file is the one thing left, with its content unchanged and no empty folder
    // beside it.
    EXPECT_EQ(TreeContent(Root()), (std::map<std::string, std::string>{{"keep.txt", "mine"}}));
  } else {
    EXPECT_THAT(progress, Contains("Removed the now-empty install root " + Root().string()));
    EXPECT_FALSE(fs::exists(Root()));
  }
  // Searches the whole output and not just the messages, so that the lock's name cannot slip
  // through in the result record either.
  EXPECT_THAT(run.out, Not(HasSubstr("setup-run.lock")));
  EXPECT_EQ(progress.back(), "Uninstall of 'Alpha' complete.");
}

INSTANTIATE_TEST_SUITE_P(Roots, UninstallLockInvisibleProcessTest,
                         ::testing::Values(LockInvisibleCase{"AloneInItsRoot", false},
                                           LockInvisibleCase{"BesideAnOperatorsFile", true}),
                         [](const auto& info) { return info.param.label; });

// ---- What the protection rule refuses is a warning ---------------------------------------------

struct RefusedPathCase {
  std::string label;
  // Points a recorded folder of the manifest elsewhere; returns the path that must stay.
  std::function<fs::path(core::serialization::InstallManifestPaths&, const fs::path& root,
                         const fs::path& drive)>
      record;
  std::string reason;  // the refusal line after the path; empty: the protected-path form
};

class UninstallRefusedPathProcessTest : public UninstallProcessTest,
                                        public ::testing::WithParamInterface<RefusedPathCase> {};

// A manifest that names the install root, a drive or a folder outside the root among the
// instance's folders: that path is refused with a warning, everything else of the instance
// goes, and the run completes with warnings. Running it again would change nothing, so it
// is no failure.
TEST_P(UninstallRefusedPathProcessTest, IsAWarningAndTheRunCompletes) {
  Install(Root(), {.name = "Alpha"});
  // There in every case, though only the third points the manifest at it. It shows what would be
  // lost if a recorded path were followed without question.
  platform::testing::WriteText(Drive() / "Data" / "Accounts" / "users.db", "the operator's");
  const common::time::FakeClock clock;
  const std::string manifest_path = ManifestOf(Root(), "Alpha").string();
  // Reads the manifest the install wrote, changes one path and writes it back with the program's
  // own writer. Everything else in it stays valid, so the altered path is the only cause of the
  // warning.
  std::optional<core::serialization::InstallManifest> manifest =
      core::manifest::InstallManifestWriter::TryReadPrevious(manifest_path, clock);
  // Both have to be there, because the next line reaches through them; a failed assertion ends the
  // test before that.
  ASSERT_TRUE(manifest && manifest->Paths);
  // Changes the manifest in place and returns the path that must survive, so it has to run before
  // WriteAtomic, or the file on disk would still hold the old path.
  const fs::path refused = GetParam().record(*manifest->Paths, Root(), Drive());
  core::manifest::InstallManifestWriter::WriteAtomic(manifest_path, *manifest);

  const ProcessOutcome run = Uninstall({"--instance", "Alpha", "--all", "--yes", "--json"});

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ResultCode(run.out), "OK");
  const std::vector<std::string> progress = Progress(run.out);
  // Two forms of one warning. With an empty reason the text ends at the path, as for the root and
  // the drive. Otherwise the reason and the root follow: "Refusing to delete
  // <drive>/Data/Accounts: it is not inside the install directory <root>."
  EXPECT_THAT(progress,
              Contains(GetParam().reason.empty()
                           ? "[warn] Refusing to delete protected path: " + refused.string()
                           : "[warn] Refusing to delete " + refused.string() + GetParam().reason +
                                 Root().string() + "."));
  EXPECT_EQ(progress.back(), "Uninstall of 'Alpha' completed with warnings.");
  // The refused path itself is still there. Where LogsDir was pointed at the install root this
  // means the root too: it must not vanish in the clean-up after it was refused as a folder to
  // delete.
  EXPECT_TRUE(fs::exists(refused));
  EXPECT_TRUE(fs::exists(Drive() / "Data" / "Accounts" / "users.db"));
  EXPECT_FALSE(fs::exists(Root() / "Apps" / "Instance" / "Alpha"));
  EXPECT_FALSE(fs::exists(ManifestOf(Root(), "Alpha")));
  // The log counts the run as finished with its full scope, in line with "OK": a refused path does
  // not leave the uninstall open.
  EXPECT_THAT(program_.LogText(), HasSubstr("Uninstall finished: instance=Alpha, scope=All"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UninstallRefusedPathProcessTest,
    ::testing::Values(RefusedPathCase{"LogsFolderIsTheInstallRoot",
                                      [](auto& paths, const fs::path& root, const fs::path&) {
                                        // Puts the root in place of the recorded Logs folder, so
                                        // nothing in the manifest points at the real one any more.
                                        paths.LogsDir = root.string();
                                        return root;
                                      },
                                      ""},
                      RefusedPathCase{"WebFolderIsTheDrive",
                                      [](auto& paths, const fs::path&, const fs::path& drive) {
                                        paths.WebDir = drive.string();
                                        return drive;
                                      },
                                      ""},
                      RefusedPathCase{"HostFolderOutsideTheRoot",
                                      [](auto& paths, const fs::path&, const fs::path& drive) {
                                        // Adds to the list where the other two cases replace a
                                        // path. The true host folders stay recorded, so the run
                                        // has to refuse one entry and go on with the rest.
                                        // HostDirs must be present for this.
                                        paths.HostDirs->push_back(
                                            (drive / "Data" / "Accounts").string());
                                        return drive / "Data" / "Accounts";
                                      },
                                      ": it is not inside the install directory "}),
    [](const auto& info) { return info.param.label; });

// ---- The last instance takes the install root's copy of its id ---------------------------------

struct RootFingerprintCase {
  // The last flag is the expected outcome and the three before it the situation. The copy goes
  // when it holds the id of the removed instance and no other instance stays in the root; an
  // operator's file beside it changes nothing about that.
  std::string label;
  std::string root_copy;  // what the install root's "Cache/instance.fingerprint" holds
  bool neighbour;         // another instance stays in the root
  bool operator_file;     // an operator's file beside the copy
  bool copy_goes;
};

class UninstallRootFingerprintProcessTest
    : public UninstallProcessTest,
      public ::testing::WithParamInterface<RootFingerprintCase> {};

TEST_P(UninstallRootFingerprintProcessTest, GoesOnlyWithTheLastInstanceWhoseIdItIs) {
  Install(Root(), {.name = "Alpha", .fingerprint = std::string(kFingerprint)});
  if (GetParam().neighbour) {
    // Beta has the same id as Alpha, so the copy in the root is Beta's as much as Alpha's and has
    // to outlive Alpha.
    Install(Root(), {.name = "Beta",
                     .app_port = 6005,
                     .workflow_port = 6006,
                     .mgmt_port = 6007,
                     .fingerprint = std::string(kFingerprint)});
  }
  const fs::path copy = Root() / "Cache" / "instance.fingerprint";
  // Written after both installs, so it holds the case's text whatever laying out the instances put
  // there.
  platform::testing::WriteText(copy, GetParam().root_copy);
  if (GetParam().operator_file)
    platform::testing::WriteText(Root() / "Cache" / "notes.txt", "mine");

  const ProcessOutcome run = Uninstall({"--instance", "Alpha", "--all", "--yes", "--json"});

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ResultCode(run.out), "OK");
  const std::vector<std::string> progress = Progress(run.out);
  const std::string deleted =
      "Deleted the install root's copy of the instance fingerprint " + copy.string();
  if (GetParam().copy_goes) {
    EXPECT_THAT(progress, Contains(deleted));
    EXPECT_FALSE(fs::exists(copy));
  } else {
    EXPECT_THAT(progress, Not(Contains(deleted)));
    // Compared by content, so a copy that is kept must not have been rewritten or normalised
    // either.
    EXPECT_EQ(ReadWholeFile(copy), GetParam().root_copy);
  }
  if (GetParam().operator_file) {
    EXPECT_EQ(ReadWholeFile(Root() / "Cache" / "notes.txt"), "mine");
  }
  // Leaves out the case with the operator's notes.txt: there the copy goes, but the Cache folder
  // and with it the root have to stay for the file's sake.
  if (GetParam().copy_goes && !GetParam().operator_file) {
    // Nothing of the install is left: not the copy, not its folder, not the root.
    EXPECT_THAT(progress, Contains("Removed empty directory " + (Root() / "Cache").string() +
                                   " (empty leftover)"));
    EXPECT_FALSE(fs::exists(Root()));
  }
}

// The second case is the same id in capitals and braces with a line end after it, so ids are
// compared by value and not as text. "AnotherId" is a well-formed id of some other instance and
// "NoId" is no id at all; both are kept, as neither is known to be Alpha's.
INSTANTIATE_TEST_SUITE_P(
    Copies, UninstallRootFingerprintProcessTest,
    ::testing::Values(
        RootFingerprintCase{"ItsOwnIdAndAlone", std::string(kFingerprint), false, false, true},
        RootFingerprintCase{"ItsOwnIdInAnotherSpelling",
                            "{0E4F7C1A-2B3D-4C5E-8F90-A1B2C3D4E5F6}\r\n", false, false, true},
        RootFingerprintCase{"AnotherId", "7d1e2f3a-4b5c-4d6e-8f70-b1c2d3e4f5a6", false, false,
                            false},
        RootFingerprintCase{"NoId", "the operator's", false, false, false},
        RootFingerprintCase{"ANeighbourStays", std::string(kFingerprint), true, false, false},
        RootFingerprintCase{"BesideAnOperatorsFile", std::string(kFingerprint), false, true, true}),
    [](const auto& info) { return info.param.label; });

TEST_F(UninstallProcessTest, AnInstanceWhoseOwnManifestIsTruncatedIsRemovedWhole) {
  const std::map<std::string, int> alpha = Install(Root(), {.name = "Alpha"});
  const std::string manifest = ReadWholeFile(ManifestOf(Root(), "Alpha"));
  // Half of the text is an object without its end, which no JSON reader can accept. The file still
  // has its name, so the run finds a manifest for Alpha that it cannot use.
  platform::testing::WriteText(ManifestOf(Root(), "Alpha"),
                               manifest.substr(0, manifest.size() / 2));

  const ProcessOutcome run = Uninstall({"--instance", "Alpha", "--all", "--yes", "--json"});

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  for (const auto& [name, port] : alpha) EXPECT_FALSE(IsRegistered(name)) << name;
  // The unreadable manifest is Alpha's own and must not count as a second instance. Otherwise the
  // common folders would be held back as shared and the root would remain.
  EXPECT_THAT(Progress(run.out), Not(Contains(HasSubstr("Kept (shared"))));
  EXPECT_FALSE(fs::exists(Root()));
}

TEST_F(UninstallProcessTest, ServicesThatSurviveTheirRemovalFailTheRunAndAreNamed) {
  const std::map<std::string, int> alpha = Install(Root(), {.name = "Alpha"});
  // Set after Install, which needs a working sc.exe. It hits only the verb "delete", so other uses
  // of the tool still succeed.
  SetFaults(R"([{"tool": "sc.exe", "verb": "delete", "exitCode": 5}])");

  const ProcessOutcome run = Uninstall({"--instance", "Alpha", "--json"});

  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_EQ(ResultCode(run.out), "UNINSTALL_FAILED");
  // Names all three services and not just the first that failed, so the run goes on to the next
  // service after a failure. A success code here would hide that nothing was unregistered.
  EXPECT_EQ(RecordText(ResultRecord(run), "error"),
            "Uninstall of instance 'Alpha' did not complete: still there: service "
            "Morvantel.Alpha.UpdateService; service Morvantel.Alpha.WorkflowService; service "
            "Morvantel.Alpha.ApplicationService. Fix the cause and run the same uninstall again; "
            "every step is repeatable and the manifest records what is already done.");
  for (const auto& [name, port] : alpha) EXPECT_TRUE(IsRegistered(name)) << name;
}

// An uninstall that cannot read the machine's services when it comes to the files cannot
// tell the folder another program's service runs from: its services and site are gone by
// then, yet it deletes no file, keeps the manifest and ends saying what is left and to run
// it again. Run again once the services read, it finishes the job and keeps that folder.
TEST_F(UninstallProcessTest, FilesItCannotJudgeForWantOfTheServicesStayUntilARepeatedRun) {
  const std::map<std::string, int> alpha = Install(Root(), {.name = "Alpha"});
  const fs::path agent = Root() / "Web" / "tools" / "agent.exe";
  morvantel::testing::WriteFile(agent, "the agent's program");
  platform::ServiceConfig config;
  // Registers the foreign service without starting it: its registered path alone has to protect
  // the folder. The path is in Windows form and in quotes, as the command line of a service whose
  // path may contain blanks.
  config.name = "Tools.Agent";
  config.image_path = "\"" + Machine().ToWindowsPath(agent) + "\"";
  platform::ServiceStore(Machine()).Save(config);
  // Every file but the manifest, which records the scopes the run completed.
  const auto files = [&] {
    std::map<std::string, std::string> tree = TreeContent(Root());
    tree.erase("Setup/instance-Alpha.json");
    return tree;
  };
  const std::map<std::string, std::string> installed = files();
  const fs::path manifest = ManifestOf(Root(), "Alpha");
  const std::vector<std::string> uninstall = {"--instance", "Alpha", "--all", "--yes", "--json"};

  // Declared outside the block, so the outcome can be examined after the registration can be read
  // again.
  ProcessOutcome first;
  {
    // Makes the registration of Tools.Agent unreadable for as long as the object lives, here for
    // exactly one run. The second run has to find it readable, so this must not move out of the
    // block.
    const platform::testing::UnreadableServiceRegistration torn(Machine(), "Tools.Agent");
    first = Uninstall(uninstall);
  }

  EXPECT_EQ(first.exit_code, 1) << first.out << first.err;
  EXPECT_EQ(ResultCode(first.out), "UNINSTALL_FAILED");
  // Lists every folder the run had meant to delete, in its own order. Web is among them although
  // it will stay in the end: this run could not yet know that a service lives there.
  EXPECT_EQ(RecordText(ResultRecord(first), "error"),
            "Uninstall of instance 'Alpha' did not complete: still there: " +
                (Root() / "Apps" / "Instance" / "Alpha").string() + "; " +
                (Root() / "Services" / "Application Service").string() + "; " +
                (Root() / "Services" / "Workflow Service").string() + "; " +
                (Root() / "Web").string() + "; " +
                (Root() / "Services" / "Update Service").string() + "; " +
                (Root() / "Logs").string() +
                ". Fix the cause and run the same uninstall again; every step is repeatable and "
                "the manifest records what is already done.");
  for (const auto& [name, port] : alpha) EXPECT_FALSE(IsRegistered(name)) << name;
  EXPECT_THAT(IisList("site"), Not(HasSubstr("Morvantel.Alpha.WebPortal")));
  EXPECT_EQ(files(), installed);
  // Files are missing from the list, which is what lets the repeated run take them up. The
  // manifest has to stay for the same reason, since it tells that run which folders are Alpha's.
  EXPECT_EQ(CompletedScopes(manifest), (std::vector<std::string>{"services", "website"}));
  EXPECT_THAT(Progress(first.out),
              Contains(HasSubstr("[warn] Files: nothing deleted - the machine's Windows services "
                                 "could not be read (")));
  EXPECT_THAT(Progress(first.out),
              Contains(HasSubstr("Kept the install manifest " + manifest.string() + ": ")));

  const ProcessOutcome second = Uninstall(uninstall);

  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_EQ(ResultCode(second.out), "OK");
  EXPECT_EQ(morvantel::testing::ReadText(agent), "the agent's program");
  EXPECT_TRUE(IsRegistered("Tools.Agent"));
  // Now that the services can be read, the run sees whose program lies in Web and keeps the folder
  // with a warning. That is a decision and not a failure, so the result is "OK" and the manifest
  // goes.
  EXPECT_THAT(Progress(second.out), Contains(HasSubstr("[warn] Kept " + (Root() / "Web").string() +
                                                       ": the service Tools.Agent runs ")));
  EXPECT_FALSE(fs::exists(Root() / "Apps"));
  EXPECT_FALSE(fs::exists(Root() / "Services"));
  EXPECT_FALSE(fs::exists(manifest));
}

TEST_F(UninstallProcessTest, RemovingAnInstanceDropsOnlyItsQueuedRegistrationAndItsShortcut) {
  const std::string alpha_id = "0e4f7c1a-2b3d-4c5e-8f90-a1b2c3d4e5f6";
  const std::string beta_id = "7d1e2f3a-4b5c-4d6e-8f70-b1c2d3e4f5a6";
  Install(Root(), {.name = "Alpha", .fingerprint = alpha_id});
  Install(Root(), {.name = "Beta", .app_port = 6005, .mgmt_port = 6007, .fingerprint = beta_id});
  // Two queued registrations that differ only in the instance id, so the id alone can decide which
  // one is dropped. Writing through Payload relies on a fresh PendingWebhook already holding one.
  std::vector<core::serialization::PendingWebhook> queued(2);
  queued[0].Payload->InstanceId = alpha_id;
  queued[1].Payload->InstanceId = beta_id;
  const fs::path queue = Root() / "Setup" / "register-queue.json";
  const common::time::FakeClock clock;
  // Composed by the program's own queue code, so the file has the form that the uninstall will
  // read.
  platform::testing::WriteText(queue, core::serialization::retry_queue_documents::ComposeQueueFile(
                                          std::nullopt, queued, clock));
  const std::map<std::string, std::string> variables = Variables();
  // Looks up the desktop from the same variables the program is given. A name that is not in the
  // map has to come back as nullopt, as an unset variable would.
  const std::optional<fs::path> desktop = platform::DesktopShortcut::DesktopFolder(
      true, [&](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(std::string(name));
        if (found == variables.end()) return std::nullopt;
        return found->second;
      });
  ASSERT_TRUE(desktop);
  const auto shortcut = [](int port) {
    return platform::DesktopShortcut::ShortcutText(
        common::instance_layout::ManagementConsoleUrl(port));
  };
  // Each shortcut is named after its instance and opens that instance's management console.
  // Alpha's spec gives no mgmt_port, so 5007 has to be the default there; Beta's 6007 is set
  // above.
  platform::testing::WriteText(*desktop / "Alpha.url", shortcut(5007));
  platform::testing::WriteText(*desktop / "Beta.url", shortcut(6007));

  const ProcessOutcome run = Uninstall({"--instance", "Alpha", "--all", "--yes", "--json"});

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const json::Value left = json::Parse(ReadWholeFile(queue));
  const json::Value* entries = left.FindFirstExact("pendingWebhooks");
  // Asserted and not just expected, because the next line reads through the pointer.
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(entries->items().size(), 1u);
  // Searches the raw text of the file, so Alpha's id may not survive anywhere in it, inside an
  // entry or outside.
  EXPECT_THAT(ReadWholeFile(queue), HasSubstr(beta_id));
  EXPECT_THAT(ReadWholeFile(queue), Not(HasSubstr(alpha_id)));
  EXPECT_FALSE(fs::exists(*desktop / "Alpha.url"));
  EXPECT_EQ(ReadWholeFile(*desktop / "Beta.url"), shortcut(6007));
}

// ---- A run that stops half way, and its repetition
// ------------------------------------------------

TEST_F(UninstallProcessTest, ARunInterruptedAfterTheServicesFinishesTheRestWhenRepeated) {
  // Stands in for the MAIN instance and accepts the deregistration. Alpha is laid out as a
  // secondary that points at it, which is what brings the "deregister" scope into this run.
  testing::FakePeer gate;
  gate.On("POST", "/gate/runtimeservice/Federation.Deregister", testing::PeerAnswer{.status = 200});
  const std::map<std::string, int> alpha =
      Install(Root(), {.name = "Alpha",
                       .is_main = false,
                       .main_url = gate.Url(""),
                       .fingerprint = std::string(kFingerprint)});
  // Stops the run at the website: appcmd can still list but no longer delete. Services come before
  // the website and files after it, so one part is done and the rest is open.
  SetFaults(R"json([{"tool": "appcmd", "verb": "delete", "exitCode": 5,
                     "stderr": "ERROR ( message:Access is denied. )"}])json");

  const ProcessOutcome first = Uninstall({"--instance", "Alpha", "--all", "--yes", "--json"});

  // The site and pool are still there: not done, and the run says what is left.
  EXPECT_EQ(first.exit_code, 1) << first.out << first.err;
  EXPECT_EQ(ResultCode(first.out), "UNINSTALL_FAILED");
  EXPECT_THAT(RecordText(ResultRecord(first), "error"),
              HasSubstr("still there: IIS site Morvantel.Alpha.WebPortal; IIS application pool "
                        "Morvantel.Alpha.WebPortalPool."));
  for (const auto& [name, port] : alpha) EXPECT_FALSE(IsRegistered(name)) << name;
  EXPECT_THAT(IisList("site"), HasSubstr("Morvantel.Alpha.WebPortal"));
  EXPECT_TRUE(fs::exists(Root() / "Apps" / "Instance" / "Alpha"));
  const fs::path manifest = ManifestOf(Root(), "Alpha");
  ASSERT_TRUE(fs::exists(manifest));
  // Only what succeeded is recorded, in the order it was done. The failed website is missing, and
  // its absence is what holds back the files.
  EXPECT_EQ(CompletedScopes(manifest), (std::vector<std::string>{"deregister", "services"}));
  // The list of completed scopes is the first member of the file, ahead of everything the install
  // wrote there.
  EXPECT_EQ(TopLevelMembers(manifest).front(), "completedScopes");
  EXPECT_THAT(Progress(first.out),
              Contains(HasSubstr("[warn] REFUSING to delete files: these scope(s) did not "
                                 "complete: website. ")));
  EXPECT_THAT(Progress(first.out), Contains("The manifest is kept at " + manifest.string() +
                                            " (completedScopes: deregister, services)."));

  // Clears the fault, which would otherwise still be in the machine's settings and stop the second
  // run at the same place.
  SetFaults("[]");
  const ProcessOutcome second = Uninstall({"--instance", "Alpha", "--all", "--yes", "--json"});

  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  const std::vector<std::string> progress = Progress(second.out);
  // The services are looked at again and found absent, which is a skip and not an error. A
  // repeated run may therefore start from the beginning whatever the first one got done.
  EXPECT_THAT(progress, Contains("Service Morvantel.Alpha.ApplicationService not present - skip."));
  EXPECT_THAT(progress,
              Contains("Manifest updated: completedScopes = [deregister, services, website]"));
  EXPECT_EQ(progress.back(), "Uninstall of 'Alpha' complete.");
  EXPECT_THAT(IisList("site"), Not(HasSubstr("Morvantel.Alpha.WebPortal")));
  EXPECT_THAT(IisList("apppool"), Not(HasSubstr("Morvantel.Alpha.WebPortalPool")));
  EXPECT_FALSE(fs::exists(Root()));

  const std::vector<testing::RecordedRequest> requests = gate.Requests();
  // Two requests over the two runs: that "deregister" is already listed as completed does not keep
  // the repeated run from telling the MAIN once more.
  ASSERT_EQ(requests.size(), 2u);
  // regex_match has to cover the whole body, so an additional or reordered member would fail.
  // NodeId and Signature are empty, and the instance is known by its fingerprint alone. The time
  // has seven decimals and an offset of +00:00. The braces of the JSON are escaped because a bare
  // brace opens a repeat count.
  EXPECT_TRUE(std::regex_match(
      requests[0].body,
      std::regex("\\{\"NodeId\":\"\",\"NodeFingerprint\":\"" + std::string(kFingerprint) +
                 "\",\"Timestamp\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{7}\\+00:00\","
                 "\"Signature\":\"\"\\}")))
      << requests[0].body;
}

// ---- Two instances the installer put side by side ----------------------------------------

// Two secondaries of one MAIN (the fake gate) installed by the installer into one install
// directory, each with its hosts running as services and its IIS site; then removed one by
// one. Secondaries, so that no main-instance bootstrap wait is part of the run.
class InstalledPairUninstallTest : public ::testing::Test {
 protected:
  // The initialisers run for each object, so every Ports draws three ports of its own. They are
  // kept as text because they go straight onto the command line.
  struct Ports {
    std::string app = InstallRun::FreePort();
    std::string workflow = InstallRun::FreePort();
    std::string management = InstallRun::FreePort();
  };

  // Unlike the runs that pass --skip-services, this one registers and starts real hosts, so the
  // ports have to be free. The fake gate's address is given as the MAIN, and the same gate later
  // receives the deregistration.
  ProcessOutcome InstallSecondary(const std::string& name, const Ports& ports) {
    return install_.Install({"--secondary", "--instance-name", name, "--main-url",
                             gate_.ServiceUrl(), "--iis", "--app-port", ports.app,
                             "--workflow-port", ports.workflow, "--management-port",
                             ports.management});
  }
  ProcessOutcome Uninstall(const std::string& name) {
    return install_.Run({"uninstall", "--instance", name, "--all", "--yes", "--json"});
  }

  const platform::Machine& Machine() { return install_.machine().machine(); }
  // The dot after the name belongs to the prefix: without it, asking for "Alpha" would also find
  // the services of an instance called Alpha2.
  std::vector<std::string> ServicesOf(const std::string& name) {
    std::vector<std::string> found;
    for (const auto& service : platform::ServiceStore(Machine()).List()) {
      if (service.name.starts_with("Morvantel." + name + ".")) found.push_back(service.name);
    }
    return found;
  }
  // The hosts the install starts (the update supervisor is registered to start by hand).
  static std::vector<std::string> RunningHostsOf(const std::string& name) {
    return {"Morvantel." + name + ".ApplicationService", "Morvantel." + name + ".WorkflowService"};
  }
  bool IsRunning(const std::string& service) {
    return platform::ServiceStore(Machine()).State(service) == platform::ServiceState::Running;
  }
  // Whether the host on 127.0.0.1:port answers HTTP.
  static bool Serves(const std::string& port) {
    // A refused connection arrives as an exception and means that nothing serves there; an answer
    // other than 200 counts as not serving too. It tries once and does not wait, so the caller
    // must ask at a time when the host is known to be up or down.
    try {
      core::net::CurlHttpClient client;
      return client.Send(core::net::HttpRequest::Get("http://127.0.0.1:" + port + "/"))
                 .status_code == 200;
    } catch (const std::exception&) {
      return false;
    }
  }
  std::string IisList(const std::string& object) {
    const fs::path appcmd = Machine().System32Folder() / "inetsrv" / "appcmd.exe";
    return install_.machine().Run(appcmd.string(), "list " + object).standard_output;
  }
  // The install root's entries, without the logs that the running hosts and the runs
  // keep writing.
  std::set<std::string> PathsUnderRoot() {
    // Names only, without contents, and folders as well as files. generic_string gives forward
    // slashes on every platform, which the comparison with "Apps/Instance/Alpha" relies on.
    std::set<std::string> paths;
    const fs::path root = install_.InstallDir();
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string relative = fs::relative(entry.path(), root).generic_string();
      if (!relative.starts_with("Logs")) paths.insert(relative);
    }
    return paths;
  }

  InstallRun install_;
  // Both instances report to this one gate, so its list of deregistrations shows which of them
  // were taken off and how often.
  testing::FakeMainGate gate_;
};

TEST_F(InstalledPairUninstallTest, RemovingOneLeavesTheOtherRunningAndOnlyItsOwnFilesGo) {
  const Ports alpha_ports;
  const Ports beta_ports;
  const ProcessOutcome alpha_install = InstallSecondary("Alpha", alpha_ports);
  ASSERT_EQ(alpha_install.exit_code, 0) << alpha_install.out << alpha_install.err;
  const std::vector<std::string> alpha = RunningHostsOf("Alpha");
  for (const std::string& service : alpha) EXPECT_TRUE(IsRunning(service)) << service;
  // Shows that Alpha really worked once installed, before it is stopped for Beta's sake.
  ASSERT_TRUE(Serves(alpha_ports.app));
  // Windows refuses to move the host folders the two share while Alpha's hosts run from
  // them, so Beta is installed beside a stopped Alpha, as an operator must; Alpha's hosts
  // stay stopped, as the shared folders' configuration is Beta's from then on.
  for (const std::string& host : alpha) install_.machine().ControlService("stop", host);
  const ProcessOutcome beta_install = InstallSecondary("Beta", beta_ports);
  ASSERT_EQ(beta_install.exit_code, 0) << beta_install.out << beta_install.err;
  const std::vector<std::string> beta = RunningHostsOf("Beta");
  // Stopping the hosts did not unregister them, so the uninstall still has services of Alpha's to
  // remove and the IsEmpty check below means something.
  ASSERT_THAT(ServicesOf("Alpha"), Contains("Morvantel.Alpha.UpdateService"));
  for (const std::string& service : beta) EXPECT_TRUE(IsRunning(service)) << service;
  ASSERT_TRUE(Serves(beta_ports.app));
  ASSERT_THAT(IisList("site"), HasSubstr("SITE \"Morvantel.Alpha.WebPortal\""));
  // Read now because the uninstall deletes the file; it is needed afterwards to tell whose
  // deregistration the gate received.
  const std::string alpha_fingerprint =
      ReadWholeFile(install_.InstanceDir("Alpha") / "Cache" / "instance.fingerprint");
  // The same reckoning as in the test with laid-out instances, this time over what the real
  // installer wrote: all paths but Alpha's folder and manifest have to be there afterwards.
  std::set<std::string> expected;
  for (const std::string& path : PathsUnderRoot()) {
    if (!path.starts_with("Apps/Instance/Alpha") && path != "Setup/instance-Alpha.json") {
      expected.insert(path);
    }
  }

  const ProcessOutcome removed = Uninstall("Alpha");

  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_EQ(RecordText(ResultRecord(removed), "code"), "OK");
  EXPECT_THAT(ServicesOf("Alpha"), IsEmpty());
  // Alpha's hosts were already stopped, so these two checks guard against the run starting them
  // again. The proof that shared files survived is Beta, which must still answer on both of its
  // ports.
  EXPECT_FALSE(Serves(alpha_ports.app));
  EXPECT_FALSE(Serves(alpha_ports.workflow));
  for (const std::string& service : beta) EXPECT_TRUE(IsRunning(service)) << service;
  EXPECT_TRUE(Serves(beta_ports.app));
  EXPECT_TRUE(Serves(beta_ports.workflow));
  EXPECT_THAT(IisList("site"), Not(HasSubstr("Morvantel.Alpha.WebPortal")));
  EXPECT_THAT(IisList("apppool"), Not(HasSubstr("Morvantel.Alpha.WebPortalPool")));
  EXPECT_THAT(IisList("site"), HasSubstr("SITE \"Morvantel.Beta.WebPortal\""));
  EXPECT_THAT(IisList("apppool"), HasSubstr("APPPOOL \"Morvantel.Beta.WebPortalPool\""));
  EXPECT_EQ(PathsUnderRoot(), expected);
  const std::vector<std::string> progress = ProgressMessages(removed);
  EXPECT_THAT(progress, Contains(HasSubstr("SHARED INSTALL: 1 other instance manifest(s) under ")));
  EXPECT_THAT(progress, Contains("1 other instance(s) remain installed; every payload artefact "
                                 "they had when this run started is still there."));
  EXPECT_EQ(progress.back(), "Uninstall of 'Alpha' complete.");
  // Exactly one, and with Alpha's fingerprint: a deregistration under Beta's id would cut off the
  // instance that stays.
  const std::vector<testing::RecordedRequest> deregistered = gate_.Deregistrations();
  ASSERT_EQ(deregistered.size(), 1u);
  EXPECT_EQ(RecordText(common::json::Parse(deregistered[0].body), "NodeFingerprint"),
            alpha_fingerprint);

  // Repeats the uninstall while Beta is running. An instance that is gone gives a success without
  // effect, and Beta must not suffer from the second attempt either.
  const ProcessOutcome again = Uninstall("Alpha");

  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(RecordText(ResultRecord(again), "code"), "OK");
  EXPECT_EQ(PathsUnderRoot(), expected);
  EXPECT_EQ(ProgressMessages(again).back(),
            "Instance 'Alpha' is not installed here: nothing was removed.");
  for (const std::string& service : beta) EXPECT_TRUE(IsRunning(service)) << service;
  EXPECT_TRUE(Serves(beta_ports.app));

  // The last one alone: its files go, and the folders left empty with them.
  const ProcessOutcome last = Uninstall("Beta");

  ASSERT_EQ(last.exit_code, 0) << last.out << last.err;
  EXPECT_THAT(ServicesOf("Beta"), IsEmpty());
  EXPECT_FALSE(Serves(beta_ports.app));
  const std::vector<std::string> pruned = ProgressMessages(last);
  // The inner folder and its parent are each reported: Apps can only be empty once Instance has
  // gone from it.
  for (const fs::path& emptied :
       {install_.InstallDir() / "Apps" / "Instance", install_.InstallDir() / "Apps"}) {
    EXPECT_THAT(pruned,
                Contains("Removed empty directory " + emptied.string() + " (empty leftover)"));
    EXPECT_FALSE(fs::exists(emptied));
  }
  // The host folders were shared and outlived Alpha. With Beta no instance needs them any longer,
  // so now they have to go.
  EXPECT_FALSE(fs::exists(install_.InstallDir() / "Services"));
  EXPECT_FALSE(fs::exists(install_.ManifestPath("Beta")));
  // The install root's copy of the id went with the last instance whose id it was, and
  // with it the last of the install.
  EXPECT_FALSE(fs::exists(install_.InstallDir() / "Cache"));
  EXPECT_THAT(pruned,
              Contains("Removed the now-empty install root " + install_.InstallDir().string()));
  EXPECT_FALSE(fs::exists(install_.InstallDir()));
}

}  // namespace
}  // namespace morvantel::e2e
