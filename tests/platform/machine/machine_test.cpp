/*
 * Checks how a folder tree with a machine.json stands in for a Windows machine: how drive paths
 * map to folders and back, who the user is, and which environment programs see. The fixture writes
 * a fresh tree for each test, and the tests then open a Machine on it. Environment lookups are
 * passed in as functions, so the tests for finding a machine and for layering variables don't
 * depend on the process's real environment. Elevation is tested with and without a setting,
 * because the setting overrides the user id.
 */
#include "platform/machine/machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "platform/machine/machine_environment.h"
#include "tests/support/param_names.h"
#include "tests/support/platform_test_support.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
using ::morvantel::testing::TempDir;
using testing::WriteText;

struct DrivePathCase {
  std::string text;
  // Empty when the text is not a path on a drive.
  std::optional<WindowsDrivePath> parsed;

  // GoogleTest finds this function by argument-dependent lookup and prints the path text in
  // failures; without it the struct would appear as raw bytes.
  friend void PrintTo(const DrivePathCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.text);
  }
};

class ParseWindowsDrivePathTest : public ::testing::TestWithParam<DrivePathCase> {};

TEST_P(ParseWindowsDrivePathTest, ReadsDriveAndComponents) {
  EXPECT_EQ(ParseWindowsDrivePath(GetParam().text), GetParam().parsed) << GetParam().text;
}

// The drive letter comes out in upper case, both slashes separate, and empty components and "."
// vanish. In C:\a\.\b\..\c the ".." takes b away, which leaves a and c. Native, relative and share
// paths, and a digit in place of the letter, give nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseWindowsDrivePathTest,
    ::testing::Values(
        DrivePathCase{R"(C:\Morvantel)", WindowsDrivePath{'C', {"Morvantel"}}},
        DrivePathCase{R"(d:\X\Y\)", WindowsDrivePath{'D', {"X", "Y"}}},
        DrivePathCase{"C:", WindowsDrivePath{'C', {}}},
        DrivePathCase{R"(C:\)", WindowsDrivePath{'C', {}}},
        DrivePathCase{"C:/Program Files//dotnet",
                      WindowsDrivePath{'C', {"Program Files", "dotnet"}}},
        DrivePathCase{R"(C:\a\.\b\..\c)", WindowsDrivePath{'C', {"a", "c"}}},
        // ".." stops at the drive's root, so a drive path never leaves its drive folder
        DrivePathCase{R"(C:\..\..\etc)", WindowsDrivePath{'C', {"etc"}}},
        DrivePathCase{"/tmp/x", std::nullopt}, DrivePathCase{"relative\\dir", std::nullopt},
        DrivePathCase{R"(\\server\share)", std::nullopt}, DrivePathCase{"1:\\x", std::nullopt},
        DrivePathCase{"", std::nullopt}),
    morvantel::test_names::NamedByText([](const DrivePathCase& c) { return c.text; }));

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only C gets a folder, which is what makes D a drive that does not exist in the tests below.
    fs::create_directories(scratch_.path() / "C");
    // The line comment and the trailing comma are not strict JSON; the settings must be read all
    // the same, since people edit them by hand.
    WriteText(scratch_.path() / "machine.json", R"({ "user": "ops", // hand-edited
                                                      "elevated": false, })");
  }
  Machine Open() { return Machine::Open(scratch_.path()); }
  TempDir scratch_;
};

TEST_F(MachineTest, MapsWindowsPathsToDriveFoldersAndKeepsNativePaths) {
  const Machine machine = Open();
  EXPECT_EQ(machine.ToNativePath(R"(C:\Morvantel)"), scratch_.path() / "C" / "Morvantel");
  // The mapping goes by the letter alone: D has no folder, yet its path is still worked out.
  EXPECT_EQ(machine.ToNativePath(R"(d:\X)"), scratch_.path() / "D" / "X");
  EXPECT_EQ(machine.ToNativePath("/srv/other"), fs::path("/srv/other"));
  EXPECT_EQ(machine.SystemDrive(), scratch_.path() / "C");
  EXPECT_EQ(machine.ToWindowsPath(scratch_.path() / "C" / "Morvantel" / "Apps"),
            R"(C:\Morvantel\Apps)");
  // A path outside the machine's root has no Windows form and comes back unchanged.
  EXPECT_EQ(machine.ToWindowsPath("/srv/other"), "/srv/other");
}

