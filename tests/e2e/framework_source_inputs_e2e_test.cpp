// What a run needs of its framework source, as processes on fresh simulated machines: a
// payload that is not there or is no archive, an online run with no store address or no
// pinned store key, and a template root that holds no instance, are refused with exit code
// 2 before anything is written on the machine or asked of the store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/json/json_value.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/support/fake_release_store.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using ::testing::HasSubstr;

enum class Road { kOffline, kOnline };

struct RefusedSourceCase {
  const char* label;
  Road road;
  // The "--payload" value; a relative one is read from the installer's folder.
  std::string payload;
  // Written beside the installer under the payload's name when not empty.
  std::string payload_content;
  std::string code;
  // Parts of the message; "<payload>" stands for the payload's path in the installer's folder.
  std::vector<std::string> message_parts;
};

class RefusedSourceProcessTest : public ::testing::TestWithParam<RefusedSourceCase> {
 protected:
  InstallRun install_;
};

TEST_P(RefusedSourceProcessTest, IsRefusedWithExitTwoAndNothingWrittenOnTheMachine) {
  const RefusedSourceCase& c = GetParam();
  if (!c.payload_content.empty()) install_.program().WriteBeside(c.payload, c.payload_content);
  const std::map<std::string, std::string> before = TreeContent(install_.machine().root());
  const std::vector<std::string> more = {"--payload", c.payload};

  const ProcessOutcome run =
      c.road == Road::kOffline ? install_.Install(more) : install_.InstallFromStore(more);

  EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), c.code);
  EXPECT_EQ(RecordText(result, "failureCode"), c.code);
  for (std::string part : c.message_parts) {
    if (part == "<payload>") part = (install_.program().folder() / c.payload).string();
    EXPECT_THAT(RecordText(result, "error"), HasSubstr(part));
  }
  EXPECT_EQ(TreeContent(install_.machine().root()), before)
      << "no install folder, Setup folder, manifest or lock on the machine";
  EXPECT_FALSE(fs::exists(install_.InstallDir()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSourceProcessTest,
    ::testing::Values(
        RefusedSourceCase{"MistypedPayload",
                          Road::kOffline,
                          "paylod.zip",
                          "",
                          "PAYLOAD_NOT_FOUND",
                          {"No payload archive was found at ", "<payload>", "Pass --payload"}},
        RefusedSourceCase{"PayloadThatIsNoArchive",
                          Road::kOffline,
                          "notes.zip",
                          "these are notes, not an archive",
                          "PAYLOAD_UNREADABLE",
                          {"The payload at ", "<payload>", "cannot be read as a ZIP archive"}},
        // On Windows the name opens the console device, not the file beside the installer.
        RefusedSourceCase{"PayloadWithADeviceName",
                          Road::kOffline,
                          "CON.zip",
                          "whatever the file holds",
                          "INVALID_ARGUMENT",
                          {"--payload 'CON.zip' has the file name 'CON.zip', which is the name of "
                           "a Windows device",
                           "Nothing was changed"}},
        RefusedSourceCase{"OnlineWithoutAStoreAddress",
                          Road::kOnline,
                          "no-such-payload.zip",
                          "",
                          "STORE_URL_REQUIRED",
                          {"No store address is configured for an online install.",
                           "Framework:StoreBaseUrl", "--offline --payload"}}),
    [](const ::testing::TestParamInfo<RefusedSourceCase>& info) {
      return std::string(info.param.label);
    });

// A store address and no key to verify what it serves: every package would be refused
// after its download, so the run is refused before its first request.
TEST(StoreKeyProcessTest, AnOnlineRunWithoutAPinnedKeyIsRefusedBeforeAnyRequest) {
  InstallRun install;
  morvantel::testing::FakeReleaseStore store;
  json::Value settings = json::Value::Object();
  settings.Set("Framework", json::Value::Object())
      .Set("StoreBaseUrl", json::Value::String(store.BaseUrl()));
  settings.Set("SetupCrypto", json::Value::Object())
      .Set("StorePublicKeyBase64", json::Value::String(""));
  install.WriteSettings(std::move(settings));
  const std::map<std::string, std::string> before = TreeContent(install.machine().root());

  const ProcessOutcome run = install.InstallFromStore({"--skip-services"});

  EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "STORE_KEY_REQUIRED");
  EXPECT_THAT(RecordText(result, "error"),
              HasSubstr("No Store public key is pinned (SetupCrypto:StorePublicKeyBase64"));
  EXPECT_THAT(RecordText(result, "error"), HasSubstr("--offline --payload <path>"));
  EXPECT_EQ(store.peer().RequestCount(), 0u) << "nothing was asked of the store";
  EXPECT_EQ(TreeContent(install.machine().root()), before);
  EXPECT_FALSE(fs::exists(install.InstallDir()));
}

