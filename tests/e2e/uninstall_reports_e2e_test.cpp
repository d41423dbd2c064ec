// What the uninstall verb reports, held against what it did, on fresh simulated machines
// with installs from the sample payload: a removal that says "complete" leaves nothing of
// the last instance (also when it finishes a run killed part way), files that only carry a
// manifest's name are named and not counted as instances, a neighbour is not said to miss
// an uninstall script no install writes, a torn manifest is called torn, a removal without
// a manifest says the rule it followed, a folder that holds no instance leaves what lies
// outside it alone, and the wrong folder of an instance that only its manifest shows is
// refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/instance_layout/console_shortcut.h"
#include "platform/shell/desktop_shortcut.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
using common::fs::ReadWholeFile;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Tree = std::map<std::string, std::string>;

class UninstallReportsProcessTest : public ::testing::Test {
 protected:
  // A quick install (no services to start) of the instance, in the folder given as an
  // operator writes it; the install queues its store registration, having no store.
  void InstallInstance(const std::string& name = "Default", const std::string& folder = "") {
    std::vector<std::string> args = {"--skip-services", "--instance-name", name};
    if (!folder.empty()) args.insert(args.end(), {"--install-dir", folder});
    const ProcessOutcome run = install_.Install(args);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  }
  ProcessOutcome Uninstall(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"uninstall", "--instance", "Default",
                                     "--all",     "--yes",      "--json"};
    args.insert(args.end(), more.begin(), more.end());
    return install_.Run(args);
  }

  fs::path Drive() const { return install_.machine().machine().SystemDrive(); }
  fs::path Root() const { return install_.InstallDir(); }
  fs::path InstanceDir() const { return install_.InstanceDir(); }
  fs::path Manifest() const { return install_.ManifestPath(); }
  fs::path Queue() const { return Root() / "Setup" / "register-queue.json"; }
  fs::path RootCopy() const { return Root() / "Cache" / "instance.fingerprint"; }
  fs::path Shortcut() {
    const auto desktop =
        platform::DesktopShortcut::DesktopFolder(true, [this](std::string_view name) {
          const auto found = install_.environment().find(std::string(name));
          return found == install_.environment().end() ? std::nullopt
                                                       : std::optional<std::string>(found->second);
        });
    return *desktop / "Default.url";
  }
  // The shortcut a full install puts on the desktop for the instance's console.
  void PutShortcut() {
    const std::string port = TextAt(ReadJson(Manifest()), {"ports", "management"});
    platform::testing::WriteText(Shortcut(), ShortcutText(std::stoi(port)));
  }
  static std::string ShortcutText(int port) {
    return platform::DesktopShortcut::ShortcutText(
        common::instance_layout::ManagementConsoleUrl(port));
  }
  Tree DriveTree() const { return TreeContent(Drive()); }

  InstallRun install_;
};

std::string ResultCodeOf(const ProcessOutcome& run) {
  return RecordText(ResultRecord(run), "code");
}

// ---- A run killed part way, finished by the next one ---------------------------------------

// What a removal of the last instance does, in its order; a run killed at a point has done
// the steps before it.
enum class RemovalStep {
  DropQueuedRegistration,
  DeleteInstanceFolder,
  DeleteOtherFolders,
  DeleteRootCopy,
  RemoveShortcut,
  PruneEmptiedFolders,
  DeleteManifest,
};

struct KillPointCase {
  std::string label;
  std::vector<RemovalStep> done;
  // The rerun drops the queued registration (it was still there, and only the root's copy
  // of the id is left to tell it by).
  bool drops = false;
};

