/*
 * Checks what an uninstall deletes and what it has to leave, by laying out instances on a
 * simulated drive, running InstanceFileRemover and comparing the remaining files, the result and
 * the report. Tests pass either the instance's manifest or a null pointer; in the second case the
 * remover works from folders derived from the layout, once something on the machine proves the
 * install. Where NeighbourGuard takes part, it records the other instances before the removal and
 * checks them after it. Report lines collect in the fixture's sink_, and some tests compare them
 * whole and in order, so a change of wording or of the sequence of steps shows here. ProveInstall
 * has a parameterised suite of its own, with service image paths supplied by a lookup.
 */
#include "core/uninstall/instance_file_remover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/uninstall/neighbour_guard.h"
#include "core/uninstall/uninstall_cancelled_error.h"
#include "tests/core/uninstall/install_roots_fixture.h"
#include "tests/support/instance_names.h"
#include "tests/support/test_files.h"

namespace morvantel::core::uninstall {
namespace {

using common::instance_layout::InstanceLayout;

namespace fs = std::filesystem;
using morvantel::testing::ParsedName;
using morvantel::testing::ReadText;
using morvantel::testing::WriteFile;
using serialization::InstallManifest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A well-formed GUID, as a fingerprint file has to hold to prove an install. The proof cases below
// show that other text in the same file does not count.
constexpr std::string_view kRemovedInstanceId = "5b0c7d2e-91a4-4f36-b8e0-6d2f1a3c4e57";

class InstanceFileRemoverTest : public InstallRootsTest {};

// ---- Two instances sharing a root, and one with its own -------------------------------

TEST_F(InstanceFileRemoverTest, RemovingOneOfTwoInstancesOfARootKeepsEveryFileOfTheOther) {
  const InstallManifest a = LayOutInstance(Shared(), "A");
  LayOutInstance(Shared(), "B");
  LayOutInstance(Own(), "C");
  const std::vector<std::string> otherRoot = FilesOf(Own());
  // The expectation is taken from the tree before the removal: what is in the shared root except
  // A's own folder and A's manifest. A file lost or left over by mistake then shows as a
  // difference in the lists.
  std::vector<std::string> expectedShared;
  for (const std::string& file : FilesOf(Shared())) {
    // The slash at the end of the prefix matters: without it, the files of a folder whose name
    // merely starts with A would be expected to go as well.
    if (!file.starts_with("Apps/Instance/A/") && file != "Setup/instance-A.json") {
      expectedShared.push_back(file);
    }
  }
  const NeighbourGuard guard(Machine(), clock_);
  const InstanceFileRemover remover(Machine(), clock_);

  // Guard and remover write to the same sink, so the line about the recorded payload comes first
  // in the report below and the guard's verdict last.
  const NeighbourSnapshot snapshot =
      guard.SnapshotOtherInstances(&a, InstanceLayout(P(Shared()), ParsedName("A")), &sink_);
  const UninstallResult result =
      remover.DeleteFiles(&a, InstanceLayout(P(Shared()), ParsedName("A")), &sink_);
  const NeighbourCheck neighbours = guard.CheckOtherInstances(&snapshot, &sink_);

  EXPECT_TRUE(result.Ok);
  EXPECT_EQ(neighbours, NeighbourCheck::Intact);
  EXPECT_EQ(FilesOf(Shared()), expectedShared);
  EXPECT_EQ(FilesOf(Own()), otherRoot);
  EXPECT_FALSE(fs::exists(Shared() / "Apps" / "Instance" / "A"));
  const std::string setup = P(Shared() / "Setup");
  // This count covers the other instances of this root only, so it is 1, for B. The guard's lines
  // say 2, because the guard looks at the whole machine and finds C in its own root too.
  const std::string kept = "Kept (shared, 1 other instance(s) still installed): ";
  // The complete report, in order. Shared folders are named as kept first, then A's folder goes,
  // then the emptied parents are tried from the deepest up: Apps/Instance before Services and
  // Apps. Each of them still holds something of B's or something shared, so each gives a Kept line
  // with its entries, and the root ends with five entries left.
  EXPECT_THAT(
      sink_.lines,
      ElementsAre(
          "Recorded the payload of 2 other instance(s) on this machine before removing "
          "anything.",
          "SHARED INSTALL: 1 other instance manifest(s) under " + setup +
              ". Only this instance's own files are deleted (" +
              P(Shared() / "Apps" / "Instance" / "A") +
              " and its manifest); everything shared is kept.",
          kept + P(Shared() / "Services" / "Application Service"),
          kept + P(Shared() / "Services" / "Workflow Service"), kept + P(Shared() / "Web"),
          kept + P(Shared() / "Services" / "Update Service"), kept + P(Shared() / "Logs"),
          // The instance's folder, which holds its pool ledger, goes after the folders the
          // ledger names.
          "Deleting " + P(Shared() / "Apps" / "Instance" / "A"),
          "Kept (not empty, 1 entry/entries: B): " + P(Shared() / "Apps" / "Instance") +
              " (empty leftover)",
          "Kept (not empty, 3 entry/entries: Application Service, Update Service, "
          "Workflow Service): " +
              P(Shared() / "Services") + " (empty leftover)",
          "Kept (not empty, 1 entry/entries: Instance): " + P(Shared() / "Apps") +
              " (empty leftover)",
          // The manifest, the record of what is left, goes last; "Setup" after it.
          "Deleted install manifest " + P(Shared() / "Setup" / "instance-A.json"),
          "Kept (not empty, 1 entry/entries: instance-B.json): " + setup + " (empty leftover)",
          "Install root kept: " + P(Shared()) +
              " still holds 5 entry/entries: Apps, Logs, Services, Setup, Web - this uninstall "
              "deletes only the folders the install manifest records (the instance's own "
              "folder and the service host folders whole; of Web and Logs only what this "
              "program wrote there: the files of the pool ledger, the hosts' configuration even "
              "when edited since, the portal's App_Data run-time folders, the per-install logs), "
              "what killed runs left under the program's own names, and the instance's own "
              "records.",
          "2 other instance(s) remain installed; every payload artefact they had when "
          "this run started is still there."));
}

// A is installed on the same machine but in another root, so C's root does not count as shared and
// C's host folders, Web and Logs go too. The prune has to work upwards, because Apps is empty only
// once Apps/Instance has gone, and the root only once Setup has.
TEST_F(InstanceFileRemoverTest, AnUnsharedRootIsRemovedWholeAndItsEmptyParentsPrunedDeepestFirst) {
  LayOutInstance(Shared(), "A");
  const InstallManifest c = LayOutInstance(Own(), "C");
  const NeighbourGuard guard(Machine(), clock_);
  const InstanceFileRemover remover(Machine(), clock_);

  const NeighbourSnapshot snapshot =
      guard.SnapshotOtherInstances(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_);
  const bool ok = remover.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_).Ok;
  const NeighbourCheck neighbours = guard.CheckOtherInstances(&snapshot, &sink_);

