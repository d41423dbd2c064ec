/*
 * Finds the dotnet host on this machine, asks it for its installed runtimes and stops the install
 * when a required one is not listed. RunRuntimePreflight drives the steps: candidate paths are
 * tried in order, the first existing file is run with a time limit, and its output is split into
 * lines and matched against the table of required sets. The helpers throw plain runtime errors
 * with a short reason, which the driver wraps into one abort that carries the setup code. A
 * progress line is written only on success.
 */
#include "core/orchestration/runtime_preflight.h"

#include <array>
#include <charconv>
#include <exception>

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "platform/process/tool_run_logging.h"

namespace morvantel::core::orchestration {

namespace fs = std::filesystem;
using errors::InstallationAbortedException;
using errors::setup_error_codes::kRuntimePreflight;

namespace {

constexpr std::string_view kHostFileName = "dotnet.exe";
constexpr std::string_view kListRuntimesArgument = "--list-runtimes";
// The search path's list separator on this machine (Windows writes ";").
constexpr char kSearchPathSeparator = ':';

// set_name must equal the first word of a listing line exactly, including case; missing_text is
// what the operator reads when no line matches.
struct RequiredRuntime {
  std::string_view set_name;
  std::string_view missing_text;
};
constexpr std::array<RequiredRuntime, 2> kRequiredRuntimes = {{
    {"Microsoft.NETCore.App", "Microsoft.NETCore.App 10.x (install .NET Runtime 10)"},
    {"Microsoft.AspNetCore.App", "Microsoft.AspNetCore.App 10.x (install ASP.NET Core Runtime 10)"},
}};

std::optional<std::string> NonBlankVariable(const InstallPlatform& platform,
                                            std::string_view name) {
  if (!platform.environment) return std::nullopt;
  std::optional<std::string> value = platform.environment(name);
  // A variable that is set but blank counts as unset; otherwise a blank DOTNET_ROOT would yield a
  // candidate made from an empty folder name.
  if (!value || common::text::IsBlank(*value)) return std::nullopt;
  return value;
}

// Builds paths without checking that they exist. The order is the priority, so a DOTNET_ROOT
// without the host in it still leaves the later places to be tried.
std::vector<fs::path> HostCandidates(const InstallPlatform& platform) {
  std::vector<fs::path> candidates;
  if (auto root = NonBlankVariable(platform, "DOTNET_ROOT")) {
    candidates.push_back(platform.machine.ToNativePath(*root) / kHostFileName);
  }
  if (auto program_files = NonBlankVariable(platform, "ProgramFiles")) {
    candidates.push_back(platform.machine.ToNativePath(*program_files) / "dotnet" / kHostFileName);
  }
  if (auto search_path = NonBlankVariable(platform, "PATH")) {
    std::string_view rest = *search_path;
    while (true) {
      const std::size_t separator = rest.find(kSearchPathSeparator);
      const std::string_view entry = rest.substr(0, separator);
      // Empty entries are skipped: "/a::/b" gives candidates in /a and /b only. A trailing
      // separator leaves an empty rest, which is skipped in the same way before the loop ends.
      if (!common::text::IsBlank(entry)) {
        candidates.push_back(platform.machine.ToNativePath(entry) / kHostFileName);
      }
      if (separator == std::string_view::npos) break;
      rest.remove_prefix(separator + 1);
    }
  }
  return candidates;
}

// Two to four dot-separated non-negative numbers; the first one.
std::optional<int> MajorVersion(std::string_view version) {
  // "10.0.4" gives 10. "10" has too few parts and gives nothing, and so does "10.0.0-preview.1",
  // because "0-preview" is not wholly a number; a prerelease therefore does not satisfy the check.
  int parts = 0;
  std::optional<int> major;
  while (true) {
    const std::size_t dot = version.find('.');
    const std::string_view part = version.substr(0, dot);
    int value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The end pointer must reach the end of the part, or "4x" would pass as 4. A number too large
    // for int is rejected through the error code, and the sign test also catches "-0", whose value
    // is not negative.
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || value < 0 ||
        part.front() == '-' || part.front() == '+') {
      return std::nullopt;
    }
    if (!major) major = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  if (parts < 2 || parts > 4) return std::nullopt;
  return major;
}

// Splits at spaces only, and a run of spaces gives no empty parts. The parts are views into the
// line, so the text behind it must outlive them. An install path with spaces breaks into several
// parts, which does no harm since the caller reads just the first two.
std::vector<std::string_view> SplitAtBlanks(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = line.find(' ', start);
    parts.push_back(line.substr(start, end - start));
    if (end == std::string_view::npos) break;
    at = end;
  }
  return parts;
}

std::string HostMissingMessage() {
  return "No 'dotnet' host was found. Install BOTH .NET Runtime 10 (Microsoft.NETCore.App) and "
         "ASP.NET Core Runtime 10 (Microsoft.AspNetCore.App) from " +
         std::string(kRuntimeDownloadPage) + ", then re-run.";
}

// The listing's standard output; throws std::runtime_error with the reason it has none.
std::string ListRuntimes(const fs::path& host, const InstallPlatform& platform) {
  platform::ToolRequest request;
  request.file = host.string();
  request.arguments = std::string(kListRuntimesArgument);
  request.time_limit = kRuntimeListingTimeLimit;
  platform::ToolResult result;
  try {
    result = platform.tools.Run(request);
  } catch (const platform::ToolStartError&) {
    // The start error is replaced by a short reason, which the caller puts in brackets after the
    // full command.
    throw std::runtime_error("could not start " + host.string());
  }
  // Checked before the exit code, so that a run cut off by the limit is reported as a timeout and
  // not by whatever code it left.
  if (result.timed_out) {
    throw std::runtime_error("'" + host.string() + " " + std::string(kListRuntimesArgument) +
                             "' did not finish within " +
                             std::to_string(kRuntimeListingTimeLimit.count()) + " seconds");
  }
  if (result.exit_code != 0) {
    throw std::runtime_error("exit code " + std::to_string(result.exit_code) + ": " +
                             platform::ShownToolText(result.standard_error));
  }
  return result.standard_output;
}

}  // namespace

