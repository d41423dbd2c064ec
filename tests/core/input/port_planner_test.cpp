// Port planning against real sockets of this test, installed reservations handed in as an
// inventory result, install manifests on disk and listeners started from under the
// install directory of a simulated machine.

#include "core/input/port_planner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/text/unicode_text.h"
#include "common/time/fake_clock.h"
#include "platform/ports/port_util.h"
#include "tests/builders/scripted_input_source.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/instance_names.h"
#include "tests/support/scripted_tool_runner.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::core::input {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::CapturingSink;
using orchestration::InstallationOptions;
using platform::InstalledPortReservation;
using platform::InstalledServicePortInventoryResult;
using platform::PortUtil;
using platform::testing::SimulatedMachine;

// Starts with a space because it is appended straight after a finished sentence. It closes the
// texts for ports held by a listener; the text for a refused bind brings its own, longer advice.
constexpr std::string_view kInUseTail =
    " Stop the process holding it, or choose a different port (--app-port / --workflow-port / "
    "--management-port). [SETUP-E005]";

std::string PortText(int port) {
  return std::to_string(port);
}

using platform::testing::HeldPort;

// The first of count consecutive ports that all passed the single-port check just now;
// 0 when no such run was found.
int FreeRun(int count) {
  // The attempts are bounded so that a crowded machine ends in a 0, which callers turn into a
  // fatal failure with ASSERT_NE, and not in an endless loop.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int base = platform::testing::UnusedLoopbackPort();
    // The last port of the run is base + count - 1: base 65534 with count 4 would end at 65537 and
    // is dropped. Ports below 1024 are dropped because the planner reports them as out of range.
    if (base < 1024 || base + count - 1 > 65535) continue;
    bool all_free = true;
    // Stops at the first refused port; the whole run is then given up and a new base is drawn.
    for (int i = 0; i < count && all_free; ++i) {
      all_free = !PortUtil::SinglePortRefusal(base + i);
    }
    // Nothing keeps the run reserved after this return. Tests that need a port to be busy take it
    // themselves with HeldPort.
    if (all_free) return base;
  }
  return 0;
}

// Answers the planner's questions from a script, as the console does: trimmed, the
// default for a blank answer (and once the script has run out).
using ScriptedSource = test_builders::ScriptedInputSource;

// Holds one simulated machine, one planner on it, and the options, inventory, log and error list
// that a plan reads and writes. These live for a whole test, so tests that loop over cases reset
// what the previous round left behind.
class PortPlannerTest : public ::testing::Test {
 protected:
  // The body runs after the members are initialised, so install_ can be read here although it is
  // declared below options_.
  PortPlannerTest() { options_.InstallDir = install_.string(); }

  // Leaves the explicit flags as they are, so a test that loops over them sets them itself.
  void SetPorts(int app, int workflow, int management) {
    options_.AppPort = app;
    options_.WorkflowPort = workflow;
    options_.MgmtPort = management;
  }
  // Same order as PortPlanner::Slots(): application, workflow, management. Tests rely on this when
  // they compare ports[i] with slots[i].
  std::vector<int> Ports() const {
    return {options_.AppPort, options_.WorkflowPort, options_.MgmtPort};
  }
  // Resolve adds to errors_ without emptying it first, and writes the chosen ports back into
  // options_. A test that plans more than once clears errors_ and log_ where it compares them
  // exactly.
  bool Plan(IInstallInputSource& source) {
    return planner_.Resolve(&options_, &source, errors_, &log_, &inventory_);
  }
  // Reads inventory_ at the moment of the call, so reservations have to be set before it. No
  // instance owner is filled in, which leaves the install directory and the reinstall flag to
  // decide whether a reservation may be reused.
  PortPlanContext Context(bool reinstall = false) const {
    return {install_.string(), inventory_.Reservations, reinstall};
  }
  // The service name and root stay the same whatever the port, so two of these differ in nothing
  // but their port.
  InstalledPortReservation NeighbourReservation(int port) const {
    return {port, "Morvantel.Plant7.WorkflowService", neighbour_.string(), "install manifest"};
  }
  // Spells out the planner's whole sentence, since tests compare complete strings: it appears
  // alone as an error, in brackets in log lines and inside follow-up questions. A change of
  // wording in the planner has to be repeated here.
  static std::string ReservedText(const InstalledPortReservation& r) {
    return "Port " + PortText(r.Port) + " is reserved by installed Morvantel service '" +
           r.ServiceName + "' under '" + r.InstallRoot + "' (" + r.Source +
           "), even if that service is currently stopped. Choose a different port or uninstall "
           "that instance. [SETUP-E005]";
  }

  // Declared first because planner_, install_ and neighbour_ are initialised from it. Members are
  // built in declaration order and destroyed in reverse, so the machine also outlives the planner.
  SimulatedMachine machine_;
  common::time::FakeClock clock_;
  PortPlanner planner_{machine_.machine(), machine_.runner(), clock_};
  InstallationOptions options_;
  const fs::path install_ = machine_.machine().SystemDrive() / "Morvantel";
  const fs::path neighbour_ = machine_.machine().SystemDrive() / "Plant7";
  // Starts as a complete inventory: no reservations, the completeness flag true, no error. With
  // the flag false, planning stops before it looks at a port.
  InstalledServicePortInventoryResult inventory_{{}, true, std::nullopt};
  CapturingSink log_;
  std::vector<InstallInputError> errors_;
};

TEST_F(PortPlannerTest, MissingOptionsOrSourceAreArgumentErrors) {
  ScriptedSource source(false);
  // Written as try and catch because the name of the missing parameter is checked as well as the
  // exception type. ADD_FAILURE is reached just when nothing was thrown.
  try {
    planner_.Resolve(nullptr, &source, errors_, nullptr, &inventory_);
    ADD_FAILURE() << "no error for missing options";
  } catch (const common::errors::ArgumentNullError& error) {
    EXPECT_EQ(error.ParamName(), "options");
  }
  try {
    planner_.Resolve(&options_, nullptr, errors_, nullptr, &inventory_);
    ADD_FAILURE() << "no error for a missing source";
  } catch (const common::errors::ArgumentNullError& error) {
    EXPECT_EQ(error.ParamName(), "source");
  }
}

