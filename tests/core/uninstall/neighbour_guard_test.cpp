/*
 * Exercises the guard in the order an uninstall uses it: lay out instances on disk, take a
 * snapshot, change files or services to imitate a run, then check against that same snapshot. The
 * order carries the meaning, since something gone before the snapshot is only a warning while
 * something gone after it is damage. Verdicts are asserted together with the text written to
 * sink_, so rewording a message breaks these tests. The last test asks the guard where else an
 * instance is installed, which takes neither a snapshot nor a check.
 */
#include "core/uninstall/neighbour_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/core/uninstall/install_roots_fixture.h"

namespace morvantel::core::uninstall {
namespace {

using common::instance_layout::InstanceLayout;

namespace fs = std::filesystem;
using common::instance_layout::InstanceName;
using morvantel::testing::ParsedName;
using serialization::InstallManifest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class NeighbourGuardTest : public InstallRootsTest {};

// The install roots the snapshot recorded, in discovery order.
std::vector<std::string> SnapshotRoots(const NeighbourSnapshot& snapshot) {
  std::vector<std::string> roots;
  for (const NeighbourPayload& payload : snapshot.Payloads) roots.push_back(payload.Root);
  return roots;
}

// ---- The snapshot and the after-check ---------------------------------------------------

struct LostArtefactCase {
  const char* name;
  // Must stay relative: joining an absolute path with operator/ would discard the root, and the
  // test would delete outside its own tree.
  fs::path lost;  // relative to the neighbour's root

  // GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown
  // as raw bytes instead of its name.
  friend void PrintTo(const LostArtefactCase& c, std::ostream* out) { *out << c.name; }
};

// The base fixture has no parameter, so the parameter interface is mixed in here, as TEST_P
// requires.
class LostArtefactTest : public NeighbourGuardTest,
                         public ::testing::WithParamInterface<LostArtefactCase> {};

TEST_P(LostArtefactTest, ANeighbourThatLostAnArtefactDuringTheRunFailsTheCheck) {
  LayOutInstance(Own(), "C");
  const InstallManifest a = LayOutInstance(Shared(), "A");
  const NeighbourGuard guard(Machine(), clock_);
  // The run removes A from the shared root, which makes C a neighbour. The null sink keeps the
  // snapshot's own "Recorded the payload" line out of sink_, so the assertion below sees only what
  // the check wrote.
  const NeighbourSnapshot snapshot =
      guard.SnapshotOtherInstances(&a, InstanceLayout(P(Shared()), ParsedName("A")), nullptr);

  // remove_all takes files and folders alike, and reports no error for a path that does not exist;
  // a mistyped case therefore surfaces as a wrong verdict below, not here.
  fs::remove_all(Own() / GetParam().lost);  // another hand, during the run
  const NeighbourCheck found = guard.CheckOtherInstances(&snapshot, &sink_);

  EXPECT_EQ(found, NeighbourCheck::Damaged);
  EXPECT_THAT(sink_.lines,
              ElementsAre("[error] THIS RUN removed files that 1 other instance(s) depend on: " +
                          P(Own() / GetParam().lost) +
                          ". Those instances can no longer run or be uninstalled. Restore the "
                          "Application Service payload (re-run the installer for one of them) "
                          "before touching this box again."));
}

// The C in the last two paths must match the instance laid out in the test body. Losing
// instance-C.json must count as damage too, so the check has to work from what the snapshot
// recorded, not from the manifests still present. The lambda's names become test names and must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Artefacts, LostArtefactTest,
    ::testing::Values(LostArtefactCase{"UninstallScript", fs::path("Services") /
                                                              "Application Service" / "Scripts" /
                                                              "uninstall-instance.ps1"},
                      LostArtefactCase{"Web", fs::path("Web")},
                      LostArtefactCase{"InstanceFolder", fs::path("Apps") / "Instance" / "C"},
                      LostArtefactCase{"InstanceManifest", fs::path("Setup") / "instance-C.json"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NeighbourGuardTest, ANeighbourThatLostAServiceDuringTheRunFailsTheCheck) {
  LayOutInstance(Shared(), "B");
  const InstallManifest a = LayOutInstance(Shared(), "A");
  std::set<std::string> registered = {"Morvantel.B.ApplicationService",
                                      "Morvantel.B.WorkflowService"};
  // Captures the set by reference so that the erase further down is visible to the guard; a copy
  // would report both services for ever. The set is declared before the guard and so outlives it.
  const ServicePresence presence = [&](std::string_view name) {
    return registered.count(std::string(name)) > 0;
  };
  const NeighbourGuard guard(Machine(), clock_, presence);
  const NeighbourSnapshot snapshot =
      guard.SnapshotOtherInstances(&a, InstanceLayout(P(Shared()), ParsedName("A")), nullptr);

  registered.erase("Morvantel.B.WorkflowService");  // another hand, during the run
  const NeighbourCheck found = guard.CheckOtherInstances(&snapshot, &sink_);

  EXPECT_EQ(found, NeighbourCheck::Damaged);
  // Fatal on purpose, because indexing an empty vector on the next line would be undefined.
  ASSERT_EQ(sink_.lines.size(), 1u);
  // The leading colon and the closing full stop show that this service is the whole list: the
  // service still registered is not named, and a second entry would be joined with "; ".
  EXPECT_THAT(sink_.lines[0], ::testing::HasSubstr(": service Morvantel.B.WorkflowService. "));
}

TEST_F(NeighbourGuardTest, LosingTheApplicationServiceReportsBothItAndItsScript) {
  LayOutInstance(Own(), "C");
  const NeighbourGuard guard(Machine(), clock_);
  const NeighbourSnapshot snapshot = guard.SnapshotOtherInstances(
      nullptr, InstanceLayout(P(Shared()), InstanceName::Default()), nullptr);
  // Deleting the folder takes the script inside it along, so one removal loses two recorded
  // artefacts. Both are expected in a single line, the folder first.
  fs::remove_all(Own() / "Services" / "Application Service");

  EXPECT_EQ(guard.CheckOtherInstances(&snapshot, &sink_), NeighbourCheck::Damaged);
  ASSERT_EQ(sink_.lines.size(), 1u);
  EXPECT_THAT(sink_.lines[0],
              ::testing::HasSubstr(P(Own() / "Services" / "Application Service") + "; " +
                                   P(Own() / "Services" / "Application Service" / "Scripts" /
                                     "uninstall-instance.ps1") +
                                   ". "));
}

TEST_F(NeighbourGuardTest, AnArtefactMissingBeforeTheRunIsReportedAndDoesNotFail) {
  LayOutInstance(Own(), "C");
  // Has to come before the snapshot. Done after it, this same deletion is the Web case above and
  // gives Damaged.
  fs::remove_all(Own() / "Web");
  const NeighbourGuard guard(Machine(), clock_);
  const NeighbourSnapshot snapshot = guard.SnapshotOtherInstances(
      nullptr, InstanceLayout(P(Shared()), InstanceName::Default()), nullptr);

  EXPECT_EQ(guard.CheckOtherInstances(&snapshot, &sink_), NeighbourCheck::Intact);
  // The closing line still counts C as installed and intact: its promise covers just the artefacts
  // present at the snapshot, and Web was not among them.
  EXPECT_THAT(sink_.lines,
              ElementsAre("[warn] 1 other instance(s) on this box were ALREADY missing payload "
                          "before this run started: " +
                              P(Own() / "Web"),
                          "[warn] Reported for the operator, NOT attributed to this uninstall - "
                          "the snapshot taken before the first destructive step says they were "
                          "already gone.",
                          "1 other instance(s) remain installed; every payload artefact they had "
                          "when this run started is still there."));
}

TEST_F(NeighbourGuardTest, NoSnapshotOrNoNeighbourPassesQuietly) {
  const NeighbourGuard guard(Machine(), clock_);
  EXPECT_EQ(guard.CheckOtherInstances(nullptr, &sink_), NeighbourCheck::Intact);
  // An empty snapshot whose scan was not marked incomplete means there is nothing to compare, so
  // it passes; an incomplete scan with no neighbours gives Unverified instead.
  const NeighbourSnapshot none;
  EXPECT_EQ(guard.CheckOtherInstances(&none, &sink_), NeighbourCheck::Intact);
  EXPECT_THAT(sink_.lines, IsEmpty());
}

// Depth is counted from the scan root: site1 is at level one, group/site2 at level two, and
// group/deeper/site3 at level three, which is left out.
TEST_F(NeighbourGuardTest, TheScanFindsRootsUnderTheFixedScanRootsTwoLevelsDeep) {
  const fs::path etc = Drive() / "etc" / "Morvantel";
  const fs::path opt = Drive() / "opt" / "morvantel";
  LayOutInstance(etc / "site1", "E");
  LayOutInstance(opt / "group" / "site2", "O");
  LayOutInstance(opt / "group" / "deeper" / "site3", "TooDeep");
  const NeighbourGuard guard(Machine(), clock_);

  // The root being removed lies away from both scan roots, so the two neighbours can't have been
  // found merely by looking beside it.
  const NeighbourSnapshot snapshot = guard.SnapshotOtherInstances(
      nullptr, InstanceLayout(P(Drive() / "Elsewhere" / "Root"), InstanceName::Default()), &sink_);

  EXPECT_FALSE(snapshot.ScanIncomplete);
  EXPECT_THAT(SnapshotRoots(snapshot), ElementsAre(P(etc / "site1"), P(opt / "group" / "site2")));
  EXPECT_THAT(sink_.lines, ElementsAre("Recorded the payload of 2 other instance(s) on this "
                                       "machine before removing anything."));
}

// A link beside the root is another name of a folder: through one to the root itself, the
// instance being removed would be its own neighbour, and its removal damage to it.
TEST_F(NeighbourGuardTest, ALinkBesideTheRootIsNoNeighbour) {
  const InstallManifest a = LayOutInstance(Own(), "A");
  // The manifest of A can now be read through two paths, so a scan that compared only their
  // spelling would list L as a second root.
  fs::create_directory_symlink(Own(), Drive() / "L");
  const NeighbourGuard guard(Machine(), clock_);

  const NeighbourSnapshot snapshot =
      guard.SnapshotOtherInstances(&a, InstanceLayout(P(Own()), ParsedName("A")), &sink_);

  EXPECT_THAT(SnapshotRoots(snapshot), IsEmpty());
}

TEST_F(NeighbourGuardTest, AnUnreadableSetupDirectoryMakesTheScanIncompleteAndTheCheckFail) {
  const InstallManifest a = LayOutInstance(Shared(), "A");
  // A link to itself: its status cannot be read, by any user.
  fs::create_directories(Drive() / "Loop");
  fs::create_directory_symlink(Drive() / "Loop" / "Setup", Drive() / "Loop" / "Setup");
  const NeighbourGuard guard(Machine(), clock_);

  const NeighbourSnapshot snapshot =
      guard.SnapshotOtherInstances(&a, InstanceLayout(P(Shared()), ParsedName("A")), &sink_);
  // Shares sink_ with the snapshot, so the expected lines run from the scan's warning to the
  // check's error. Zero neighbours were recorded, yet the verdict must not be Intact, because the
  // one that was missed may be the one damaged.
  const NeighbourCheck found = guard.CheckOtherInstances(&snapshot, &sink_);

  EXPECT_TRUE(snapshot.ScanIncomplete);
  EXPECT_EQ(found, NeighbourCheck::Unverified);
  EXPECT_THAT(
      sink_.lines,
      ElementsAre("[warn] The machine-wide scan for other instances could not be completed - "
                  "this uninstall cannot prove afterwards that it left every neighbour usable.",
                  "Recorded the payload of 0 other instance(s) on this machine before removing "
                  "anything.",
                  "[error] The post-condition could not be verified: the machine-wide scan for "
                  "other instances was incomplete, so a neighbour this run damaged could have "
                  "been left out of the comparison entirely. Treated as a FAILURE rather than as "
                  "success, because an unverified 'no damage' is what made this check useless "
                  "before."));
}

// ---- Where else the instance is ------------------------------------------------------------

// The folders the snapshot's scan looks at - inside the folder given, beside it, under the
// fixed scan roots - that hold a manifest of the instance, named as the install names it,
// in any letter case; the folder given is never among them, and another name is no match.
TEST_F(NeighbourGuardTest, OtherFoldersOfTheInstanceAreThoseTheScanMeetsWithItsManifest) {
  const fs::path inside = Drive() / "Given" / "Nested";
  const fs::path beside = Drive() / "Beside";
  const fs::path scanned = Drive() / "etc" / "Morvantel" / "site1";
  LayOutInstance(inside, "Plant7");
  LayOutInstance(beside, "PLANT7");
  LayOutInstance(scanned, "plant7");
  // Matches by name and must still be left out, being the folder asked about.
  LayOutInstance(Drive() / "Given", "Plant7");
  // Sits where the scan does look, beside the given folder, so only its name can exclude it.
  LayOutInstance(Drive() / "Other", "Beta");
  LayOutInstance(Drive() / "Far" / "Away", "Plant7");  // where the scan does not look
  const NeighbourGuard guard(Machine(), clock_);

  // Plant-7 is expected to match manifests written as Plant7, PLANT7 and plant7, so neither the
  // hyphen nor the letter case may decide the match.
  const std::vector<fs::path> found = guard.OtherFoldersOfInstance(
      InstanceLayout(P(Drive() / "Given"), morvantel::testing::ParsedName("Plant-7")));

  EXPECT_THAT(found, ::testing::UnorderedElementsAre(inside, beside, scanned));
  // Same folders, but a name none of them holds: the result follows the name and not the mere
  // presence of an install.
  EXPECT_THAT(guard.OtherFoldersOfInstance(
                  InstanceLayout(P(Drive() / "Given"), morvantel::testing::ParsedName("Gamma"))),
              IsEmpty());
}

}  // namespace
}  // namespace morvantel::core::uninstall