class UninstallKillPointProcessTest : public UninstallReportsProcessTest,
                                      public ::testing::WithParamInterface<KillPointCase> {
 protected:
  void Do(RemovalStep step) {
    switch (step) {
      case RemovalStep::DropQueuedRegistration:
        fs::remove(Queue());  // its only entry: the file goes with it
        break;
      case RemovalStep::DeleteInstanceFolder:
        fs::remove_all(InstanceDir());
        break;
      case RemovalStep::DeleteOtherFolders:
        for (const fs::path& folder :
             {Root() / "Services" / "Application Service", Root() / "Services" / "Workflow Service",
              Root() / "Services" / "Update Service", Root() / "Web", Root() / "Logs"}) {
          fs::remove_all(folder);
        }
        break;
      case RemovalStep::DeleteRootCopy:
        fs::remove(RootCopy());
        break;
      case RemovalStep::RemoveShortcut:
        fs::remove(Shortcut());
        break;
      case RemovalStep::PruneEmptiedFolders:
        for (const fs::path& folder : {Root() / "Apps" / "Instance", Root() / "Apps",
                                       Root() / "Services", Root() / "Cache"}) {
          fs::remove(folder);
        }
        break;
      case RemovalStep::DeleteManifest:
        fs::remove(Manifest());
        break;
    }
  }
};

// Every point a kill can stop the removal at, laid out as the run leaves it there: the
// next run completes and leaves the machine as it was before the install, the queued
// registration and the root's copy of the id included.
TEST_P(UninstallKillPointProcessTest, TheNextRunFinishesTheRemoval) {
  const Tree before = DriveTree();
  InstallInstance();
  PutShortcut();
  ASSERT_TRUE(fs::exists(Queue()));
  ASSERT_EQ(ReadWholeFile(RootCopy()),
            ReadWholeFile(InstanceDir() / "Cache" / "instance.fingerprint"));
  for (const RemovalStep step : GetParam().done) Do(step);

  const ProcessOutcome rerun = Uninstall();

  EXPECT_EQ(rerun.exit_code, 0) << rerun.out << rerun.err;
  EXPECT_EQ(ResultCodeOf(rerun), "OK");
  const std::vector<std::string> progress = ProgressMessages(rerun);
  EXPECT_EQ(progress.back(), "Uninstall of 'Default' complete.");
  EXPECT_EQ(DriveTree(), before);
  if (GetParam().drops) {
    EXPECT_THAT(progress, Contains("Dropped 1 queued store registration(s) of this instance "
                                   "from " +
                                   Queue().string()));
  }
}

using enum RemovalStep;
INSTANTIATE_TEST_SUITE_P(
    KillPoints, UninstallKillPointProcessTest,
    ::testing::Values(
        KillPointCase{"BeforeAnything", {}, true},
        KillPointCase{"AfterTheQueueDrop", {DropQueuedRegistration}},
        // The instance's folder, which holds the pool ledger, goes after the folders the
        // ledger names; a run of an earlier order took it first.
        KillPointCase{"AfterTheFoldersTheLedgerNames",
                      {DropQueuedRegistration, DeleteOtherFolders}},
        KillPointCase{"AfterTheInstanceFolder", {DropQueuedRegistration, DeleteInstanceFolder}},
        KillPointCase{"AfterTheFolders",
                      {DropQueuedRegistration, DeleteInstanceFolder, DeleteOtherFolders}},
        KillPointCase{
            "AfterTheRootCopy",
            {DropQueuedRegistration, DeleteInstanceFolder, DeleteOtherFolders, DeleteRootCopy}},
        KillPointCase{"AfterTheShortcut",
                      {DropQueuedRegistration, DeleteInstanceFolder, DeleteOtherFolders,
                       DeleteRootCopy, RemoveShortcut}},
        KillPointCase{"AfterThePrune",
                      {DropQueuedRegistration, DeleteInstanceFolder, DeleteOtherFolders,
                       DeleteRootCopy, RemoveShortcut, PruneEmptiedFolders}},
        // The instance's own copy of its id gone otherwise (by hand, or by a run of an
        // earlier order), with the registration still queued: the root's copy tells it.
        KillPointCase{"InstanceFolderGoneWithTheQueueHeld", {DeleteInstanceFolder}, true},
        KillPointCase{
            "AfterTheFoldersWithTheQueueHeld", {DeleteInstanceFolder, DeleteOtherFolders}, true}),
    [](const auto& info) { return info.param.label; });