// Good ports must pass silently even when the source could be asked, so a prompt appears only
// where there is a problem to solve.
TEST_F(PortPlannerTest, FreePortsAreTakenAsTheyAreWithoutAQuestionOrALine) {
  const int base = FreeRun(3);
  ASSERT_NE(base, 0);
  for (const bool can_prompt : {false, true}) {
    SetPorts(base, base + 1, base + 2);
    log_.lines.clear();
    ScriptedSource source(can_prompt);
    EXPECT_TRUE(Plan(source)) << can_prompt;
    EXPECT_EQ(Ports(), (std::vector<int>{base, base + 1, base + 2}));
    EXPECT_TRUE(errors_.empty());
    EXPECT_TRUE(log_.lines.empty());
    EXPECT_TRUE(source.questions.empty());
  }
}

TEST_F(PortPlannerTest, APortBelowOneStandsForTheSlotDefault) {
  // The defaults may be busy on this machine; either way each slot starts from its
  // default, and takes it exactly when it was usable.
  SetPorts(0, -1, 0);
  ScriptedSource source(false);
  EXPECT_TRUE(Plan(source));
  const auto& slots = PortPlanner::Slots();
  const std::vector<int> ports = Ports();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Compares just the beginning of the line: the reason in the brackets depends on what holds
    // the port on the machine running the test.
    const std::string busy_line = "[input] " + slots[i].Label + ": default " +
                                  PortText(slots[i].Default) + " is not usable (";
    const bool said_busy = std::any_of(log_.lines.begin(), log_.lines.end(),
                                       [&](const auto& l) { return l.starts_with(busy_line); });
    // Checks both directions at once: a slot on its default must have no busy line, and a slot
    // moved off its default must have one.
    EXPECT_EQ(ports[i] == slots[i].Default, !said_busy) << slots[i].Field;
    // The search for a replacement goes upwards, so a slot can end above its default but not below
    // it.
    EXPECT_GE(ports[i], slots[i].Default) << slots[i].Field;
  }
  // The exact result can be demanded only while the three defaults are free on the real machine;
  // otherwise the looser checks in the loop have to do.
  if (!PortUtil::SinglePortRefusal(5005) && !PortUtil::SinglePortRefusal(5006) &&
      !PortUtil::SinglePortRefusal(5007)) {
    EXPECT_EQ(ports, (std::vector<int>{5005, 5006, 5007}));
    EXPECT_TRUE(log_.lines.empty());
  }
}

// The same busy port has two outcomes. A port the user named is refused and left in place, while a
// port that merely came from the defaults is replaced by the next usable one, with a log line
// saying so.
TEST_F(PortPlannerTest, AForeignListenerIsSteppedAroundUnlessThePortWasAskedFor) {
  const int base = FreeRun(4);
  ASSERT_NE(base, 0);
  // The second argument makes the holder listen; false only binds the port. The socket belongs to
  // this test process, whose program does not lie under the install directory, so the planner
  // counts it as foreign.
  HeldPort foreign(base, true);
  ASSERT_TRUE(foreign.ok());
  const std::string conflict = "Port " + PortText(base) +
                               " is already in use (active TCP listener detected)." +
                               std::string(kInUseTail);
  // Pairs the index of a slot with the command line option its log line recommends.
  struct Case {
    std::size_t slot;
    std::string flag;
  };
  for (const Case& c :
       {Case{0, "app-port"}, Case{1, "workflow-port"}, Case{2, "management-port"}}) {
    const PortPlanner::PortSlot& slot = PortPlanner::Slots()[c.slot];
    for (const bool is_explicit : {false, true}) {
      SCOPED_TRACE(slot.Field + (is_explicit ? " explicit" : " not given"));
      // The held port for this slot, the other slots on base + 2 and base + 3.
      std::vector<int> ports{base + 2, base + 3};
      // Puts the held port at the index of the slot under test and shifts the rest: for slot 1 the
      // result is {base + 2, base, base + 3}.
      ports.insert(ports.begin() + static_cast<std::ptrdiff_t>(c.slot), base);
      SetPorts(ports[0], ports[1], ports[2]);
      // All three flags are cleared first, because options_ still carries the flag set for the
      // previous slot.
      options_.AppPortExplicit = options_.WorkflowPortExplicit = options_.MgmtPortExplicit = false;
      // slot.Explicit is a pointer to a member of the options, so one line sets the right flag for
      // whichever slot is under test.
      options_.*slot.Explicit = is_explicit;
      errors_.clear();
      log_.lines.clear();
      ScriptedSource source(false);

      const bool planned = Plan(source);
      if (is_explicit) {
        EXPECT_FALSE(planned);
        // A refused explicit port yields one error and no log line, and the option keeps the value
        // the user gave.
        EXPECT_EQ(errors_, (std::vector<InstallInputError>{{slot.Field, "PORT_IN_USE", conflict}}));
        EXPECT_EQ(Ports(), ports);
        EXPECT_TRUE(log_.lines.empty());
      } else {
        EXPECT_TRUE(planned);
        EXPECT_TRUE(errors_.empty());
        // base is held and base + 2 and base + 3 belong to the other slots, so base + 1 is the one
        // port of the run left to step to.
        ports[c.slot] = base + 1;
        EXPECT_EQ(Ports(), ports);
        EXPECT_EQ(log_.lines,
                  (std::vector<std::string>{
                      "[input] " + slot.Label + ": default " + PortText(base) + " is not usable (" +
                      conflict + ") and no port was requested, so this instance takes " +
                      PortText(base + 1) + ". Pass --" + c.flag + " to choose it yourself."}));
      }
    }
  }
}

// A busy port is described in one of two ways. If a listener is found, the text says so or uses
// the given detail; if not, the text reports the error of a new bind attempt.
TEST_F(PortPlannerTest, ConflictTextsTellAListenerFromARefusedBind) {
  const int base = FreeRun(3);
  ASSERT_NE(base, 0);
  HeldPort listening(base, true);
  // Bound without listening: no TCP listener can be listed for this port, yet a further bind on it
  // fails. This gives the second kind of text without a second network namespace.
  HeldPort bound_only(base + 1, false);
  ASSERT_TRUE(listening.ok() && bound_only.ok());
  // Begins with the closing bracket, because the expected texts open one after "cannot be bound"
  // and put the bind error in it.
  const std::string hint =
      "), even though this OS enumerates no TCP listener on it. Something OUTSIDE this network "
      "namespace is holding the port: on Windows with WSL2 mirrored networking a Linux-side "
      "listener occupies the Windows port while `netstat -ano` and Get-NetTCPConnection show "
      "NOTHING. Look from the other namespace (e.g. `wsl -- ss -ltn`) and stop that listener, or "
      "choose a different port (--app-port / --workflow-port / --management-port). Installing on "
      "it would produce services that deploy cleanly and then die at startup with "
      "SocketException 10048 (\"address already in use\"). [SETUP-E005]";
  struct Case {
    int port;
    std::optional<std::string> detail;
    std::string text;
  };
  // With a detail, the first sentence is replaced by it and the tail stays. Without one, the
  // planner's own sentence about an active listener is used.
  const std::vector<Case> cases{
      {base, std::nullopt,
       "Port " + PortText(base) + " is already in use (active TCP listener detected)." +
           std::string(kInUseTail)},
      {base, "The holder said so.", "The holder said so." + std::string(kInUseTail)},
      // The bind is probed again; its own error is named, not the detail.
      {base + 1, "ignored",
       "Port " + PortText(base + 1) + " cannot be bound (Address already in use" + hint},
      // Free again by the time the text is made: nothing refused it any more.
      {base + 2, std::nullopt,
       "Port " + PortText(base + 2) + " cannot be bound (bind refused" + hint},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PortPlanner::DescribePortConflict(c.port, c.detail), c.text) << c.port;
  }
  // What Validate reports for the port that only refuses the bind.
  EXPECT_EQ(planner_.Validate(base + 1, Context(), {}), cases[2].text);
}