// A template root the seeder cannot seed from: refused with nothing written, so the plain
// retry with the right folder is not refused as an unfinished install.
TEST(TemplateRootProcessTest, ATemplateRootThatIsNoTemplateIsRefusedWithNothingWritten) {
  InstallRun install;
  const fs::path not_a_template = install.machine().root() / "C" / "Operator" / "Notes";
  fs::create_directories(not_a_template);
  const std::map<std::string, std::string> before = TreeContent(install.machine().root());

  for (const fs::path& root : {install.machine().root() / "nonexistent", not_a_template}) {
    SCOPED_TRACE(root.string());
    const ProcessOutcome run = install.Install({"--skip-services", "--template", root.string()});
    EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
    const json::Value result = ResultRecord(run);
    EXPECT_EQ(RecordText(result, "code"), "TEMPLATE_NOT_FOUND");
    EXPECT_THAT(RecordText(result, "error"),
                HasSubstr("Template root has neither a Version/ subdir nor Apps/Instance/: " +
                          root.string()));
    EXPECT_EQ(TreeContent(install.machine().root()), before);
    EXPECT_FALSE(fs::exists(install.InstallDir())) << "no Logs, no manifest";
  }
  // The same command without the wrong template installs at once.
  EXPECT_EQ(install.Install({"--skip-services"}).exit_code, 0);
}

// The folders an install reads are given as an operator on Windows writes them: a template
// root or a seed root in drive form is that folder of the machine, and one whose names
// Windows reads otherwise is refused before anything is written, naming the option.
TEST(TemplateRootProcessTest, AFolderGivenInDriveFormIsTheMachinesAndABadNameIsRefused) {
  InstallRun install;
  const fs::path reference = install.InstallDir("C:\\Reference\\Plant");
  fs::create_directories(reference / "Version");
  fs::create_directories(install.InstallDir("C:\\Reference\\CON") / "Version");
  const std::map<std::string, std::string> before = TreeContent(install.machine().root());

  for (const char* refused : {"C:\\Reference\\CON", "C:\\Reference\\Plant."}) {
    SCOPED_TRACE(refused);
    for (const char* option : {"--template", "--seed-root"}) {
      const ProcessOutcome run = install.Install({"--skip-services", option, refused});
      EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
      const json::Value result = ResultRecord(run);
      EXPECT_EQ(RecordText(result, "code"), "INVALID_ARGUMENT");
      EXPECT_THAT(RecordText(result, "error"),
                  HasSubstr(std::string(option) + " '" + refused + "' has the folder name '"));
      EXPECT_EQ(TreeContent(install.machine().root()), before);
    }
  }

  const ProcessOutcome seeded =
      install.Install({"--skip-services", "--template", "C:\\Reference\\Plant"});
  ASSERT_EQ(seeded.exit_code, 0) << seeded.out << seeded.err;
  EXPECT_THAT(seeded.out + seeded.err,
              HasSubstr("Template mode: seeding instance from " + reference.string()));
}

// A template root given as Windows names it is that folder of the machine, as the
// installation folder and the payload are: the install seeds from it.
TEST(TemplateRootProcessTest, ATemplateRootGivenAsWindowsNamesItIsSeededFrom) {
  InstallRun install;
  const fs::path reference = install.InstallDir("C:\\Reference");
  fs::create_directories(reference / "Version");

  const ProcessOutcome run = install.Install({"--skip-services", "--template", "c:\\reference"});

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(ProgressMessages(run),
              ::testing::Contains("Template source instance: " + reference.string()));
  EXPECT_EQ(RecordText(install.Manifest(), "status"), "complete");
}

}  // namespace
}  // namespace morvantel::e2e