  EXPECT_TRUE(ok);
  EXPECT_EQ(neighbours, NeighbourCheck::Intact);
  EXPECT_FALSE(fs::exists(Own()));
  // The snapshot holds A's root alone. C is left out although it is still installed at this point;
  // otherwise the check after the removal would find C's payload missing and report damage.
  const std::vector<NeighbourPayload> expected = {
      {P(Shared()),
       true,
       true,
       true,
       {NeighbourInstance{.ManifestPath = P(Shared() / "Setup" / "instance-A.json"),
                          .InstanceDir = P(Shared() / "Apps" / "Instance" / "A"),
                          .HasInstanceDir = true,
                          .Services = {}}}}};
  EXPECT_EQ(snapshot.Payloads, expected);
  const auto removed = [](const fs::path& dir) {
    return "Removed empty directory " + dir.string() + " (empty leftover)";
  };
  EXPECT_THAT(
      sink_.lines,
      ElementsAre(
          "Recorded the payload of 1 other instance(s) on this machine before removing anything.",
          "Deleting " + P(Own() / "Services" / "Application Service"),
          "Deleting " + P(Own() / "Services" / "Workflow Service"), "Deleting " + P(Own() / "Web"),
          "Deleting " + P(Own() / "Services" / "Update Service"), "Deleting " + P(Own() / "Logs"),
          "Deleting " + P(Own() / "Apps" / "Instance" / "C"), removed(Own() / "Apps" / "Instance"),
          removed(Own() / "Services"), removed(Own() / "Apps"),
          // The manifest, the record of what is left, goes last; "Setup" after it.
          "Deleted install manifest " + P(Own() / "Setup" / "instance-C.json"),
          removed(Own() / "Setup"), "Removed the now-empty install root " + P(Own()),
          "1 other instance(s) remain installed; every payload artefact they had when this run "
          "started is still there."));
}

// Two entries of the manifest are wrong in different ways, and each meets a rule of its own. Apps
// contains Apps/Instance, the parent of the instances' folders, so deleting it would take B along.
// B's folder lies below Apps/Instance but outside A's own folder there. Each refusal has a line
// that names its reason.
TEST_F(InstanceFileRemoverTest, ATargetThatHoldsOtherInstancesIsRefused) {
  InstallManifest a = LayOutInstance(Shared(), "A");
  LayOutInstance(Own(), "C");
  a.Paths->InstanceDir = P(Shared() / "Apps");  // damaged, or tampered with
  a.Paths->HostDirs = serialization::TextArray{P(Shared() / "Apps" / "Instance" / "B")};
  // B is only a folder with a settings file here, without a manifest in Setup, so the refusal
  // rests on where the folder lies and not on a record of B.
  WriteFile(Shared() / "Apps" / "Instance" / "B" / "Settings" / "settings.xml", "B");
  const InstanceFileRemover remover(Machine(), clock_);

  const UninstallResult result =
      remover.DeleteFiles(&a, InstanceLayout(P(Shared()), ParsedName("A")), &sink_);

  EXPECT_FALSE(result.Ok);
  EXPECT_TRUE(fs::exists(Shared() / "Apps" / "Instance" / "B" / "Settings" / "settings.xml"));
  EXPECT_TRUE(sink_.Has("[warn] Refusing to delete " + P(Shared() / "Apps") + ": it holds " +
                        P(Shared() / "Apps" / "Instance") + " or " + P(Shared() / "Setup") +
                        ", the folders and manifests of every instance here."));
  EXPECT_TRUE(sink_.Has("[warn] Refusing to delete " + P(Shared() / "Apps" / "Instance" / "B") +
                        ": it is not inside this instance's folder " +
                        P(Shared() / "Apps" / "Instance" / "A") + "."));
}

TEST_F(InstanceFileRemoverTest, TheOwnManifestIsToldApartExactlyFromANeighboursInOtherCase) {
  // "instance-a.json" is another instance's file on this machine, not ours in other case.
  const InstallManifest a = LayOutInstance(Own(), "A");
  // This needs a file system that tells names apart by case; on one that does not, the write would
  // replace A's own manifest. The record inside names Z, so neither the file's name nor its
  // content is A's.
  WriteFile(Own() / "Setup" / "instance-a.json", R"({"schemaVersion": 2, "instanceName": "Z"})");
  const NeighbourGuard guard(Machine(), clock_);
  const InstanceFileRemover remover(Machine(), clock_);

  const NeighbourSnapshot snapshot =
      guard.SnapshotOtherInstances(&a, InstanceLayout(P(Own()), ParsedName("A")), nullptr);
  remover.DeleteFiles(&a, InstanceLayout(P(Own()), ParsedName("A")), &sink_);

  // Ends the test if the size is wrong, because the next check indexes the first payload. That
  // payload's root is Own() itself: an instance counts as another one even when it lives in the
  // root being uninstalled.
  ASSERT_EQ(snapshot.Payloads.size(), 1u);
  EXPECT_EQ(snapshot.Payloads[0].Root, P(Own()));
  EXPECT_THAT(sink_.StartingWith("SHARED INSTALL: "),
              ElementsAre("SHARED INSTALL: 1 other instance manifest(s) under " +
                          P(Own() / "Setup") + ". Only this instance's own files are deleted (" +
                          P(Own() / "Apps" / "Instance" / "A") +
                          " and its manifest); everything shared is kept."));
  EXPECT_TRUE(fs::exists(Own() / "Setup" / "instance-a.json"));
  EXPECT_FALSE(fs::exists(Own() / "Setup" / "instance-A.json"));
}

// A manifest's paths are text, normalised where the step takes them in: its own file, its
// instance folder and its installation folder recorded with a "." step or a trailing separator
// are still the instance's own, so the root is no shared one and goes whole, and the
// snapshot counts no other instance.
TEST_F(InstanceFileRemoverTest, AManifestsOwnPathsInAnotherSpellingAreStillItsOwn) {
  InstallManifest c = LayOutInstance(Own(), "C");
  c.InstallDir = P(Own()) + "/";
  c.Paths->ManifestPath = P(Own() / "Setup" / "." / "instance-C.json");
  c.Paths->InstanceDir = P(Own() / "Apps" / "Instance" / "C") + "/";
  const NeighbourGuard guard(Machine(), clock_);
  const InstanceFileRemover remover(Machine(), clock_);

  const NeighbourSnapshot snapshot =
      guard.SnapshotOtherInstances(&c, InstanceLayout(Own(), ParsedName("C")), nullptr);
  const UninstallResult result =
      remover.DeleteFiles(&c, InstanceLayout(Own(), ParsedName("C")), &sink_);

  // If the "." step hid that the recorded manifest is C's own, the file in Setup would be taken
  // for another instance's: the snapshot would hold one payload, and the removal would keep the
  // root as shared.
  EXPECT_TRUE(snapshot.Payloads.empty());
  EXPECT_TRUE(result.Ok);
  EXPECT_THAT(sink_.StartingWith("SHARED INSTALL: "), IsEmpty());
  // The line gives the path as the manifest records it, "." step included, so normalising serves
  // the comparisons and leaves the wording alone.
  EXPECT_TRUE(
      sink_.Has("Deleted install manifest " + P(Own() / "Setup" / "." / "instance-C.json")));
  EXPECT_FALSE(fs::exists(Own()));
}

// ---- Shared-install rules --------------------------------------------------------------

// A root is shared by the manifests of other instances in its "Setup" folder: any file of
// the manifests' pattern (which Windows matches ignoring case) but this instance's own. A
// file at this instance's name that records another instance is that instance's. A file of
// the pattern that records no instance ("{}") is not counted as one, yet it still keeps
// what is shared: it may be what is left of another instance's record.
TEST_F(InstanceFileRemoverTest, OnlyOtherInstancesManifestsMakeTheRootShared) {
  // Three roots stand for three situations: NoSetup has lost its Setup folder, Own holds A next to
  // B and a record without an instance, and Shared is uninstalled for the name C without a
  // manifest.
  const fs::path noSetup = Drive() / "NoSetup";
  const InstallManifest n = LayOutInstance(noSetup, "N");
  fs::remove_all(noSetup / "Setup");
  const InstallManifest a = LayOutInstance(Own(), "A");
  LayOutInstance(Own(), "B");
  // Matches the manifests' pattern although it is in upper case, and is reported as unreadable
  // because it records no instance. The notes.json beside it does not match the pattern and is not
  // counted at all.
  WriteFile(Own() / "Setup" / "INSTANCE-Z.JSON", "{}");
  WriteFile(Own() / "Setup" / "notes.json", "{}");
  LayOutInstance(Shared(), "B");
  // The file lies at C's name but records D, so it belongs to D. Together with B's manifest it
  // makes the two reported for this root, and it has to outlast the removal of C.
  WriteFile(Shared() / "Setup" / "instance-C.json", R"({"schemaVersion": 2, "instanceName": "D"})");
  // C has no manifest, so this fingerprint in its own folder is what proves the install. Without
  // proof the run for C would leave the folder where it is.
  WriteFile(Shared() / "Apps" / "Instance" / "C" / "Cache" / "instance.fingerprint",
            kRemovedInstanceId);
  const InstanceFileRemover remover(Machine(), clock_);

  // The three runs share one sink, so the lines are expected in the order of these calls. N adds
  // none, because a root without a Setup folder has no other instance's manifest in it, and it
  // goes whole.
  remover.DeleteFiles(&n, InstanceLayout(P(noSetup), ParsedName("N")), &sink_);
  remover.DeleteFiles(&a, InstanceLayout(P(Own()), ParsedName("A")), &sink_);
  remover.DeleteFiles(nullptr, InstanceLayout(P(Shared()), ParsedName("C")), &sink_);

  const auto shared = [](const fs::path& root, const std::string& name, const std::string& found) {
    return "SHARED INSTALL: " + found + " under " + P(root / "Setup") +
           ". Only this instance's own files are deleted (" + P(root / "Apps" / "Instance" / name) +
           " and its manifest); everything shared is kept.";
  };
  EXPECT_THAT(sink_.StartingWith("SHARED INSTALL: "),
              ElementsAre(shared(Own(), "A",
                                 "1 other instance manifest(s) and 1 unreadable manifest file(s)"),
                          shared(Shared(), "C", "2 other instance manifest(s)")));
  EXPECT_FALSE(fs::exists(noSetup));
  EXPECT_TRUE(fs::exists(Own() / "Services" / "Application Service"));
  EXPECT_TRUE(fs::exists(Shared() / "Setup" / "instance-C.json"));
  EXPECT_TRUE(fs::exists(Shared() / "Services" / "Application Service"));
  EXPECT_FALSE(fs::exists(Shared() / "Apps" / "Instance" / "C"));
}

// A "Setup" folder that cannot be read may hold any number of other instances' manifests:
// only what is private to this instance goes.
TEST_F(InstanceFileRemoverTest, AnUnreadableSetupFolderMakesTheRootShared) {
  const fs::path root = Drive() / "Loop";
  const InstallManifest l = LayOutInstance(root, "L");
  // The manifest's file goes with the folder, but the removal below works from the object l, which
  // is already in memory.
  fs::remove_all(root / "Setup");
  // A link to itself: its status cannot be read, by any user.
  fs::create_directory_symlink(root / "Setup", root / "Setup");
  const InstanceFileRemover remover(Machine(), clock_);

  remover.DeleteFiles(&l, InstanceLayout(P(root), ParsedName("L")), &sink_);

  // The folder that cannot be read is counted as one other manifest. The true number cannot be
  // known, and one is enough to bring in the rules for a shared root.
  EXPECT_THAT(sink_.StartingWith("SHARED INSTALL: "),
              ElementsAre("SHARED INSTALL: 1 other instance manifest(s) under " +
                          P(root / "Setup") + ". Only this instance's own files are deleted (" +
                          P(root / "Apps" / "Instance" / "L") +
                          " and its manifest); everything shared is kept."));
  EXPECT_FALSE(fs::exists(root / "Apps" / "Instance" / "L"));
  // The host folders and Web are what a removal would take from an unshared root, so their being
  // here shows that the shared rules were applied.
  EXPECT_TRUE(
      fs::exists(root / "Services" / "Application Service" / "Scripts" / "uninstall-instance.ps1"));
  EXPECT_TRUE(fs::exists(root / "Web" / "index.html"));
}

// What killed runs left, the host folder swaps' builds and records among it, goes with the
// last instance of a root; in a root another instance shares it stays.
TEST_F(InstanceFileRemoverTest, LeftoverBackupAndStagingFoldersGoInAnUnsharedRootOnly) {
  // The list covers the forms a leftover takes: folders in the root, a folder below Services, and
  // plain record files, one of them with a .tmp- ending.
  const std::vector<fs::path> leftovers = {
      ".backup-Application_Service-20260101120000000/host.exe",
      ".staging-20260101120000000/host.exe",
      ".building-Web-20260101120000000/index.html",
      "Services/.building-Workflow_Service-20260101120000000/host.exe",
      ".swap-Workflow_Service.json",
      ".swap-Web.json.tmp-0123456789abcdef",
  };
  // Both roots get the same leftovers, so the only thing that makes the two removals differ is B,
  // which shares Shared() with A.
  for (const fs::path& root : {Own(), Shared()}) {
    for (const fs::path& leftover : leftovers) WriteFile(root / leftover, "x");
  }
  const InstallManifest c = LayOutInstance(Own(), "C");
  const InstallManifest a = LayOutInstance(Shared(), "A");
  LayOutInstance(Shared(), "B");
  const InstanceFileRemover remover(Machine(), clock_);

  remover.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_);
  remover.DeleteFiles(&a, InstanceLayout(P(Shared()), ParsedName("A")), &sink_);

