// What an install finds in its folder stays whose it was, each run a process on a fresh
// simulated machine: an operator's files where an install writes, and a folder another
// program's service runs from, are refused before the run changes anything, on every road;
// a folder beside another program's is installed into and removed again without touching
// that program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/json_value.h"
#include "platform/machine_state/service_store.h"
#include "platform/services/service_registrar.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/e2e/listener_services.h"
#include "tests/support/folder_watch.h"
#include "tests/support/test_files.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using morvantel::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class InstallDirContentProcessTest : public ::testing::Test {
 protected:
  fs::path Folder(std::string_view windows_path) const { return install_.InstallDir(windows_path); }
  std::map<std::string, std::string> Drive() const { return TreeContent(Folder("C:\\")); }

  // Acme's shop: its program in its "Web" folder, registered as a service of its own and
  // running or not.
  void RegisterAcmeShop(bool running) {
    const fs::path program = Folder("C:\\Shop\\Web") / "shop.exe";
    fs::create_directories(program.parent_path());
    fs::copy_file(platform::testing::ListenerProgram(), program);
    fs::permissions(program, fs::perms::owner_all);
    WriteFile(Folder("C:\\Shop\\Web") / "index.html", "Acme's shop");
    WriteFile(Folder("C:\\Shop\\Logs") / "orders.log", "Acme's orders");
    shop_port_ = platform::testing::UnusedLoopbackPort();
    RegisterService("Acme.Shop", program,
                    "MORVANTEL_TEST_LISTENER_PORT=" + std::to_string(shop_port_), running);
  }
  // Another program's service of that name, running its program or not.
  void RegisterService(const std::string& name, const fs::path& program,
                       std::optional<std::string> environment, bool running) {
    platform::ServiceRegistrar registrar(install_.machine().runner(),
                                         common::time::SystemClockInstance());
    platform::ServiceSpec service;
    service.Name = name;
    service.DisplayName = name;
    service.BinaryPath = program.string();
    service.Environment = std::move(environment);
    service.AutoStart = running;
    registrar.Install(service);
  }
  bool ShopRuns() const {
    return platform::ServiceStore(install_.machine().machine()).State("Acme.Shop") ==
           platform::ServiceState::Running;
  }

  InstallRun install_;
  int shop_port_ = 0;
};

struct OperatorsFilesCase {
  const char* label;
  std::vector<std::string> road;
  // From the release store the settings name, with the offline payload to fall back to.
  bool online = false;
};

class OperatorsFilesProcessTest : public InstallDirContentProcessTest,
                                  public ::testing::WithParamInterface<OperatorsFilesCase> {};

// The operator's files in "Web" and "Logs" would be moved aside by the swap and deleted by
// an uninstall: the install is refused before it writes anything anywhere, naming them.
TEST_P(OperatorsFilesProcessTest, IsRefusedBeforeAnythingChangesNamingTheFiles) {
  const fs::path existing = Folder("C:\\Existing");
  WriteFile(existing / "Web" / "mydata.txt", "the operator's data");
  WriteFile(existing / "Logs" / "old.log", "the operator's log");
  WriteFile(existing / "Data" / "db.bin", "the operator's database");
  WriteFile(existing / "readme.txt", "the operator's notes");
  const fs::path reference = Folder("C:\\Reference");
  fs::create_directories(reference / "Version");
  const std::map<std::string, std::string> before = Drive();
  morvantel::testing::FolderWatch watch(Folder("C:\\"));
  std::vector<std::string> args = {"--instance-name", "Ex", "--install-dir", "C:\\Existing",
                                   "--skip-services"};
  for (const std::string& arg : GetParam().road) {
    args.push_back(arg == "<reference>" ? reference.string() : arg);
  }

  if (GetParam().online) {
    json::Value settings = json::Value::Object();
    settings.Set("Framework", json::Value::Object())
        .Set("StoreBaseUrl", json::Value::String("http://127.0.0.1:" + InstallRun::FreePort()));
    install_.WriteSettings(std::move(settings));
  }

  const ProcessOutcome install =
      GetParam().online ? install_.InstallFromStore(args) : install_.Install(args);

  EXPECT_EQ(install.exit_code, 2) << install.out << install.err;
  const json::Value result = ResultRecord(install);
  EXPECT_EQ(RecordText(result, "code"), "INSTALL_DIR_HOLDS_FILES");
  EXPECT_EQ(RecordText(result, "error"),
            "Install directory C:\\Existing holds 2 files that no installation made, where an "
            "install writes its own: Logs\\old.log, Web\\mydata.txt. An install would move them "
            "aside or mix its own files with them, and an uninstall would delete them with its "
            "own. Nothing was changed: move them out of C:\\Existing, or install into another "
            "folder, and run the install again.");
  EXPECT_THAT(watch.Changes(), IsEmpty());
  EXPECT_EQ(Drive(), before);
}

