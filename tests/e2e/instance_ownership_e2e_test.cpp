// An instance is its name and its folder together, each run a process on a fresh simulated
// machine: an instance's services belong to the installation folder whose host folders hold
// their executables, so a verb given another folder leaves them alone and says where the
// instance is, and a service of the name that runs another program is never touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "common/json/json_value.h"
#include "platform/machine_state/service_store.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/e2e/listener_services.h"
#include "tests/e2e/placed_instances_run.h"
#include "tests/support/folder_watch.h"
#include "tests/support/installed_instance.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The services still run, from the folder they ran from.
void ExpectServicesRunFrom(PlacedInstancesRun& run, const std::map<std::string, int>& services,
                           std::string_view windows_folder) {
  // The closing slash makes the match end at a folder boundary, so a path under a sibling such as
  // "Services2" would not pass.
  const std::string host_folders = (run.Folder(windows_folder) / "Services").string() + "/";
  for (const auto& [name, port] : services) {
    // Three separate facts are checked for each service: it is marked as running, its port
    // answers, and its registered executable lies under the expected folder. A service moved
    // elsewhere could still pass the first two.
    EXPECT_TRUE(run.IsRunning(name)) << name;
    EXPECT_TRUE(ListenerAnswers(port)) << name;
    // A service that is no longer registered gives an empty text here, so the check fails with the
    // service's name instead of reading an empty optional.
    EXPECT_THAT(run.ImagePath(name).value_or(""), HasSubstr(host_folders)) << name;
  }
}

// ---- the uninstall given another folder ----

struct WrongFolderCase {
  const char* label;
  // Used both as the --install-dir argument and, letter for letter, in the expected error text.
  const char* windows_folder;
  // Lays out what the folder holds before the run: nothing, an operator's tree that looks
  // like an install of the instance, or the operator's files beside the real install.
  void (*arrange)(const fs::path& folder, const fs::path& real_install);
};

// The folder exists but holds nothing, so a refusal cannot come from a missing folder.
void LeaveEmpty(const fs::path& folder, const fs::path&) {
  fs::create_directories(folder);
}

// An operator's copy of the instance's tree and manifest, as a backup or a look-alike holds
// it: the folder names and the manifest say "Alpha", the services say otherwise.
void LayOutLookAlike(const fs::path& folder, const fs::path& real_install) {
  // The laid-out tree comes first and the real manifest is then copied over its own, which needs
  // overwrite_existing. The look-alike thus carries the same manifest as the real install, and
  // only the services' executables tell the two apart.
  morvantel::testing::LayOutInstalledInstance(folder, {.name = "Alpha"});
  fs::copy_file(real_install / "Setup" / "instance-Alpha.json",
                folder / "Setup" / "instance-Alpha.json", fs::copy_options::overwrite_existing);
  platform::testing::WriteText(folder / "Apps" / "Instance" / "Alpha" / "data.txt", "operator");
}

// The drive's root above the real install, holding the operator's folders of the install's
// names.
void LayOutOperatorsTreeAbove(const fs::path& folder, const fs::path&) {
  for (const char* part : {"Apps/Instance/Alpha/data.txt", "Web/index.html", "Logs/ops.log",
                           "Cache/notes.txt", "Services/Application Service/tool.exe"}) {
    platform::testing::WriteText(folder / part, "operator");
  }
}

// Shared by two suites. The flags go to the process as they stand; named_flags matters only where
// a refusal spells out the right command, so the other suite leaves it empty.
struct ScopeCase {
  const char* label;
  std::vector<std::string> flags;
  // The flags of the removal as the command the refusal names for the right folder has them.
  std::string named_flags = {};
};

// Each of the three folders is combined with each of the four scopes, which makes twelve runs,
// each on its own machine.
class UninstallWrongFolderProcessTest
    : public ::testing::TestWithParam<std::tuple<WrongFolderCase, ScopeCase>> {};