// The instance's own copy of its id deleted by hand, the rest as installed: its queued
// registration, the root's copy and its "Cache" go with the last instance.
TEST_F(UninstallReportsProcessTest, TheLastInstanceWithoutItsOwnCopyOfTheIdLeavesNothing) {
  const Tree before = DriveTree();
  InstallInstance();
  fs::remove(InstanceDir() / "Cache" / "instance.fingerprint");

  const ProcessOutcome run = Uninstall();

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ResultCodeOf(run), "OK");
  const std::vector<std::string> progress = ProgressMessages(run);
  EXPECT_THAT(progress, Contains("Dropped 1 queued store registration(s) of this instance from " +
                                 Queue().string()));
  EXPECT_THAT(progress, Contains("Deleted the install root's copy of the instance fingerprint " +
                                 RootCopy().string()));
  EXPECT_THAT(progress, Contains("Removed empty directory " + (Root() / "Cache").string() +
                                 " (empty leftover)"));
  EXPECT_EQ(DriveTree(), before);
}

// A kill after the manifest went leaves no file of the instance: the rerun finds nothing
// of it (the manifest was the record of what was left), says it is not installed there, and
// leaves the two emptied folders a lock of its own could have made.
TEST_F(UninstallReportsProcessTest, AKillAfterTheManifestLeavesOnlyEmptyFolders) {
  const Tree before = DriveTree();
  InstallInstance();
  for (const fs::path& path : {Queue(), RootCopy(), Manifest()}) fs::remove(path);
  for (const char* folder : {"Apps", "Services", "Web", "Logs", "Cache"}) {
    fs::remove_all(Root() / folder);
  }

  const ProcessOutcome rerun = Uninstall();

  EXPECT_EQ(rerun.exit_code, 0) << rerun.out << rerun.err;
  EXPECT_EQ(ProgressMessages(rerun).back(),
            "Instance 'Default' is not installed here: nothing was removed.");
  Tree expected = before;
  expected["Morvantel/"] = "";
  expected["Morvantel/Setup/"] = "";
  EXPECT_EQ(DriveTree(), expected);
}

// ---- A name that is not installed ---------------------------------------------------------

// A misspelt name beside the one installed: the run says nothing was removed, in both
// channels, and the installed instance is as it was.
TEST_F(UninstallReportsProcessTest, AMisspeltNameSaysNothingWasRemovedAndTouchesNothing) {
  InstallInstance();
  const Tree installed = DriveTree();

  const ProcessOutcome json =
      install_.Run({"uninstall", "--instance", "Defualt", "--all", "--yes", "--json"});

  EXPECT_EQ(json.exit_code, 0) << json.out << json.err;
  EXPECT_EQ(ResultCodeOf(json), "OK");
  EXPECT_EQ(ProgressMessages(json).back(),
            "Instance 'Defualt' is not installed here: nothing was removed.");
  EXPECT_THAT(ProgressMessages(json), Not(Contains(HasSubstr("complete"))));
  EXPECT_EQ(DriveTree(), installed);

  const ProcessOutcome console =
      install_.Run({"uninstall", "--instance", "Defualt", "--all", "--yes"});

  EXPECT_EQ(console.exit_code, 0) << console.out << console.err;
  EXPECT_THAT(console.out,
              HasSubstr("Instance 'Defualt' is not installed here: nothing was removed."));
  EXPECT_THAT(console.out, HasSubstr("Nothing was removed"));
  EXPECT_THAT(console.out, Not(HasSubstr("Uninstall complete")));
  EXPECT_EQ(DriveTree(), installed);
}

// ---- Who the other instances are ---------------------------------------------------------

