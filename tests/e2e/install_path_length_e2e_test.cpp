// The install folder's length promised for every file the install writes, as processes on
// fresh simulated machines: an install whose longest path would pass the Windows path limit
// is refused before it writes anything, naming that path; one whose longest path is exactly
// at the limit completes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// "C:\ddd...d", that many characters long.
std::string FolderOfLength(std::size_t length) {
  return "C:\\" + std::string(length - 3, 'd');
}

// The length the refusal says it measured.
std::size_t MeasuredLength(const std::string& error) {
  std::smatch match;
  const std::regex said(R"(', is (\d+) characters long, and Windows allows at most 259 in a path)");
  if (!std::regex_search(error, match, said)) return 0;
  return std::stoul(match[1]);
}

class InstallPathLengthProcessTest : public ::testing::Test {
 protected:
  ProcessOutcome InstallInto(const std::string& folder, const std::string& name = "Default") {
    return install_.Install({"--skip-services", "--install-dir", folder, "--instance-name", name});
  }

  InstallRun install_;
};

// The longest file of the sample payload lies in the instance's pool as the install stages
// it; with the install folder one character longer than leaves room for it the install is
// refused naming it, and with the folder that leaves exactly room it completes.
TEST_F(InstallPathLengthProcessTest, ALongestPathOverTheLimitIsRefusedAndOneAtTheLimitCompletes) {
  const std::map<std::string, std::string> before = TreeContent(install_.machine().root());
  const ProcessOutcome probe = InstallInto(FolderOfLength(150));
  ASSERT_EQ(probe.exit_code, 2) << probe.out << probe.err;
  const std::size_t over = MeasuredLength(RecordText(ResultRecord(probe), "error")) - 259;
  ASSERT_GT(over, 0u) << RecordText(ResultRecord(probe), "error");
  const std::string at_the_limit = FolderOfLength(150 - over);
  const std::string one_more = FolderOfLength(150 - over + 1);

  const ProcessOutcome refused = InstallInto(one_more);

  EXPECT_EQ(refused.exit_code, 2) << refused.out << refused.err;
  const json::Value result = ResultRecord(refused);
  EXPECT_EQ(RecordText(result, "code"), "INSTALL_DIR_TOO_LONG");
  const std::string error = RecordText(result, "error");
  EXPECT_THAT(error, StartsWith("Install directory '" + one_more +
                                "' leaves too little room for the files the install writes "
                                "below it: the longest, '" +
                                one_more + "\\Apps\\Instance\\Default\\Version\\.staging-pool-"));
  EXPECT_THAT(error, HasSubstr("\\replaced\\NugetLibs\\Newtonsoft.Json\\13.0.3\\"
                               "Newtonsoft.Json.dll', is 260 characters long, and Windows allows "
                               "at most 259 in a path. Measured over the install directory (" +
                               std::to_string(one_more.size()) +
                               " characters), the folders and files of instance 'Default' and "
                               "the offline payload's files where the install places them."));
  EXPECT_THAT(error, EndsWith("Choose an install directory of at most " +
                              std::to_string(at_the_limit.size()) +
                              " characters, or a shorter instance name."));
  EXPECT_EQ(TreeContent(install_.machine().root()), before) << "nothing was written";

  const ProcessOutcome completed = InstallInto(at_the_limit);

  EXPECT_EQ(completed.exit_code, 0) << completed.out << completed.err;
  const fs::path installed = install_.machine().machine().ToNativePath(at_the_limit);
  EXPECT_TRUE(fs::exists(installed / "Apps" / "Instance" / "Default" / "Version" / "Current" /
                         "Nugets" / "NugetLibs" / "Newtonsoft.Json" / "13.0.3" /
                         "Newtonsoft.Json.dll"));
}

// The folder alone is within its own limit, but with the instance's name its files would not
// be: refused before anything is written, naming the file the issue of long names is about.
TEST_F(InstallPathLengthProcessTest, AFolderThatFitsWithALongInstanceNameIsRefusedBeforeAnyWrite) {
  const std::map<std::string, std::string> before = TreeContent(install_.machine().root());
  const std::string folder = FolderOfLength(196);

  const ProcessOutcome run = InstallInto(folder, "LongInstanceNameForPathTest");

  EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "INSTALL_DIR_TOO_LONG");
  EXPECT_THAT(RecordText(result, "error"),
              HasSubstr("\\Apps\\Instance\\LongInstanceNameForPathTest\\Version\\.staging-pool-"));
  EXPECT_THAT(RecordText(result, "error"),
              HasSubstr("the folders and files of instance 'LongInstanceNameForPathTest'"));
  EXPECT_EQ(TreeContent(install_.machine().root()), before) << "nothing was written";
}

// The offline install unpacks its whole payload below the user's temporary folder before it
// installs any of it: a payload whose files would pass the limit there is refused before
// anything is written, though the install folder leaves room for them; a shorter instance
// name leaves room there too.
TEST_F(InstallPathLengthProcessTest, APayloadTooDeepForItsStagingFolderIsRefusedBeforeAnyWrite) {
  const std::string deep =
      "ApplicationService/Binaries/BaseApps/Applications/Management/seed/a-much-deeper-folder-"
      "name/another-deeper-folder/index.html";
  const std::filesystem::path payload =
      install_.MakePayloadVariant("deep", {"--extra-entry", deep});
  const std::map<std::string, std::string> before = TreeContent(install_.machine().root());
  const std::string longest_name(64, 'N');

  const ProcessOutcome refused = install_.Install(
      {"--skip-services", "--payload", payload.string(), "--instance-name", longest_name});

  EXPECT_EQ(refused.exit_code, 2) << refused.out << refused.err;
  const json::Value result = ResultRecord(refused);
  EXPECT_EQ(RecordText(result, "code"), "INSTALL_DIR_TOO_LONG");
  const std::string error = RecordText(result, "error");
  EXPECT_THAT(error, StartsWith("The offline payload is unpacked into 'C:\\Users\\"));
  EXPECT_THAT(error, HasSubstr("\\offline-staging\\" + longest_name + "-"));
  EXPECT_THAT(error, HasSubstr("\\another-deeper-folder\\index.html', is "));
  EXPECT_GT(MeasuredLength(error), 259u);
  EXPECT_THAT(error, EndsWith("or set TEMP to a shorter folder, and run the install again."));
  EXPECT_EQ(TreeContent(install_.machine().root()), before) << "nothing was written";

  const ProcessOutcome completed = install_.Install(
      {"--skip-services", "--payload", payload.string(), "--instance-name", "Plant"});
  EXPECT_EQ(completed.exit_code, 0) << completed.out << completed.err;
}

}  // namespace
}  // namespace morvantel::e2e