TEST_P(UninstallWrongFolderProcessTest, IsRefusedAndTheInstanceRunsOnUntouched) {
  const auto& [folder_case, scope] = GetParam();
  PlacedInstancesRun run;
  const std::map<std::string, int> alpha = run.Place("C:\\Morvantel", "Alpha");
  const fs::path folder = run.Folder(folder_case.windows_folder);
  // The arrangement has to follow the placing of the real install, because the look-alike copies
  // its manifest from there.
  folder_case.arrange(folder, run.Folder("C:\\Morvantel"));
  const fs::path drive = run.Folder("C:\\");
  // Taken after both folders are laid out and before the verb runs, so any difference found later
  // is the uninstall's doing.
  const std::map<std::string, std::string> before = TreeContent(drive);

  std::vector<std::string> args = {"--instance", "Alpha", "--install-dir",
                                   folder_case.windows_folder};
  args.insert(args.end(), scope.flags.begin(), scope.flags.end());
  const ProcessOutcome uninstall = run.Uninstall(args);

  // The refusal holds for a dry run too: it ends with 2 like the others and does not describe a
  // removal that would not happen.
  EXPECT_EQ(uninstall.exit_code, 2) << uninstall.out << uninstall.err;
  const json::Value result = ResultRecord(uninstall);
  EXPECT_EQ(RecordText(result, "code"), "INSTALLED_IN_ANOTHER_FOLDER");
  // The command in the error repeats the scope flags but not --yes. For the flags --all --yes it
  // ends in " --all`", while a dry run keeps both of its flags.
  EXPECT_EQ(RecordText(result, "error"),
            "Instance 'Alpha' is installed in C:\\Morvantel, not in " +
                std::string(folder_case.windows_folder) +
                ": its services run from there. This uninstall changed nothing. To remove the "
                "instance, run `uninstall --instance Alpha --install-dir \"C:\\Morvantel\"" +
                scope.named_flags + "`.");
  // No progress message at all means the run was refused before it reported a single removal step.
  EXPECT_THAT(ProgressMessages(uninstall), IsEmpty());
  ExpectServicesRunFrom(run, alpha, "C:\\Morvantel");
  EXPECT_EQ(TreeContent(drive), before) << "the drive, both folders included, is as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UninstallWrongFolderProcessTest,
    ::testing::Combine(
        ::testing::Values(WrongFolderCase{"EmptyFolder", "C:\\EmptyOps", LeaveEmpty},
                          WrongFolderCase{"OperatorsLookAlike", "C:\\OpsM", LayOutLookAlike},
                          WrongFolderCase{"ParentOfTheInstall", "C:\\", LayOutOperatorsTreeAbove}),
        ::testing::Values(ScopeCase{"ServicesOnly", {}, ""},
                          ScopeCase{"DeleteFiles", {"--delete-files", "--yes"}, " --delete-files"},
                          ScopeCase{"All", {"--all", "--yes"}, " --all"},
                          ScopeCase{"DryRun", {"--all", "--dry-run"}, " --all --dry-run"})),
    [](const auto& info) {
      // Joins the two labels, as in "EmptyFolder_DryRun". GoogleTest accepts only letters, digits
      // and underscores in such names and wants them unique, so labels must keep to that.
      return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
    });

// Whose the services are is told by where their executables lie, not by what the folder
// still holds: with the folder's files gone they are still this folder's, and go.
TEST(UninstallOwnFolderProcessTest, RemovesTheFoldersServicesAlsoWhenItsFilesAreGone) {
  PlacedInstancesRun run;
  const std::map<std::string, int> alpha = run.Place("C:\\Gone", "Alpha");
  // Only the files go. The registrations still hold the paths of executables under C:\Gone, and
  // those paths are what the uninstall has left to judge by.
  fs::remove_all(run.Folder("C:\\Gone"));

  const ProcessOutcome uninstall =
      run.Uninstall({"--instance", "Alpha", "--install-dir", "C:\\Gone"});

  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.out << uninstall.err;
  EXPECT_EQ(RecordText(ResultRecord(uninstall), "code"), "OK");
  // Both checks are needed: a registration can go while the process still listens, and a process
  // can stop while its registration stays.
  for (const auto& [name, port] : alpha) {
    EXPECT_FALSE(run.ImagePath(name)) << name;
    EXPECT_FALSE(ListenerAnswers(port)) << name;
  }
  // The folder was already gone before the run, so the uninstall must not leave it behind again as
  // a side effect of its own work.
  EXPECT_FALSE(fs::exists(run.Folder("C:\\Gone"))) << "the run's lock leaves nothing behind";
}

// ---- another program's service of the name ----

constexpr const char* kForeignService = "Morvantel.Ops.ApplicationService";
// This path has no host folder of an installation in it, though the service's name has the form
// that instance Ops would use for its own.
constexpr const char* kForeignImage = "C:\\Elsewhere\\x.exe";

// Registers the service through the simulated machine's sc.exe. The space after "binPath=" belongs
// to that tool's syntax. The helper returns void because a fatal GoogleTest assertion can only
// stand in such a function.
void RegisterForeignService(PlacedInstancesRun& run) {
  const platform::ToolResult created =
      run.Machine().Run((run.Machine().machine().System32Folder() / "sc.exe").string(),
                        std::string("create ") + kForeignService + " binPath= " + kForeignImage);
  ASSERT_EQ(created.exit_code, 0) << created.standard_output << created.standard_error;
}

TEST(ForeignServiceProcessTest, TheUninstallLeavesItAloneAndNamesIt) {
  PlacedInstancesRun run;
  RegisterForeignService(run);
  // The folder given exists but holds no install, so the service of the same name is the only
  // thing the uninstall finds to judge.
  fs::create_directories(run.Folder("C:\\Ops1"));

  const ProcessOutcome uninstall =
      run.Uninstall({"--instance", "Ops", "--install-dir", "C:\\Ops1", "--all", "--yes"});

  // A service of another program is a reason to warn and not to fail: the code stays 0 and OK, and
  // the last message speaks of warnings.
  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.out << uninstall.err;
  EXPECT_EQ(RecordText(ResultRecord(uninstall), "code"), "OK");
  // The registered path is compared and not just its presence, so a service that was removed or
  // pointed elsewhere fails here alike.
  EXPECT_EQ(run.ImagePath(kForeignService), kForeignImage);
  EXPECT_THAT(ProgressMessages(uninstall),
              Contains("[warn] Service Morvantel.Ops.ApplicationService (C:\\Elsewhere\\x.exe) is "
                       "another program's: its executable lies in no installation folder of "
                       "instance 'Ops' - left alone."));
  EXPECT_THAT(ProgressMessages(uninstall), Contains("Uninstall of 'Ops' completed with warnings."));
}

