/*
 * Tests the check that stops an install with error 17 unless a dotnet host is found and lists both
 * shared runtimes in version 10. The path runs from finding the host, through running it with
 * --list-runtimes, to reading its output, and the tests call the whole check as well as the first
 * and last step alone. The fixture's machine supplies the environment, the host file and the
 * tool's answers, so each test changes these before it makes the call.
 */
#include "core/orchestration/runtime_preflight.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors/setup_exceptions.h"
#include "tests/support/install_test_machine.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::orchestration {
namespace {

using morvantel::testing::ThrownMessage;
using testing::Answer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kDownload = "https://dotnet.microsoft.com/download/dotnet/10.0";

class RuntimePreflightTest : public ::testing::Test {
 protected:
  // Gives the message of the failure, or "(no error)" when nothing is thrown. The platform is made
  // anew on each call.
  std::string Preflight() {
    return ThrownMessage([&] { RunRuntimePreflight(&machine_.sink, machine_.Platform()); });
  }
  std::string Host() const { return machine_.DotnetHost().string(); }

  testing::InstallTestMachine machine_;
};

TEST_F(RuntimePreflightTest, BothRuntimeSetsOfVersionTenPassWithOneLine) {
  EXPECT_EQ(Preflight(), "(no error)");
  EXPECT_THAT(
      machine_.sink.lines,
      ElementsAre("[preflight] dotnet host '" + Host() +
                  "', Microsoft.NETCore.App 10.x + Microsoft.AspNetCore.App 10.x present."));
  const platform::ToolRequest& listing = machine_.tools.last();
  EXPECT_EQ(listing.file, Host());
  EXPECT_EQ(listing.arguments, "--list-runtimes");
  // The same limit is quoted as "within 30 seconds" in the message for a listing that takes too
  // long.
  EXPECT_EQ(listing.time_limit, std::chrono::milliseconds(30'000));
}

TEST_F(RuntimePreflightTest, AMissingHostStopsWithCodeSeventeen) {
  // The host is looked for as a file, so deleting it is enough to make the search fail.
  std::filesystem::remove(machine_.DotnetHost());
  EXPECT_EQ(Preflight(),
            "SETUP-E017: No 'dotnet' host was found. Install BOTH .NET Runtime 10 "
            "(Microsoft.NETCore.App) and ASP.NET Core Runtime 10 (Microsoft.AspNetCore.App) from " +
                std::string(kDownload) + ", then re-run.");
  // Without a host there is nothing to run, so the check ends before any tool request.
  EXPECT_TRUE(machine_.tools.requests.empty());
}

TEST_F(RuntimePreflightTest, OnlyVersionElevenNamesBothSetsInTableOrder) {
  // The listing names ASP.NET Core first while the message names it second: the order comes from
  // the check's own table, not from the output.
  machine_.runtimes = "Microsoft.AspNetCore.App 11.0.0 [x]\nMicrosoft.NETCore.App 11.0.0 [y]\n";
  EXPECT_EQ(Preflight(),
            "SETUP-E017: Missing shared runtime(s): Microsoft.NETCore.App 10.x (install .NET "
            "Runtime 10); Microsoft.AspNetCore.App 10.x (install ASP.NET Core Runtime 10) (from '" +
                Host() + " --list-runtimes'). Install the named package(s) from " +
                std::string(kDownload) +
                " and re-run. Version 11 alone does not satisfy this release's default runtime "
                "policy.");
  // The line saying that the runtimes are present is written only on success.
  EXPECT_THAT(machine_.sink.lines, IsEmpty());
}

TEST_F(RuntimePreflightTest, AFailingListingIsReportedWithItsExitCodeAndErrorText) {
  machine_.answer_first = [](const platform::ToolRequest&) {
    // The exit code and the error text both end up in the message, as "exit code 1: boom".
    return std::optional(Answer(1, "", "boom"));
  };
  EXPECT_EQ(Preflight(), "SETUP-E017: '" + Host() +
                             " --list-runtimes' could not be run (exit code 1: boom); the "
                             "installed runtimes are unknown.");
}

TEST_F(RuntimePreflightTest, AListingThatTimesOutIsReported) {
  machine_.answer_first = [](const platform::ToolRequest&) {
    platform::ToolResult result = Answer(-1);
    // This flag decides the wording: the message speaks of the 30 seconds and leaves out the exit
    // code of -1.
    result.timed_out = true;
    return std::optional(result);
  };
  EXPECT_EQ(Preflight(), "SETUP-E017: '" + Host() + " --list-runtimes' could not be run ('" +
                             Host() +
                             " --list-runtimes' did not finish within 30 seconds); the installed "
                             "runtimes are unknown.");
}

TEST_F(RuntimePreflightTest, AHostThatCannotStartIsReportedWithTheInnerFailure) {
  machine_.tools.cannot_start = true;
  // Caught here instead of through the helper because the error code and the inner exception are
  // checked too, not just the message.
  try {
    // The check also accepts a null sink.
    RunRuntimePreflight(nullptr, machine_.Platform());
    FAIL() << "no failure";
  } catch (const errors::InstallationAbortedException& failure) {
    EXPECT_EQ(failure.ErrorCode(), 17);
    EXPECT_EQ(std::string(failure.what()), "SETUP-E017: '" + Host() +
                                               " --list-runtimes' could not be run (could not "
                                               "start " +
                                               Host() + "); the installed runtimes are unknown.");
    EXPECT_TRUE(failure.InnerException() != nullptr);
  }
}

TEST_F(RuntimePreflightTest, TheRuntimeRootComesBeforeProgramFilesAndTheSearchPath) {
  // This folder exists but holds no host, so the search has to go on past it.
  const std::filesystem::path empty_root = machine_.Root() / "empty-root";
  std::filesystem::create_directories(empty_root);
  const std::filesystem::path on_path = machine_.Root() / "tools" / "dotnet.exe";
  morvantel::testing::WriteFile(on_path, "");
  machine_.environment["DOTNET_ROOT"] = empty_root.string();
  // The first entry is blank and is passed over; the second is the folder with a host.
  machine_.environment["PATH"] = "  :" + on_path.parent_path().string();
  // Both Program Files and the search path could give a host here, and Program Files wins.
  EXPECT_EQ(ResolveDotnetHost(machine_.Platform()), machine_.DotnetHost());

  // With Program Files gone and the root still empty, the search path is the last source left.
  machine_.environment.erase("ProgramFiles");
  EXPECT_EQ(ResolveDotnetHost(machine_.Platform()), on_path);
  // Now the root itself holds a host, and with the search path removed it is the only place to
  // find one.
  machine_.environment["DOTNET_ROOT"] = on_path.parent_path().string();
  machine_.environment.erase("PATH");
  EXPECT_EQ(ResolveDotnetHost(machine_.Platform()), on_path);
}

TEST_F(RuntimePreflightTest, ADriveLetterRuntimeRootIsTheMachinesFolder) {
  // Removed so that the host can't be found through Program Files, which would give the same
  // answer without the root being read.
  machine_.environment.erase("ProgramFiles");
  // A Windows path is translated to the matching folder under the machine's test root before the
  // host is looked for.
  machine_.environment["DOTNET_ROOT"] = "C:\\Program Files\\dotnet";
  EXPECT_EQ(ResolveDotnetHost(machine_.Platform()), machine_.DotnetHost());
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique. The missing packages are listed in the order the function returns them.
struct ListingCase {
  std::string name;
  std::string output;
  std::vector<std::string> missing;
};

class MissingRuntimePackagesTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(MissingRuntimePackagesTest, ReadsTheListingLineByLine) {
  EXPECT_EQ(MissingRuntimePackages(GetParam().output), GetParam().missing);
}

// These are the same phrases that the full check joins with "; " in its error message.
const std::string kCore = "Microsoft.NETCore.App 10.x (install .NET Runtime 10)";
const std::string kAsp = "Microsoft.AspNetCore.App 10.x (install ASP.NET Core Runtime 10)";

INSTANTIATE_TEST_SUITE_P(
    Listings, MissingRuntimePackagesTest,
    ::testing::Values(
        ListingCase{"BothWithCrLf", std::string(testing::kBothRuntimes), {}},
        ListingCase{"Empty", "", {kCore, kAsp}},
        ListingCase{"PreReleaseAspNetCore",
                    "Microsoft.NETCore.App 10.0.1 [a]\nMicrosoft.AspNetCore.App "
                    "10.0.0-rc.2.25502.107 [b]\n",
                    {kAsp}},
        ListingCase{"OtherLetterCase",
                    "microsoft.netcore.app 10.0.1 [a]\nMicrosoft.AspNetCore.App 10.0.1 [b]",
                    {kCore}},
        ListingCase{"TwoPartVersionAndBlanks",
                    "  Microsoft.NETCore.App   10.0  \n\nMicrosoft.AspNetCore.App 10.1.2.3 [b]",
                    {}},
        ListingCase{"FivePartVersion",
                    "Microsoft.NETCore.App 10.0.1.2.3 [a]\nMicrosoft.AspNetCore.App 10.0.1 [b]",
                    {kCore}},
        ListingCase{"NameOnly", "Microsoft.NETCore.App\nMicrosoft.AspNetCore.App 10.0.1", {kCore}}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace morvantel::core::orchestration