// Beside the installed neighbour, four folders hold files under a manifest's name that
// record no instance. One other instance remains, and each file is named once. The
// neighbour has no uninstall script, as no install writes one: it misses nothing.
TEST_F(UninstallReportsProcessTest, OnlyManifestsThatReadCountAsOtherInstances) {
  InstallInstance();
  InstallInstance("Branch1", "C:\\Branch");
  const std::vector<fs::path> unreadable = {Drive() / "Spare1" / "Setup" / "instance-Spare.json",
                                            Drive() / "Spare2" / "Setup" / "instance-Spare.json",
                                            Drive() / "Spare3" / "Setup" / "instance-Old.json",
                                            Drive() / "Spare4" / "Setup" / "instance-Old.json"};
  platform::testing::WriteText(unreadable[0], "{}");
  platform::testing::WriteText(unreadable[1], "{}");
  platform::testing::WriteText(unreadable[2], R"({"schemaVersion": 2, "instanceName": "Ol)");
  platform::testing::WriteText(unreadable[3], "");

  const ProcessOutcome run = Uninstall();

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ResultCodeOf(run), "OK");
  const std::vector<std::string> progress = ProgressMessages(run);
  for (const fs::path& file : unreadable) {
    EXPECT_EQ(std::count(progress.begin(), progress.end(),
                         "[warn] Unreadable install manifest " + file.string() +
                             ": it records no instance, so it is not counted as one."),
              1)
        << file;
  }
  EXPECT_THAT(progress, Contains("Recorded the payload of 1 other instance(s) on this machine "
                                 "before removing anything."));
  EXPECT_THAT(progress, Contains("1 other instance(s) remain installed; every payload artefact "
                                 "they had when this run started is still there."));
  EXPECT_THAT(progress, Not(Contains(HasSubstr("ALREADY"))));
  EXPECT_EQ(progress.back(), "Uninstall of 'Default' complete.");
  EXPECT_FALSE(fs::exists(Root()));
  EXPECT_TRUE(fs::exists(install_.InstallDir("C:\\Branch") / "Setup" / "instance-Branch1.json"));
}

// Not counted is not forgotten: a file in the removed instance's own root that records no
// instance may be what is left of another's record, so what the instances there share
// stays, and the line says why.
TEST_F(UninstallReportsProcessTest, AnUnreadableManifestInTheRootKeepsItsSharedFolders) {
  InstallInstance();
  const fs::path ghost = Root() / "Setup" / "instance-Ghost.json";
  platform::testing::WriteText(ghost, "{}");

  const ProcessOutcome run = Uninstall();

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::vector<std::string> progress = ProgressMessages(run);
  EXPECT_THAT(progress,
              Contains("[warn] Unreadable install manifest " + ghost.string() +
                       ": it records no instance, so it is not counted as one. It may be another "
                       "instance's torn record: the folders the instances of " +
                       Root().string() + " share are kept."));
  EXPECT_THAT(progress, Contains(HasSubstr("SHARED INSTALL: 0 other instance manifest(s) and 1 "
                                           "unreadable manifest file(s) under ")));
  EXPECT_FALSE(fs::exists(InstanceDir()));
  EXPECT_FALSE(fs::exists(Manifest()));
  EXPECT_FALSE(fs::exists(Queue()));
  EXPECT_TRUE(fs::exists(Root() / "Services" / "Application Service"));
  EXPECT_TRUE(fs::exists(Root() / "Web"));
  EXPECT_TRUE(fs::exists(RootCopy()));
  EXPECT_TRUE(fs::exists(ghost));
}

// ---- What the run says it went by --------------------------------------------------------

TEST_F(UninstallReportsProcessTest, ATornManifestIsCalledTornAndTheInstanceStillGoes) {
  const Tree before = DriveTree();
  InstallInstance();
  const std::string manifest = ReadWholeFile(Manifest());
  platform::testing::WriteText(Manifest(), manifest.substr(0, manifest.size() / 2));

  const ProcessOutcome run = Uninstall();

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::vector<std::string> progress = ProgressMessages(run);
  EXPECT_THAT(progress,
              Contains("The install manifest of instance 'Default' (" + Manifest().string() +
                       ") is torn: it does not read. Falling back to derived names. "
                       "Reverse-proxy site, polkit rule and service account may not be "
                       "removed."));
  EXPECT_THAT(progress, Contains("[warn] The install manifest " + Manifest().string() +
                                 " is torn: it does not read as an install manifest - falling "
                                 "back to derived service names. The nginx site, the polkit rule "
                                 "and the service account cannot be identified in this mode and "
                                 "will NOT be touched."));
  EXPECT_THAT(progress, Not(Contains(HasSubstr("No install manifest"))));
  EXPECT_EQ(DriveTree(), before);
}