  // The root can go only when it is empty, so this one check fails if a single leftover of the
  // list was overlooked.
  EXPECT_FALSE(fs::exists(Own()));
  for (const fs::path& leftover : leftovers) {
    EXPECT_TRUE(fs::exists(Shared() / leftover)) << leftover;
  }
  EXPECT_TRUE(sink_.Has("Deleting " + P(Own() / ".swap-Workflow_Service.json")));
  EXPECT_TRUE(sink_.Has("Deleting " + P(Own() / ".backup-Application_Service-20260101120000000")));
  EXPECT_TRUE(sink_.Has("Kept (shared, 1 other instance(s) still installed): " +
                        P(Shared() / ".staging-20260101120000000")));
}

// Only the backups and staging folders the install names so are its leftovers: an
// operator's folders that merely begin like them stay, in a root the removal empties.
TEST_F(InstanceFileRemoverTest, AnOperatorsFoldersNamedLikeLeftoversStay) {
  // Each name departs from the form of .backup-Web-20260101120000000 and its like: no host name,
  // no stamp, a stamp that is too short, or text after the stamp. The name .swap-Web.json is
  // right, but the file written inside makes it a folder, while a real record is a file.
  const std::vector<std::string> look_alikes = {
      ".backup-old-configs", ".backup-20260101120000000",       ".backup-Web-2026",
      ".staging-notes",      ".staging-20260101120000000-mine", ".building-notes",
      ".swap-Web.json"};  // a folder, not the record file
  for (const std::string& name : look_alikes) WriteFile(Own() / name / "keep.txt", name);
  WriteFile(Own() / ".swap-notes.txt", "operator");
  // The counterpart: a leftover in the proper form, which has to go in the same run that keeps the
  // look-alikes. Without it the test would also pass if leftovers were never removed.
  WriteFile(Own() / ".backup-Web-20260101120000000" / "index.html", "x");
  const InstallManifest c = LayOutInstance(Own(), "C");
  const InstanceFileRemover remover(Machine(), clock_);

  remover.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_);

  for (const std::string& name : look_alikes) {
    EXPECT_EQ(ReadText(Own() / name / "keep.txt"), name);
    EXPECT_FALSE(sink_.Has("Deleting " + P(Own() / name))) << name;
  }
  EXPECT_EQ(ReadText(Own() / ".swap-notes.txt"), "operator");
  EXPECT_FALSE(fs::exists(Own() / ".backup-Web-20260101120000000"));
}