TEST_F(MachineTest, OnlyDrivesWithAFolderExist) {
  const Machine machine = Open();
  EXPECT_TRUE(machine.DriveExists('C'));
  EXPECT_TRUE(machine.DriveExists('c'));
  EXPECT_FALSE(machine.DriveExists('D'));
  // DriveOf reads the letter from the path and does not ask whether the drive exists. A native
  // path below a drive's folder gives that drive too, and one outside the root gives none.
  EXPECT_EQ(machine.DriveOf(R"(D:\X)"), 'D');
  EXPECT_EQ(machine.DriveOf((scratch_.path() / "C" / "x").string()), 'C');
  EXPECT_EQ(machine.DriveOf("/srv/other"), std::nullopt);
}

TEST_F(MachineTest, ReadsUserAndElevationFromItsSettings) {
  const Machine machine = Open();
  EXPECT_EQ(machine.UserName(), "ops");
  EXPECT_EQ(machine.UserProfileFolder(), scratch_.path() / "C" / "Users" / "ops");
  // The setting is optional, so this holds only when the file says false; a missing setting would
  // not compare equal to false.
  EXPECT_EQ(machine.ElevatedSetting(), false);
  // User id 0 would count as elevated by itself, but the machine's explicit false wins.
  EXPECT_FALSE(IsElevated(&machine, 0));
}

TEST(ElevationTest, FallsBackToTheEffectiveUserWithoutASetting) {
  EXPECT_TRUE(IsElevated(nullptr, 0));
  EXPECT_FALSE(IsElevated(nullptr, 1000));
  TempDir scratch;
  WriteText(scratch.path() / "machine.json", "{}");
  // Empty settings leave elevation open, so the user id decides, just as it does with no machine
  // at all.
  const Machine machine = Machine::Open(scratch.path());
  EXPECT_TRUE(IsElevated(&machine, 0));
  EXPECT_FALSE(IsElevated(&machine, 1000));
}

TEST(FindMachineTest, NamesTheSetupCommandsWhenThereIsNoMachine) {
  TempDir scratch;
  // Four ways to have no machine: the variable unset, blank, naming a folder that does not exist,
  // or naming one without a machine.json. The scratch folder stays empty for the last case.
  const std::vector<std::pair<std::string, EnvironmentLookup>> cases{
      {"unset", OverlayEnvironmentLookup({})},
      {"blank", OverlayEnvironmentLookup({{std::string(kMachineRootVariable), "  "}})},
      {"missing folder",
       OverlayEnvironmentLookup({{std::string(kMachineRootVariable), "/nonexistent/machine"}})},
      {"no machine.json",
       OverlayEnvironmentLookup({{std::string(kMachineRootVariable), scratch.path().string()}})},
  };
  for (const auto& [name, environment] : cases) {
    try {
      RequireMachine(environment);
      ADD_FAILURE() << name << ": no error";
    } catch (const MachineNotFoundError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("winsim init"), std::string::npos) << name << ": " << message;
      EXPECT_NE(message.find("winsim env"), std::string::npos) << name << ": " << message;
    }
  }
  // FindMachine reports the absence as an empty result, where RequireMachine throws.
  EXPECT_EQ(FindMachine(OverlayEnvironmentLookup({})), std::nullopt);
}

// Valid JSON of the wrong kind and JSON that breaks off both give the settings error, which is
// distinct from having no machine.
TEST(FindMachineTest, MalformedSettingsAreReportedAsSuch) {
  TempDir scratch;
  WriteText(scratch.path() / "machine.json", "[1, 2]");
  EXPECT_THROW(Machine::Open(scratch.path()), MachineSettingsError);
  WriteText(scratch.path() / "machine.json", "{ \"elevated\": ");
  EXPECT_THROW(Machine::Open(scratch.path()), MachineSettingsError);
}

