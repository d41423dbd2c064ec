/*
 * Turns the collected findings into advice. NextSteps tests the signals one after another, and
 * small helpers append their ready-made lines to one shared list, with the exception first and the
 * open port last. The signals are only read here, so they must be filled before the call. Two
 * tests look at the other findings too: the silent-child block needs several of them to be absent,
 * and the fallback needs the list to be still empty.
 */
#include "core/diagnostics/diagnostics_next_steps.h"

#include "common/text/unicode_text.h"
#include "core/diagnostics/diagnostics_text.h"

namespace morvantel::core::diagnostics {

namespace {

// Signal 134 is what an unhandled exception's abort leaves as the child's exit code.
constexpr int kAbortExitCode = 134;

using Lines = std::vector<std::string>;

void Append(Lines& to, std::initializer_list<std::string> lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

// Needs ExceptionType to be set: it is dereferenced unchecked, and NextSteps calls this only after
// testing it. The message and the exit code are optional, and their lines are left out when
// absent.
void HostDiedWithException(const DiagnosticsSignals& s, std::string_view install_dir, Lines& out) {
  out.push_back("* THE HOST DIED WITH AN EXCEPTION: " + *s.ExceptionType);
  const std::string message = MaskForReport(s.ExceptionMessage.value_or(""), install_dir);
  if (!message.empty()) {
    // The message is masked before it is cut, so a directory that crosses the limit is still
    // matched whole. Comparing the sizes tells whether anything was cut: 301 characters show as
    // 300 and " ...", while 300 show without dots.
    const std::string_view first = common::text::FirstCharacters(message, kMaxShownLineCharacters);
    out.push_back("  " + std::string(first) + (first.size() < message.size() ? " ..." : ""));
  }
  // The flag is tested, not the number, because 0 is both the field's default and a code that the
  // log may hold. Only 134 gets the explanation in brackets; a code of 1 gives "child exit code
  // 1." alone.
  if (s.ChildExitCodeFound) {
    out.push_back("  The supervisor recorded child exit code " + std::to_string(s.ChildExitCode) +
                  (s.ChildExitCode == kAbortExitCode
                       ? " (134 = SIGABRT: an unhandled exception tore the process down)"
                       : "") +
                  ".");
  }
  Append(out, {"  This is the root cause. The port never opened BECAUSE of this throw, so",
               "  treat the port/service/probe sections above as symptoms and fix this first."});
}

void PlatformTypeMissing(Lines& out) {
  Append(out, {"* WINDOWS-ONLY TYPE ON LINUX: a type was missing from a Microsoft.* assembly.",
               "  On Linux the .NET shared framework ships some Windows-only assemblies as",
               "  tiny stubs that declare no types (measured 2026-08-20: .NET 9/10 shipped",
               "  Microsoft.AspNetCore.Server.IIS.dll at 17 KB, versus 658 KB on .NET 8), and",
               "  the platform-compatibility analyzer does not flag them, so the build is clean.",
               "  Referencing such a type from a method BODY makes the JIT load it while",
               "  compiling that method, which kills the host before it can bind the port.",
               "  Fix in source: guard with OperatingSystem.IsWindows() AND move the typed call",
               "  into a separate [MethodImpl(MethodImplOptions.NoInlining)] helper - a guard",
               "  alone does not help while the type is named in the same method body."});
}

void EntryPointMissing(Lines& out) {
  Append(out, {"* MIDDLEWARE / OBFUSCATION: the log names a missing 'Invoke'/'InvokeAsync'",
               "  member. The obfuscator renamed a middleware entry point that the ASP.NET",
               "  pipeline resolves by reflection. Reinstall with a non-obfuscated framework",
               "  payload to confirm, then keep those middleware types public and excluded."});
}

// One block serves several markers, from "FileNotFound" to "instance.json". The signal does not
// keep which of them matched, so the text lists candidates instead of naming one.
void LayoutFileMissing(Lines& out) {
  Append(out, {"* CONFIGURATION / LAYOUT: the log names a missing file or configuration key",
               "  (instance.json, Framework.Version or its Portal.Version fallback,",
               "  a Version/Current framework folder).",
               "  Web.Base treats these as fatal, so it exits before opening the port. Fix the",
               "  generator that writes the instance layout rather than the deployed file."});
}

void RuntimeNotResolvable(Lines& out) {
  Append(out, {"* DOTNET NOT RESOLVABLE: the supervisor launches a bare 'dotnet' and the",
               "  service environment carries no usable PATH. Add PATH to the unit/service",
               "  environment (or launch the muxer by absolute path) and retry."});
}

void AccessDenied(Lines& out) {
  Append(out, {"* PERMISSIONS: an access-denied error appears above. The service account",
               "  cannot read the install tree or write its log directory; grant it ownership",
               "  of the instance folder and re-run."});
}

// Writes at most one block. The missing service is tested first, because a service that was never
// registered has no crash to explain. With neither finding nothing is added, and NextSteps may
// still reach its fallback.
void ServiceState(const DiagnosticsSignals& s, Lines& out) {
  if (s.ServiceMissing) {
    Append(out, {"* SERVICE NOT REGISTERED: the host service does not exist. Registration failed",
                 "  earlier in the install; check the service-registration step output."});
  } else if (s.ServiceStopped) {
    Append(out, {"* HOST CRASHING: the service is not running and/or exited with a non-zero",
                 "  status. The failure is inside the host process - read the journal/child log",
                 "  section above for the first exception, which is the real root cause."});
  }
}

// Chooses between two opposite diagnoses: with an exit code the child crashed and more time would
// not help; without one it is taken to have run unreachable. ReadSupervisorMarkerLine records only
// non-zero codes, and the attempts read 0 when the marker gave no count.
void SupervisorGaveUp(const DiagnosticsSignals& s, Lines& out) {
  const std::string attempts = std::to_string(s.SupervisorAttempts);
  if (s.SupervisorExitCodeFound) {
    Append(out, {"* SUPERVISOR GAVE UP, CHILD CRASHING: the child exited with code " +
                     std::to_string(s.SupervisorLastExitCode) + " after " + attempts +
                     " attempt(s). The host",
                 "  process itself is failing to start - the first exception in the child log",
                 "  section above is the root cause. This is NOT a timing problem: raising the",
                 "  start budget would only make it fail later."});
    // Leaves before the second block, whose advice to raise the timeout would contradict the
    // first.
    return;
  }
  Append(out, {"* SUPERVISOR GAVE UP, CHILD ALIVE: " + attempts + " attempt(s) and no",
               "  crash was recorded, so the child was running but never answered the probe.",
               "  Either startup genuinely outlasts the budget (raise the supervisor's start",
               "  timeout - it must stay ABOVE the installer's 60 s probe), or the host bound a",
               "  different address/port than the one probed."});
  const std::string error = s.SupervisorLastProbeError.value_or("");
  if (!common::text::IsBlank(error)) {
    out.push_back("  Last probe error recorded by the supervisor: " + error);
  }
}

void SilentChild(Lines& out) {
  Append(out, {"* SILENT CHILD: nothing is listening, the service looks alive, the child left no",
               "  log and the supervisor left no give-up marker. Its output is most likely not",
               "  captured at all, or it never ran. Verify the instance Logs directory exists and",
               "  is writable by the service account; do not conclude 'works, just slow' from",
               "  silence."});
}

void PortOpenButProbeFailed(int port, Lines& out) {
  Append(out, {"* PORT IS OPEN BUT THE PROBE FAILED: something answers on this port yet the",
               "  installer could not reach http://127.0.0.1:" + std::to_string(port) +
                   "/. Either a foreign process",
               "  owns the port (see the listener owner above - choose a different management",
               "  port), or the host bound a non-loopback address / responds too slowly."});
}

void NoDecisiveSignal(Lines& out) {
  Append(out, {"* No decisive signal was captured. Re-run the installation and preserve the",
               "  sections above; if they are all empty the diagnostics wiring itself is the",
               "  first thing to fix - silence here is a measurement failure, not a clean run."});
}

}  // namespace

// The tests are independent, so one call can give several blocks: an exception in a log that also
// names a denied path gives the exception block and then the permissions block.
std::vector<std::string> NextSteps(const DiagnosticsSignals& s, int management_port,
                                   std::string_view install_dir) {
  Lines out;
  if (s.ExceptionType) HostDiedWithException(s, install_dir, out);
  if (s.PlatformTypeMissing) PlatformTypeMissing(out);
  if (s.EntryPointMissing) EntryPointMissing(out);
  if (s.LayoutFileMissing) LayoutFileMissing(out);
  if (s.RuntimeNotResolvable) RuntimeNotResolvable(out);
  if (s.AccessDenied) AccessDenied(out);
  ServiceState(s, out);
  if (s.SupervisorGaveUp) SupervisorGaveUp(s, out);
  // Silence counts as a finding only when the other sources are silent too: an open port, a log
  // line, a stopped or missing service or a give-up marker each leads to better advice than this
  // block.
  if (!s.PortListening && !s.ChildLogHasLines && !s.ServiceStopped && !s.ServiceMissing &&
      !s.SupervisorGaveUp) {
    SilentChild(out);
  }
  if (s.PortListening) {
    PortOpenButProbeFailed(management_port, out);
  } else if (out.empty()) {
    // Reached, for example, when the port is closed and the service runs, but the child log has
    // lines without an exception or a marker: those lines hold back the silent-child block, and no
    // other test fires.
    NoDecisiveSignal(out);
  }
  return out;
}

}  // namespace morvantel::core::diagnostics