TEST_F(InstanceFileRemoverTest, WithoutAManifestTheSevenDerivedDirectoriesAreTheTargets) {
  LayOutInstance(Own(), "C");
  WriteFile(Own() / "Cache" / "instance.fingerprint", "x");
  // What proves the install without its manifest: the instance's own fingerprint.
  WriteFile(Own() / "Apps" / "Instance" / "C" / "Cache" / "instance.fingerprint",
            kRemovedInstanceId);
  fs::remove(Own() / "Setup" / "instance-C.json");
  const InstanceFileRemover remover(Machine(), clock_);

  EXPECT_TRUE(remover.DeleteFiles(nullptr, InstanceLayout(P(Own()), ParsedName("C")), &sink_).Ok);

  EXPECT_FALSE(fs::exists(Own()));
  // Seven is the instance's folder, three host folders, Web, Logs and the root's Cache. The files
  // written above make sure that Cache exists and gives a line as well.
  EXPECT_EQ(sink_.StartingWith("Deleting ").size(), 7u);
  EXPECT_TRUE(sink_.Has("Deleting " + P(Own() / "Cache")));
}

// The manifest does not record Cache, so with a manifest the folder is no target, unlike in a run
// without one. As the last entry it keeps the root in place, and Ok is still true, because a root
// that is kept for this reason is not a failure.
TEST_F(InstanceFileRemoverTest, WithAManifestCacheIsNoTargetAndKeepsTheRoot) {
  const InstallManifest c = LayOutInstance(Own(), "C");
  WriteFile(Own() / "Cache" / "instance.fingerprint", "x");
  const InstanceFileRemover remover(Machine(), clock_);

  EXPECT_TRUE(remover.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_).Ok);

  EXPECT_TRUE(fs::exists(Own() / "Cache" / "instance.fingerprint"));
  EXPECT_EQ(sink_.lines.back(), "Install root kept: " + P(Own()) +
                                    " still holds 1 entry/entries: Cache - this uninstall deletes "
                                    "only the folders the install manifest records (the "
                                    "instance's own folder and the service host folders whole; "
                                    "of Web and Logs only what this program wrote there: the "
                                    "files of the pool ledger, the hosts' configuration even "
                                    "when edited since, the portal's App_Data run-time folders, "
                                    "the per-install logs), what killed runs left under the "
                                    "program's own names, and the instance's own records.");
}

// ---- Proof of an install that no manifest records -------------------------------------

struct ProofCase {
  const char* name;
  // Lays out the folder (the install root) and registers image paths by service name.
  std::function<void(const fs::path& root, std::map<std::string, std::string>& images)> arrange;
  // The three expectations default to no proof, so a case that gives only a name and an
  // arrangement states that its arrangement proves nothing.
  bool fingerprint = false;
  std::vector<std::string> services = {};
  bool manifestFile = false;

  // GoogleTest calls this to show the parameter in its output, so a failing case is identified by
  // name.
  friend void PrintTo(const ProofCase& c, std::ostream* out) { *out << c.name; }
};

// One body serves the cases below. Each starts from the same operator's tree, to which the case
// adds the one thing it is about.
class InstallProofTest : public InstanceFileRemoverTest,
                         public ::testing::WithParamInterface<ProofCase> {};