// Slots are planned in order, so the application port takes base first and the workflow port is
// the one found to be a duplicate.
TEST_F(PortPlannerTest, ASecondSlotOnTheSamePortIsADuplicate) {
  const int base = FreeRun(3);
  ASSERT_NE(base, 0);
  const std::string duplicate =
      "Port " + PortText(base) + " is already assigned to another service in this install.";
  for (const bool is_explicit : {false, true}) {
    SCOPED_TRACE(is_explicit);
    SetPorts(base, base, base + 2);
    // Only the workflow flag changes between the rounds, as that slot alone has a problem. Without
    // the flag it moves from base to base + 1; with it, planning fails.
    options_.WorkflowPortExplicit = is_explicit;
    errors_.clear();
    log_.lines.clear();
    ScriptedSource source(false);
    const bool planned = Plan(source);
    EXPECT_EQ(planned, !is_explicit);
    if (is_explicit) {
      EXPECT_EQ(errors_,
                (std::vector<InstallInputError>{{"workflowPort", "PORT_DUPLICATE", duplicate}}));
      // The duplicate is left standing in the options after the failure, so the caller still sees
      // what was asked for.
      EXPECT_EQ(Ports(), (std::vector<int>{base, base, base + 2}));
    } else {
      EXPECT_EQ(Ports(), (std::vector<int>{base, base + 1, base + 2}));
      EXPECT_EQ(log_.lines,
                (std::vector<std::string>{
                    "[input] Workflow port: default " + PortText(base) + " is not usable (" +
                    duplicate + ") and no port was requested, so this instance takes " +
                    PortText(base + 1) + ". Pass --workflow-port to choose it yourself."}));
    }
  }
}

// Nothing listens on the reserved port here. The refusal comes from the inventory alone, which is
// how the port of a stopped service is kept from being handed out again.
TEST_F(PortPlannerTest, AnInstalledInstancesPortIsRefusedUnlessThatVeryInstallIsReplaced) {
  const int base = FreeRun(4);
  ASSERT_NE(base, 0);
  // Of the four ports, base + 1 is reserved, base and base + 3 go to the other slots, and base + 2
  // is left for the replacement further down.
  const InstalledPortReservation reserved = NeighbourReservation(base + 1);
  inventory_.Reservations = {reserved};
  struct Case {
    std::string name;
    std::string install_dir;
    bool reinstall;
    bool refused;
  };
  // Reuse needs both conditions: the reinstall flag and the reservation's own directory. The first
  // three cases each miss at least one. The last meets both, and its trailing slash shows that
  // directories are compared as paths, not as raw text.
  const std::vector<Case> cases{
      {"fresh install elsewhere", install_.string(), false, true},
      {"reinstall of another directory", install_.string(), true, true},
      {"same directory without reinstall", neighbour_.string(), false, true},
      {"reinstall of that directory", neighbour_.string() + "/", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetPorts(base, base + 1, base + 3);
    options_.InstallDir = c.install_dir;
    options_.Framework.OverwriteExisting = c.reinstall;
    // Asked for explicitly, so that a refusal shows up as an error and is not solved by moving to
    // another port.
    options_.WorkflowPortExplicit = true;
    errors_.clear();
    log_.lines.clear();
    ScriptedSource source(false);
    EXPECT_EQ(Plan(source), !c.refused);
    if (c.refused) {
      EXPECT_EQ(errors_, (std::vector<InstallInputError>{
                             {"workflowPort", "PORT_IN_USE", ReservedText(reserved)}}));
    } else {
      EXPECT_TRUE(errors_.empty());
    }
    EXPECT_EQ(Ports(), (std::vector<int>{base, base + 1, base + 3}));
    // Holds for the accepted case too: the reserved port is not in use, so there is no listener
    // whose presence needs explaining.
    EXPECT_TRUE(log_.lines.empty());
  }

  // Not asked for: the next port that nobody reserves.
  SetPorts(base, base + 1, base + 3);
  options_.InstallDir = install_.string();
  options_.Framework.OverwriteExisting = false;
  options_.WorkflowPortExplicit = false;
  errors_.clear();
  log_.lines.clear();
  ScriptedSource source(false);
  EXPECT_TRUE(Plan(source));
  EXPECT_EQ(Ports(), (std::vector<int>{base, base + 2, base + 3}));
  EXPECT_EQ(log_.lines,
            (std::vector<std::string>{
                "[input] Workflow port: default " + PortText(base + 1) + " is not usable (" +
                ReservedText(reserved) + ") and no port was requested, so this instance takes " +
                PortText(base + 2) + ". Pass --workflow-port to choose it yourself."}));
}

// Runs real listeners as services from under the install root. The planner has to trace each busy
// port back to the program that holds it, and may accept the port because that program is part of
// the installation being replaced.
TEST_F(PortPlannerTest, AReinstallAcceptsItsOwnRunningHostsAndSaysWhy) {
  const int base = FreeRun(3);
  ASSERT_NE(base, 0);
  // In the order of the slots, so host i listens on base + i and is matched with slot i in the
  // expected lines.
  const std::vector<std::string> hosts{"ApplicationService", "WorkflowService", "ManagementUi"};
  std::vector<fs::path> programs;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const fs::path program = install_ / "Services" / hosts[i] / "host.exe";
    fs::create_directories(program.parent_path());
    // The listener is copied under the install root because ownership is judged by where the
    // running program lies. Started from its original place it would count as foreign.
    fs::copy_file(platform::testing::ListenerProgram(), program);
    const std::string service = "Morvantel.Default." + hosts[i];
    const int port = base + static_cast<int>(i);
    // The inner escaped quotes become part of the stored service command, which keeps the program
    // path in one piece even if it contains spaces.
    ASSERT_EQ(
        machine_
            .Run("sc.exe", "create " + service + " binPath= \"\\\"" + program.string() + "\\\"\"")
            .exit_code,
        0);
    // Gives each service its own port through the environment stored under its registry key. This
    // has to come before the start, as a process receives its environment when it is created.
    ASSERT_EQ(machine_
                  .Run("reg.exe", "add \"HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + service +
                                      "\" /v Environment /t REG_MULTI_SZ /d "
                                      "MORVANTEL_TEST_LISTENER_PORT=" +
                                      PortText(port) + " /f")
                  .exit_code,
              0);
    ASSERT_EQ(machine_.Run("sc.exe", "start " + service).exit_code, 0);
    // A successful start does not mean the program has opened its socket yet, so the test waits
    // until the port is really taken. Planning earlier could find the port free and log nothing.
    ASSERT_TRUE(platform::testing::Eventually([&] { return !PortUtil::IsPortAvailable(port); }));
    // The log names the resolved path of the program, so the expected path is resolved as well; a
    // link in the temporary directory would otherwise make the two differ.
    programs.push_back(fs::canonical(program));
    // The ports are also reserved for this same install root, as they would be for an installed
    // instance, so the plan has to get past the reservation as well as the listener.
    inventory_.Reservations.push_back({port, service, install_.string(), "install manifest"});
  }
  SetPorts(base, base + 1, base + 2);
  options_.AppPortExplicit = options_.WorkflowPortExplicit = options_.MgmtPortExplicit = true;
  options_.Framework.OverwriteExisting = true;
  ScriptedSource source(false);

  EXPECT_TRUE(Plan(source));
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(Ports(), (std::vector<int>{base, base + 1, base + 2}));
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    expected.push_back(
        "[input] " + PortPlanner::Slots()[i].Label + " " + PortText(base + static_cast<int>(i)) +
        " is in use but belongs to this installation (listener runs from '" + programs[i].string() +
        "', under the install root); it will be freed when the existing "
        "instance is replaced.");
  }
  EXPECT_EQ(log_.lines, expected);

  // The same listener seen from a sibling directory is somebody else's.
  std::optional<std::string> detail;
  // Appending "2" gives a directory whose name merely begins like the install root. A plain prefix
  // comparison would wrongly claim the listener, so the check has to respect whole path
  // components.
  EXPECT_EQ(planner_.ClassifyOwnership(base, (install_.string() + "2"), true, detail),
            PortOwnership::Foreign);
  EXPECT_EQ(detail, std::nullopt);
}