INSTANTIATE_TEST_SUITE_P(Roads, OperatorsFilesProcessTest,
                         ::testing::Values(OperatorsFilesCase{"Offline", {}},
                                           OperatorsFilesCase{"OfflineForced", {"--force"}},
                                           OperatorsFilesCase{"Template",
                                                              {"--template", "<reference>"}},
                                           OperatorsFilesCase{"Online", {}, /*online=*/true}),
                         [](const auto& info) { return std::string(info.param.label); });

struct ForeignFolderCase {
  const char* label;
  bool running;
  const char* given;
  bool with_services;
  bool force;
  const char* runs_from;  // how the refusal names where Acme's program runs
  // Whether the folder given is a link to Acme's folder, made before the run: the install
  // judges the folder Windows opens through it, and names that one.
  bool through_link = false;
};

class ForeignFolderProcessTest : public InstallDirContentProcessTest,
                                 public ::testing::WithParamInterface<ForeignFolderCase> {};

// Acme's folder is Acme's, whatever it is called, whether its service runs and whether it is
// given through a link: an install into it, or into a folder inside the one its program runs
// from, is refused with nothing made, and Acme's files and service stay as they were.
TEST_P(ForeignFolderProcessTest, IsRefusedUpFrontAndAcmesFilesStayAsTheyWere) {
  const ForeignFolderCase& c = GetParam();
  RegisterAcmeShop(c.running);
  ASSERT_EQ(ShopRuns(), c.running);
  if (c.through_link) fs::create_directory_symlink(Folder("C:\\Shop"), Folder(c.given));
  const std::map<std::string, std::string> before = TreeContent(Folder("C:\\Shop"));
  morvantel::testing::FolderWatch watch(Folder("C:\\"));
  std::vector<std::string> args = {"--instance-name", "Sh", "--install-dir", c.given};
  if (!c.with_services) args.push_back("--skip-services");
  if (c.force) args.push_back("--force");

  const ProcessOutcome install = install_.Install(args);

  EXPECT_EQ(install.exit_code, 2) << install.out << install.err;
  const json::Value result = ResultRecord(install);
  EXPECT_EQ(RecordText(result, "code"), "INSTALL_DIR_OF_ANOTHER_PROGRAM");
  EXPECT_EQ(RecordText(result, "error"),
            std::string("Install directory ") + (c.through_link ? "C:\\Shop" : c.given) +
                " is another program's: the service Acme.Shop runs C:\\Shop\\Web\\shop.exe " +
                c.runs_from +
                ". A folder another program's service runs from is never an installation "
                "folder: an install would move its host folders aside and mix its own files with "
                "that program's, and an uninstall would delete them. Nothing was changed: "
                "install into a folder of its own, outside every folder another program's "
                "service runs from.");
  EXPECT_THAT(watch.Changes(), IsEmpty());
  EXPECT_EQ(TreeContent(Folder("C:\\Shop")), before);
  EXPECT_EQ(ShopRuns(), c.running);
  if (c.running) {
    EXPECT_TRUE(ListenerAnswers(shop_port_));
  }
  EXPECT_FALSE(platform::ServiceStore(install_.machine().machine()).Find("Morvantel.Sh.WebPortal"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignFolderProcessTest,
    ::testing::Values(
        ForeignFolderCase{"StoppedItsFolder", false, "C:\\Shop", false, false, "from inside it"},
        ForeignFolderCase{"RunningItsFolder", true, "C:\\Shop", true, false, "from inside it"},
        ForeignFolderCase{"RunningItsFolderForced", true, "C:\\Shop", true, true, "from inside it"},
        ForeignFolderCase{"RunningInsideItsProgramsFolder", true, "C:\\Shop\\Web\\Site", false,
                          false, "from C:\\Shop\\Web, which holds it"},
        ForeignFolderCase{"ThroughALink", true, "C:\\ShopLink", true, false, "from inside it",
                          /*through_link=*/true}),
    [](const auto& info) { return std::string(info.param.label); });

// A folder the install cannot judge is not written into: with the machine's services
// unreadable, Acme's folder (its program in a folder no install writes, so that nothing but
// its service shows it to be Acme's) would look free. The run ends before it takes a lock or
// writes anything, saying why.
TEST_F(InstallDirContentProcessTest, AFolderItCannotJudgeForWantOfTheServicesIsNotWrittenInto) {
  const fs::path program = Folder("C:\\Shop\\bin") / "shop.exe";
  WriteFile(program, "Acme's program");
  RegisterService("Acme.Shop", program, std::nullopt, /*running=*/false);
  const platform::testing::UnreadableServiceRegistration torn(install_.machine().machine(),
                                                              "Acme.Shop");
  const std::map<std::string, std::string> before = Drive();
  morvantel::testing::FolderWatch watch(Folder("C:\\"));

  const ProcessOutcome install =
      install_.Install({"--instance-name", "Sh", "--install-dir", "C:\\Shop", "--skip-services"});

  EXPECT_EQ(install.exit_code, 1) << install.out << install.err;
  const json::Value result = ResultRecord(install);
  EXPECT_EQ(RecordText(result, "code"), "INSTALL_ERROR");
  EXPECT_THAT(RecordText(result, "error"),
              ::testing::AllOf(
                  ::testing::StartsWith("The machine's Windows services could not be read ("),
                  ::testing::EndsWith(
                      "), so whether Install directory C:\\Shop is another program's cannot be "
                      "told: a folder another program's service runs from would look like any "
                      "other. Nothing was changed: run the install again once the services can "
                      "be read.")));
  EXPECT_THAT(watch.Changes(), IsEmpty());
  EXPECT_EQ(Drive(), before);
}

// A folder beside Acme's program is no one's: installed into and removed again, with Acme's
// files and running service as they were.
TEST_F(InstallDirContentProcessTest, AFolderBesideAnotherProgramsIsInstalledAndRemovedAlone) {
  RegisterAcmeShop(/*running=*/true);
  const std::map<std::string, std::string> acme = TreeContent(Folder("C:\\Shop"), {"Morvantel"});

  const ProcessOutcome install = install_.Install(
      {"--instance-name", "Sh", "--install-dir", "C:\\Shop\\Morvantel", "--skip-services"});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  const ProcessOutcome uninstall =
      install_.Run({"uninstall", "--json", "--instance", "Sh", "--install-dir",
                    "C:\\Shop\\Morvantel", "--all", "--yes"});

  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.out << uninstall.err;
  EXPECT_FALSE(fs::exists(Folder("C:\\Shop\\Morvantel")));
  EXPECT_EQ(TreeContent(Folder("C:\\Shop")), acme);
  EXPECT_TRUE(ShopRuns());
  EXPECT_TRUE(ListenerAnswers(shop_port_));
}

// A drive's root is no program's folder: a service whose program lies directly in C:\ makes
// no folder of the drive another program's. An install beside it is made and removed again,
// the program and its service as they were.
TEST_F(InstallDirContentProcessTest, AProgramInTheDrivesRootLeavesItsFoldersToInstallInto) {
  const fs::path program = Folder("C:\\") / "agent.exe";
  WriteFile(program, "the agent's program");
  RegisterService("Acme.Agent", program, std::nullopt, /*running=*/false);

  const ProcessOutcome install = install_.Install(
      {"--instance-name", "Ag", "--install-dir", "C:\\Morvantel", "--skip-services"});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  const ProcessOutcome uninstall =
      install_.Run({"uninstall", "--json", "--instance", "Ag", "--install-dir", "C:\\Morvantel",
                    "--all", "--yes"});

  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.out << uninstall.err;
  EXPECT_FALSE(fs::exists(Folder("C:\\Morvantel")));
  EXPECT_EQ(morvantel::testing::ReadText(program), "the agent's program");
  EXPECT_TRUE(platform::ServiceStore(install_.machine().machine()).Find("Acme.Agent"));
}

}  // namespace
}  // namespace morvantel::e2e