TEST(ForeignServiceProcessTest, TheInstallIsRefusedAndTakesNothingOver) {
  PlacedInstancesRun run;
  RegisterForeignService(run);

  const ProcessOutcome install =
      run.Install({"--instance-name", "Ops", "--install-dir", "C:\\Ops1"});

  // The install treats the same finding more strictly than the uninstall: it needs the name for
  // itself, so it stops with code 2 where the uninstall went on.
  EXPECT_EQ(install.exit_code, 2) << install.out << install.err;
  const json::Value result = ResultRecord(install);
  EXPECT_EQ(RecordText(result, "code"), "SERVICE_NAME_TAKEN");
  EXPECT_THAT(RecordText(result, "error"),
              HasSubstr("Morvantel.Ops.ApplicationService (C:\\Elsewhere\\x.exe)"));
  EXPECT_EQ(run.ImagePath(kForeignService), kForeignImage);
  // The second service's name was free. That it is still unregistered shows that the install did
  // not create part of the set before it met the taken name.
  EXPECT_FALSE(run.ImagePath("Morvantel.Ops.WorkflowService"));
  EXPECT_FALSE(fs::exists(run.Folder("C:\\Ops1") / "Setup"));
}

// ---- an install over what another folder's instance left of its name ----

struct LeftoverCase {
  const char* label;
  // Prepares C:\B before the install. A plain function pointer is enough, since the lambdas below
  // capture nothing.
  void (*arrange)(const fs::path& folder);
};

class ForceIntoAnotherFolderProcessTest : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(ForceIntoAnotherFolderProcessTest, IsRefusedWhileTheServicesRunFromTheirFolder) {
  PlacedInstancesRun run;
  // The owner is set by where these services run, in C:\A. Whatever the case then leaves in C:\B
  // must not change the verdict.
  const std::map<std::string, int> xen = run.Place("C:\\A", "Xen");
  GetParam().arrange(run.Folder("C:\\B"));

  // --force allows a reinstall over the same folder's instance. It does not allow taking a name
  // whose services run from another folder.
  const ProcessOutcome install =
      run.Install({"--instance-name", "Xen", "--install-dir", "C:\\B", "--force"});

