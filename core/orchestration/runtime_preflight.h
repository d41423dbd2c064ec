#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/logging/progress_sink.h"
#include "core/orchestration/install_platform.h"

namespace morvantel::core::orchestration {

// The product's hosts run on the .NET 10 shared runtimes; version 11 alone does not do.
inline constexpr int kRequiredRuntimeMajorVersion = 10;
inline constexpr std::chrono::seconds kRuntimeListingTimeLimit{30};
// Where the operator gets the two runtimes.
inline constexpr std::string_view kRuntimeDownloadPage =
    "https://dotnet.microsoft.com/download/dotnet/10.0";

// The runtime's command-line host: "dotnet.exe" in DOTNET_ROOT, then in ProgramFiles'
// "dotnet" folder, then in each search-path entry (split at this machine's list
// separator, entries taken as written), the first that exists. Values in drive-letter form
// are mapped to the machine's folders. Nothing when none exists.
std::optional<std::filesystem::path> ResolveDotnetHost(const InstallPlatform& platform);

// What "dotnet --list-runtimes" does not list of the two required sets in major version
// 10, as the texts that name them in the failure, Microsoft.NETCore.App first.
std::vector<std::string> MissingRuntimePackages(std::string_view output);

// Before anything of an install is written: stops it (SETUP-E017) when the runtime host is missing,
// cannot list its runtimes within 30 s, or lacks one of the two sets; reports the host otherwise.
void RunRuntimePreflight(logging::ProgressSink* progress, const InstallPlatform& platform);

}  // namespace morvantel::core::orchestration