TEST_F(UninstallReportsProcessTest, ARemovalWithoutAManifestEndsWithTheRuleItFollowed) {
  const Tree before = DriveTree();
  InstallInstance();
  fs::remove(Manifest());
  platform::testing::WriteText(Root() / "keep.txt", "mine");

  const ProcessOutcome run = Uninstall();

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::vector<std::string> progress = ProgressMessages(run);
  EXPECT_THAT(progress,
              Contains("Install root kept: " + Root().string() +
                       " still holds 1 entry/entries: keep.txt - without an install manifest this "
                       "uninstall deletes only the folders an install of this instance makes, "
                       "and only where the folder proved to hold the instance (the instance's "
                       "own folder and the service host folders whole; of Web and Logs only what "
                       "this program wrote there: the files of the pool ledger, the hosts' "
                       "configuration even when edited since, the portal's App_Data run-time "
                       "folders, the per-install logs), what killed runs left under the "
                       "program's own names, and the instance's own records."));
  EXPECT_THAT(progress, Not(Contains(HasSubstr("nothing the manifest did not record"))));
  Tree expected = before;
  expected["Morvantel/"] = "";
  expected["Morvantel/keep.txt"] = "mine";
  EXPECT_EQ(DriveTree(), expected);
}

// ---- What lies outside the folder -----------------------------------------------------------

// An uninstall given a folder that holds no install of the instance deletes nothing there,
// and so nothing the install of that name put elsewhere for another folder: its console
// shortcut and its queued registration stay. (Whether the verb refuses such a folder or
// finds nothing in it, they are not its to take.)
TEST_F(UninstallReportsProcessTest, AFolderThatProvesNothingLeavesAnotherFoldersShortcut) {
  InstallInstance();
  PutShortcut();
  const fs::path data = Drive() / "Data";
  platform::testing::WriteText(data / "Web" / "index.html", "the operator's page");
  const std::string shortcut = ReadWholeFile(Shortcut());
  const Tree installed = TreeContent(Root());
  const Tree operators = TreeContent(data);

  const ProcessOutcome run = Uninstall({"--install-dir", "C:\\Data"});

  ASSERT_TRUE(fs::exists(Shortcut())) << run.out << run.err;
  EXPECT_EQ(ReadWholeFile(Shortcut()), shortcut);
  EXPECT_EQ(TreeContent(Root()), installed);
  EXPECT_EQ(TreeContent(data), operators);
  EXPECT_THAT(ProgressMessages(run), Not(Contains(HasSubstr("desktop shortcut"))));
}

// ---- An instance that only its manifest shows ----------------------------------------------

struct ManifestElsewhereCase {
  const char* label;
  const char* folder;  // the folder the uninstall is given
  // An instance of another name installed into that folder first; none: nothing is there.
  const char* resident;
};

class UninstallManifestElsewhereProcessTest
    : public UninstallReportsProcessTest,
      public ::testing::WithParamInterface<ManifestElsewhereCase> {};