// What an install wrote proves the instance; what merely looks like an install's folders
// does not.
TEST_P(InstallProofTest, OnlyWhatAnInstallWroteProvesTheInstance) {
  const fs::path root = Own();
  // An operator's tree with every folder name an install uses.
  WriteFile(root / "Apps" / "Instance" / "C" / "notes.txt", "the operator's");
  WriteFile(root / "Web" / "index.html", "the operator's");
  WriteFile(root / "Logs" / "app.log", "the operator's");
  WriteFile(root / "Services" / "Application Service" / "tool.exe", "the operator's");
  // Setup is there but empty, so only a case that writes a manifest itself puts one into it.
  fs::create_directories(root / "Setup");
  std::map<std::string, std::string> images;
  GetParam().arrange(root, images);
  // Takes the place of the machine's service registrations: it gives the image path a case has
  // registered, or nothing for an unknown name. It holds the map by reference, so the map has to
  // live at least as long as the remover.
  const ServiceImagePath lookup = [&images](std::string_view name) -> std::optional<std::string> {
    const auto found = images.find(std::string(name));
    if (found == images.end()) return std::nullopt;
    return found->second;
  };
  const InstanceFileRemover remover(Machine(), clock_, nullptr, lookup);

  const InstallProof proof = remover.ProveInstall(
      common::instance_layout::InstanceLayout(root, morvantel::testing::ParsedName("C")));

  EXPECT_EQ(!proof.Fingerprint.empty(), GetParam().fingerprint) << proof.Fingerprint;
  EXPECT_EQ(proof.Services, GetParam().services);
  EXPECT_EQ(!proof.ManifestFile.empty(), GetParam().manifestFile);
  // One kind of evidence is enough: a fingerprint, a service or a manifest file. None of them
  // needs another beside it.
  EXPECT_EQ(proof.Proven(),
            GetParam().fingerprint || !GetParam().services.empty() || GetParam().manifestFile);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallProofTest,
    ::testing::Values(
        ProofCase{"FolderNamesAlone", [](const fs::path&, auto&) {}},
        ProofCase{"StrayCacheFolder",
                  [](const fs::path& root, auto&) {
                    // The Cache folder is in the right place, but only the fingerprint file in it
                    // could prove something.
                    WriteFile(root / "Apps" / "Instance" / "C" / "Cache" / "notes.txt", "x");
                  }},
        ProofCase{"FingerprintThatIsNoGuid",
                  [](const fs::path& root, auto&) {
                    WriteFile(root / "Apps" / "Instance" / "C" / "Cache" / "instance.fingerprint",
                              "not an id");
                  }},
        ProofCase{"OnlyTheRootsFingerprint",
                  [](const fs::path& root, auto&) {
                    // The id is well formed but lies in the root's Cache. That folder is not C's
                    // own, so the file says nothing about C in particular.
                    WriteFile(root / "Cache" / "instance.fingerprint", kRemovedInstanceId);
                  }},
        ProofCase{"FingerprintReachedThroughALink",
                  [](const fs::path& root, auto&) {
                    // The file itself would pass, and reading through the link would work. It is
                    // not accepted, because what a link leads to belongs to another tree. C's
                    // folder already exists from the operator's tree, so the link can be put at
                    // Cache.
                    const fs::path elsewhere = root.parent_path() / "Elsewhere" / "Cache";
                    WriteFile(elsewhere / "instance.fingerprint", kRemovedInstanceId);
                    fs::create_directory_symlink(elsewhere,
                                                 root / "Apps" / "Instance" / "C" / "Cache");
                  }},
        ProofCase{"OwnFingerprint",
                  [](const fs::path& root, auto&) {
                    WriteFile(root / "Apps" / "Instance" / "C" / "Cache" / "instance.fingerprint",
                              kRemovedInstanceId);
                  },
                  true},
        ProofCase{"ServiceWhoseExecutableLiesInTheFolder",
                  [](const fs::path& root, auto& images) {
                    // The path is quoted because it contains a space, and an argument follows it,
                    // so the executable has to be cut out before it is compared with the root. The
                    // file host.exe is never written, so the registration alone is the proof.
                    images["Morvantel.C.ApplicationService"] =
                        "\"" + P(root / "Services" / "Application Service" / "host.exe") +
                        "\" --port 5005";
                  },
                  false,
                  {"Morvantel.C.ApplicationService"}},
        ProofCase{"ServiceRegisteredInWindowsForm",
                  [](const fs::path&, auto& images) {
                    // The same root as in the case before, but in Windows form where that one used
                    // the native path. Both spellings have to be recognised as lying in the root.
                    images["Morvantel.C.WorkflowService"] =
                        R"("C:\Other\Services\Workflow Service\host.exe")";
                  },
                  false,
                  {"Morvantel.C.WorkflowService"}},
        ProofCase{"ServiceOfASiblingFolderWithTheSameStart",
                  [](const fs::path& root, auto& images) {
                    // Read as plain text, Other-archive begins with the root's own name, Other.
                    // Only a comparison by whole path components keeps this service from proving
                    // C.
                    images["Morvantel.C.ApplicationService"] =
                        "\"" + P(root.parent_path() / "Other-archive" / "host.exe") + "\"";
                  }},
        ProofCase{"ServiceNamedForAnotherInstance",
                  [](const fs::path& root, auto& images) {
                    // The executable does lie in the root, but the name has D where C's services
                    // have C, so it is no evidence for C. Name and place both have to fit.
                    images["Morvantel.D.ApplicationService"] =
                        "\"" + P(root / "Services" / "Application Service" / "host.exe") + "\"";
                  }},
        ProofCase{"OwnManifestThatNoLongerReads",
                  [](const fs::path& root, auto&) {
                    // The text breaks off inside a key, so it cannot say whose record it is. Lying
                    // at C's own file name, it is still taken as C's manifest file.
                    WriteFile(root / "Setup" / "instance-C.json", "{\"schemaVersion\": 2, \"inst");
                  },
                  false,
                  {},
                  true},
        ProofCase{"ManifestAtTheNameThatRecordsAnother",
                  [](const fs::path& root, auto&) {
                    // This record can be read, and its content outweighs the file's name: it names
                    // D, so it proves nothing for C. The broken file of the case before counts
                    // only because it names no one.
                    WriteFile(root / "Setup" / "instance-C.json",
                              "{\"schemaVersion\": 2, \"instanceName\": \"D\"}");
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// The run's lock keeps "Setup" from being pruned while it is held: the file step lets it go
// after the manifest is gone and before the prune, so the prune and its report are those of
// a run without a lock.
TEST_F(InstanceFileRemoverTest, TheRunsLockIsLetGoBeforeThePruneAndNeverReported) {
  const InstallManifest c = LayOutInstance(Own(), "C");
  const fs::path lock = Own() / "Setup" / "setup-run.lock";
  WriteFile(lock, "pid=1\r\n");
  int released = 0;
  // Removes the lock file as part of letting go, and leaves a marker in the report so that the
  // moment of the call can be placed among the other lines.
  const RunLockRelease release = [&] {
    ++released;
    fs::remove(lock);
    sink_.Report("<released>");
  };
  const InstanceFileRemover remover(Machine(), clock_);

  EXPECT_TRUE(remover
                  .DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_, {}, nullptr,
                               FileStepHooks{.release_run_lock = release})
                  .Ok);

  EXPECT_EQ(released, 1);
  EXPECT_FALSE(fs::exists(Own()));
  // Gives the index of a line in the report, or the number of lines if it is absent. A missing
  // <released> would therefore fail the second comparison below.
  const auto at = [&](const std::string& line) {
    return std::find(sink_.lines.begin(), sink_.lines.end(), line) - sink_.lines.begin();
  };
  EXPECT_LT(at("Deleted install manifest " + P(Own() / "Setup" / "instance-C.json")),
            at("<released>"));
  EXPECT_LT(at("<released>"),
            at("Removed empty directory " + P(Own() / "Setup") + " (empty leftover)"));
  EXPECT_EQ(sink_.lines.back(), "Removed the now-empty install root " + P(Own()));
  // Had the prune run with the lock file still in Setup, its Kept line would have listed
  // setup-run.lock among the entries, and the root would have stayed.
  for (const std::string& line : sink_.lines) {
    EXPECT_EQ(line.find("setup-run.lock"), std::string::npos) << line;
  }
}

// A file step that finds nothing to delete does not let go of the lock: the caller does, at
// the end of its run, and the lock takes only what it made itself.
TEST_F(InstanceFileRemoverTest, AnUnprovenFolderIsLeftWithoutLettingGoOfTheLock) {
  // There is no manifest, no fingerprint and no service here, only a file in a folder that an
  // install would use too. Without proof the folder counts as the operator's.
  WriteFile(Own() / "Web" / "index.html", "the operator's");
  int released = 0;
  const InstanceFileRemover remover(Machine(), clock_);

  remover.DeleteFiles(nullptr, InstanceLayout(P(Own()), ParsedName("C")), &sink_, {}, nullptr,
                      FileStepHooks{.release_run_lock = [&] { ++released; }});

  EXPECT_EQ(released, 0);
  EXPECT_TRUE(fs::exists(Own() / "Web" / "index.html"));
}

// A protection rule's refusal is a warning, not a removal that failed.
TEST_F(InstanceFileRemoverTest, ARefusedPathIsARefusalNotASurvivor) {
  InstallManifest c = LayOutInstance(Own(), "C");
  // The install root itself, recorded as the log folder. This one target is refused, and the
  // others are still worked through.
  c.Paths->LogsDir = P(Own());
  const InstanceFileRemover remover(Machine(), clock_);

  const UninstallResult result =
      remover.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_);

  // The two flags answer different questions. Ok is false because a target was refused; Incomplete
  // stays false because nothing the run tried to delete was left behind. The path accordingly
  // appears in Refused and not in Survivors.
  EXPECT_FALSE(result.Ok);
  EXPECT_FALSE(result.Incomplete);
  EXPECT_THAT(result.Survivors, IsEmpty());
  EXPECT_THAT(result.Refused, ElementsAre(P(Own())));
  EXPECT_FALSE(fs::exists(Own() / "Apps" / "Instance" / "C"));
}

// Pairs a manifest's status with the start expected of the line about the unrecorded folder: for
// "complete" it is a warning, for "PARTIAL" the same text comes without the [warn] mark.
struct UnrecordedCase {
  const char* status;
  const char* prefix;

  friend void PrintTo(const UnrecordedCase& c, std::ostream* out) {
    *out << c.status << " " << c.prefix;
  }
};

class UnrecordedUpdateServiceTest : public InstanceFileRemoverTest,
                                    public ::testing::WithParamInterface<UnrecordedCase> {};

TEST_P(UnrecordedUpdateServiceTest, AnUnrecordedUpdateServiceFolderStaysAndIsReported) {
  InstallManifest c = LayOutInstance(Own(), "C", GetParam().status);
  // Relies on the update service being the last host folder that LayOutInstance records. If that
  // order changed, another folder would go unrecorded and the checks below would fail.
  c.Paths->HostDirs->pop_back();  // an install that never recorded the update service
  const InstanceFileRemover remover(Machine(), clock_);

  remover.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_);

  EXPECT_TRUE(fs::exists(Own() / "Services" / "Update Service" / "Morvantel.Update.Service.exe"));
  // The notice is the first line of the report, ahead of the lines about deletions.
  EXPECT_EQ(sink_.lines.front(),
            std::string(GetParam().prefix) + P(Own() / "Services" / "Update Service") +
                " exists but the install manifest does not record it (paths.hostDirs) - NOT "
                "deleted, because nothing the manifest did not record is deleted. Remove it by "
                "hand once you have confirmed no other instance uses it.");
}

INSTANTIATE_TEST_SUITE_P(Statuses, UnrecordedUpdateServiceTest,
                         ::testing::Values(UnrecordedCase{"complete", "[warn] "},
                                           UnrecordedCase{"PARTIAL", ""}),
                         [](const auto& info) { return std::string(info.param.status); });

TEST_F(InstanceFileRemoverTest, AManifestRecordingTheInstallRootIsRefusedNotDeleted) {
  InstallManifest c = LayOutInstance(Own(), "C");
  // Both entries lead to the install root, one with a trailing slash and one by way of Apps/.., so
  // the protection has to look at the normalised path. Compared as text, neither equals the root.
  c.Paths->HostDirs->push_back(P(Own()) + "/");
  c.Paths->HostDirs->push_back(P(Own() / "Apps" / ".."));
  WriteFile(Own() / "Cache" / "instance.fingerprint", "x");  // recorded nowhere
  const InstanceFileRemover remover(Machine(), clock_);

  EXPECT_FALSE(remover.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_).Ok);

  // The root's Cache is no target, so this file would be lost only if the root itself had been
  // deleted through one of the two entries.
  EXPECT_TRUE(fs::exists(Own() / "Cache" / "instance.fingerprint"));
  // Each line quotes its entry as recorded, so the operator can find it in the manifest in the
  // same spelling.
  EXPECT_THAT(sink_.StartingWith("[warn] Refusing"),
              ElementsAre("[warn] Refusing to delete protected path: " + P(Own()) + "/",
                          "[warn] Refusing to delete protected path: " + P(Own() / "Apps" / "..")));
}