std::optional<fs::path> ResolveDotnetHost(const InstallPlatform& platform) {
  for (const fs::path& candidate : HostCandidates(platform)) {
    std::error_code error;
    // The error_code overload makes a candidate that cannot be examined count as absent, so the
    // search goes on instead of throwing.
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> MissingRuntimePackages(std::string_view output) {
  std::array<bool, kRequiredRuntimes.size()> found{};
  for (const std::string_view written : common::text::Split(output, '\n')) {
    const std::string_view line = common::text::TrimWhiteSpace(written);
    const std::vector<std::string_view> parts = SplitAtBlanks(line);
    // An unreadable version gives an empty optional, which never equals 10, so headings and odd
    // lines drop out here. Several versions of one set may be listed: "9.0.1" leaves the flag
    // alone and "10.0.4" sets it.
    if (parts.size() >= 2 && MajorVersion(parts[1]) == kRequiredRuntimeMajorVersion) {
      for (std::size_t i = 0; i < kRequiredRuntimes.size(); ++i) {
        if (parts[0] == kRequiredRuntimes[i].set_name) found[i] = true;
      }
    }
  }
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < kRequiredRuntimes.size(); ++i) {
    if (!found[i]) missing.emplace_back(kRequiredRuntimes[i].missing_text);
  }
  return missing;
}

void RunRuntimePreflight(logging::ProgressSink* progress, const InstallPlatform& platform) {
  const std::optional<fs::path> host = ResolveDotnetHost(platform);
  if (!host) throw InstallationAbortedException(kRuntimePreflight, HostMissingMessage());
  const std::string command = "'" + host->string() + " " + std::string(kListRuntimesArgument) + "'";

  std::string output;
  try {
    output = ListRuntimes(*host, platform);
  } catch (const std::exception& failure) {
    // The current exception is attached as the cause, while its text is already part of the
    // message. Without a listing nothing can be said about what is missing, hence the separate
    // wording.
    throw InstallationAbortedException(
        kRuntimePreflight,
        command + " could not be run (" + failure.what() + "); the installed runtimes are unknown.",
        std::current_exception());
  }

  // An empty listing from a successful run ends here too, with both sets named as missing.
  const std::vector<std::string> missing = MissingRuntimePackages(output);
  if (!missing.empty()) {
    throw InstallationAbortedException(
        kRuntimePreflight,
        "Missing shared runtime(s): " + common::text::Join(missing, "; ") + " (from " + command +
            "). Install the named package(s) from " + std::string(kRuntimeDownloadPage) +
            " and re-run. Version 11 alone does not satisfy this release's default runtime "
            "policy.");
  }
  if (progress != nullptr) {
    progress->Report("[preflight] dotnet host '" + host->string() +
                     "', Microsoft.NETCore.App 10.x + Microsoft.AspNetCore.App 10.x present.");
  }
}

}  // namespace morvantel::core::orchestration
