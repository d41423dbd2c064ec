/*
 * Settles the three TCP ports of an install one after another, checking each against the valid
 * range, the ports reserved by installed services, live use on the machine and the ports already
 * given out in this run. Resolve obtains the service inventory, builds one context and walks the
 * slots; PlanSlot accepts a usable port or turns a refused one into a question, an error or an
 * automatic pick. Validate words a refusal and ClassifyCode gives its code, both consulting
 * ClassifyOwnership so that ports held by the same installation can pass. Port use is asked about
 * again at each step, so two checks of one port can differ when the machine changes in between.
 */
#include "core/input/port_planner.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "common/errors/argument_error.h"
#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/instance_layout/install_defaults.h"
#include "common/instance_layout/instance_layout.h"
#include "common/text/unicode_text.h"
#include "core/errors/setup_error.h"
#include "core/manifest/install_manifest_writer.h"
#include "platform/ports/port_util.h"

namespace morvantel::core::input {

namespace fs = std::filesystem;
using orchestration::InstallationOptions;
using platform::InstalledPortReservation;
using platform::PortUtil;

namespace {

// The instance the plan is for. A name the install's rule refused (an input error of its
// own) owns no port.
platform::InstancePortOwner PlannedInstance(const InstallationOptions& options, bool name_refused) {
  if (name_refused) return {};
  return platform::InstancePortOwner::For(common::instance_layout::InstanceLayout(
      common::fs::PathFromUtf8(options.InstallDir), options.InstanceName));
}

// Both bounds are inclusive: 1024 and 65535 pass InRange, 1023 and 65536 do not. RangeProblem
// spells the same numbers out in its text, so the two have to change together.
constexpr int kLowestPort = 1024;
constexpr int kHighestPort = 65535;
// Suggest looks at this many candidates, each the first good port of a window this wide.
constexpr int kSuggestCandidates = 50;
constexpr int kSuggestWindow = 50;

// Ends the text of a port conflict.
std::string ConflictTag() {
  return errors::SetupError::BracketedCode(errors::setup_error_codes::kPortConflict);
}

constexpr std::string_view kPortFlags = "(--app-port / --workflow-port / --management-port)";

std::string PortText(int port) {
  return "Port " + std::to_string(port);
}

bool InRange(int port) {
  return port >= kLowestPort && port <= kHighestPort;
}

bool Contains(const std::vector<int>& ports, int port) {
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

using logging::ReportTo;

std::string RangeProblem(int port) {
  return PortText(port) + " is outside the valid range 1024-65535.";
}

std::string ReservedProblem(int port, const InstalledPortReservation& reservation) {
  return PortText(port) + " is reserved by installed Morvantel service '" +
         reservation.ServiceName + "' under '" + reservation.InstallRoot + "' (" +
         reservation.Source +
         "), even if that service is currently stopped. Choose a different port or uninstall "
         "that instance. " +
         ConflictTag();
}

// "appPort" -> "app-port", the command-line flag of the slot.
std::string FlagOf(std::string_view field) {
  // The search is case-sensitive and replaces the four characters of "Port": "managementPort" has
  // it at index 10 and becomes "management-port". A name without "Port" is just lower-cased.
  std::string flag(field);
  if (const auto at = flag.find("Port"); at != std::string::npos) flag.replace(at, 4, "-port");
  return common::text::ToLowerInvariant(flag);
}

// An answer as an integer: white space around it and a leading sign are allowed. A
// negative number, and one too large for an int, count as no number.
std::optional<int> ParsePortAnswer(std::string_view answer) {
  // " +8080 " gives 8080, while "80 80", "+" and a blank text give nothing. The port range is not
  // judged here: 70000 comes back as a number, so that Validate can refuse it with the range
  // message instead of "is not a number".
  std::string_view text = common::text::TrimWhiteSpace(answer);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // One sign has been removed by now, so a second one must fail here. std::from_chars accepts a
  // minus itself and would otherwise read "+-5" as -5.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // "-0" passes as 0, which the range check then refuses; "-5" is no number.
  if (negative && value != 0) return std::nullopt;
  return value;
}

// Trailing "\" and "/" are dropped whatever this machine's separator is: install roots
// may be written in either form.
fs::path ComparableRoot(std::string_view path) {
  // Stopping at one character keeps a bare "/" from becoming an empty path.
  std::string text = PortUtil::NormalizePath(path).string();
  while (text.size() > 1 && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  return common::fs::PathFromUtf8(text);
}

}  // namespace

PortPlanner::PortPlanner(const platform::Machine& machine, platform::ToolRunner& runner,
                         const common::time::Clock& clock)
    : machine_(machine), runner_(runner), clock_(clock) {}

const std::vector<PortPlanner::PortSlot>& PortPlanner::Slots() {
  // The member pointers let one routine read and write the port and the explicit flag of each
  // slot. The order is the order of planning: when two slots want the same port, the earlier one
  // keeps it. The list is built on the first call and lives until the program ends, so the
  // returned reference stays valid.
  static const std::vector<PortSlot> slots{
      {"appPort", "Application port", common::instance_layout::kDefaultAppPort,
       &InstallationOptions::AppPort, &InstallationOptions::AppPortExplicit},
      {"workflowPort", "Workflow port", common::instance_layout::kDefaultWorkflowPort,
       &InstallationOptions::WorkflowPort, &InstallationOptions::WorkflowPortExplicit},
      {"managementPort", "Management port", common::instance_layout::kDefaultMgmtPort,
       &InstallationOptions::MgmtPort, &InstallationOptions::MgmtPortExplicit},
  };
  return slots;
}

bool PortPlanner::Resolve(InstallationOptions* options, IInstallInputSource* source,
                          std::vector<InstallInputError>& errors, logging::ProgressSink* log,
                          const platform::InstalledServicePortInventoryResult* inventory,
                          bool name_refused) {
  if (options == nullptr) throw common::errors::ArgumentNullError("options");
  if (source == nullptr) throw common::errors::ArgumentNullError("source");
  // The result covers this call alone: errors the caller had already collected do not make it
  // false.
  const std::size_t errors_before = errors.size();

  // Holds the inventory when the caller passed none. The inventory pointer then points into it, so
  // it has to live until the last slot is planned.
  std::optional<platform::InstalledServicePortInventoryResult> scanned;
  if (inventory == nullptr) {
    platform::ToolLog tool_log;
    if (log != nullptr) tool_log = [log](std::string_view line) { log->Report(line); };
    scanned = platform::InstalledServicePortInventory::Scan(machine_, tool_log);
    inventory = &*scanned;
  }
  if (!inventory->Complete) {
    // Without the full list a stopped neighbour's ports look free; taking one would break
    // that instance on its next start, so no port is planned at all.
    const std::string why =
        inventory->Error && !common::text::IsBlank(*inventory->Error)
            ? *inventory->Error
            : std::string("Installed Morvantel service ports could not be inventoried.");
    // The error is filed under "ports" rather than one slot's field, because it stops all of them.
    // The options still hold the ports they came with.
    errors.push_back({"ports", std::string(InventoryUnavailableCode),
                      why +
                          " Setup cannot safely allocate ports because stopped services would be "
                          "invisible. " +
                          ConflictTag()});
    return false;
  }

  const PortPlanContext context{options->InstallDir, inventory->Reservations,
                                options->Framework.OverwriteExisting, PlannedInstance(*options, name_refused)};
  // A slot that fails adds nothing to this list, and the loop goes on, so one run reports the
  // problems of all slots and a later slot may still take a number that an earlier one failed to
  // get.
  std::vector<int> chosen;
  for (const PortSlot& slot : Slots()) {
    PlanSlot(slot, *options, *source, context, chosen, errors, log);
  }
  return errors.size() == errors_before;
}

void PortPlanner::PlanSlot(const PortSlot& slot, InstallationOptions& options,
                           IInstallInputSource& source, const PortPlanContext& context,
                           std::vector<int>& chosen, std::vector<InstallInputError>& errors,
                           logging::ProgressSink* log) {
  // Zero or a negative number counts as not set and is replaced by the slot's default. A positive
  // but unusable one, such as 80, is kept and goes through the checks, so its refusal names the
  // number that was given.
  const int configured = options.*slot.Port;
  const int requested = configured < 1 ? slot.Default : configured;
  const std::optional<std::string> problem = Validate(requested, context, chosen);
  if (!problem) {
    Accept(slot, requested, options, context, chosen, log);
    return;
  }
  // Being able to ask comes first, so even an explicitly given port is asked about when it is
  // refused. Without prompting, an explicit port ends in an error and is not swapped for another
  // one; only a port nobody asked for may be replaced.
  if (source.CanPrompt()) {
    AskForPort(slot, requested, *problem, options, source, context, chosen, errors, log);
  } else if (options.*slot.Explicit) {
    errors.push_back({slot.Field, ClassifyCode(requested, context, chosen), *problem});
  } else {
    PickWithoutAsking(slot, requested, *problem, options, context, chosen, errors, log);
  }
}

// Asks until an answer gives a usable port or the input ends. Every question offers the
// first suggestion: pressing Enter after a refused answer takes a port that was free, never
// the refused one, and nothing the operator typed is lost to a count of attempts.
void PortPlanner::AskForPort(const PortSlot& slot, int requested, std::string problem,
                             InstallationOptions& options, IInstallInputSource& source,
                             const PortPlanContext& context, std::vector<int>& chosen,
                             std::vector<InstallInputError>& errors, logging::ProgressSink* log) {
  // When the search finds nothing, the requested port itself is offered as the default. It goes
  // through Validate again like any other answer.
  const auto [found, suggested_port] = Suggest(requested, chosen, context);
  const std::string suggested = std::to_string(found ? suggested_port : requested);
  ReportTo(log, "[input] " + slot.Label + " " + std::to_string(requested) + ": " + problem +
                    " Suggesting " + suggested + ".");
  // The last port that could be read as a number, kept for the error code at the end. An answer
  // such as "abc" changes the problem text but not this value, so the code then belongs to the
  // number before it.
  int current = requested;
  int answers = 0;
  for (;;) {
    // The first question carries the plain label, since the problem was just reported to the log;
    // later ones show in brackets why the last answer was refused.
    const std::string label = answers == 0 ? slot.Label : slot.Label + " (" + problem + ")";
    const std::optional<std::string> answer = source.Ask(label, suggested);
    // This has to come after Ask and before the answer is used. Once the input has ended, Ask
    // returns the default with nobody answering: a usable default would be taken without consent,
    // and an unusable one would keep the loop running forever. That last default is not counted as
    // an answer.
    if (source.InputEnded()) break;
    ++answers;
    const std::string text = answer && !common::text::IsBlank(*answer) ? *answer : suggested;
    const std::optional<int> port = ParsePortAnswer(text);
    if (!port) {
      // The operator's text is escaped because it is shown again in the next label and may end up
      // in the error.
      problem = "'" + common::text::EscapeControlCharacters(text) + "' is not a number.";
      continue;
    }
    current = *port;
    // The suggestion is checked like a typed port, since another program may have taken it while
    // the question was open.
    const std::optional<std::string> port_problem = Validate(current, context, chosen);
    if (!port_problem) {
      Accept(slot, current, options, context, chosen, log);
      return;
    }
    problem = *port_problem;
  }
  errors.push_back({slot.Field, ClassifyCode(current, context, chosen),
                    slot.Label + " could not be resolved: the input ended after " +
                        std::to_string(answers) + (answers == 1 ? " answer; " : " answers; ") +
                        problem});
}

void PortPlanner::PickWithoutAsking(const PortSlot& slot, int requested, const std::string& problem,
                                    InstallationOptions& options, const PortPlanContext& context,
                                    std::vector<int>& chosen,
                                    std::vector<InstallInputError>& errors,
                                    logging::ProgressSink* log) {
  const auto [found, picked] = Suggest(requested, chosen, context);
  // Suggest does not check the upper end of the range, and a port can be taken between the search
  // and this point, so the pick has to pass the full validation before it is used.
  if (found && !Validate(picked, context, chosen)) {
    ReportTo(log, "[input] " + slot.Label + ": default " + std::to_string(requested) +
                      " is not usable (" + problem +
                      ") and no port was requested, so this instance takes " +
                      std::to_string(picked) + ". Pass --" + FlagOf(slot.Field) +
                      " to choose it yourself.");
    // The explicit flag stays as it was, so the options still show that nobody requested this
    // port.
    options.*slot.Port = picked;
    chosen.push_back(picked);
    return;
  }
  // The code describes the requested port, not the failed pick, to match the problem text in
  // front.
  errors.push_back({slot.Field, ClassifyCode(requested, context, chosen),
                    problem + " No free port was found near " + std::to_string(requested) +
                        " either, so this run cannot choose one for you; name a port "
                        "explicitly."});
}

void PortPlanner::Accept(const PortSlot& slot, int port, InstallationOptions& options,
                         const PortPlanContext& context, std::vector<int>& chosen,
                         logging::ProgressSink* log) {
  // Nothing is checked here: callers pass a port that Validate has just let through. Adding it to
  // the chosen list is what keeps the following slots off it.
  ReportExemption(slot, port, context, log);
  options.*slot.Port = port;
  chosen.push_back(port);
}

PortOwnership PortPlanner::ClassifyOwnership(int port,
                                             std::optional<std::string_view> install_directory,
                                             bool reinstall_requested,
                                             std::optional<std::string>& detail) {
  // Cleared first, so that text from an earlier call cannot be taken for this port's.
  detail = std::nullopt;
  const bool available = PortUtil::IsPortAvailable(port);
  // Both tests are needed, because a port without a listener can still refuse a bind. Such a port
  // goes on with available set to true, which skips the listener lookups below and leaves the
  // manifest as the one possible claim.
  if (available && !PortUtil::BindTcpFailure(port)) return PortOwnership::Free;
  if (!install_directory || common::text::IsBlank(*install_directory)) {
    return Foreign(port, available, detail);
  }
  const std::string directory(*install_directory);
  // A port that no listener holds but that cannot be bound has no program to look at;
  // only the manifest can claim it.
  if (!available &&
      PortUtil::IsPortFreeOrOwnedByInstall(runner_, port, common::fs::PathFromUtf8(directory))) {
    fs::path executable;
    // The path only improves the message. The listener has already been accepted, so failing to
    // read it falls back to naming the install directory.
    if (PortUtil::TryGetListenerProcessPath(runner_, port, executable)) {
      detail = "listener runs from '" + executable.string() + "', under the install root";
    } else {
      detail = "listener runs from under '" + directory + "'";
    }
    return PortOwnership::OwnedByListenerUnderInstallRoot;
  }
  std::optional<std::string> instance;
  // A manifest entry counts only when a reinstall was requested and the entry names its instance;
  // otherwise the port stays foreign. The flag is tested first, so the manifest is not consulted
  // on other runs.
  if (reinstall_requested &&
      manifest::InstallManifestWriter::IsPortRecordedByInstall(directory, port, instance, clock_) &&
      instance) {
    detail = "recorded as its own port by the install manifest of instance '" + *instance +
             "' under '" + directory + "' (accepted because a reinstall was requested)";
    return PortOwnership::RecordedByInstallManifest;
  }
  return Foreign(port, available, detail);
}

PortOwnership PortPlanner::Foreign(int port, bool available, std::optional<std::string>& detail) {
  fs::path executable;
  // The detail is filled in just when there is a listener whose process cannot be read. Validate
  // relies on this: for a foreign port, a detail means "unreadable listener" and its absence means
  // the general refusal text applies.
  if (!available && !PortUtil::TryGetListenerProcessPath(runner_, port, executable)) {
    detail = std::string(UnreadableListenerDetail);
  }
  return PortOwnership::Foreign;
}

std::optional<std::string> PortPlanner::Validate(int port, const PortPlanContext& context,
                                                 const std::vector<int>& chosen) {
  // The order decides which reason is given when several apply. Reservations come before live use
  // because a stopped service leaves its port free to bind, and a range failure returns before the
  // port is probed.
  if (!InRange(port)) return RangeProblem(port);
  if (const InstalledPortReservation* reservation = FindBlockingReservation(port, context)) {
    return ReservedProblem(port, *reservation);
  }
  if (const std::optional<std::string> error = PortUtil::SinglePortRefusal(port)) {
    std::optional<std::string> detail;
    // A refused port that belongs to this installation falls through to the duplicate check
    // instead of returning. If the application port takes such a port, say 9000, and the workflow
    // port asks for 9000 as well, the second is still refused as already assigned.
    if (ClassifyOwnership(port, context.InstallDir, context.ReinstallRequested, detail) ==
        PortOwnership::Foreign) {
      // A listener whose process cannot be read is named as such: it may be this
      // installation's as well as another program's.
      if (detail) {
        return DescribePortConflict(
            port, PortText(port) + " is already in use (active TCP listener detected), and " +
                      *detail + ".");
      }
      return DescribePortConflict(port, *error);
    }
  }
  if (Contains(chosen, port)) {
    return PortText(port) + " is already assigned to another service in this install.";
  }
  return std::nullopt;
}

std::string PortPlanner::ClassifyCode(int port, const PortPlanContext& context,
                                      const std::vector<int>& chosen) {
  // Meant for a port that Validate has refused; the checks are run again because Validate returns
  // text only. Duplicates are looked for before reservations and live use here, so a port already
  // given out in this run gets the duplicate code even if it has since been occupied.
  if (!InRange(port)) return std::string(InvalidPortCode);
  if (Contains(chosen, port)) return std::string(DuplicatePortCode);
  if (FindBlockingReservation(port, context) != nullptr) return std::string(PortInUseCode);
  std::optional<std::string> detail;
  if (ClassifyOwnership(port, context.InstallDir, context.ReinstallRequested, detail) ==
      PortOwnership::Foreign) {
    return std::string(PortInUseCode);
  }
  // Reached when none of the checks above objects, for instance because the port became free after
  // it was refused.
  return std::string(InvalidPortCode);
}

std::pair<bool, int> PortPlanner::Suggest(int port, const std::vector<int>& chosen,
                                          const PortPlanContext& context) {
  // The search begins at the port itself and goes upwards; a low one is lifted to the bottom of
  // the range, so 80 starts at 1024.
  int start = std::max(port, kLowestPort);
  try {
    for (int candidate_number = 0; candidate_number < kSuggestCandidates; ++candidate_number) {
      const int candidate = PortUtil::NextFreePort(start, kSuggestWindow);
      if (!Contains(chosen, candidate) && FindBlockingReservation(candidate, context) == nullptr) {
        return {true, candidate};
      }
      // Continues just past the rejected candidate: if 8081 is free but already chosen, the next
      // window starts at 8082. Starting again from the same place would offer 8081 once more.
      start = candidate + 1;
    }
  } catch (const platform::PortOperationError&) {
    // The window held no free port; nothing further up is looked at.
  }
  // The zero is only a filler; callers look at the flag first.
  return {false, 0};
}

std::string PortPlanner::DescribePortConflict(int port, std::optional<std::string_view> detail) {
  // Looked up again to pick between two explanations: a visible listener, which the operator can
  // stop, or a failed bind with no listener to be seen. The detail passed in is used for the first
  // only.
  if (!PortUtil::IsPortAvailable(port)) {
    const std::string what =
        detail && !common::text::IsBlank(*detail)
            ? std::string(*detail)
            : PortText(port) + " is already in use (active TCP listener detected).";
    return what + " Stop the process holding it, or choose a different port " +
           std::string(kPortFlags) + ". " + ConflictTag();
  }
  // The bind is tried afresh and may succeed by now, which leaves no reason to quote; the fallback
  // keeps the brackets in the message from being empty.
  std::string bind_error = PortUtil::BindTcpFailure(port).value_or("");
  if (common::text::IsBlank(bind_error)) bind_error = "bind refused";
  return PortText(port) + " cannot be bound (" + bind_error +
         "), even though this OS enumerates no TCP listener on it. Something OUTSIDE this "
         "network namespace is holding the port: on Windows with WSL2 mirrored networking a "
         "Linux-side listener occupies the Windows port while `netstat -ano` and "
         "Get-NetTCPConnection show NOTHING. Look from the other namespace (e.g. `wsl -- ss "
         "-ltn`) and stop that listener, or choose a different port " +
         std::string(kPortFlags) +
         ". Installing on it would produce services that deploy cleanly and then die at "
         "startup with SocketException 10048 (\"address already in use\"). " +
         ConflictTag();
}

void PortPlanner::ReportExemption(const PortSlot& slot, int port, const PortPlanContext& context,
                                  logging::ProgressSink* log) {
  // This method only writes a log line, so without a sink the ownership checks are skipped as
  // well.
  if (log == nullptr) return;
  std::optional<std::string> detail;
  const PortOwnership owner =
      ClassifyOwnership(port, context.InstallDir, context.ReinstallRequested, detail);
  if (owner != PortOwnership::OwnedByListenerUnderInstallRoot &&
      owner != PortOwnership::RecordedByInstallManifest) {
    return;
  }
  log->Report("[input] " + slot.Label + " " + std::to_string(port) +
              " is in use but belongs to this installation (" + detail.value_or("") +
              "); it will be freed when the existing instance is replaced.");
}

const InstalledPortReservation* PortPlanner::FindInstalledReservation(
    int port, const PortPlanContext& context) {
  // Takes the first reservation of the port whoever holds it, without asking whether this install
  // may reuse it. The pointer refers into the context's list and is valid only as long as that
  // list.
  const auto found =
      std::find_if(context.Reservations.begin(), context.Reservations.end(),
                   [port](const InstalledPortReservation& r) { return r.Port == port; });
  return found == context.Reservations.end() ? nullptr : &*found;
}

const InstalledPortReservation* PortPlanner::FindBlockingReservation(
    int port, const PortPlanContext& context) {
  // Reusable entries are passed over rather than ending the search. If a port is listed both for
  // this instance and for another one, the other one's entry is found and blocks it.
  const auto found =
      std::find_if(context.Reservations.begin(), context.Reservations.end(),
                   [&](const InstalledPortReservation& r) {
                     return r.Port == port && !CanReuseInstalledReservation(r, context);
                   });
  return found == context.Reservations.end() ? nullptr : &*found;
}

bool PortPlanner::CanReuseInstalledReservation(const InstalledPortReservation& reservation,
                                               const PortPlanContext& context) {
  // A reservation that the planned instance holds alone can be reused even without a reinstall.
  // The second way needs a reinstall, the same install root and an entry with no RecordedFor, so
  // an entry that does carry one is not released merely because the folder matches.
  if (context.Instance.HoldsAlone(reservation)) return true;
  return context.ReinstallRequested && reservation.RecordedFor.empty() &&
         PathsEqual(reservation.InstallRoot, context.InstallDir);
}

bool PortPlanner::PathsEqual(std::string_view a, std::string_view b) {
  // Two blank paths are not equal, so a reservation without a root cannot match an install
  // directory that is still empty.
  if (common::text::IsBlank(a) || common::text::IsBlank(b)) return false;
  return common::fs::SameFolder(ComparableRoot(a), ComparableRoot(b));
}

}  // namespace morvantel::core::input
