/*
 * Installs, starts, stops, restarts and deletes Windows services by running sc.exe and reg.exe,
 * and answers questions about registered services. An install tries create, turns to config when
 * the name is taken, then writes the description and the environment, and starts the service last
 * if it is an automatic one. Exit codes decide first; when a tool fails without printing a word,
 * the state from sc.exe query or the values in the registry settle what happened. The query class
 * may use a Machine for existence and image path, falls back to the tools, and answers false or
 * nothing where they fail.
 */
#include "platform/services/service_registrar.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "common/errors/argument_error.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "platform/machine/machine.h"
#include "platform/process/current_user.h"
#include "platform/process/tool_run_logging.h"
#include "platform/process/windows_command_line.h"
#include "platform/services/machine_services.h"

namespace morvantel::platform {

namespace {

constexpr std::string_view kServicesKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\";
// The runtime library that gives the framework hosts their service-control support; a
// host published without it starts but never answers the service manager.
constexpr std::string_view kServiceControlLibrary =
    "Microsoft.Extensions.Hosting.WindowsServices.dll";

using common::text::IsBlank;

// Tool output knows only ASCII white space.
std::string Trimmed(std::string_view text) {
  return ShownToolText(text);
}

std::string StderrSuffix(std::string_view error) {
  const std::string trimmed = Trimmed(error);
  return trimmed.empty() ? std::string() : " stderr=" + trimmed;
}

// The service's key itself, without the value: callers name Environment separately, through /v or
// as a suffix in log text.
std::string EnvironmentKeyPath(std::string_view name) {
  return std::string(kServicesKey) + std::string(name);
}

std::string AssignmentCount(std::size_t count) {
  return std::to_string(count) + " assignment(s)";
}

std::string Optional(const std::optional<std::string>& value) {
  return value ? *value : std::string("(none)");
}

// Whether the STATE line of "sc.exe query" output names the state; false without one.
bool QueriedStateIs(std::string_view output, std::string_view state) {
  for (const std::string_view line : common::text::SplitLines(output)) {
    // The first line that begins with STATE decides, and the state's name is looked for anywhere
    // in it: "STATE : 4 RUNNING" matches RUNNING. STOP_PENDING does not contain STOPPED, so a
    // service that is still stopping does not pass for a stopped one.
    if (common::text::TrimAsciiWhiteSpace(line).substr(0, 5) == "STATE") {
      return line.find(state) != std::string_view::npos;
    }
  }
  return false;
}

// The registry values that make a service's registration, as sc.exe create writes them.
struct Registration {
  std::string image_path;  // the quoted program, as binPath= gives it
  std::string display_name;
  std::string start;  // "0x2" (auto) or "0x3" (demand), as reg.exe query shows a REG_DWORD
};

// The expected values in the form reg.exe prints them, for RegisteredAs to compare. The quotes
// around the program belong to the registered value, so they are part of the comparison.
Registration RegistrationOf(const ServiceSpec& spec) {
  return {"\"" + spec.BinaryPath + "\"", spec.DisplayName, spec.AutoStart ? "0x2" : "0x3"};
}

// A failure sc.exe gives no reason for: its exit code alone, nothing printed. Windows' sc.exe
// names every failure ("[SC] OpenService FAILED 1060: ..."), and then its code stands; an
// sc.exe that names none (Wine's answers 1 for an existing service, one running already or
// one not started) leaves the service manager's state to tell what happened.
bool NamesNoReason(std::string_view standard_output, std::string_view standard_error) {
  return IsBlank(standard_output) && IsBlank(standard_error);
}

// Without a value name the query lists the values of the whole key, so that RegisteredAs gets
// three of them from one run; with a name, /v narrows it to that value.
std::string ServiceKeyQuery(std::string_view name, std::string_view value_name = {}) {
  std::string arguments = "query " + EncloseWindowsArgument(EnvironmentKeyPath(name));
  if (!value_name.empty()) arguments += " /v " + QuoteWindowsArgument(value_name);
  return arguments;
}

}  // namespace

// Picks one value out of "reg.exe query" output, whose lines hold name, type and data parted by
// four spaces: "    Start    REG_DWORD    0x2" gives "0x2" for Start. Nothing means that no line
// carries the value; an empty string means that it is there without data.
std::optional<std::string> ParseQueriedValue(std::string_view output, std::string_view value_name) {
  constexpr std::string_view kGap = "    ";
  for (const std::string_view line : common::text::SplitLines(output)) {
    const std::string_view trimmed = common::text::TrimAsciiWhiteSpace(line);
    const std::size_t name_end = trimmed.find(kGap);
    // The heading line with the key's path has no gap in the usual case and is passed over here,
    // as are blank lines.
    if (name_end == std::string_view::npos ||
        !common::text::EqualsIgnoreCaseInvariant(trimmed.substr(0, name_end), value_name)) {
      continue;
    }
    std::string_view rest = trimmed.substr(name_end + kGap.size());
    if (!rest.starts_with("REG_")) continue;
    const std::size_t type_end = rest.find(kGap);
    // Trimming has removed the gap behind the type when no data follows, so a line that ends with
    // the type is an empty value, not a missing one.
    if (type_end == std::string_view::npos) return std::string();
    // Everything after the type's gap is data, including further runs of four spaces inside it.
    return std::string(rest.substr(type_end + kGap.size()));
  }
  return std::nullopt;
}

// Joins the strings into one argument for reg.exe's /d. The default form separates them with the
// two characters "\0" and leaves the separator field unset; if that form cannot carry them, a
// single character that occurs in none of the strings takes its place and has to be passed with
// /s.
std::optional<MultiStringData> EncodeMultiStringData(const std::vector<std::string>& strings) {
  bool zero_form = true;
  // A string that ends in a backslash would run into the separator: "A=C:\x\" and "B=1" would join
  // as "A=C:\x\\0B=1", where two backslashes before the 0 read as a literal "\0". The last string
  // is exempt, as no separator follows it. Writing i + 1 < size keeps an empty list from wrapping
  // below zero.
  for (std::size_t i = 0; i + 1 < strings.size(); ++i) {
    if (!strings[i].empty() && strings[i].back() == '\\') zero_form = false;
  }
  if (zero_form) {
    MultiStringData encoded;
    for (std::size_t i = 0; i < strings.size(); ++i) {
      if (i > 0) encoded.data += "\\0";
      const std::string& value = strings[i];
      // Counts the backslashes directly before the current character, afresh for each string. A
      // value holding "\0" is written as "\\0", which reg.exe reads back as "\0"; one holding
      // "\\0" is written with three backslashes and comes back with two.
      std::size_t run = 0;
      for (const char c : value) {
        if (c == '\\') {
          ++run;
          encoded.data.push_back(c);
          continue;
        }
        // reg.exe reads a run of n >= 2 backslashes before "0" as n - 2 backslashes and
        // a literal "\0", so a run in the value gets one more.
        if (c == '0' && run > 0) encoded.data.push_back('\\');
        run = 0;
        encoded.data.push_back(c);
      }
    }
    return encoded;
  }
  // Tried from left to right, and the first character free in all strings wins: with "A=x|y\" and
  // "B=1" the bar is taken, so the semicolon separates them.
  constexpr std::string_view candidates = "|;#~^!*,@$%&+`?:<>";
  for (const char candidate : candidates) {
    const bool taken = std::any_of(strings.begin(), strings.end(), [&](const std::string& s) {
      return s.find(candidate) != std::string::npos;
    });
    if (taken) continue;
    MultiStringData encoded;
    encoded.separator = candidate;
    for (std::size_t i = 0; i < strings.size(); ++i) {
      if (i > 0) encoded.data.push_back(candidate);
      // Copied without extra backslashes, because "\0" does not separate anything in this form.
      encoded.data += strings[i];
    }
    return encoded;
  }
  // Every candidate occurs somewhere in the strings. The caller has to treat this as a value that
  // cannot be written.
  return std::nullopt;
}

// Shows the environment by its count and keys and leaves the values out, so the text can go into a
// log: "A=1" "B=2" appears as "<2 assignment(s): A, B>".
std::string ToString(const ServiceSpec& spec) {
  std::string environment = "(none)";
  if (spec.Environment) {
    const auto assignments = ServiceRegistrar::ParseEnvironmentAssignments(*spec.Environment);
    environment = "<" + AssignmentCount(assignments.size()) + ": " +
                  ServiceRegistrar::DescribeAssignmentKeys(assignments) + ">";
  }
  return "ServiceSpec { Name = " + spec.Name + ", DisplayName = " + spec.DisplayName +
         ", Description = " + spec.Description + ", BinaryPath = " + spec.BinaryPath +
         ", WorkingDirectory = " + Optional(spec.WorkingDirectory) +
         ", User = " + Optional(spec.User) + ", Environment = " + environment +
         ", AutoStart = " + (spec.AutoStart ? "True" : "False") +
         ", StopTimeoutSeconds = " + std::to_string(spec.StopTimeoutSeconds) +
         ", StartTimeoutSeconds = " + std::to_string(spec.StartTimeoutSeconds) +
         ", MemoryHigh = " + Optional(spec.MemoryHigh) +
         ", MemoryMax = " + Optional(spec.MemoryMax) + " }";
}

ServiceRegistrar::ServiceRegistrar(ToolRunner& runner, common::time::Clock& clock, ToolLog log,
                                   ServiceRegistrarTimings timings)
    : runner_(runner), clock_(clock), log_(std::move(log)), timings_(timings) {}

void ServiceRegistrar::Log(const std::string& line) const {
  // The log function may be empty; lines are then dropped.
  if (log_) log_(line);
}

// Runs a tool and hands its exit code back for the caller to judge, where RunOrThrowLogged throws
// on codes that were not accepted. A tool that cannot be started becomes a ServiceOperationError
// in both.
ServiceProcessResult ServiceRegistrar::Run(ToolRunner& runner, std::string_view file,
                                           std::string_view arguments, const ToolLog& log,
                                           std::chrono::milliseconds time_limit,
                                           const ToolRunDisplay& display) {
  ToolRequest request;
  request.file = std::string(file);
  request.arguments = std::string(arguments);
  request.time_limit = time_limit;
  ToolResult result;
  try {
    result = RunWithTimeoutReport(runner, std::move(request), log, display);
  } catch (const ToolStartError&) {
    throw ServiceOperationError("Failed to start " + std::string(file) + ".");
  }
  return {std::move(result.standard_output), std::move(result.standard_error), result.exit_code};
}

ServiceProcessResult ServiceRegistrar::RunOrThrowLogged(std::string_view file,
                                                        std::string_view arguments, bool accept1056,
                                                        bool accept1062,
                                                        const ToolRunDisplay& display) {
  std::vector<int> accepted;
  // The two flags name nonzero codes that count as success: 1056, the service runs already, and
  // 1062, it is not started. The code stays in the result, and SendStart reads it there.
  if (accept1056) accepted.push_back(1056);
  if (accept1062) accepted.push_back(1062);
  ToolRequest request;
  request.file = std::string(file);
  request.arguments = std::string(arguments);
  request.time_limit = timings_.tool_time_limit;
  const auto hint = [](int code) -> std::string {
    if (code != 1053) return {};
    return " | 1053: host process started but did not respond to SCM — inspect the host's "
           "diag log under its service directory (common cause: missing runtimes/ "
           "RID-specific assemblies such as " +
           std::string(kServiceControlLibrary) + ").";
  };
  ToolResult result;
  try {
    // The qualifier is needed: inside the class the plain name finds this member and hides the
    // free function.
    result = platform::RunOrThrowLogged(runner_, std::move(request), log_, accepted, hint, display);
  } catch (const ToolStartError&) {
    throw ServiceOperationError("Failed to start " + std::string(file) + ".");
  }
  return {std::move(result.standard_output), std::move(result.standard_error), result.exit_code};
}

// Quotes twice on purpose. The inner pair becomes part of the registered image path, so that a
// program under a folder with spaces stays one name; the outer enclosing carries the path and its
// quotes through sc.exe's command line as one argument.
std::string ServiceRegistrar::WindowsBinaryPathArgument(std::string_view path) {
  return EncloseWindowsArgument("\"" + std::string(path) + "\"");
}

// Splits systemd-style text at white space outside quotes and keeps the tokens that are
// assignments. The text "A=1 2" B=3 junk =x, with quotes around the first token, gives "A=1 2" and
// "B=3": junk has no equals sign and =x has no key.
std::vector<std::string> ServiceRegistrar::ParseEnvironmentAssignments(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  // Tells a token that is empty but quoted from no token at all, so that a run of white space adds
  // nothing.
  bool pending = false;
  const auto finish = [&]() {
    if (pending) tokens.push_back(std::move(current));
    current.clear();
    pending = false;
  };
  for (const char c : text) {
    if (c == '"') {
      // A quote switches the mode wherever it stands and is dropped from the token, so A="x y" and
      // "A=x y" both give A=x y. There is no escape for a quote inside a value.
      quoted = !quoted;
      pending = true;
    } else if (!quoted && common::text::IsAsciiWhiteSpace(c)) {
      finish();
    } else {
      current.push_back(c);
      pending = true;
    }
  }
  // The last token has no white space behind it to end it. An unclosed quote runs to the end of
  // the text and is kept as one token.
  finish();
  std::vector<std::string> assignments;
  for (auto& token : tokens) {
    const auto equals = token.find('=');
    if (equals != std::string::npos && equals > 0) assignments.push_back(std::move(token));
  }
  return assignments;
}

// Relies on the parser's promise that each assignment has an equals sign: without one, find
// returns npos and the whole text would be listed as a key.
std::string ServiceRegistrar::DescribeAssignmentKeys(const std::vector<std::string>& assignments) {
  std::string keys;
  for (const auto& assignment : assignments) {
    if (!keys.empty()) keys += ", ";
    keys += assignment.substr(0, assignment.find('='));
  }
  return keys;
}

// The name and the path are checked before any tool runs, so a spec without them is refused with
// the machine unchanged.
void ServiceRegistrar::Install(const ServiceSpec& spec,
                               const ExistingServiceCheck& check_existing) {
  if (IsBlank(spec.Name)) throw common::errors::ArgumentError("spec", "Service name is required.");
  if (IsBlank(spec.BinaryPath)) {
    throw common::errors::ArgumentError("spec", "Binary path is required.");
  }
  InstallWindows(spec, check_existing);
}

void ServiceRegistrar::InstallWindows(const ServiceSpec& spec,
                                      const ExistingServiceCheck& check_existing) {
  const std::string mode = spec.AutoStart ? "auto" : "demand";
  Log("[host] create: name=" + spec.Name + " binPath=" + spec.BinaryPath +
      " workingDir=" + Optional(spec.WorkingDirectory) + " start=" + mode);
  // Create and config get the same arguments, so a refreshed service ends up registered like a new
  // one. sc.exe wants the space after each equals sign, as the value is an argument of its own.
  const std::string registration = EncloseWindowsArgument(spec.Name) +
                                   " binPath= " + WindowsBinaryPathArgument(spec.BinaryPath) +
                                   " start= " + mode +
                                   " DisplayName= " + EncloseWindowsArgument(spec.DisplayName);
  const std::string create = "create " + registration;
  // Run gets an empty log because the line below records the command together with its exit code.
  const auto created = Run(runner_, "sc.exe", create, {}, timings_.tool_time_limit);
  Log("[exec] sc.exe " + create + " -> exit=" + std::to_string(created.exit_code) +
      StderrSuffix(created.standard_error));
  // Windows answers 1073 for a name it has already; a failure without a reason asks the
  // service manager whether the service is there.
  const bool exists =
      created.exit_code == 1073 ||
      (created.exit_code != 0 && NamesNoReason(created.standard_output, created.standard_error) &&
       QueryAnswers(spec.Name));
  if (exists) {
    // The caller's check, when given, runs before anything about the existing service is changed.
    // If it throws, the install ends here and no config, description or environment is written.
    if (check_existing) {
      try {
        check_existing(spec);
      } catch (...) {
        Log("[host] note: service '" + spec.Name + "' already existed (" +
            std::to_string(created.exit_code) +
            ") and is not this installation's — its registration is "
            "left as it is.");
        throw;
      }
    }
    Log("[host] note: service '" + spec.Name + "' already existed (" +
        std::to_string(created.exit_code) +
        ") — refreshing its registration to point at THIS instance.");
    const std::string config = "config " + registration;
    const auto repointed = Run(runner_, "sc.exe", config, {}, timings_.tool_time_limit);
    Log("[exec] sc.exe " + config + " -> exit=" + std::to_string(repointed.exit_code) +
        StderrSuffix(repointed.standard_error));
    // The registry is consulted after a failed config only. A registration that already matches
    // turns that failure into a note, and the install goes on.
    if (repointed.exit_code != 0 && RegisteredAs(spec)) {
      // An sc.exe without the config verb (Wine's) refuses it; the registration names this
      // program, display name and start type already, so nothing is left to re-point.
      Log("[host] note: sc.exe config failed (" + std::to_string(repointed.exit_code) +
          "), but the registration of '" + spec.Name + "' already is binPath=" + spec.BinaryPath +
          " start=" + mode + " DisplayName=" + spec.DisplayName + " — nothing to re-point.");
    } else if (repointed.exit_code != 0) {
      throw ServiceOperationError(
          "sc.exe config failed (" + std::to_string(repointed.exit_code) +
          ") for existing service '" + spec.Name + "': " + Trimmed(repointed.standard_error) +
          " | the registration still points at its previous binPath, not '" + spec.BinaryPath +
          "'. Remove the service (sc delete) and re-run the install.");
    }
  } else if (created.exit_code != 0) {
    throw ServiceOperationError("sc.exe create failed (" + std::to_string(created.exit_code) +
                                "): " + Trimmed(created.standard_error));
  }
  // A blank description runs no command, so an existing service keeps the one it has.
  if (!IsBlank(spec.Description)) {
    RunOrThrowLogged("sc.exe",
                     "description " + EncloseWindowsArgument(spec.Name) + " " +
                         EncloseWindowsArgument(spec.Description),
                     false, false);
  }
  // Has to come before the start, since a service process receives its environment when it is
  // created. A failed write is logged as a warning and does not stop the install.
  ApplyWindowsEnvironment(spec);
  // A demand-start service is registered and left alone, even if an older process of it is
  // running.
  if (spec.AutoStart) StartRegistered(spec.Name);
}

void ServiceRegistrar::StartRegistered(std::string_view name) {
  // False means that this call launched the process, which therefore uses the new registration;
  // nothing more is needed.
  if (!SendStart(name)) return;
  // The process was started before this registration, so it runs the program and the
  // configuration the registration has just replaced: "already running" is not the new
  // build running.
  Log("[host] note: service '" + std::string(name) +
      "' was already running (1056) with a process started before this registration; "
      "restarting it so that the registered program runs.");
  Restart(name);
}

// Reads the assignments back from the service's key. A reg.exe that cannot start, a time-out, a
// nonzero exit and output without the value all give nothing, so nothing is no proof that the
// value is absent.
std::optional<std::vector<std::string>> ServiceRegistrar::ReadEnvironment(std::string_view name) {
  ToolRequest request;
  request.file = "reg.exe";
  request.arguments = ServiceKeyQuery(name, "Environment");
  request.time_limit = timings_.tool_time_limit;
  request.output_form = ToolOutputForm::CrLfLines;
  ToolResult result;
  try {
    result = runner_.Run(request);
  } catch (const ToolStartError&) {
    return std::nullopt;
  }
  if (result.timed_out || result.exit_code != 0) return std::nullopt;
  return ParseQueriedMultiString(result.standard_output, "Environment");
}

// Nothing means that the output has no REG_MULTI_SZ value of that name; an empty list means that
// the value is there and holds no data.
std::optional<std::vector<std::string>> ParseQueriedMultiString(std::string_view output,
                                                                std::string_view value_name) {
  constexpr std::string_view kType = "REG_MULTI_SZ";
  constexpr std::string_view kGap = "    ";
  for (std::string_view line : common::text::SplitLines(output)) {
    const std::string_view trimmed = common::text::TrimAsciiWhiteSpace(line);
    // The type is part of the text to match, so a value of the same name but another type is
    // passed over.
    const std::string head = std::string(value_name) + std::string(kGap) + std::string(kType);
    if (!common::text::StartsWithIgnoreCase(trimmed, head)) continue;
    std::string_view data = trimmed.substr(head.size());
    // The gap is missing when the value is empty, because trimming the line has removed it.
    if (data.starts_with(kGap)) data.remove_prefix(kGap.size());
    std::vector<std::string> strings;
    if (data.empty()) return strings;
    // reg.exe shows the strings joined by the two characters "\0".
    for (std::size_t at = 0;;) {
      // For "A=1\0B=2" the separator is found at 3, which gives "A=1"; the search goes on at 5,
      // finds no other, and the rest, "B=2", is the last string.
      const std::size_t next = data.find("\\0", at);
      strings.emplace_back(data.substr(at, next == std::string_view::npos ? next : next - at));
      if (next == std::string_view::npos) break;
      at = next + 2;
    }
    return strings;
  }
  return std::nullopt;
}

// Writes the assignments as the Environment value of the service's key. Failures to encode, start
// or complete the write are logged and swallowed, so the caller goes on with a registered service
// that lacks these variables. A missing or blank spec leaves an Environment value that is already
// there untouched.
void ServiceRegistrar::ApplyWindowsEnvironment(const ServiceSpec& spec) {
  if (!spec.Environment || IsBlank(*spec.Environment)) return;
  const std::string key_path = EnvironmentKeyPath(spec.Name);
  const auto assignments = ParseEnvironmentAssignments(*spec.Environment);
  if (assignments.empty()) {
    Log("[host] WARNING: service '" + spec.Name +
        "' was given an environment spec that contains no KEY=VALUE assignment — nothing was "
        "written to " +
        key_path + "\\Environment. Expected the systemd form: \"K=V\" \"K2=V2\".");
    return;
  }
  const std::string keys = DescribeAssignmentKeys(assignments);
  const std::string count = AssignmentCount(assignments.size());
  try {
    const auto encoded = EncodeMultiStringData(assignments);
    if (!encoded) {
      // Caught by the handler at the end of this method, so it too ends as a warning and not as a
      // failed install.
      throw ServiceOperationError(
          "no separator character is free of the environment values to write them with");
    }
    const std::string head =
        "add " + EncloseWindowsArgument(key_path) + " /v Environment /t REG_MULTI_SZ /d ";
    std::string tail;
    // The separator is named only when the encoder had to choose one; otherwise reg.exe's default
    // "\0" applies.
    if (encoded->separator) tail += " /s " + std::string(1, *encoded->separator);
    // Makes reg.exe overwrite an existing value without asking; a prompt would wait for an answer
    // that does not come.
    tail += " /f";
    const std::string arguments = head + EncloseWindowsArgument(encoded->data) + tail;
    // What the log and a time-out note show: the keys, never the values.
    ToolRunDisplay display;
    display.arguments = head + "<" + count + ": " + keys + ">" + tail;
    const auto result = Run(runner_, "reg.exe", arguments, log_, timings_.tool_time_limit, display);
    Log("[exec] reg.exe " + head + "<" + count + ">" + tail +
        " -> exit=" + std::to_string(result.exit_code) + StderrSuffix(result.standard_error));
    if (result.exit_code == 0) {
      Log("[host] env: " + count + " applied to " + key_path + "\\Environment (" + keys + ")");
      return;
    }
    const std::string error = Trimmed(result.standard_error);
    Log("[host] WARNING: could not write the per-service environment for '" + spec.Name + "' (" +
        key_path + "\\Environment, exit=" + std::to_string(result.exit_code) +
        (error.empty() ? std::string() : ": " + error) +
        ") — the service is registered but starts WITHOUT " + keys +
        ". This write needs an elevated install; set the value by hand, or re-run the "
        "installer as Administrator, if the host depends on those overrides.");
  } catch (const std::exception& failure) {
    Log("[host] WARNING: the per-service environment for '" + spec.Name +
        "' could not be written (" + failure.what() + ") — the service starts WITHOUT " + keys +
        ". Set " + key_path + "\\Environment (REG_MULTI_SZ) manually to apply them.");
  }
}

void ServiceRegistrar::Start(std::string_view name) {
  Log("[host] start: " + std::string(name));
  // The answer is ignored: for a plain start, a service that runs already is as good as one just
  // started.
  SendStart(name);
}

void ServiceRegistrar::Stop(std::string_view name) {
  Log("[host] stop: " + std::string(name));
  SendStop(name);
}

// Returns true when a process of the service was there before the call and false when the call
// started one. StartRegistered depends on this difference to decide on a restart.
bool ServiceRegistrar::SendStart(std::string_view name) {
  try {
    return RunOrThrowLogged("sc.exe", "start " + EncloseWindowsArgument(name), true, false)
               .exit_code == 1056;
  } catch (const ToolCommandError& failure) {
    // Windows answers 1056 for a service that runs already; a failure without a reason
    // asks the service manager for the state.
    const ToolResult& result = failure.result();
    // A process of the service is there while it starts, runs or stops: Windows answers
    // 1056 for each of them.
    if (!NamesNoReason(result.standard_output, result.standard_error) ||
        !QueryShowsOneOf(name, {"RUNNING", "START_PENDING", "STOP_PENDING"})) {
      // Rethrown as it came, with the tool's output and exit code, when sc.exe gave a reason or
      // the query shows no process.
      throw;
    }
    Log("[host] note: sc.exe start of '" + std::string(name) + "' failed (" +
        std::to_string(failure.exit_code()) +
        "), and sc.exe query reports a process of it: it was "
        "running already.");
    // The same answer as for exit code 1056, so callers need not know which way it was found out.
    return true;
  }
}

// A service that is not started counts as stopped. Returning does not mean that the process has
// ended, so a caller that depends on that has to poll, as Restart does.
void ServiceRegistrar::SendStop(std::string_view name) {
  try {
    RunOrThrowLogged("sc.exe", "stop " + EncloseWindowsArgument(name), false, true);
  } catch (const ToolCommandError& failure) {
    // Windows answers 1062 for a service that is not started; a failure without a reason
    // asks the service manager for the state.
    const ToolResult& result = failure.result();
    // One that stops already is on its way too; a restart waits for STOPPED.
    if (!NamesNoReason(result.standard_output, result.standard_error) ||
        !QueryShowsOneOf(name, {"STOPPED", "STOP_PENDING"})) {
      throw;
    }
    Log("[host] note: sc.exe stop of '" + std::string(name) + "' failed (" +
        std::to_string(failure.exit_code()) +
        "), and sc.exe query reports it stopped or stopping: it was "
        "not started.");
  }
}

std::optional<std::string> ServiceRegistrar::QueryService(std::string_view name) {
  auto result = Run(runner_, "sc.exe", "query " + EncloseWindowsArgument(name), log_,
                    timings_.tool_time_limit);
  // Any nonzero code gives nothing, so an unknown service and a failed query look alike here.
  // ReportsStopped needs that difference and runs its own query.
  if (result.exit_code != 0) return std::nullopt;
  return std::move(result.standard_output);
}

bool ServiceRegistrar::QueryAnswers(std::string_view name) {
  return QueryService(name).has_value();
}

bool ServiceRegistrar::QueryShowsOneOf(std::string_view name,
                                       std::initializer_list<std::string_view> states) {
  // One query serves all the states, so they are judged against the same moment and not against a
  // service that changes in between.
  const std::optional<std::string> answer = QueryService(name);
  if (!answer) return false;
  return std::any_of(states.begin(), states.end(),
                     [&](std::string_view state) { return QueriedStateIs(*answer, state); });
}

// Tells whether the registry already holds what config would have written. A failed query or a
// missing value counts as no match, which lets the config failure stand.
bool ServiceRegistrar::RegisteredAs(const ServiceSpec& spec) {
  const auto result =
      Run(runner_, "reg.exe", ServiceKeyQuery(spec.Name), log_, timings_.tool_time_limit);
  if (result.exit_code != 0) return false;
  const Registration wanted = RegistrationOf(spec);
  const std::optional<std::string> image = ParseQueriedValue(result.standard_output, "ImagePath");
  const std::optional<std::string> display =
      ParseQueriedValue(result.standard_output, "DisplayName");
  const std::optional<std::string> start = ParseQueriedValue(result.standard_output, "Start");
  // The path is compared ignoring case, as Windows compares file names, and the start type
  // likewise because it is hexadecimal text. The display name has to match exactly.
  return image && common::text::EqualsIgnoreCaseInvariant(*image, wanted.image_path) &&
         display == wanted.display_name && start &&
         common::text::EqualsIgnoreCase(*start, wanted.start);
}

bool ServiceRegistrar::ReportsStopped(std::string_view name) {
  const auto result = Run(runner_, "sc.exe", "query " + EncloseWindowsArgument(name), log_,
                          timings_.tool_time_limit);
  // A service that is gone has stopped too; the start then reports why it cannot run.
  if (result.exit_code == 1060) return true;
  // Any other failure counts as not stopped yet, so Restart keeps asking until its deadline
  // instead of starting too early.
  if (result.exit_code != 0) return false;
  return QueriedStateIs(result.standard_output, "STOPPED");
}

// Stops the service, waits until it is reported stopped, then starts it. The wait matters because
// Start accepts 1056: sent while the old process is still stopping, it would pass for a success
// although no new process was launched.
void ServiceRegistrar::Restart(std::string_view name) {
  Log("[host] restart: " + std::string(name));
  Stop(name);
  clock_.Sleep(timings_.restart_pause);
  // Measured from after the pause, so the longest wait is the pause plus the limit, and the last
  // query may run beyond that.
  const auto deadline = clock_.SteadyNow() + timings_.stop_wait_limit;
  // The state is asked for before the deadline is looked at, so a service that has already stopped
  // gets through even with a limit of zero.
  while (!ReportsStopped(name)) {
    if (clock_.SteadyNow() >= deadline) {
      throw ServiceOperationError("Service '" + std::string(name) +
                                  "' did not report STOPPED within " +
                                  FormatLimitSeconds(timings_.stop_wait_limit) +
                                  "s of being stopped; it was not started again.");
    }
    clock_.Sleep(timings_.stop_poll_interval);
  }
  Start(name);
}

// Stops first, because Windows merely marks a running service for deletion and removes it once it
// has stopped. A stop that fails for a reason other than the service not running throws, and the
// delete is not sent.
void ServiceRegistrar::Delete(std::string_view name) {
  Log("[host] delete: " + std::string(name));
  SendStop(name);
  RunOrThrowLogged("sc.exe", "delete " + EncloseWindowsArgument(name), false, false);
}

// The machine may be null; the answers then come from sc.exe and reg.exe alone.
ServiceQuery::ServiceQuery(const Machine* machine, ToolRunner& runner)
    : machine_(machine), runner_(runner) {}

bool ServiceQuery::ServiceExists(std::string_view name) const {
  if (IsBlank(name)) return false;
  if (machine_ != nullptr) {
    try {
      for (const ListedService& service : ListMachineServices(*machine_)) {
        // A listing that succeeds is final, for yes and for no. sc.exe is asked when there is no
        // machine or the listing threw.
        if (common::text::EqualsIgnoreCaseInvariant(service.name, name)) return true;
      }
      return false;
    } catch (const std::exception&) {
      // The enumeration failed; sc.exe still knows.
    }
  }
  try {
    return RunQueryTool("query", name).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

// Asks sc.exe even when a machine is given. A time-out or an error also gives false, so false does
// not prove that the service has stopped.
bool ServiceQuery::IsRunning(std::string_view name) const {
  if (IsBlank(name)) return false;
  try {
    const std::optional<ToolResult> result = RunQueryTool("query", name);
    return result && QueriedStateIs(result->standard_output, "RUNNING");
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<ToolResult> ServiceQuery::RunQueryTool(std::string_view verb,
                                                     std::string_view name) const {
  ToolRequest request;
  request.file = "sc.exe";
  request.arguments = std::string(verb) + " " + QuoteWindowsArgument(name);
  // Two seconds is the limit of a single query, and a query that exceeds it counts as unanswered.
  // An image path lookup may spend it twice, on sc.exe and then on reg.exe.
  request.time_limit = std::chrono::milliseconds(2'000);
  ToolResult result = runner_.Run(request);
  if (result.timed_out || result.exit_code != 0) return std::nullopt;
  return result;
}

// Tries the machine's registrations, then the output of "sc.exe qc", then the service's registry
// key. Each later source is used when the one before it gave no answer, not when it answered that
// there is no such service.
std::optional<std::string> ServiceQuery::RegisteredImagePath(std::string_view name) const {
  if (IsBlank(name)) return std::nullopt;
  if (machine_ != nullptr) {
    try {
      const std::optional<ListedService> service = FindMachineService(*machine_, name);
      if (!service) return std::nullopt;
      return service->image_path;
    } catch (const std::exception&) {
      // The registrations could not be read; sc.exe still knows.
    }
  }
  try {
    const std::optional<ToolResult> result = RunQueryTool("qc", name);
    // Covers a failed as well as a timed-out qc; output without the field ends in nothing below
    // and does not lead to the registry.
    if (!result) return RegistryImagePath(name);
    // "        BINARY_PATH_NAME   : <image path>"
    constexpr std::string_view kField = "BINARY_PATH_NAME";
    for (const std::string_view line : common::text::SplitLines(result->standard_output)) {
      const std::string_view trimmed = common::text::TrimAsciiWhiteSpace(line);
      if (!trimmed.starts_with(kField)) continue;
      const std::size_t colon = trimmed.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      // Cuts at the first colon, the one behind the field's name, so the colon of a drive letter
      // stays in the path: "BINARY_PATH_NAME   : C:\a\h.exe" gives "C:\a\h.exe".
      return std::string(common::text::TrimAsciiWhiteSpace(trimmed.substr(colon + 1)));
    }
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> ServiceQuery::RegistryImagePath(std::string_view name) const {
  // An sc.exe without the qc verb (Wine's) answers nothing; the service's key holds the
  // value that qc shows.
  ToolRequest request;
  request.file = "reg.exe";
  request.arguments = ServiceKeyQuery(name, "ImagePath");
  request.time_limit = std::chrono::milliseconds(2'000);
  // A reg.exe that cannot be started throws from here; the caller's handler turns that into
  // nothing.
  const ToolResult result = runner_.Run(request);
  if (result.timed_out || result.exit_code != 0) return std::nullopt;
  return ParseQueriedValue(result.standard_output, "ImagePath");
}

std::string HostLaunchCore::CurrentUserName() {
  // The qualifier picks the free function; without it the method would call itself without end.
  return platform::CurrentUserName();
}

}  // namespace morvantel::platform