// When no program can be tied to a busy port, the install manifest is the remaining evidence of
// ownership, and it is accepted just for a reinstall of a named directory.
TEST_F(PortPlannerTest, APortTheInstallManifestRecordsCountsOnlyOnAReinstall) {
  const int base = FreeRun(4);
  ASSERT_NE(base, 0);
  // Bound but not listening, so there is no listening process to trace and the manifest entry
  // decides.
  HeldPort bound_only(base + 1, false);
  // A real listener on a port the manifest does not list; it shows that a manifest in the
  // directory does not cover other ports.
  HeldPort listening(base + 3, true);
  ASSERT_TRUE(bound_only.ok() && listening.ok());
  // Records base to base + 2 as the ports of the instance and leaves out base + 3, which the last
  // case below depends on.
  platform::testing::WriteText(install_ / "Setup" / "instance-Plant7.json",
                               R"({"instanceName": "Plant7", "installDir": ")" + install_.string() +
                                   R"(", "ports": {"app": )" + PortText(base) +
                                   R"(, "workflow": )" + PortText(base + 1) +
                                   R"(, "management": )" + PortText(base + 2) + "}}");
  const std::string recorded =
      "recorded as its own port by the install manifest of instance "
      "'Plant7' under '" +
      install_.string() + "' (accepted because a reinstall was requested)";
  struct Case {
    std::string name;
    int port;
    std::optional<std::string> directory;
    bool reinstall;
    PortOwnership owner;
    std::optional<std::string> detail;
  };
  // The first case is recorded too, yet reported as free: whether the port is busy is settled
  // before ownership. The others start from the accepted case and change one thing, such as the
  // reinstall flag, the directory or the port.
  const std::vector<Case> cases{
      {"free", base, install_.string(), true, PortOwnership::Free, std::nullopt},
      {"recorded, reinstall", base + 1, install_.string(), true,
       PortOwnership::RecordedByInstallManifest, recorded},
      {"recorded, no reinstall", base + 1, install_.string(), false, PortOwnership::Foreign,
       std::nullopt},
      {"blank directory", base + 1, "  ", true, PortOwnership::Foreign, std::nullopt},
      {"no directory", base + 1, std::nullopt, true, PortOwnership::Foreign, std::nullopt},
      {"listener not recorded", base + 3, install_.string(), true, PortOwnership::Foreign,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Filled in beforehand so that the check also proves the call resets the detail when it has
    // nothing to say, instead of leaving the old text in place.
    std::optional<std::string> detail = "stale";
    EXPECT_EQ(planner_.ClassifyOwnership(c.port, c.directory, c.reinstall, detail), c.owner)
        << c.name;
    EXPECT_EQ(detail, c.detail) << c.name;
  }

  SetPorts(base, base + 1, base + 2);
  options_.WorkflowPortExplicit = true;
  options_.Framework.OverwriteExisting = true;
  ScriptedSource source(false);
  EXPECT_TRUE(Plan(source));
  EXPECT_EQ(Ports(), (std::vector<int>{base, base + 1, base + 2}));
  // One line for three slots: the application and management ports are recorded as well but free,
  // so there is nothing to explain about them.
  EXPECT_EQ(
      log_.lines,
      (std::vector<std::string>{"[input] Workflow port " + PortText(base + 1) +
                                " is in use but belongs to this installation (" + recorded +
                                "); it will be freed when the existing instance is replaced."}));
}