  EXPECT_EQ(install.exit_code, 2) << install.out << install.err;
  const json::Value result = ResultRecord(install);
  EXPECT_EQ(RecordText(result, "code"), "ALREADY_INSTALLED");
  EXPECT_THAT(RecordText(result, "error"),
              HasSubstr("An instance named 'Xen' is already installed in C:\\A: its services run "
                        "from there."));
  EXPECT_THAT(RecordText(result, "error"),
              HasSubstr("run `uninstall --instance Xen --install-dir \"C:\\A\"` first."));
  ExpectServicesRunFrom(run, xen, "C:\\A");
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, ForceIntoAnotherFolderProcessTest,
    ::testing::Values(LeftoverCase{"Nothing", [](const fs::path&) {}},
                      LeftoverCase{"AnInstanceFolder",
                                   [](const fs::path& folder) {
                                     // A bare instance folder with no manifest and no services: a
                                     // trace of the name in C:\B, but no claim to it.
                                     fs::create_directories(folder / "Apps" / "Instance" / "Xen");
                                   }},
                      // What a services-only uninstall of an instance there would leave.
                      LeftoverCase{"AServicesOnlyUninstallsRemains",
                                   [](const fs::path& folder) {
                                     morvantel::testing::LayOutInstalledInstance(folder,
                                                                                 {.name = "Xen"});
                                   }}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- names that Windows takes for one ----

TEST(InstanceNameCaseProcessTest, ANameInAnotherLetterCaseOutsideAsciiIsTheSameInstance) {
  PlacedInstancesRun run;
  // In UTF-8 the two spellings differ in their second byte only, 84 against A4. Folding ASCII
  // letters alone would leave them different and let a second instance through. The escape ends
  // before the "x", which is no hex digit.
  const std::map<std::string, int> upper = run.Place("C:\\C", "\xC3\x84x");  // Äx

  // The folder differs as well, so only the name can lead the install to the existing instance.
  const ProcessOutcome install =
      run.Install({"--instance-name", "\xC3\xA4x", "--install-dir", "C:\\D"});  // äx

  EXPECT_EQ(install.exit_code, 2) << install.out << install.err;
  const json::Value result = ResultRecord(install);
  EXPECT_EQ(RecordText(result, "code"), "ALREADY_INSTALLED");
  EXPECT_THAT(RecordText(result, "error"), HasSubstr("is already installed in C:\\C"));
  ExpectServicesRunFrom(run, upper, "C:\\C");
  // Two missing services would also compare equal, but the check above has already found the
  // upper-case one registered and running.
  EXPECT_EQ(run.ImagePath("Morvantel.\xC3\xA4x.ApplicationService"),
            run.ImagePath("Morvantel.\xC3\x84x.ApplicationService"))
      << "the service manager has one service of both names";
}

// ---- a folder given in another letter case ----

// Windows takes "c:\a" for the folder C:\A: every verb given it acts on the instance there,
// and none makes a second folder "a" beside it.
void ExpectNoSecondFolder(PlacedInstancesRun& run) {
  // The name is joined to the drive's folder letter by letter, so the host's file system is asked
  // for exactly "a" beside "A".
  EXPECT_FALSE(fs::exists(run.Folder("C:\\") / "a")) << "no folder C:\\a beside C:\\A";
}

TEST(FolderCaseProcessTest, AForcedInstallIntoTheFolderInAnotherCaseReinstallsOnItsOwnPorts) {
  PlacedInstancesRun run;
  // The ports are picked once and given to both installs. At the second one the first install's
  // services hold them, so its success shows that an instance's own ports do not count as taken.
  const std::vector<std::string> ports = {"--app-port",        InstallRun::FreePort(),
                                          "--workflow-port",   InstallRun::FreePort(),
                                          "--management-port", InstallRun::FreePort()};
  std::vector<std::string> first = {"--install-dir", "C:\\A"};
  first.insert(first.end(), ports.begin(), ports.end());
  // The install itself makes the starting state here, not Place, so its failure ends the test: the
  // forced run would have nothing to reinstall.
  const ProcessOutcome installed = run.Install(first);
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;

  std::vector<std::string> again = {"--install-dir", "c:\\a", "--force"};
  again.insert(again.end(), ports.begin(), ports.end());
  const ProcessOutcome forced = run.Install(again);

  EXPECT_EQ(forced.exit_code, 0) << forced.out << forced.err;
  EXPECT_EQ(RecordText(ResultRecord(forced), "code"), "OK");
  ExpectNoSecondFolder(run);
  // Built from the upper-case spelling, so executables registered under a new folder "a" would not
  // match. No instance name was passed, hence the "Default" in the service names below.
  const std::string host_folders = (run.Folder("C:\\A") / "Services").string() + "/";
  for (const char* service :
       {"Morvantel.Default.ApplicationService", "Morvantel.Default.WorkflowService"}) {
    EXPECT_TRUE(run.IsRunning(service)) << service;
    EXPECT_THAT(run.ImagePath(service).value_or(""), HasSubstr(host_folders)) << service;
  }
}

class UninstallFolderCaseProcessTest : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(UninstallFolderCaseProcessTest, ActsOnTheInstanceOfTheFolderThatExists) {
  const ScopeCase& scope = GetParam();
  // Reads the expectations from the flags themselves, so a new scope case needs no extra fields as
  // long as it uses these flags.
  const auto given = [&scope](std::string_view flag) {
    return std::find(scope.flags.begin(), scope.flags.end(), flag) != scope.flags.end();
  };
  const bool dry_run = given("--dry-run");
  // Also true for the dry run, which passes --all, but read only in the branch of the real runs.
  const bool files = given("--delete-files") || given("--all");
  PlacedInstancesRun run;
  const std::map<std::string, int> alpha = run.Place("C:\\A", "Alpha");
  // The path uses the folder's own spelling C:\A, while the verb below is given c:\a. The checks
  // therefore look at the instance that was there first.
  const fs::path instance = run.Folder("C:\\A") / "Apps" / "Instance" / "Alpha";

  std::vector<std::string> args = {"--instance", "Alpha", "--install-dir", "c:\\a"};
  args.insert(args.end(), scope.flags.begin(), scope.flags.end());
  const ProcessOutcome uninstall = run.Uninstall(args);

  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.out << uninstall.err;
  EXPECT_EQ(RecordText(ResultRecord(uninstall), "code"), "OK");
  // A dry run succeeds like the others but may only announce. The services still answer and the
  // instance folder is still there.
  if (dry_run) {
    EXPECT_THAT(ProgressMessages(uninstall),
                Contains("[dry-run] Would remove: services, files, web site, polkit rule, "
                         "service account"));
    ExpectServicesRunFrom(run, alpha, "C:\\A");
    EXPECT_TRUE(fs::exists(instance));
  } else {
    for (const auto& [name, port] : alpha) {
      EXPECT_FALSE(run.ImagePath(name)) << name;
      EXPECT_FALSE(ListenerAnswers(port)) << name;
    }
    // With services only, files is false and the folder must still exist. With --delete-files or
    // --all it is true and the folder must be gone.
    EXPECT_EQ(fs::exists(instance), !files) << instance;
  }
  ExpectNoSecondFolder(run);
}

INSTANTIATE_TEST_SUITE_P(Scopes, UninstallFolderCaseProcessTest,
                         ::testing::Values(ScopeCase{"ServicesOnly", {}},
                                           ScopeCase{"DeleteFiles", {"--delete-files", "--yes"}},
                                           ScopeCase{"All", {"--all", "--yes"}},
                                           ScopeCase{"DryRun", {"--all", "--dry-run"}}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- inputs judged before anything is made ----

struct NoTraceCase {
  const char* label;
  std::vector<std::string> args;  // after the verb
  // Chooses the verb that gets the arguments: true for the uninstall, false for the install.
  bool uninstall;
  std::string code;
};

class RefusedInputNoTraceProcessTest : public ::testing::TestWithParam<NoTraceCase> {};

// Watched while the run lasts, not only compared after it: no lock file, no "Setup" folder,
// no write probe is made and removed again.
TEST_P(RefusedInputNoTraceProcessTest, MakesNothingOnTheMachineEvenWhileItRuns) {
  PlacedInstancesRun run;
  // Made before the watch starts, so the test's own folder is not counted among the changes.
  fs::create_directories(run.Folder("C:\\Ops"));
  // Watches the whole machine root, so a lock or probe outside the given folder would be seen as
  // well.
  morvantel::testing::FolderWatch watch(run.MachineRoot());

  const NoTraceCase& c = GetParam();
  const ProcessOutcome refused = c.uninstall ? run.Uninstall(c.args) : run.Install(c.args);

  EXPECT_EQ(refused.exit_code, 2) << refused.out << refused.err;
  EXPECT_EQ(RecordText(ResultRecord(refused), "code"), c.code);
  EXPECT_THAT(watch.Changes(), IsEmpty());
}

// Each case breaks one input and keeps its others valid, so the code names the check that refused.
// For instance, the bad main URL comes with a good folder and a good name, and only its ftp scheme
// is wrong.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedInputNoTraceProcessTest,
    ::testing::Values(NoTraceCase{"InstallBadFolder",
                                  {"--install-dir", "C:\\Ops\\a:b"},
                                  false,
                                  "INSTALL_DIR_INVALID"},
                      NoTraceCase{"InstallBadName",
                                  {"--install-dir", "C:\\Ops", "--instance-name", "***"},
                                  false,
                                  "INSTANCE_NAME_INVALID"},
                      NoTraceCase{"InstallSecondaryBadUrl",
                                  {"--install-dir", "C:\\Ops", "--secondary", "--instance-name",
                                   "Ops", "--main-url", "ftp://m"},
                                  false,
                                  "MAIN_URL_INVALID"},
                      NoTraceCase{"UninstallBadFolder",
                                  {"--instance", "Ops", "--install-dir", "C:\\Ops\\a:b"},
                                  true,
                                  "INSTALL_DIR_INVALID"},
                      NoTraceCase{"UninstallBadName",
                                  {"--instance", "***", "--install-dir", "C:\\Ops"},
                                  true,
                                  "INSTANCE_NAME_INVALID"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- installation folders never nest ----

struct NestingCase {
  const char* label;
  const char* installed;  // where Alpha is installed
  const char* given;      // where Gamma's install is pointed
  // Alpha's manifest left in place; without it only its running services show the install.
  bool with_manifest;
  // Compared as a whole, so the case also pins which evidence the refusal cites: a manifest or a
  // service.
  std::string error;
};

class NestedInstallProcessTest : public ::testing::TestWithParam<NestingCase> {};

// Refused before the run takes a lock or probes the folder: nothing is made on the drive,
// not even while the run lasts.
TEST_P(NestedInstallProcessTest, IsRefusedNamingTheOtherInstallationAndMakesNothing) {
  const NestingCase& c = GetParam();
  PlacedInstancesRun run;
  const std::map<std::string, int> alpha = run.Place(c.installed, "Alpha");
  // Removing the manifest leaves Alpha's services registered and running. The install must then
  // find the other installation through the path of a service's executable.
  if (!c.with_manifest) fs::remove(run.Folder(c.installed) / "Setup" / "instance-Alpha.json");
  // Started only after Alpha is placed and its manifest perhaps removed, so those changes of the
  // test's own stay out of the record.
  morvantel::testing::FolderWatch watch(run.Folder("C:\\"));

  const ProcessOutcome install =
      run.Install({"--instance-name", "Gamma", "--install-dir", c.given});

  EXPECT_EQ(install.exit_code, 2) << install.out << install.err;
  const json::Value result = ResultRecord(install);
  EXPECT_EQ(RecordText(result, "code"), "INSTALL_DIR_NESTED");
  EXPECT_EQ(RecordText(result, "error"), c.error);
  EXPECT_THAT(watch.Changes(), IsEmpty());
  ExpectServicesRunFrom(run, alpha, c.installed);
  // The watch covers files on the drive; this looks at the service registrations, where a
  // half-done install of Gamma could also show.
  EXPECT_FALSE(run.ImagePath("Morvantel.Gamma.ApplicationService"));
}

// The common end of the two messages for a folder that holds another installation. It names C:\A
// and C:\A\Web\G outright, so a case that uses it must keep to these two folders.
const std::string kHoldsInner =
    ". Installation folders never nest: this install would replace files of the installation "
    "in C:\\A\\Web\\G, and an uninstall of C:\\A with its files would take it with it. Nothing "
    "was changed: install into a folder that holds no other installation.";

// The first two cases swap the inner and the outer folder, since either order would nest. The
// third repeats the second without the manifest, and the evidence in its message changes from the
// manifest to the Application Service and its executable.
INSTANTIATE_TEST_SUITE_P(
    Orders, NestedInstallProcessTest,
    ::testing::Values(
        NestingCase{"IntoAFolderInsideAnother", "C:\\A", "C:\\A\\Web\\G", true,
                    "Install directory C:\\A\\Web\\G lies inside the installation folder C:\\A "
                    "(the install manifest of instance 'Alpha', "
                    "C:\\A\\Setup\\instance-Alpha.json). Installation folders never nest: an "
                    "uninstall of C:\\A with its files would take this installation with it. "
                    "Nothing was changed: install into a folder outside C:\\A."},
        NestingCase{"IntoAFolderThatHoldsAnother", "C:\\A\\Web\\G", "C:\\A", true,
                    "Install directory C:\\A holds the installation folder C:\\A\\Web\\G (the "
                    "install manifest of instance 'Alpha', "
                    "C:\\A\\Web\\G\\Setup\\instance-Alpha.json)" +
                        kHoldsInner},
        NestingCase{"IntoAFolderThatHoldsServicesOfAnother", "C:\\A\\Web\\G", "C:\\A", false,
                    "Install directory C:\\A holds the installation folder C:\\A\\Web\\G (the "
                    "service Morvantel.Alpha.ApplicationService, which runs "
                    "C:\\A\\Web\\G\\Services\\Application Service\\listener-host)" +
                        kHoldsInner}),
    [](const auto& info) { return std::string(info.param.label); });

// An installation planted by hand inside another's "Web": the outer one's uninstall keeps the
// folder that holds it, names it, and proves it whole; the inner one runs on.
TEST(NestedUninstallProcessTest, TheOuterUninstallKeepsTheInnerInstallationWholeAndRunning) {
  PlacedInstancesRun run;
  const std::map<std::string, int> alpha = run.Place("C:\\A", "Alpha");
  // The inner instance is placed directly, because the install verb refuses such a folder, as the
  // tests above show.
  const std::map<std::string, int> gamma = run.Place("C:\\A\\Web\\G", "Gamma");
  const fs::path inner = run.Folder("C:\\A\\Web\\G");
  // Only the inner installation is recorded. The outer one is meant to lose its files, so a
  // comparison of the whole drive would fail.
  const std::map<std::string, std::string> before = TreeContent(inner);

  const ProcessOutcome uninstall =
      run.Uninstall({"--instance", "Alpha", "--install-dir", "C:\\A", "--all", "--yes"});

  // Keeping a folder back is no failure: the run ends with 0 and OK, and the kept folder appears
  // as a warning among the messages.
  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.out << uninstall.err;
  EXPECT_EQ(RecordText(ResultRecord(uninstall), "code"), "OK");
  EXPECT_EQ(TreeContent(inner), before);
  ExpectServicesRunFrom(run, gamma, "C:\\A\\Web\\G");
  for (const auto& [name, port] : alpha) {
    EXPECT_FALSE(run.ImagePath(name)) << name;
    EXPECT_FALSE(ListenerAnswers(port)) << name;
  }
  // The outer instance's own folder and manifest are still removed. Only the part that holds the
  // other installation, its Web folder, is spared.
  EXPECT_FALSE(fs::exists(run.Folder("C:\\A") / "Apps" / "Instance" / "Alpha"));
  EXPECT_FALSE(fs::exists(run.Folder("C:\\A") / "Setup" / "instance-Alpha.json"));
  const std::vector<std::string> messages = ProgressMessages(uninstall);
  // The "1" is Gamma. The payload is recorded before the first removal, so that the later message
  // can compare what is left with what was there at the start.
  EXPECT_THAT(messages, Contains("Recorded the payload of 1 other instance(s) on this machine "
                                 "before removing anything."));
  // The kept folder is named by its path on the host, while the inner installation and its
  // manifest appear in their Windows spelling. The expected text therefore mixes both.
  EXPECT_THAT(messages,
              Contains("[warn] Kept " + (run.Folder("C:\\A") / "Web").string() +
                       ": it holds the installation folder C:\\A\\Web\\G (the install manifest "
                       "of instance 'Gamma', C:\\A\\Web\\G\\Setup\\instance-Gamma.json). "
                       "Installation folders never nest, and an uninstall never deletes another "
                       "installation: that one stays whole, for its own uninstall to remove."));
  EXPECT_THAT(messages, Contains("1 other instance(s) remain installed; every payload artefact "
                                 "they had when this run started is still there."));
  EXPECT_THAT(messages, Contains("Uninstall of 'Alpha' completed with warnings."));
}

// ---- an instance split between two folders ----

struct SplitCase {
  const char* label;
  bool uninstall;
  const char* given;
};

class SplitInstanceProcessTest : public ::testing::TestWithParam<SplitCase> {};

// Alpha's Application Service re-pointed into Beta's folder: neither folder holds Alpha
// whole, and each verb, given either, names both rather than send the operator to the other.
TEST_P(SplitInstanceProcessTest, IsRefusedNamingBothFoldersAndChangesNothing) {
  const SplitCase& c = GetParam();
  PlacedInstancesRun run;
  // The returned ports are not needed: this test compares registrations and files and does not ask
  // whether the services answer.
  run.Place("C:\\A", "Alpha");
  run.Place("C:\\B", "Beta");
  // Opens the service records of the same simulated machine, so the change saved below is what the
  // verb's process will find.
  platform::ServiceStore store(run.Machine().machine());
  platform::ServiceConfig strayed = *store.Find("Morvantel.Alpha.ApplicationService");
  // The path is quoted because "Application Service" has a space in it; unquoted, the command line
  // could be cut at that space.
  strayed.image_path =
      "\"" + (run.Folder("C:\\B") / "Services" / "Application Service" / "listener-host").string() +
      "\"";
  // Has to come before the snapshot and the recorded registrations. Both must describe the split
  // state, or the test would report its own edit as a change.
  store.Save(strayed);
  const fs::path drive = run.Folder("C:\\");
  const std::map<std::string, std::string> before = TreeContent(drive);
  // Keeps an optional for each service, so that a missing registration is compared as missing and
  // not mistaken for an empty path.
  std::map<std::string, std::optional<std::string>> registered;
  for (const char* role : {"ApplicationService", "WorkflowService", "UpdateService"}) {
    const std::string name = std::string("Morvantel.Alpha.") + role;
    registered[name] = run.ImagePath(name);
  }

  // Each verb is given its most forceful flags, --all --yes or --force, to show that they do not
  // get past the refusal either.
  const ProcessOutcome refused =
      c.uninstall
          ? run.Uninstall({"--instance", "Alpha", "--install-dir", c.given, "--all", "--yes"})
          : run.Install({"--instance-name", "Alpha", "--install-dir", c.given, "--force"});

  EXPECT_EQ(refused.exit_code, 2) << refused.out << refused.err;
  const json::Value result = ResultRecord(refused);
  EXPECT_EQ(RecordText(result, "code"), "INSTANCE_SPLIT");
  const std::string verb = c.uninstall ? "uninstall" : "install";
  // The text depends on the verb but not on the folder given. Services are grouped by folder: C:\B
  // has one, so it "runs from" there, and C:\A has the other two, which "run from" it.
  EXPECT_EQ(RecordText(result, "error"),
            "Instance 'Alpha' is split between 2 installation folders: "
            "Morvantel.Alpha.ApplicationService runs from C:\\B; Morvantel.Alpha.WorkflowService, "
            "Morvantel.Alpha.UpdateService run from C:\\A. This " +
                verb +
                " changed nothing: no one folder holds all of the instance's services, so a run "
                "given any of them would leave the services of the others behind. Choose the "
                "folder the instance belongs to, point each service that runs from another "
                "folder back at that folder's host folders (sc.exe config <service> binPath= "
                "...) or delete it (sc.exe delete <service>), then run the " +
                verb + " again with that folder.");
  EXPECT_EQ(TreeContent(drive), before);
  // Registrations are checked beside the drive's files, so a service that was pointed back or
  // deleted shows up even if no file changed.
  for (const auto& [name, image_path] : registered) {
    EXPECT_EQ(run.ImagePath(name), image_path) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Verbs, SplitInstanceProcessTest,
                         ::testing::Values(SplitCase{"UninstallGivenTheFirst", true, "C:\\A"},
                                           SplitCase{"UninstallGivenTheSecond", true, "C:\\B"},
                                           SplitCase{"ForcedInstallGivenTheFirst", false, "C:\\A"}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- a folder given through a link ----

// C:\L is a link to C:\A, and Alpha's services were registered under C:\L: every verb judges
// the folder the link leads to, by either name.
class LinkedFolder {
 public:
  // The order matters: the target folder exists before the link to it, and the files are laid out
  // before the services start. The services are given the link's path, so their registrations say
  // C:\L while the files lie in C:\A.
  LinkedFolder() {
    fs::create_directories(run.Folder("C:\\A"));
    fs::create_directory_symlink(run.Folder("C:\\A"), Link());
    morvantel::testing::LayOutInstalledInstance(run.Folder("C:\\A"), {.name = "Alpha"});
    services = StartListenerServices(run.Machine(), "Alpha", Link());
  }
  // Names the link itself and not the folder behind it, as the later question whether it is still
  // a link requires.
  fs::path Link() const { return run.Folder("C:\\") / "L"; }

  PlacedInstancesRun run;
  std::map<std::string, int> services;
};

class LinkedFolderUninstallProcessTest : public ::testing::TestWithParam<const char*> {};

TEST_P(LinkedFolderUninstallProcessTest, RemovesTheInstanceOfTheFolderTheLinkLeadsTo) {
  LinkedFolder linked;

  const ProcessOutcome uninstall =
      linked.run.Uninstall({"--instance", "Alpha", "--install-dir", GetParam(), "--all", "--yes"});

  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.out << uninstall.err;
  EXPECT_EQ(RecordText(ResultRecord(uninstall), "code"), "OK");
  // These services were registered under the link. They must go even when the verb was given C:\A,
  // which shows that both names are taken for one folder.
  for (const auto& [name, port] : linked.services) {
    EXPECT_FALSE(linked.run.ImagePath(name)) << name;
    EXPECT_FALSE(ListenerAnswers(port)) << name;
  }
  EXPECT_FALSE(fs::exists(linked.run.Folder("C:\\A"))) << "every file of the instance went";
  // is_symlink does not follow the link, so this holds although the target is gone by now. An
  // ordinary exists check would answer no for a link that leads nowhere.
  EXPECT_TRUE(fs::is_symlink(linked.Link())) << "the link is the operator's";
  // If the services under C:\L were taken for another installation than the one in C:\A, files
  // would be kept back as shared with it.
  for (const std::string& message : ProgressMessages(uninstall)) {
    EXPECT_THAT(message, Not(HasSubstr("Kept (shared"))) << "Alpha is no neighbour of its own";
  }
}

// The test name is the fourth character of the path: in C:\L that is index 3, the letter L.
// Further folders need a different letter there to keep the names unique.
INSTANTIATE_TEST_SUITE_P(GivenFolders, LinkedFolderUninstallProcessTest,
                         ::testing::Values("C:\\L", "C:\\A"),
                         [](const auto& info) { return std::string(1, info.param[3]); });

TEST(LinkedFolderInstallProcessTest, AnInstallThroughTheLinkFindsTheInstanceInstalledThere) {
  LinkedFolder linked;
  const fs::path drive = linked.run.Folder("C:\\");
  // Taken once before the loop. Both refused installs are measured against it together, so the
  // second run also starts from an unchanged drive.
  const std::map<std::string, std::string> before = TreeContent(drive);

  for (const char* given : {"C:\\L", "C:\\A"}) {
    const ProcessOutcome install =
        linked.run.Install({"--instance-name", "Alpha", "--install-dir", given});

    EXPECT_EQ(install.exit_code, 2) << given << install.out << install.err;
    // The message is the one for an instance in this same directory, not in another, and it names
    // the folder the link leads to whichever spelling was given.
    EXPECT_EQ(RecordText(ResultRecord(install), "error"),
              "An instance named 'Alpha' is already installed in this directory. Pass --force to "
              "reinstall over it, or run `uninstall --instance Alpha --install-dir \"" +
                  linked.run.Folder("C:\\A").string() + "\" --all` first.")
        << given;
  }
  EXPECT_EQ(TreeContent(drive), before);
  // The registrations still carry the link's path: judging the folder behind the link must not
  // rewrite them.
  ExpectServicesRunFrom(linked.run, linked.services, "C:\\L");
}

// ---- whose the name is, judged before anything is made ----

struct ElsewhereCase {
  const char* label;
  // When true, the install asks for the very ports that Alpha's running services hold, so a port
  // check made too early would answer with another code.
  bool its_own_ports;  // the ports the instance's services listen on in C:\A
  bool force;
};

class InstalledElsewhereProcessTest : public ::testing::TestWithParam<ElsewhereCase> {};

// What the watch saw in the folder, or in its place while the folder was not there.
std::vector<std::string> ChangesIn(const std::vector<std::string>& changes,
                                   std::string_view folder) {
  std::vector<std::string> in;
  for (const std::string& change : changes) {
    // A change is a word, a space and a path relative to the watched folder. Only the first space
    // is used, so later ones stay in the path. Without a space, find gives npos, adding one wraps
    // to 0, and the whole text is the path.
    const std::string_view path = std::string_view(change).substr(change.find(' ') + 1);
    // Matches the folder itself or anything below it. For "B" that takes "B" and "B/Setup" but not
    // "Backup/x", which a bare prefix test would let in.
    if (path == folder || path.starts_with(std::string(folder) + "/")) in.push_back(change);
  }
  return in;
}

// The name's services run from C:\A: an install into C:\B is refused as installed there,
// under the name's lock alone (in ProgramData), before it makes C:\B's lock, probes C:\B or
// looks at a port, so the instance's own ports make no PORT_IN_USE of it, and nothing is
// made in C:\B, not even while the run lasts.
TEST_P(InstalledElsewhereProcessTest, IsRefusedBeforeTheRunMakesAnythingInTheFolder) {
  const ElsewhereCase& c = GetParam();
  PlacedInstancesRun run;
  const std::map<std::string, int> alpha = run.Place("C:\\A", "Alpha");
  std::vector<std::string> args = {"--instance-name", "Alpha", "--install-dir", "C:\\B"};
  if (c.its_own_ports) {
    // The ports come from the map that Place returned. at() throws for an unknown service name, so
    // a renamed service cannot quietly turn into port 0.
    args.insert(args.end(),
                {"--app-port", std::to_string(alpha.at("Morvantel.Alpha.ApplicationService")),
                 "--workflow-port", std::to_string(alpha.at("Morvantel.Alpha.WorkflowService")),
                 "--management-port", std::to_string(alpha.at("Morvantel.Alpha.UpdateService"))});
  }
  if (c.force) args.push_back("--force");
  // Started after Alpha is placed, so only the refused install's changes are recorded. It covers
  // the drive, and the check below picks out those that concern C:\B.
  morvantel::testing::FolderWatch watch(run.Folder("C:\\"));

  const ProcessOutcome install = run.Install(args);

  EXPECT_EQ(install.exit_code, 2) << install.out << install.err;
  const json::Value result = ResultRecord(install);
  EXPECT_EQ(RecordText(result, "code"), "ALREADY_INSTALLED");
  EXPECT_THAT(RecordText(result, "error"),
              HasSubstr("An instance named 'Alpha' is already installed in C:\\A: its services "
                        "run from there."));
  // Only C:\B must stay free of changes. The whole drive cannot be required to, because the run
  // takes the lock of the name in ProgramData.
  EXPECT_THAT(ChangesIn(watch.Changes(), "B"), IsEmpty());
  EXPECT_FALSE(fs::exists(run.Folder("C:\\B")));
  ExpectServicesRunFrom(run, alpha, "C:\\A");
}

// The first case passes no ports. The second asks for the instance's own ports and must get the
// same answer, and the third adds --force, which must not change it either.
INSTANTIATE_TEST_SUITE_P(Ports, InstalledElsewhereProcessTest,
                         ::testing::Values(ElsewhereCase{"FreePorts", false, false},
                                           ElsewhereCase{"ItsOwnPorts", true, false},
                                           ElsewhereCase{"ItsOwnPortsForced", true, true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace morvantel::e2e