// Only folders inside the install root are the instance's to delete. A manifest entry that
// names a sibling of the root (its name starts like the root's), another folder of the
// drive or a folder above the root's own is refused for that entry, with a line, and the
// other targets still go.
TEST_F(InstanceFileRemoverTest, AManifestEntryOutsideTheInstallRootIsRefusedNotDeleted) {
  InstallManifest c = LayOutInstance(Own(), "C");
  const fs::path sibling = Drive() / "Other-archive";
  const fs::path elsewhere = Drive() / "Data" / "Accounts";
  WriteFile(sibling / "ledger.db", "kept");
  WriteFile(elsewhere / "users.db", "kept");
  // Other-archive has the root's whole path as the beginning of its own text, so a test by text
  // prefix would take it for a folder inside the root.
  c.Paths->HostDirs->push_back(P(sibling));
  // The text starts with the root and a separator, and yet the ".." step leads out of it. The
  // entry has to be normalised before it is judged.
  c.Paths->HostDirs->push_back(P(Own() / ".." / "Data" / "Accounts"));
  // Uses a field other than HostDirs, to show that the rule holds beyond that list.
  c.Paths->WebDir = P(elsewhere);
  const InstanceFileRemover remover(Machine(), clock_);

  EXPECT_FALSE(remover.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_).Ok);

  EXPECT_TRUE(fs::exists(sibling / "ledger.db"));
  EXPECT_TRUE(fs::exists(elsewhere / "users.db"));
  const std::string outside = ": it is not inside the install directory " + P(Own()) + ".";
  // The two appended host folders are refused before WebDir, and each has its own line: a refused
  // entry does not end the run.
  EXPECT_THAT(
      sink_.StartingWith("[warn] Refusing"),
      ElementsAre("[warn] Refusing to delete " + P(sibling) + outside,
                  "[warn] Refusing to delete " + P(Own() / ".." / "Data" / "Accounts") + outside,
                  "[warn] Refusing to delete " + P(elsewhere) + outside));
  // What is inside the root is still removed.
  EXPECT_FALSE(fs::exists(Own() / "Apps" / "Instance" / "C"));
  EXPECT_FALSE(fs::exists(Own() / "Services"));
}

struct NeighbourFolderCase {
  const char* name;
  const char* neighbour;  // another instance of the shared root, whose folder A's manifest names

  friend void PrintTo(const NeighbourFolderCase& c, std::ostream* out) { *out << c.name; }
};

class NeighbourFolderTest : public InstanceFileRemoverTest,
                            public ::testing::WithParamInterface<NeighbourFolderCase> {};

