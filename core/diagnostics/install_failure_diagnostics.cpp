/*
 * Builds the text report for an install whose management UI did not become ready. Collect drives
 * one Report through its sections in a fixed order; each section writes its lines and several also
 * record findings in the shared signals. The child log location is resolved first, because both
 * the child log and the supervisor sections use it, and the next steps come last, because they are
 * chosen from the signals gathered before. Port, file and command failures become "unavailable"
 * lines, so one broken source does not cost the rest of the report.
 */
#include "core/diagnostics/install_failure_diagnostics.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "common/fs/path_text.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/diagnostics/child_log_location.h"
#include "core/diagnostics/diagnostics_next_steps.h"
#include "core/diagnostics/diagnostics_signals.h"
#include "core/diagnostics/diagnostics_text.h"
#include "core/errors/setup_error.h"
#include "platform/ports/port_util.h"
#include "platform/process/windows_command_line.h"

namespace morvantel::core::diagnostics {

namespace fs = std::filesystem;
using common::text::IsBlank;

namespace {

constexpr int kServiceDoesNotExist = 1060;
constexpr std::string_view kNotSupplied = "(not supplied)";
constexpr std::string_view kLineEnd = "\r\n";

// "yyyy-MM-dd HH:mm:ss +hh:mm" of the local time.
std::string LocalTimestamp(const common::time::Clock& clock) {
  const common::time::DateTimeOffset now = clock.LocalNow();
  const common::time::CivilTime civil = common::time::ToCivil(now.ticks);
  // The sign is taken off and printed apart from the digits. An offset of -330 minutes gives
  // "-05:30", and one of -30 gives "-00:30", where the hours alone could not carry the sign.
  const int offset = now.offset_minutes < 0 ? -now.offset_minutes : now.offset_minutes;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02d:%02d", civil.year,
                civil.month, civil.day, civil.hour, civil.minute, civil.second,
                now.offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

std::string OrElse(std::string_view text, std::string_view fallback) {
  return std::string(IsBlank(text) ? fallback : text);
}

// One report in the making: its lines, the context and the findings they share.
class Report {
 public:
  // Both arguments are kept as references, so they must outlive the report.
  Report(const InstallDiagnosticsContext& context, const DiagnosticsPlatform& platform)
      : context_(context), platform_(platform) {}

  void Line(std::string_view line) { lines_.emplace_back(line); }
  void Lines(const std::vector<std::string>& lines) {
    lines_.insert(lines_.end(), lines.begin(), lines.end());
  }
  // Text from outside passes through here before it is shown. Line itself masks nothing, so a
  // caller that adds such text must do this first.
  std::string Shown(std::string_view text) const { return Sanitize(text, context_.InstallDir); }

  void Header() {
    Line("=== INSTALL DIAGNOSTICS (" +
         errors::SetupError::Code(errors::setup_error_codes::kManagementUiNotReady) + ") ===");
    Line("Timestamp        : " + LocalTimestamp(platform_.clock));
    Line("Platform         : Windows");
    Line("Instance         : " + OrElse(context_.InstanceName, "(unnamed)"));
    // The directory is masked against itself, so a known one normally appears as "<installdir>"
    // and not as its path. The line then tells only that a directory was given.
    Line("Install directory: " +
         (IsBlank(context_.InstallDir) ? std::string("(unknown)") : Shown(context_.InstallDir)));
    Line("Management port  : " + std::to_string(context_.ManagementPort));
    Line("Service          : " + OrElse(context_.ServiceName, kNotSupplied));
    Line("");
  }

  void PortSection() {
    const int port = context_.ManagementPort;
    Line("--- MANAGEMENT PORT " + std::to_string(port) + " ---");
    try {
      // An available port means that nothing listens on it, so this negative test is what detects
      // the listener.
      if (platform::PortUtil::IsPortAvailable(port)) {
        Line("listener : NONE - no process is bound to this port.");
        Line("           The host never opened the socket; this is a startup failure,");
        Line("           not a slow start and not a network problem.");
      } else {
        // Set before the owner is looked up: if the lookup fails or throws, the port still counts
        // as listening for the next steps.
        signals_.PortListening = true;
        fs::path owner;
        if (platform::PortUtil::TryGetListenerProcessPath(platform_.tools, port, owner) &&
            !owner.empty()) {
          signals_.ListenerOwnerResolved = true;
          Line("listener : PRESENT - held by " + Shown(owner.string()));
        } else {
          Line("listener : PRESENT - owner could not be resolved");
          Line("           (insufficient privilege, or a foreign process holds the port).");
        }
      }
    } catch (const std::exception& failure) {
      Line("listener : unavailable: " + DescribeFailure(failure));
    }
    Line("");
  }

  void ServiceSection() {
    Line("--- WINDOWS SERVICE '" + OrElse(context_.ServiceName, kNotSupplied) + "' ---");
    if (IsBlank(context_.ServiceName)) {
      Line("unavailable: no service name in the diagnostics context.");
    } else {
      const std::string& name = context_.ServiceName;
      const CommandResult query =
          InstallFailureDiagnostics::RunCommand(platform_.tools, "sc.exe", {"query", name});
      ShowCommand("sc query " + name, query);
      // A query that did not run proves nothing about the service, so both signals then keep their
      // false defaults.
      if (query.Started) {
        // Looks for the whole word: a running service may be listed as "STOPPABLE", which does not
        // contain "STOPPED".
        signals_.ServiceStopped = common::text::ContainsIgnoreCase(query.Output, "STOPPED");
        // Either sign is enough. The exit code still identifies a missing service when the message
        // is not in English.
        signals_.ServiceMissing =
            common::text::ContainsIgnoreCase(query.Output, "does not exist") ||
            query.ExitCode == kServiceDoesNotExist;
      }
      // The configuration is shown for the reader only; no signal is taken from it.
      ShowCommand("sc qc " + name,
                  InstallFailureDiagnostics::RunCommand(platform_.tools, "sc.exe", {"qc", name}));
    }
    Line("");
  }

  void ChildLogSection() {
    Line("--- WEB.BASE CHILD LOG ---");
    if (IsBlank(context_.ChildLogPath)) {
      Line("no child log path was supplied - the host is not teeing the Web.Base");
      Line("child output to a file yet (see the Application.Service supervisor wiring).");
      Line("Without it, a child that dies before binding leaves no trace on Windows.");
    } else {
      Line("searched: " + Shown(context_.ChildLogPath) +
           (location_.IsDirectory ? " (directory)" : ""));
      ChildLogState();
    }
    Line("");
  }

  void SupervisorSection() {
    Line("--- WEB.BASE SUPERVISOR ---");
    try {
      std::optional<fs::path> marker;
      // Give-up markers are looked for in the folder where the child logs were searched. Without a
      // listed folder there is nothing to look through, and the section reports no marker.
      if (location_.Scanned && location_.Directory) {
        marker = FindNewestFile(common::fs::PathFromUtf8(*location_.Directory), "child-", ".failed")
                     .newest;
      }
      if (marker) {
        ShowMarker(*marker);
      } else {
        Line("marker : NONE (no 'child-*.failed' file)");
        Line("         The supervisor either succeeded, is still retrying, or never ran at");
        Line("         all - so it did NOT run out of its retry budget. If nothing is");
        Line("         listening either, look at the service/journal section above first.");
      }
    } catch (const std::exception& failure) {
      Line("marker : unavailable: " + DescribeFailure(failure));
    }
    Line("");
  }

  void ProbeSection() {
    Line("--- LAST READINESS PROBE ERROR ---");
    const std::string error = context_.LastProbeError.value_or("");
    Line(IsBlank(error) ? std::string("(none recorded)") : Shown(error));
    Line("");
  }

  void NextStepsSection() {
    Line("--- NEXT STEPS ---");
    // Must run after the sections that fill the signals; called earlier, it would see the defaults
    // and advise on a silent child.
    Lines(NextSteps(signals_, context_.ManagementPort, context_.InstallDir));
    Line("");
  }

  void ResolveLocation() { location_ = ResolveChildLog(context_.ChildLogPath); }

  std::string Text() const {
    std::string text;
    for (const std::string& line : lines_) {
      text += line;
      text += kLineEnd;
    }
    return text;
  }

 private:
  // Started is also false for a command that ran out of time, so Failure is shown in place of
  // output and exit code. An exit code other than 0 is still shown with its output, since a failed
  // query is a finding too.
  void ShowCommand(const std::string& label, const CommandResult& result) {
    if (!result.Started) {
      Line(label + ": unavailable: " + result.Failure);
      return;
    }
    const std::vector<std::string> lines = SplitOutputLines(result.Output);
    const std::string code = std::to_string(result.ExitCode);
    if (lines.empty()) {
      Line(label + ": (exit " + code + ", no output)");
      return;
    }
    Line(label + ": (exit " + code + ")");
    Lines(IndentedLines(lines, context_.InstallDir));
  }

  // The order of the tests matters. A file wins over everything else; then no folder at all means
  // that the path led nowhere; a listed folder held no matching log; and a folder that was named
  // but not listed is reported as missing.
  void ChildLogState() {
    if (location_.File) {
      ShowChildLogFile(*location_.File);
    } else if (!location_.Directory) {
      Line("state: PATH NOT FOUND - neither a file nor a directory exists at this path.");
    } else if (location_.Scanned) {
      Line("state: NO CHILD LOG - the directory exists but holds no 'child-*.log' (" +
           std::to_string(location_.OtherFileCount) +
           " other file(s) present). The supervisor either never spawned the child or could "
           "not write its log (check ownership of this directory).");
    } else {
      Line("state: LOG DIRECTORY MISSING - " + Shown(*location_.Directory) +
           " does not exist, so the child never got as far as opening a log.");
    }
  }

  void ShowChildLogFile(const std::string& file) {
    Line("file    : " + Shown(file));
    if (location_.CandidateCount > 1) {
      Line("          (newest of " + std::to_string(location_.CandidateCount) +
           " child log(s) in this directory)");
    }
    try {
      const std::vector<std::string> lines = ReadLastLines(
          common::fs::PathFromUtf8(file), InstallFailureDiagnostics::kChildLogTailLines);
      if (lines.empty()) {
        Line("state: EMPTY - the file exists but the child wrote nothing.");
        return;
      }
      // Set only once a line was read, so an empty or unreadable log leaves the silent-child
      // advice possible.
      signals_.ChildLogHasLines = true;
      Line("last " + std::to_string(lines.size()) + " line(s):");
      Lines(IndentedLines(lines, context_.InstallDir));
      // Scans the lines as read, not as shown, because the shown ones may be cut at 300 characters
      // and lack stack frames. NextSteps masks the exception's message before showing it.
      ScanChildLog(lines, signals_);
    } catch (const std::exception& failure) {
      Line("state: unavailable: " + DescribeFailure(failure));
    }
  }

  void ShowMarker(const fs::path& marker) {
    // The file's existence is the evidence, so the signal is set before the file is read. If
    // reading then throws, SupervisorSection reports it and the signal stays.
    signals_.SupervisorGaveUp = true;
    Line("marker : " + Shown(marker.string()));
    Line("         the supervisor EXHAUSTED its retry budget and gave up:");
    for (const std::string& line :
         ReadLastLines(marker, InstallFailureDiagnostics::kMarkerTailLines)) {
      if (IsBlank(line)) continue;
      Line("    " + Shown(line));
      ReadSupervisorMarkerLine(line, signals_);
    }
  }

  const InstallDiagnosticsContext& context_;
  const DiagnosticsPlatform& platform_;
  // Written by the port, service, child log and supervisor sections, and read by the next steps.
  DiagnosticsSignals signals_;
  ChildLogLocation location_;
  std::vector<std::string> lines_;
};

// When both streams hold text, a line end is put between them so that the last output line and the
// first error line do not run together.
std::string CombinedOutput(const platform::ToolResult& result) {
  if (IsBlank(result.standard_output)) return result.standard_error;
  if (IsBlank(result.standard_error)) return result.standard_output;
  return result.standard_output + std::string(kLineEnd) + result.standard_error;
}

}  // namespace

// Reports its outcome in the result instead of throwing for a failed command: either Started is
// true and Output and ExitCode are valid, or Started is false and Failure says why.
CommandResult InstallFailureDiagnostics::RunCommand(platform::ToolRunner& tools,
                                                    std::string_view file,
                                                    const std::vector<std::string>& arguments) {
  CommandResult result;
  try {
    platform::ToolRequest request;
    request.file = std::string(file);
    request.arguments = platform::JoinWindowsCommandLine(arguments);
    request.time_limit = kCommandTimeLimit;
    const platform::ToolResult run = tools.Run(request);
    // Output from a command that timed out is not passed on, and Started stays false.
    if (run.timed_out) {
      result.Failure = "timed out after " + std::to_string(kCommandTimeLimit.count()) + " s";
      return result;
    }
    result.Output = CombinedOutput(run);
    result.ExitCode = run.exit_code;
    // Set last, so an exception in any step before it leaves the result marked as not started.
    result.Started = true;
  } catch (const platform::ToolStartError&) {
    result.Failure = "process could not be started";
  } catch (const std::exception& failure) {
    result.Failure = DescribeFailure(failure);
  }
  return result;
}

std::string InstallFailureDiagnostics::Collect(const InstallDiagnosticsContext& context,
                                               const DiagnosticsPlatform& platform) {
  // Created outside the try block, so the lines gathered before a failure are still there for the
  // handlers and for the returned text.
  Report report(context, platform);
  try {
    report.ResolveLocation();
    report.Header();
    report.PortSection();
    report.ServiceSection();
    report.ChildLogSection();
    report.SupervisorSection();
    report.ProbeSection();
    report.NextStepsSection();
  } catch (const std::exception& failure) {
    // A failure that no section handled ends the remaining sections, next steps included, but the
    // report keeps what it has and states why it stops.
    report.Line("");
    report.Line("[diagnostics collector aborted: " + DescribeFailure(failure) + "]");
  } catch (...) {
    report.Line("");
    report.Line("[diagnostics collector aborted: unknown failure]");
  }
  // Added after a normal run and after an aborted one, so a reader can tell a short report from
  // one that was cut off.
  report.Line("=== END INSTALL DIAGNOSTICS ===");
  return report.Text();
}

}  // namespace morvantel::core::diagnostics