TEST_F(MachineTest, EnvironmentPutsSystem32FirstOnceAndNamesTheKnownFolders) {
  const Machine machine = Open();
  const std::string system32 = machine.System32Folder().string();
  const std::string windows = machine.WindowsFolder().string();
  // The given PATH holds System32 first, the Windows folder near the end and an empty entry
  // between two colons. The result starts with System32, Windows and dotnet, once each, keeps
  // /usr/bin and /bin in their order, and drops the empty entry.
  const auto variables = MachineEnvironmentVariables(
      machine, system32 + ":/usr/bin:" + windows + "::/bin", MachineAccount::InteractiveUser);
  std::map<std::string, std::string> by_name;
  for (const auto& variable : variables) by_name[variable.name] = variable.value;
  const std::string dotnet = (machine.ProgramFilesFolder() / "dotnet").string();
  EXPECT_EQ(by_name["PATH"], system32 + ":" + windows + ":" + dotnet + ":/usr/bin:/bin");
  EXPECT_EQ(by_name[std::string(kMachineRootVariable)], scratch_.path().string());
  EXPECT_EQ(by_name["windir"], windows);
  EXPECT_EQ(by_name["SystemRoot"], windows);
  EXPECT_EQ(by_name["ProgramFiles"], (scratch_.path() / "C" / "Program Files").string());
  EXPECT_EQ(by_name["PUBLIC"], (scratch_.path() / "C" / "Users" / "Public").string());
  EXPECT_EQ(by_name["USERPROFILE"], (scratch_.path() / "C" / "Users" / "ops").string());
  EXPECT_EQ(by_name["TEMP"], machine.UserTempFolder().string());

  // The system account differs from the interactive user in its profile and temporary folders.
  const auto service =
      MachineEnvironmentVariables(machine, "/usr/bin", MachineAccount::LocalSystem);
  std::map<std::string, std::string> service_by_name;
  for (const auto& variable : service) service_by_name[variable.name] = variable.value;
  EXPECT_EQ(service_by_name["USERPROFILE"], machine.SystemProfileFolder().string());
  EXPECT_EQ(service_by_name["TEMP"], machine.WindowsTempFolder().string());
}

TEST_F(MachineTest, TheMachinesViewOfTheEnvironmentLiesOverTheProcesssOwn) {
  const Machine machine = Open();
  // The return type is spelled out because the branches return string literals and nullopt, from
  // which no common type could be deduced.
  const EnvironmentLookup process = [](std::string_view name) -> std::optional<std::string> {
    if (name == "TMP") return "/tmp/process";
    if (name == "PATH") return "/usr/bin";
    if (name == "MORVANTEL_NUGET_PUBLIC_FEED") return "https://feed.test/";
    return std::nullopt;
  };
  const EnvironmentLookup seen =
      MachineEnvironmentLookup(machine, process, MachineAccount::InteractiveUser);
  // TMP exists on both sides and the machine's value wins. The feed variable is unknown to the
  // machine and falls through to the process, and PATH combines both, with the machine's folders
  // in front.
  EXPECT_EQ(seen("TMP"), machine.UserTempFolder().string());
  EXPECT_EQ(seen("MORVANTEL_NUGET_PUBLIC_FEED"), "https://feed.test/");
  EXPECT_EQ(seen("NOT_SET"), std::nullopt);
  const std::string path = seen("PATH").value_or("");
  EXPECT_TRUE(path.starts_with(machine.System32Folder().string() + ":")) << path;
  EXPECT_TRUE(path.ends_with(":/usr/bin")) << path;
}

// The inherited PATH entry is dropped, and the two overrides for PATH leave one entry with the
// later value, /y. Variables without an override keep their text.
TEST(MergeEnvironmentTest, OverridesReplaceInPlaceOfTheInheritedAndTheLastOneWins) {
  EXPECT_EQ(
      MergeEnvironment({"A=1", "PATH=/bin", "B=2"}, {{"PATH", "/x"}, {"C", "3"}, {"PATH", "/y"}}),
      (std::vector<std::string>{"A=1", "B=2", "C=3", "PATH=/y"}));
}

}  // namespace
}  // namespace morvantel::platform