TEST_P(NeighbourFolderTest, ANeighboursInstanceFolderNamedLikeOursIsKept) {
  InstallManifest a = LayOutInstance(Shared(), "A");
  LayOutInstance(Shared(), GetParam().neighbour);
  const fs::path neighbourDir = Shared() / "Apps" / "Instance" / GetParam().neighbour;
  // A's manifest claims the neighbour's folder as a host folder. AX begins with A, and a differs
  // from A only in case, so a comparison by text prefix or one that ignores case would take the
  // folder for A's own and delete it.
  a.Paths->HostDirs->push_back(P(neighbourDir));
  const InstanceFileRemover remover(Machine(), clock_);

  remover.DeleteFiles(&a, InstanceLayout(P(Shared()), ParsedName("A")), &sink_);

  EXPECT_TRUE(fs::exists(neighbourDir / "Settings" / "settings.xml"));
  EXPECT_FALSE(fs::exists(Shared() / "Apps" / "Instance" / "A"));
}

// The second case needs a file system that keeps "a" and "A" as two folders; otherwise the two
// instances would be laid out on top of each other.
INSTANTIATE_TEST_SUITE_P(Names, NeighbourFolderTest,
                         ::testing::Values(NeighbourFolderCase{"SiblingPrefix", "AX"},
                                           NeighbourFolderCase{"OtherCase", "a"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Links ------------------------------------------------------------------------------

TEST_F(InstanceFileRemoverTest, ALinkInsideTheInstanceFolderDoesNotLeadIntoANeighboursFiles) {
  const InstallManifest a = LayOutInstance(Shared(), "A");
  LayOutInstance(Shared(), "B");
  LayOutInstance(Own(), "C");
  const fs::path instance = Shared() / "Apps" / "Instance" / "A";
  // Three links lead out of A's folder: to a folder of another root, to B's instance folder and to
  // a single file. The removal has to delete the links as entries and never go through them.
  fs::create_directory_symlink(Own() / "Services", instance / "services");
  fs::create_directory_symlink(Shared() / "Apps" / "Instance" / "B", instance / "Settings" / "b");
  fs::create_symlink(Own() / "Web" / "index.html", instance / "index.html");
  const std::vector<std::string> own = FilesOf(Own());
  const std::vector<std::string> b = FilesOf(Shared() / "Apps" / "Instance" / "B");
  const NeighbourGuard guard(Machine(), clock_);
  const InstanceFileRemover remover(Machine(), clock_);
  const NeighbourSnapshot snapshot =
      guard.SnapshotOtherInstances(&a, InstanceLayout(P(Shared()), ParsedName("A")), nullptr);

  EXPECT_TRUE(remover.DeleteFiles(&a, InstanceLayout(P(Shared()), ParsedName("A")), &sink_).Ok);
  EXPECT_EQ(guard.CheckOtherInstances(&snapshot, &sink_), NeighbourCheck::Intact);

  // symlink_status looks at the path itself and does not follow it, so a link left behind at this
  // place would fail the check even if it led nowhere.
  EXPECT_FALSE(fs::exists(fs::symlink_status(instance)));
  EXPECT_EQ(FilesOf(Own()), own);
  EXPECT_EQ(FilesOf(Shared() / "Apps" / "Instance" / "B"), b);
}

TEST_F(InstanceFileRemoverTest, ALinkInPlaceOfAFolderOfTheRootIsNotFollowed) {
  // The neighbour has an instance of the same name; the root's "Apps" is a link to the
  // neighbour's, so the recorded instance folder would lead into the neighbour's files.
  LayOutInstance(Own(), "A");
  const fs::path root = Drive() / "Linked";
  fs::create_directories(root);
  fs::create_directory_symlink(Own() / "Apps", root / "Apps");
  // Laid out through the link, so this instance's files land in Own()/Apps/Instance/A. The listing
  // of Own() therefore has to be taken after this line; taken earlier, it might not match even if
  // nothing was deleted.
  InstallManifest a = LayOutInstance(root, "A");
  const std::vector<std::string> own = FilesOf(Own());
  const InstanceFileRemover remover(Machine(), clock_);

  // Not following the link shows as a target that could not be deleted, with a warning, and makes
  // Ok false. The run neither passes over it in silence nor deletes what lies behind it.
  EXPECT_FALSE(remover.DeleteFiles(&a, InstanceLayout(P(root), ParsedName("A")), &sink_).Ok);

  EXPECT_EQ(FilesOf(Own()), own);
  const std::vector<std::string> warnings =
      sink_.StartingWith("[warn] Could not delete " + P(root / "Apps" / "Instance" / "A"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0],
              ::testing::EndsWith(" (a service may still hold a file lock - stop it and retry)."));
}

TEST_F(InstanceFileRemoverTest, ARecordedFolderThatIsALinkIsRemovedAsTheLink) {
  LayOutInstance(Own(), "C");
  const fs::path root = Drive() / "Linked";
  InstallManifest a = LayOutInstance(root, "A");
  // The recorded folder is exchanged for a link only after the layout, so the manifest still names
  // Logs as it would an ordinary folder.
  fs::remove_all(root / "Logs");
  fs::create_directory_symlink(Own() / "Logs", root / "Logs");
  const std::vector<std::string> own = FilesOf(Own());
  const InstanceFileRemover remover(Machine(), clock_);

  // Here the target itself is the link, so removing that one entry is the whole job and Ok is
  // true. In the test before, the link stood above the target, and the path led into another tree.
  EXPECT_TRUE(remover.DeleteFiles(&a, InstanceLayout(P(root), ParsedName("A")), &sink_).Ok);

  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "Logs")));
  EXPECT_EQ(FilesOf(Own()), own);
}

// ---- Files that cannot be deleted ------------------------------------------------------