// A listener whose process the machine does not name (netstat's PID 0, as Windows gives it
// where it cannot tell and Wine gives it for every socket) is busy and nobody's known:
// refused, saying that its process could not be read, and accepted only where an install
// manifest of a reinstall records the port.
TEST_F(PortPlannerTest, AListenerWhoseProcessCannotBeReadIsRefusedAsSuchUnlessTheManifestClaimsIt) {
  const int base = FreeRun(3);
  ASSERT_NE(base, 0);
  HeldPort listening(base, true);
  ASSERT_TRUE(listening.ok());
  // Declared before the planner that uses it, so it is still there when the planner is destroyed.
  platform::testing::ScriptedToolRunner netstat;
  // Plays a successful netstat run with a single listener on base and PID 0. The socket held above
  // is real, so the port is busy in fact as well as in the listing.
  netstat.respond = [base](const platform::ToolRequest&) {
    platform::ToolResult result;
    result.exit_code = 0;
    result.standard_output =
        "\r\nActive Connections\r\n\r\n  Proto  Local Address  Foreign "
        "Address  State  PID\r\n  TCP    127.0.0.1:" +
        PortText(base) + "  0.0.0.0:0  LISTENING  0\r\n";
    return result;
  };
  // A separate planner, because planner_ is tied to the simulated machine's own tool runner. For
  // the same reason Resolve is called directly below and not through Plan.
  PortPlanner planner(machine_.machine(), netstat, clock_);
  const std::string unreadable(PortPlanner::UnreadableListenerDetail);
  // No manifest exists yet, so neither the reinstall flag nor a missing directory may change the
  // answer: foreign, with the reason that the process could not be read.
  for (const bool reinstall : {false, true}) {
    std::optional<std::string> detail;
    EXPECT_EQ(planner.ClassifyOwnership(base, install_.string(), reinstall, detail),
              PortOwnership::Foreign);
    EXPECT_EQ(detail, unreadable);
    EXPECT_EQ(planner.ClassifyOwnership(base, std::nullopt, reinstall, detail),
              PortOwnership::Foreign);
    EXPECT_EQ(detail, unreadable);
  }
  // Confirms that the answers above came from the scripted listing and not from another source.
  EXPECT_EQ(netstat.last().file, "netstat");

  SetPorts(base, base + 1, base + 2);
  options_.AppPortExplicit = true;
  ScriptedSource source(false);
  EXPECT_FALSE(planner.Resolve(&options_, &source, errors_, &log_, &inventory_));
  // The unreadable process is added to the usual sentence as a second clause, before the common
  // advice. The user learns both that the port is busy and why no owner is named.
  EXPECT_EQ(
      errors_,
      (std::vector<InstallInputError>{
          {"appPort", "PORT_IN_USE",
           "Port " + PortText(base) + " is already in use (active TCP listener detected), and " +
               unreadable + "." + std::string(kInUseTail)}}));

  // From here on the manifest claims base, which turns the same unreadable listener into an
  // accepted one, but still only with the reinstall flag.
  platform::testing::WriteText(install_ / "Setup" / "instance-Plant7.json",
                               R"({"instanceName": "Plant7", "installDir": ")" + install_.string() +
                                   R"(", "ports": {"app": )" + PortText(base) + "}}");
  std::optional<std::string> detail;
  EXPECT_EQ(
      planner.ClassifyOwnership(base, install_.string(), /*reinstall_requested=*/true, detail),
      PortOwnership::RecordedByInstallManifest);
  EXPECT_EQ(
      planner.ClassifyOwnership(base, install_.string(), /*reinstall_requested=*/false, detail),
      PortOwnership::Foreign);
  // The call before the last one succeeded through the manifest; this shows that the refusal
  // afterwards puts its own reason back into the same variable.
  EXPECT_EQ(detail, unreadable);
}