// Installed without services, the instance is shown by its manifest alone. An uninstall
// given another folder - the drive above it, a folder beside it, a folder inside its own, a
// folder of another instance - is refused before anything changes, and names the folder that holds
// it.
TEST_P(UninstallManifestElsewhereProcessTest, IsRefusedAndNothingChanges) {
  const ManifestElsewhereCase& c = GetParam();
  InstallInstance();
  if (c.resident != nullptr) InstallInstance(c.resident, c.folder);
  const Tree before = DriveTree();

  const ProcessOutcome run = Uninstall({"--install-dir", c.folder});

  EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
  EXPECT_EQ(ResultCodeOf(run), "INSTALLED_IN_ANOTHER_FOLDER");
  EXPECT_EQ(RecordText(ResultRecord(run), "error"),
            "Instance 'Default' is installed in C:\\Morvantel, not in " + std::string(c.folder) +
                ": its install manifest is there. This uninstall changed nothing. To remove the "
                "instance, run `uninstall --instance Default --install-dir \"C:\\Morvantel\" "
                "--all`.");
  EXPECT_THAT(ProgressMessages(run), IsEmpty());
  EXPECT_EQ(DriveTree(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UninstallManifestElsewhereProcessTest,
    ::testing::Values(ManifestElsewhereCase{"DriveAbove", "C:\\", nullptr},
                      ManifestElsewhereCase{"FolderBeside", "C:\\Other", nullptr},
                      ManifestElsewhereCase{"FolderInside", "C:\\Morvantel\\Apps", nullptr},
                      ManifestElsewhereCase{"AnotherInstancesFolder", "C:\\Branch", "Branch1"}),
    [](const auto& info) { return std::string(info.param.label); });

struct InstanceHereCase {
  const char* label;
  // The folder's own manifest is gone (by hand), its copy of the instance's id is not.
  bool manifest_gone;
};

class UninstallInstanceHereProcessTest : public UninstallReportsProcessTest,
                                         public ::testing::WithParamInterface<InstanceHereCase> {};

// The same name installed into two folders without services. The folder given holds what
// an install of the instance wrote there - its manifest, or without it the instance's id -
// so the uninstall removes the instance there, and leaves the other folder's whole.
TEST_P(UninstallInstanceHereProcessTest, RemovesItThereAndLeavesTheOtherFolder) {
  InstallInstance();
  InstallInstance("Default", "C:\\Other");
  const fs::path other = install_.InstallDir("C:\\Other");
  if (GetParam().manifest_gone) fs::remove(InstallRun::ManifestPath(other, "Default"));
  const Tree installed = TreeContent(Root());

  const ProcessOutcome run = Uninstall({"--install-dir", "C:\\Other"});

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ResultCodeOf(run), "OK");
  EXPECT_FALSE(fs::exists(InstallRun::InstanceDir(other, "Default")));
  EXPECT_FALSE(fs::exists(InstallRun::ManifestPath(other, "Default")));
  EXPECT_EQ(TreeContent(Root()), installed);
}

INSTANTIATE_TEST_SUITE_P(Proofs, UninstallInstanceHereProcessTest,
                         ::testing::Values(InstanceHereCase{"ItsManifest", false},
                                           InstanceHereCase{"ItsIdWithoutItsManifest", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- What an operator put in the folders after the install ----------------------------------

// After the install, an operator adds files to Web, Apps and Logs and edits the portal's
// configuration. The removal deletes what the install wrote (the edited configuration among
// it: the install wrote that name, and it configures the instance that goes) and the
// instance's own folder whole; it keeps every file no run of this program wrote, names each,
// and its closing lines say exactly that.
TEST_F(UninstallReportsProcessTest, FilesAnOperatorAddedAfterTheInstallAreKeptAndNamed) {
  InstallInstance();
  const Tree operators = {
      {"Web/mydata.txt", "the operator's data"},
      {"Web/custom/page.html", "the operator's page"},
      {"Apps/notes.txt", "the operator's notes"},
      {"Logs/ops-notes.txt", "the operator's log"},
  };
  for (const auto& [relative, content] : operators) {
    platform::testing::WriteText(Root() / relative, content);
  }
  const std::string settings = ReadWholeFile(Root() / "Web" / "appsettings.json");
  platform::testing::WriteText(Root() / "Web" / "appsettings.json",
                               settings.substr(0, settings.rfind('}')) + ",\"Operator\":1}");
  platform::testing::WriteText(Root() / "Web" / "App_Data" / "Logs" / "Errors" / "e.log",
                               "the portal's own log");
  platform::testing::WriteText(InstanceDir() / "Sites" / "mine.txt", "in the instance's folder");

  const ProcessOutcome run = Uninstall();

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(ResultCodeOf(run), "OK");
  Tree expected = {{"Apps/", ""}, {"Logs/", ""}, {"Web/", ""}, {"Web/custom/", ""}};
  expected.insert(operators.begin(), operators.end());
  EXPECT_EQ(TreeContent(Root()), expected);
  const std::vector<std::string> progress = ProgressMessages(run);
  const fs::path ledger = InstanceDir() / "Version" / "Current" / "pool-manifest.json";
  EXPECT_THAT(progress,
              Contains("Kept " + (Root() / "Web" / "mydata.txt").string() +
                       ": no run of this program wrote it (the pool ledger " + ledger.string() +
                       " records no such file as placed by an "
                       "install)."));
  // Outside the folders the manifest records nothing is deleted: Apps keeps the operator's
  // notes, and says so.
  EXPECT_THAT(progress, Contains("Kept (not empty, 1 entry/entries: notes.txt): " +
                                 (Root() / "Apps").string() + " (empty leftover)"));
  EXPECT_THAT(progress, Contains("Kept " + (Root() / "Logs" / "ops-notes.txt").string() +
                                 ": no run of this program wrote it (it is no per-install log "
                                 "of this program)."));
  const std::string kept = "3 file(s) no run of this program wrote: " +
                           (Root() / "Web" / "custom" / "page.html").string() + ", " +
                           (Root() / "Web" / "mydata.txt").string() + ", " +
                           (Root() / "Logs" / "ops-notes.txt").string();
  EXPECT_THAT(progress,
              Contains("Install root kept: " + Root().string() +
                       " still holds 3 entry/entries: Apps, Logs, Web - this uninstall deletes "
                       "only the folders the install manifest records (the instance's own "
                       "folder and the service host folders whole; of Web and Logs only what "
                       "this program wrote there: the files of the pool ledger, the hosts' "
                       "configuration even when edited since, the portal's App_Data run-time "
                       "folders, the per-install logs), what killed runs left under the "
                       "program's own names, and the instance's own records; kept " +
                       kept + "."));
  EXPECT_EQ(progress.back(), "Uninstall of 'Default' complete; kept " + kept + ".");
  EXPECT_THAT(progress, Not(Contains(HasSubstr("nothing the manifest did not record"))));

  // Nothing of the instance is left for a second run; the operator's files stay.
  const ProcessOutcome again = Uninstall();
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_THAT(ProgressMessages(again),
              Contains("Instance 'Default' is not installed here: nothing was removed."));
  EXPECT_EQ(TreeContent(Root()), expected);
}

// A typo in the name finds nothing: the dry run says so, with no plan, and ends as the run
// itself does ("OK", exit code 0), having changed nothing.
TEST_F(UninstallReportsProcessTest, ADryRunOfANameNotInstalledSaysSoWithoutAPlan) {
  InstallInstance();
  const Tree installed = DriveTree();

  const ProcessOutcome dry =
      install_.Run({"uninstall", "--instance", "Defualt", "--all", "--dry-run", "--json"});
  const ProcessOutcome run =
      install_.Run({"uninstall", "--instance", "Defualt", "--all", "--yes", "--json"});

  EXPECT_EQ(dry.exit_code, run.exit_code) << dry.out << dry.err;
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(ResultCodeOf(dry), ResultCodeOf(run));
  EXPECT_EQ(ResultCodeOf(dry), "OK");
  const std::vector<std::string> planned = ProgressMessages(dry);
  EXPECT_THAT(planned, Contains("[dry-run] Instance 'Defualt' is not installed here: nothing "
                                "would be removed."));
  EXPECT_THAT(planned, Not(Contains(HasSubstr("Would remove"))));
  EXPECT_THAT(ProgressMessages(run),
              Contains("Instance 'Defualt' is not installed here: nothing was removed."));
  EXPECT_EQ(DriveTree(), installed);

  // The console says it too, in its closing line.
  const ProcessOutcome console =
      install_.Run({"uninstall", "--instance", "Defualt", "--all", "--dry-run"});
  EXPECT_EQ(console.exit_code, 0);
  EXPECT_THAT(console.out, HasSubstr("Nothing was removed"));
  EXPECT_THAT(console.out, Not(HasSubstr("Uninstall plan printed")));
}

}  // namespace
}  // namespace morvantel::e2e