// The folder that would not go is named, the others still go, and the manifest that records
// it stays for the next run to finish by.
TEST_F(InstanceFileRemoverTest, AFolderInUseIsReportedAndTheOtherTargetsStillGo) {
  const InstallManifest c = LayOutInstance(Own(), "C");
  const fs::path busy = Own() / "Services" / "Workflow Service";
  const fs::path manifestFile = Own() / "Setup" / "instance-C.json";
  // Held open by a running service.
  RefusingRemoval removal({busy}, std::errc::device_or_resource_busy);
  const InstanceFileRemover remover(Machine(), clock_, &removal);

  const UninstallResult result =
      remover.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_);

  EXPECT_FALSE(result.Ok);
  EXPECT_THAT(result.Survivors, ElementsAre(P(busy)));
  EXPECT_TRUE(fs::exists(busy / "Morvantel.Workflow.Service.exe"));
  EXPECT_FALSE(fs::exists(Own() / "Services" / "Update Service"));
  EXPECT_FALSE(fs::exists(Own() / "Logs"));
  EXPECT_TRUE(fs::exists(manifestFile));
  // The wording of what() belongs to the standard library and differs between implementations, so
  // the expected text is made by building the same exception instead of being written out.
  const std::string message =
      fs::filesystem_error("cannot remove", busy,
                           std::make_error_code(std::errc::device_or_resource_busy))
          .what();
  EXPECT_THAT(sink_.StartingWith("[warn] "),
              ElementsAre("[warn] Could not delete " + P(busy) + ": " + message +
                          " (a service may still hold a file lock - stop it and retry)."));
  EXPECT_TRUE(sink_.Has("Kept the install manifest " + P(manifestFile) +
                        ": what it records is not all removed (still there: " + P(busy) +
                        "). Run the same uninstall again once the cause is fixed: it removes the "
                        "rest, then the manifest."));
  EXPECT_THAT(sink_.StartingWith("Deleted install manifest "), IsEmpty());
  // The folder that would not go keeps its parent in place. That is reported as a plain Kept line
  // and adds no second warning, as the list of warnings above shows.
  EXPECT_TRUE(sink_.Has("Kept (not empty, 1 entry/entries: Workflow Service): " +
                        P(Own() / "Services") + " (empty leftover)"));

  // Once the folder is free, the same removal by the kept manifest finishes the job.
  const InstanceFileRemover free(Machine(), clock_);
  // Most of what c records is already gone by now. A target that no longer exists is no failure,
  // so the second run deletes the rest and ends with Ok true.
  EXPECT_TRUE(free.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_).Ok);
  EXPECT_TRUE(sink_.Has("Deleted install manifest " + P(manifestFile)));
  EXPECT_FALSE(fs::exists(Own()));
}

// Everything it records is gone, but the manifest itself would not go: a survivor too.
TEST_F(InstanceFileRemoverTest, AManifestThatCannotBeDeletedIsReportedAsASurvivor) {
  const InstallManifest c = LayOutInstance(Own(), "C");
  const fs::path manifestFile = Own() / "Setup" / "instance-C.json";
  // Only the manifest's file refuses to go. It is deleted after the folders it records, so by then
  // these have gone and the file is the sole survivor.
  RefusingRemoval removal({manifestFile}, std::errc::device_or_resource_busy);
  const InstanceFileRemover remover(Machine(), clock_, &removal);

  const UninstallResult result =
      remover.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_);

  EXPECT_FALSE(result.Ok);
  EXPECT_THAT(result.Survivors, ElementsAre(P(manifestFile)));
  EXPECT_FALSE(fs::exists(Own() / "Services"));
  const std::string manifestMessage =
      fs::filesystem_error("cannot remove", manifestFile,
                           std::make_error_code(std::errc::device_or_resource_busy))
          .what();
  // This is the only warning, and unlike the one for a folder it carries no hint about a service
  // holding a file lock.
  EXPECT_THAT(sink_.StartingWith("[warn] "),
              ElementsAre("[warn] Could not delete the install manifest " + P(manifestFile) + ": " +
                          manifestMessage));
}

TEST_F(InstanceFileRemoverTest, AnEmptyFolderThatCannotBeRemovedIsAWarningOnly) {
  const InstallManifest c = LayOutInstance(Own(), "C");
  // Apps/Instance is no target of the manifest but a parent that the prune removes once it is
  // empty. Failing to remove it costs nothing but an empty folder, so Ok stays true.
  RefusingRemoval removal({Own() / "Apps" / "Instance"}, std::errc::device_or_resource_busy);
  const InstanceFileRemover remover(Machine(), clock_, &removal);

  EXPECT_TRUE(remover.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_).Ok);
  EXPECT_EQ(sink_
                .StartingWith("[warn] " + P(Own() / "Apps" / "Instance") +
                              " (empty leftover) is empty but could not be removed: ")
                .size(),
            1u);
}

TEST_F(InstanceFileRemoverTest, AReadOnlyFolderIsReportedAsNotDeleted) {
  if (::geteuid() == 0) GTEST_SKIP() << "no folder mode stops the superuser";
  const InstallManifest c = LayOutInstance(Own(), "C");
  const fs::path locked = Own() / "Web";
  // Without write permission on the folder its entries cannot be removed, although it can still be
  // listed and entered. The removal therefore finds index.html and fails on it.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const InstanceFileRemover remover(Machine(), clock_);

  EXPECT_FALSE(remover.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_).Ok);
  // Write access is given back before the checks, so that the tree can be deleted again once the
  // test is over.
  fs::permissions(locked, fs::perms::owner_all);

  EXPECT_TRUE(fs::exists(locked / "index.html"));
  EXPECT_EQ(sink_.StartingWith("[warn] Could not delete " + P(locked) + ": ").size(), 1u);
}

TEST_F(InstanceFileRemoverTest, ACancelledTokenStopsBeforeTheFirstTarget) {
  const InstallManifest c = LayOutInstance(Own(), "C");
  const std::vector<std::string> before = FilesOf(Own());
  std::stop_source source;
  // Requested before the call, so the token is already stopped when the removal starts and the
  // test does not depend on timing.
  source.request_stop();
  const InstanceFileRemover remover(Machine(), clock_);

  // Cancellation comes out as an exception and not as a result with a flag. Comparing the files
  // afterwards shows that nothing was deleted before it was thrown.
  EXPECT_THROW(remover.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_,
                                   source.get_token()),
               UninstallCancelledError);
  EXPECT_EQ(FilesOf(Own()), before);
}

// Without a manifest, the derived folders go in their order: the instance folder, the three
// host folders, "Web", "Logs" and "Cache". A blank root has none.
TEST_F(InstanceFileRemoverTest, DerivedDirectoriesInOrderAndNoneForABlankRoot) {
  LayOutInstance(Own(), "A");
  WriteFile(Own() / "Cache" / "notes.txt", "x");
  WriteFile(Own() / "Apps" / "Instance" / "A" / "Cache" / "instance.fingerprint",
            kRemovedInstanceId);
  fs::remove(Own() / "Setup" / "instance-A.json");
  const std::vector<std::string> before = FilesOf(Own());
  const InstanceFileRemover remover(Machine(), clock_);

  // A root of blanks gives no targets at all. Folders derived from it would be relative paths and
  // would depend on the directory the process happens to run in.
  remover.DeleteFiles(nullptr, InstanceLayout(" ", ParsedName("A")), &sink_);
  EXPECT_THAT(sink_.StartingWith("Deleting "), IsEmpty());
  EXPECT_EQ(FilesOf(Own()), before);

  remover.DeleteFiles(nullptr, InstanceLayout(P(Own()), ParsedName("A")), &sink_);
  // The instance's own folder goes last of the seven. It holds the fingerprint, the only proof of
  // this install, so the proof is still there while the other six are being deleted.
  EXPECT_THAT(sink_.StartingWith("Deleting "),
              ElementsAre("Deleting " + P(Own() / "Services" / "Application Service"),
                          "Deleting " + P(Own() / "Services" / "Workflow Service"),
                          "Deleting " + P(Own() / "Services" / "Update Service"),
                          "Deleting " + P(Own() / "Web"), "Deleting " + P(Own() / "Logs"),
                          "Deleting " + P(Own() / "Cache"),
                          "Deleting " + P(Own() / "Apps" / "Instance" / "A")));
}

}  // namespace
}  // namespace morvantel::core::uninstall