// Suggest starts at the given port itself and goes upwards, passing over ports already chosen for
// other slots, reserved by installed instances or in use.
TEST_F(PortPlannerTest, SuggestionsSkipChosenAndReservedPorts) {
  const int base = FreeRun(4);
  ASSERT_NE(base, 0);
  inventory_.Reservations = {NeighbourReservation(base + 1)};
  // Points the context at the neighbour's own directory with the reinstall flag set, which makes
  // its reservation on base + 1 reusable.
  PortPlanContext replacing_neighbour = Context(true);
  replacing_neighbour.InstallDir = neighbour_.string();
  struct Case {
    std::string name;
    int port;
    std::vector<int> chosen;
    PortPlanContext context;
    std::pair<bool, int> suggestion;
  };
  // In the second case base is chosen and base + 1 reserved, giving base + 2. In the third the
  // reservation no longer blocks, so the same start gives base + 1.
  const std::vector<Case> cases{
      {"free port itself", base + 3, {}, Context(), {true, base + 3}},
      {"past chosen and reserved", base, {base}, Context(), {true, base + 2}},
      {"own reservation on a reinstall", base, {base}, replacing_neighbour, {true, base + 1}},
      // The search window lies above the last port: nothing is found, nothing is thrown.
      {"above the range", 65536, {}, Context(), {false, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PortPlanner::Suggest(c.port, c.chosen, c.context), c.suggestion) << c.name;
  }
  // A start below the valid range is lifted to at least 1024. Which port comes out depends on what
  // is free on this machine, so just the lower bound is checked.
  const auto [found, low] = PortPlanner::Suggest(80, {}, Context());
  EXPECT_TRUE(found);
  EXPECT_GE(low, 1024);
}

// Validate and ClassifyCode examine the same port separately and rank the problems differently, so
// the text and the code for one port can name different causes.
TEST_F(PortPlannerTest, ValidationAndErrorCodesLookAtProblemsInTheirOwnOrder) {
  const int base = FreeRun(4);
  ASSERT_NE(base, 0);
  HeldPort foreign(base + 2, true);
  ASSERT_TRUE(foreign.ok());
  inventory_.Reservations = {NeighbourReservation(base + 1), NeighbourReservation(base + 3)};
  // base is merely chosen, while base + 1 is both chosen and reserved; that second port shows
  // where the two orders part.
  const std::vector<int> chosen{base, base + 1};
  struct Case {
    int port;
    std::optional<std::string> problem;
    std::string code;
  };
  // The range comes first for both. After that Validate reports a reservation before a duplicate,
  // while ClassifyCode reports a duplicate before a reservation.
  const std::vector<Case> cases{
      {80, "Port 80 is outside the valid range 1024-65535.", "INVALID_PORT"},
      {65536, "Port 65536 is outside the valid range 1024-65535.", "INVALID_PORT"},
      {base, "Port " + PortText(base) + " is already assigned to another service in this install.",
       "PORT_DUPLICATE"},
      // Chosen and reserved: the text names the reservation, the code the duplicate.
      {base + 1, ReservedText(NeighbourReservation(base + 1)), "PORT_DUPLICATE"},
      {base + 2,
       "Port " + PortText(base + 2) + " is already in use (active TCP listener detected)." +
           std::string(kInUseTail),
       "PORT_IN_USE"},
      {base + 3, ReservedText(NeighbourReservation(base + 3)), "PORT_IN_USE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(planner_.Validate(c.port, Context(), chosen), c.problem) << c.port;
    EXPECT_EQ(planner_.ClassifyCode(c.port, Context(), chosen), c.code) << c.port;
  }
  // A usable port has no more specific code.
  const int free_port = platform::testing::UnusedLoopbackPort();
  // INVALID_PORT is also what ClassifyCode falls back to when it finds nothing wrong. The code
  // therefore means something only after Validate has returned a problem.
  EXPECT_EQ(planner_.Validate(free_port, Context(), chosen), std::nullopt);
  EXPECT_EQ(planner_.ClassifyCode(free_port, Context(), chosen), "INVALID_PORT");
}

TEST(PortPlannerPathsTest, InstallRootsCompareAbsoluteWithoutTrailingSeparatorsIgnoringCase) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Relative paths are completed from the current directory and ".." is resolved before comparing.
  // Trailing slashes and backslashes are dropped, and letter case is ignored beyond ASCII too. A
  // blank path does not equal a real root, and neither does a longer name or a subdirectory.
  const std::vector<Case> cases{
      {"/srv/Morvantel", "/srv/morvantel", true},
      {"/srv/Morvantel/", "/srv/Morvantel", true},
      {"/srv/Morvantel\\", "/srv/Morvantel", true},
      {"/srv/Morvantel//", "/srv/Morvantel", true},
      {"/srv/ÄRGER", "/srv/ärger", true},
      {"/srv/x/../Morvantel", "/srv/Morvantel", true},
      {"Morvantel", (fs::current_path() / "morvantel").string(), true},
      {"/srv/Morvantel", "/srv/Morvantel2", false},
      {"/srv/Morvantel/Services", "/srv/Morvantel", false},
      {"", "/srv/Morvantel", false},
      {"/srv/Morvantel", "  ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PortPlanner::PathsEqual(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
}

// Without an instance owner in the context, a reservation is reusable when the install directory
// matches and a reinstall was requested; an empty directory matches nothing.
TEST(PortPlannerPathsTest, OnlyAReinstallOfTheSameRootReusesAReservation) {
  const InstalledPortReservation reservation{5006, "Morvantel.Plant7.WorkflowService",
                                             "/srv/Plant7", "install manifest"};
  struct Case {
    std::string install_dir;
    bool reinstall;
    bool reusable;
  };
  const std::vector<Case> cases{
      {"/srv/plant7/", true, true},
      {"/srv/Plant7", false, false},
      {"/srv/Plant8", true, false},
      {"", true, false},
  };
  for (const Case& c : cases) {
    const PortPlanContext context{c.install_dir, {reservation}, c.reinstall};
    EXPECT_EQ(PortPlanner::CanReuseInstalledReservation(reservation, context), c.reusable)
        << c.install_dir << " " << c.reinstall;
    // The lookup ignores whether the reservation may be reused and returns a pointer into the
    // context's own list, so the result is usable only as long as the context lives.
    EXPECT_EQ(PortPlanner::FindInstalledReservation(5006, context), &context.Reservations[0]);
    EXPECT_EQ(PortPlanner::FindInstalledReservation(5005, context), nullptr);
  }
}

// Which instance a reserved port is recorded for decides whether the planned instance may
// take it: its own recorded ports (an install run again), never a sibling's of the same
// install directory, and, on a reinstall, the ports only the shared host files name.
TEST(PortPlannerReuseTest, OnlyThePlannedInstancesOwnRecordedPortsAreReusedWithoutAReinstall) {
  const std::string root = "/srv/Morvantel";
  // The owner is derived from the install root and the instance name. Putting it in the context is
  // what allows an instance to keep its ports without a reinstall.
  const platform::InstancePortOwner plant7 = platform::InstancePortOwner::For(
      common::instance_layout::InstanceLayout(root, morvantel::testing::ParsedName("Plant7")));
  // recorded_for lists who claims the port: manifest file names, update supervisor service names,
  // or nobody. The two flags give the expected answer without and with a reinstall.
  struct Case {
    std::string name;
    std::string install_root;
    std::vector<std::string> recorded_for;
    bool reusable;
    bool reusable_on_reinstall;
  };
  // One foreign claim is enough to refuse, even next to the instance's own and even on a
  // reinstall. An empty list names no instance, so there the reinstall flag decides. Manifest
  // names match regardless of case, as the second case shows.
  const std::vector<Case> cases{
      {"its own manifest", root, {"instance-Plant7.json"}, true, true},
      {"its own manifest, trailing separator", root + "/", {"instance-plant7.json"}, true, true},
      {"its own update supervisor", root, {"Morvantel.Plant7.UpdateService"}, true, true},
      {"its manifest and its supervisor",
       root,
       {"instance-Plant7.json", "Morvantel.Plant7.UpdateService"},
       true,
       true},
      {"a sibling's manifest", root, {"instance-Other.json"}, false, false},
      {"a sibling's supervisor", root, {"Morvantel.Other.UpdateService"}, false, false},
      {"its own and a sibling's",
       root,
       {"instance-Plant7.json", "instance-Other.json"},
       false,
       false},
      {"only the shared host files", root, {}, false, true},
      {"the same name in another root", "/srv/Other", {"instance-Plant7.json"}, false, false},
      // Windows takes a root differing only in letter case for the same folder.
      {"a root differing in case", "/srv/morvantel", {"instance-Plant7.json"}, true, true},
      {"a root beginning like it", "/srv/Morvantel2", {"instance-Plant7.json"}, false, false},
  };
  for (const Case& c : cases) {
    // The service name is the same in each case and carries the planned instance's name, even
    // where the claim is a sibling's. The expected answers therefore follow from the root and
    // recorded_for, not from the service name.
    const InstalledPortReservation reservation{5006, "Morvantel.Plant7.ApplicationService",
                                               c.install_root, "install manifest", c.recorded_for};
    for (const bool reinstall : {false, true}) {
      const PortPlanContext context{root, {reservation}, reinstall, plant7};
      EXPECT_EQ(PortPlanner::CanReuseInstalledReservation(reservation, context),
                reinstall ? c.reusable_on_reinstall : c.reusable)
          << c.name << (reinstall ? ", reinstall" : "");
    }
  }
}

// Two installs can claim one port, so finding a reusable reservation does not settle the matter;
// the remaining ones have to be looked at as well.
TEST(PortPlannerReuseTest, AnyReservationThePlanMayNotReuseBlocksThePort) {
  const platform::InstancePortOwner plant7 =
      platform::InstancePortOwner::For(common::instance_layout::InstanceLayout(
          "/srv/Morvantel", morvantel::testing::ParsedName("Plant7")));
  const InstalledPortReservation own{5006,
                                     "Morvantel.Plant7.ApplicationService",
                                     "/srv/Morvantel",
                                     "install manifest",
                                     {"instance-Plant7.json"}};
  const InstalledPortReservation elsewhere{5006,
                                           "Morvantel.Other.ApplicationService",
                                           "/srv/Other",
                                           "install manifest",
                                           {"instance-Other.json"}};
  // The reusable reservation stands first on purpose: a search that stopped at the first entry for
  // port 5006 would miss the second one, which blocks.
  const PortPlanContext both{"/srv/Morvantel", {own, elsewhere}, true, plant7};
  EXPECT_EQ(PortPlanner::FindBlockingReservation(5006, both), &both.Reservations[1]);
  // The instance's own reservation does not block even though the reinstall flag is false here,
  // because its manifest names the planned instance.
  const PortPlanContext only_own{"/srv/Morvantel", {own}, false, plant7};
  EXPECT_EQ(PortPlanner::FindBlockingReservation(5006, only_own), nullptr);
  EXPECT_EQ(PortPlanner::FindBlockingReservation(5005, both), nullptr);
}

// The same install command run again: its explicit ports are its own, so the plan passes
// and the run goes on to find the instance already installed. A second instance of the
// same install directory asking for them is refused, reinstall or not.
TEST_F(PortPlannerTest, AnInstanceRunAgainKeepsItsPortsWhichStayRefusedToItsSibling) {
  const int base = FreeRun(3);
  ASSERT_NE(base, 0);
  // The three ports are reserved but nobody listens on them, so the outcome depends on which
  // instance the manifest names and not on a running process.
  for (int i = 0; i < 3; ++i) {
    inventory_.Reservations.push_back({base + i,
                                       "Morvantel.Plant7.ApplicationService",
                                       install_.string(),
                                       "install manifest and host appsettings",
                                       {"instance-Plant7.json"}});
  }
  struct Case {
    std::string instance;
    bool reinstall;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{{"Plant7", false, true},
                                         {"Plant7", true, true},
                                         {"Other", false, false},
                                         {"Other", true, false}}) {
    SCOPED_TRACE(c.instance + (c.reinstall ? " reinstall" : ""));
    SetPorts(base, base + 1, base + 2);
    options_.AppPortExplicit = options_.WorkflowPortExplicit = options_.MgmtPortExplicit = true;
    // The instance name is what separates the accepted cases from the refused ones; the install
    // directory, the ports and the reservations stay the same.
    options_.InstanceName = morvantel::testing::ParsedName(c.instance);
    options_.Framework.OverwriteExisting = c.reinstall;
    errors_.clear();
    ScriptedSource source(false);
    EXPECT_EQ(Plan(source), c.accepted);
    EXPECT_EQ(Ports(), (std::vector<int>{base, base + 1, base + 2}));
    if (c.accepted) {
      EXPECT_TRUE(errors_.empty());
    } else {
      // One error per slot: a refused slot does not end the planning of the others. The fatal
      // check comes first because the loop below indexes the list.
      ASSERT_EQ(errors_.size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(errors_[i], (InstallInputError{PortPlanner::Slots()[i].Field, "PORT_IN_USE",
                                                 ReservedText(inventory_.Reservations[i])}));
      }
    }
  }
}

// With an incomplete inventory a stopped service's port could look free, so no slot is planned and
// a single error under the field "ports" is reported.
TEST_F(PortPlannerTest, AnIncompleteInventoryStopsPlanningBeforeAnyPort) {
  struct Case {
    std::optional<std::string> error;
    std::string message;
  };
  const std::string tail =
      " Setup cannot safely allocate ports because stopped services would be invisible. "
      "[SETUP-E005]";
  // The inventory's own error is put in front of the common tail; if it gave none, a general
  // sentence takes its place.
  const std::vector<Case> cases{
      {"Could not enumerate Windows services: x: y",
       "Could not enumerate Windows services: x: y" + tail},
      {std::nullopt, "Installed Morvantel service ports could not be inventoried." + tail},
  };
  for (const Case& c : cases) {
    // Each value would make its slot react if it were planned: 0 would become the default, 80 and
    // 70000 would be out of range. That they come back unchanged shows planning stopped
    // beforehand.
    SetPorts(0, 80, 70000);
    inventory_ = {{NeighbourReservation(6000)}, false, c.error};
    errors_.clear();
    // This source can be asked, which proves that the stop also comes before any question.
    ScriptedSource source(true);
    EXPECT_FALSE(Plan(source));
    EXPECT_EQ(errors_,
              (std::vector<InstallInputError>{{"ports", "PORT_INVENTORY_UNAVAILABLE", c.message}}));
    EXPECT_EQ(Ports(), (std::vector<int>{0, 80, 70000}));
    EXPECT_TRUE(source.questions.empty());
    EXPECT_TRUE(log_.lines.empty());
  }
}

TEST_F(PortPlannerTest, WithoutAPortNearbyTheRunCannotChooseOne) {
  const int base = FreeRun(2);
  ASSERT_NE(base, 0);
  const std::string range = "Port 70000 is outside the valid range 1024-65535.";
  for (const bool is_explicit : {false, true}) {
    // 70000 lies above the last valid port and the search goes upwards from there, so even a port
    // nobody asked for cannot be replaced.
    SetPorts(70000, base, base + 1);
    options_.AppPortExplicit = is_explicit;
    // Earlier errors of the caller stay and do not count against this plan.
    errors_ = {{"instanceName", "INVALID_NAME", "earlier"}};
    ScriptedSource source(false);
    EXPECT_FALSE(Plan(source));
    // The extra sentence appears just when the run was meant to pick a port by itself. For an
    // explicit port no search is promised, so the range error stands alone.
    const std::string message =
        is_explicit ? range
                    : range +
                          " No free port was found near 70000 either, so this run cannot choose "
                          "one for you; name a port explicitly.";
    EXPECT_EQ(errors_, (std::vector<InstallInputError>{{"instanceName", "INVALID_NAME", "earlier"},
                                                       {"appPort", "INVALID_PORT", message}}))
        << is_explicit;
    EXPECT_EQ(Ports(), (std::vector<int>{70000, base, base + 1}));
  }
}

// Sets up one problem on the application port and leaves the other two slots usable, so the
// questions the tests see concern the application port.
class InteractivePortTest : public PortPlannerTest {
 protected:
  void SetUp() override {
    // base: a foreign listener; base + 2: reserved by a neighbour; base + 4 and base + 5:
    // the other slots.
    base_ = FreeRun(6);
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on base_
    // and the held port.
    ASSERT_NE(base_, 0);
    // Held through a pointer because the port number is not known until SetUp has found a free
    // run; the socket stays open until the fixture is destroyed.
    foreign_ = std::make_unique<HeldPort>(base_, true);
    ASSERT_TRUE(foreign_->ok());
    // Makes base_ + 2 a bad answer, while base_ + 1 remains the first suggestion and base_ + 3 a
    // usable answer to type in.
    inventory_.Reservations = {NeighbourReservation(base_ + 2)};
    SetPorts(base_, base_ + 4, base_ + 5);
    options_.AppPortExplicit = true;  // asking does not depend on it
  }
  std::string Conflict() const {
    return "Port " + PortText(base_) + " is already in use (active TCP listener detected)." +
           std::string(kInUseTail);
  }

  int base_ = 0;
  std::unique_ptr<HeldPort> foreign_;
};

TEST_F(InteractivePortTest, AnEmptyAnswerTakesTheFirstSuggestion) {
  // The first two answers are refused, one as no number and one as reserved; the blank third one
  // takes the offered default, base_ + 1.
  ScriptedSource source(true, {"abc", PortText(base_ + 2), "  "});
  EXPECT_TRUE(Plan(source));
  EXPECT_TRUE(errors_.empty());
  const std::string reserved = ReservedText(NeighbourReservation(base_ + 2));
  // After a refused answer the same question returns with the reason in brackets. The offered port
  // stays base_ + 1 throughout, and the first question carries no reason because that went to the
  // log.
  EXPECT_EQ(source.questions,
            (std::vector<ScriptedSource::Question>{
                {"Application port", PortText(base_ + 1)},
                {"Application port ('abc' is not a number.)", PortText(base_ + 1)},
                {"Application port (" + reserved + ")", PortText(base_ + 1)},
            }));
  EXPECT_EQ(Ports(), (std::vector<int>{base_ + 1, base_ + 4, base_ + 5}));
  // Only the problem found at the start is logged; the refused answers show up in the questions
  // instead.
  EXPECT_EQ(log_.lines,
            (std::vector<std::string>{"[input] Application port " + PortText(base_) + ": " +
                                      Conflict() + " Suggesting " + PortText(base_ + 1) + "."}));
}

TEST_F(InteractivePortTest, AskingGoesOnUntilAUsablePort) {
  // Six refused answers (a reserved port, no number, out of range, the foreign listener's),
  // then a usable one.
  const std::vector<std::string> answers{
      PortText(base_ + 2), "abc", "-12", "80", PortText(base_), "x", PortText(base_ + 3)};
  ScriptedSource source(true, answers);
  EXPECT_TRUE(Plan(source));
  EXPECT_TRUE(errors_.empty());
  // One question per answer, with the accepted seventh ending the loop: there is no limit that
  // stops asking after a few bad answers.
  EXPECT_EQ(source.questions.size(), answers.size());
  EXPECT_EQ(source.UnusedAnswers(), 0u);
  EXPECT_EQ(Ports(), (std::vector<int>{base_ + 3, base_ + 4, base_ + 5}));
}

TEST_F(InteractivePortTest, TheEndOfInputStopsAskingWithTheCodeOfTheLastNumber) {
  // The reserved port is the last answer that is a number. The two after it change the problem
  // text but leave the code at PORT_IN_USE.
  ScriptedSource source(true, {PortText(base_ + 2), "abc", "-12"});
  // Without this call the script would go on giving the default once its answers have run out, and
  // planning would succeed on the suggestion.
  source.EndInputAfterAnswers();
  EXPECT_FALSE(Plan(source));
  EXPECT_EQ(errors_, (std::vector<InstallInputError>{
                         {"appPort", "PORT_IN_USE",
                          "Application port could not be resolved: the input ended after 3 "
                          "answers; '-12' is not a number."}}));
  ASSERT_EQ(source.questions.size(), 4u) << "the fourth question met the end of input";
  EXPECT_EQ(source.questions[3].label, "Application port ('-12' is not a number.)");
  // The failed slot keeps its value; the others are still planned.
  EXPECT_EQ(Ports(), (std::vector<int>{base_, base_ + 4, base_ + 5}));
}

// With no answer given, both the code and the text come from the original problem of the port, the
// foreign listener on base_.
TEST_F(InteractivePortTest, InputThatEndsAtTheFirstQuestionGivesNoPort) {
  ScriptedSource source(true);
  source.EndInputAfterAnswers();
  EXPECT_FALSE(Plan(source));
  EXPECT_EQ(errors_, (std::vector<InstallInputError>{
                         {"appPort", "PORT_IN_USE",
                          "Application port could not be resolved: the input ended after 0 "
                          "answers; " +
                              Conflict()}}));
}

TEST_F(InteractivePortTest, AnAnswerIsANumberWithAtMostALeadingSign) {
  struct Case {
    std::string answer;
    std::string problem;
  };
  // A minus sign is refused for -5 but -0 passes as the number 0 and then fails the range check.
  // "+80" is likewise read as 80. In the escape case the control character appears as the visible
  // text \x1B.
  const std::vector<Case> cases{
      {"abc", "'abc' is not a number."},
      {"-5", "'-5' is not a number."},
      {"12abc", "'12abc' is not a number."},
      {"+-5", "'+-5' is not a number."},
      {"0x10", "'0x10' is not a number."},
      // Too large for an int is no number at all, not a port out of range.
      {"99999999999", "'99999999999' is not a number."},
      // The answer is echoed in the next question and the error: escaped, never raw.
      {"50\x1b[2J05", "'50\\x1B[2J05' is not a number."},
      {"+80", "Port 80 is outside the valid range 1024-65535."},
      {"-0", "Port 0 is outside the valid range 1024-65535."},
  };
  for (const Case& c : cases) {
    // The previous round ended with the application port on base_ + 3, so the busy starting port
    // has to be put back to make the planner ask again.
    SetPorts(base_, base_ + 4, base_ + 5);
    // The second answer is a usable port with a plus sign, which ends the asking and shows that a
    // leading plus is accepted for a good port too.
    ScriptedSource source(true, {c.answer, "+" + PortText(base_ + 3)});
    EXPECT_TRUE(Plan(source)) << c.answer;
    // Fatal on a mismatch, since the next check reads the second question.
    ASSERT_EQ(source.questions.size(), 2u) << c.answer;
    EXPECT_EQ(source.questions[1].label, "Application port (" + c.problem + ")") << c.answer;
    EXPECT_EQ(options_.AppPort, base_ + 3) << c.answer;
  }
}

}  // namespace
}  // namespace morvantel::core::input
