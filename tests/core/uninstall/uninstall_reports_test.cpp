// What the uninstaller says about a removal, and that it is true: which files count as other
// instances, what a removal without a (readable) manifest says it did, what the last
// instance of a root leaves, and that a removal cut short at any of its deletions is
// finished by the next run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/instance_layout/console_shortcut.h"
#include "common/instance_layout/setup_run_files.h"
#include "common/json/json_reader.h"
#include "core/serialization/registration_records.h"
#include "core/uninstall/instance_file_remover.h"
#include "core/uninstall/instance_uninstaller.h"
#include "core/uninstall/neighbour_guard.h"
#include "platform/machine/environment.h"
#include "platform/machine/machine_environment.h"
#include "platform/shell/desktop_shortcut.h"
#include "tests/core/uninstall/install_roots_fixture.h"
#include "tests/support/installed_instance.h"
#include "tests/support/instance_names.h"
#include "tests/support/scripted_tool_runner.h"
#include "tests/support/test_files.h"

namespace morvantel::core::uninstall {
namespace {

using common::instance_layout::InstanceLayout;

namespace fs = std::filesystem;
using common::instance_layout::InstanceName;
using morvantel::testing::ListFiles;
using morvantel::testing::ParsedName;
using morvantel::testing::WriteFile;
using serialization::InstallManifest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::string_view kReportsInstanceId = "3f6c1d2e-8a9b-4c0d-9e1f-2a3b4c5d6e7f";

class UninstallReportsTest : public InstallRootsTest {
 protected:
  fs::path RootCopy(const fs::path& root) const { return root / "Cache" / "instance.fingerprint"; }
  fs::path OwnCopy(const fs::path& root, const std::string& name) const {
    return root / "Apps" / "Instance" / name / "Cache" / "instance.fingerprint";
  }
  // The line that names a file under a manifest's name that records no instance.
  static std::string UnreadableLine(const fs::path& file) {
    return "[warn] Unreadable install manifest " + P(file) +
           ": it records no instance, so it is not counted as one.";
  }
  static std::string KeepsSharedSuffix(const fs::path& root) {
    return " It may be another instance's torn record: the folders the instances of " + P(root) +
           " share are kept.";
  }
};

// ---- The neighbours' uninstall script ------------------------------------------------------

// No install writes the uninstall script: a neighbour without one misses nothing, so it
// is neither reported as already missing nor compared.
TEST_F(UninstallReportsTest, ANeighbourScriptThatWasNeverThereIsNotReportedMissing) {
  LayOutInstance(Own(), "C");
  fs::remove(Own() / "Services" / "Application Service" / "Scripts" / "uninstall-instance.ps1");
  const NeighbourGuard guard(Machine(), clock_);
  const NeighbourSnapshot snapshot = guard.SnapshotOtherInstances(
      nullptr, InstanceLayout(P(Shared()), InstanceName::Default()), nullptr);

  EXPECT_EQ(guard.CheckOtherInstances(&snapshot, &sink_), NeighbourCheck::Intact);

  EXPECT_THAT(sink_.lines, ElementsAre("1 other instance(s) remain installed; every payload "
                                       "artefact they had when this run started is still "
                                       "there."));
}

// ---- Files that only carry a manifest's name -------------------------------------------------

struct UnreadableManifestCase {
  const char* name;
  std::string text;

  friend void PrintTo(const UnreadableManifestCase& c, std::ostream* out) { *out << c.name; }
};

class UnreadableManifestTest : public UninstallReportsTest,
                               public ::testing::WithParamInterface<UnreadableManifestCase> {};

// A file of the manifests' name that records no instance is no instance: the count and the
// roots watched leave it out, and it is named once. In the root being removed it still keeps
// the shared folders, which the line says.
TEST_P(UnreadableManifestTest, IsNamedOnceAndNotCountedAsAnInstance) {
  LayOutInstance(Own(), "C");
  const InstallManifest a = LayOutInstance(Shared(), "A");
  const fs::path beside = Drive() / "Sibling" / "Setup" / "instance-S.json";
  const fs::path inOwnRoot = Shared() / "Setup" / "instance-Z.json";
  WriteFile(beside, GetParam().text);
  WriteFile(inOwnRoot, GetParam().text);
  const NeighbourGuard guard(Machine(), clock_);

  const NeighbourSnapshot snapshot =
      guard.SnapshotOtherInstances(&a, InstanceLayout(P(Shared()), ParsedName("A")), &sink_);
  const NeighbourCheck found = guard.CheckOtherInstances(&snapshot, &sink_);

  EXPECT_EQ(found, NeighbourCheck::Intact);
  ASSERT_EQ(snapshot.Payloads.size(), 1u);
  EXPECT_EQ(snapshot.Payloads[0].Root, P(Own()));
  EXPECT_THAT(snapshot.Unreadable, ElementsAre(P(inOwnRoot), P(beside)));
  EXPECT_THAT(
      sink_.lines,
      ElementsAre(UnreadableLine(inOwnRoot) + KeepsSharedSuffix(Shared()), UnreadableLine(beside),
                  "Recorded the payload of 1 other instance(s) on this machine before "
                  "removing anything.",
                  "1 other instance(s) remain installed; every payload artefact they had "
                  "when this run started is still there."));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableManifestTest,
    ::testing::Values(
        UnreadableManifestCase{"EmptyObject", "{}"},
        UnreadableManifestCase{"Torn", R"({"schemaVersion": 2, "instanceName": "B", "paths": {)"},
        UnreadableManifestCase{"EmptyFile", ""}, UnreadableManifestCase{"AnArray", "[]"},
        UnreadableManifestCase{"BlankName", R"({"schemaVersion": 2, "instanceName": "  "})"},
        UnreadableManifestCase{"NameWithoutLetters",
                               R"({"schemaVersion": 2, "instanceName": "***"})"},
        UnreadableManifestCase{"PathAsName", R"({"schemaVersion": 2, "instanceName": "../B"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Not counted is not forgotten: the file may be what is left of another instance's record,
// so the folders the instances of the root share stay, and the root's copy of the id, which
// may be that instance's too, is neither read nor deleted.
TEST_F(UninstallReportsTest, AnUnreadableManifestInTheRootStillKeepsWhatIsShared) {
  const InstallManifest c = LayOutInstance(Own(), "C");
  WriteFile(OwnCopy(Own(), "C"), kReportsInstanceId);
  WriteFile(RootCopy(Own()), kReportsInstanceId);
  const fs::path torn = Own() / "Setup" / "instance-D.json";
  WriteFile(torn, R"({"schemaVersion": 2, "instanceName": "D)");
  const InstanceFileRemover remover(Machine(), clock_);

  const UninstallResult result =
      remover.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_);

  EXPECT_TRUE(result.Ok);
  EXPECT_FALSE(fs::exists(Own() / "Apps" / "Instance" / "C"));
  EXPECT_FALSE(fs::exists(Own() / "Setup" / "instance-C.json"));
  for (const fs::path& shared :
       {Own() / "Services" / "Application Service", Own() / "Services" / "Workflow Service",
        Own() / "Services" / "Update Service", Own() / "Web", Own() / "Logs"}) {
    EXPECT_TRUE(fs::exists(shared)) << shared;
    EXPECT_TRUE(
        sink_.Has("Kept (shared, 0 other instance(s) still installed, 1 unreadable "
                  "manifest file(s)): " +
                  P(shared)));
  }
  EXPECT_TRUE(fs::exists(torn));
  EXPECT_EQ(morvantel::testing::ReadText(RootCopy(Own())), kReportsInstanceId);
  EXPECT_EQ(sink_.StartingWith("SHARED INSTALL: "),
            std::vector<std::string>{"SHARED INSTALL: 0 other instance manifest(s) and 1 "
                                     "unreadable manifest file(s) under " +
                                     P(Own() / "Setup") +
                                     ". Only this instance's own files are deleted (" +
                                     P(Own() / "Apps" / "Instance" / "C") +
                                     " and its manifest); everything shared is kept."});
}

// ---- The instance's id, from whatever copy is left -------------------------------------------

struct RootCopyCase {
  const char* name;
  std::string other;  // what another manifest file of the root holds; empty: none
  bool taken;         // the root's copy is the instance's id, and goes

  friend void PrintTo(const RootCopyCase& c, std::ostream* out) { *out << c.name; }
};

class RootCopyTest : public UninstallReportsTest,
                     public ::testing::WithParamInterface<RootCopyCase> {};

// With the instance's own copy gone, the root's copy is its id only where no other
// instance's record stays in the root (readable or not): there it drops the queued
// registrations and goes itself, with its "Cache" folder.
TEST_P(RootCopyTest, StandsInForTheInstancesOwnCopyOnlyInAnUnsharedRoot) {
  const InstallManifest c = LayOutInstance(Own(), "C");
  WriteFile(RootCopy(Own()), kReportsInstanceId);
  if (!GetParam().other.empty()) WriteFile(Own() / "Setup" / "instance-B.json", GetParam().other);
  std::vector<std::string> dropped;
  FileStepHooks hooks;
  hooks.drop_queued_registrations = [&](const std::string& id, UninstallResult&) {
    dropped.push_back(id);
  };
  const InstanceFileRemover remover(Machine(), clock_);

  const UninstallResult result = remover.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")),
                                                     &sink_, {}, nullptr, hooks);

  EXPECT_TRUE(result.Ok);
  if (GetParam().taken) {
    EXPECT_THAT(dropped, ElementsAre(std::string(kReportsInstanceId)));
    EXPECT_TRUE(sink_.Has("Deleted the install root's copy of the instance fingerprint " +
                          P(RootCopy(Own()))));
    EXPECT_FALSE(fs::exists(Own()));
  } else {
    EXPECT_THAT(dropped, IsEmpty());
    EXPECT_EQ(morvantel::testing::ReadText(RootCopy(Own())), kReportsInstanceId);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roots, RootCopyTest,
    ::testing::Values(RootCopyCase{"Alone", "", true},
                      RootCopyCase{"BesideAnotherInstance",
                                   R"({"schemaVersion": 2, "instanceName": "B"})", false},
                      RootCopyCase{"BesideATornRecord", R"({"schemaVersion": 2, "inst)", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What the last instance of a root leaves is named -----------------------------------------

// The root's copy of the id and its "Cache" folder are the last instance's things: one that
// stays is named, and the run is no complete one.
TEST_F(UninstallReportsTest, TheRootsCopyOrCacheLeftByTheLastInstanceIsASurvivor) {
  for (const fs::path& refused : {RootCopy(Own()), Own() / "Cache"}) {
    SCOPED_TRACE(refused.string());
    const InstallManifest c = LayOutInstance(Own(), "C");
    WriteFile(OwnCopy(Own(), "C"), kReportsInstanceId);
    WriteFile(RootCopy(Own()), kReportsInstanceId);
    RefusingRemoval removal({refused}, std::errc::read_only_file_system);
    const InstanceFileRemover remover(Machine(), clock_, &removal);

    const UninstallResult result =
        remover.DeleteFiles(&c, InstanceLayout(P(Own()), ParsedName("C")), &sink_);

    EXPECT_FALSE(result.Ok);
    EXPECT_TRUE(result.Incomplete);
    EXPECT_THAT(result.Survivors, ElementsAre(P(refused)));
    EXPECT_TRUE(fs::exists(refused));
    // Kept with what it led the run to remove, for the next run to finish by.
    EXPECT_TRUE(fs::exists(Own() / "Setup" / "instance-C.json"));
    fs::remove_all(Own());
  }
}

// ---- A removal without a manifest says what it went by --------------------------------------

TEST_F(UninstallReportsTest, ARemovalWithoutAManifestEndsWithTheRuleItFollowed) {
  LayOutInstance(Own(), "C");
  fs::remove(Own() / "Setup" / "instance-C.json");
  WriteFile(OwnCopy(Own(), "C"), kReportsInstanceId);
  WriteFile(Own() / "keep.txt", "the operator's");
  const InstanceFileRemover remover(Machine(), clock_);

  EXPECT_TRUE(remover.DeleteFiles(nullptr, InstanceLayout(P(Own()), ParsedName("C")), &sink_).Ok);

  EXPECT_EQ(sink_.lines.back(),
            "Install root kept: " + P(Own()) +
                " still holds 1 entry/entries: keep.txt - without an install manifest this "
                "uninstall deletes only the folders an install of this instance makes, and only "
                "where the folder proved to hold the instance (the instance's own folder and "
                "the service host folders whole; of Web and Logs only what this program wrote "
                "there: the files of the pool ledger, the hosts' configuration even when edited "
                "since, the portal's App_Data run-time folders, the per-install logs), what "
                "killed runs left under the program's own names, and the instance's own "
                "records.");
  EXPECT_THAT(sink_.lines, Not(Contains(HasSubstr("nothing the manifest did not record"))));
}

// ---- What lies outside the folder goes only with a folder that holds the instance -------------

TEST_F(UninstallReportsTest, TheHooksActOnlyForAFolderThatHoldsTheInstanceAndBeforeItsManifest) {
  std::vector<std::string> calls;
  FileStepHooks hooks;
  hooks.drop_queued_registrations = [&](const std::string& id, UninstallResult&) {
    calls.push_back("drop " + id);
  };
  hooks.remove_leftovers_elsewhere = [&](UninstallResult&) { calls.push_back("elsewhere"); };
  const InstanceFileRemover remover(Machine(), clock_);
  // An operator's folder that only looks like an install: nothing proves the instance.
  WriteFile(Own() / "Web" / "index.html", "the operator's");
  WriteFile(Own() / "Cache" / "instance.fingerprint", kReportsInstanceId);

  remover.DeleteFiles(nullptr, InstanceLayout(P(Own()), ParsedName("C")), &sink_, {}, nullptr,
                      hooks);

  EXPECT_THAT(calls, IsEmpty());
  EXPECT_TRUE(fs::exists(Own() / "Web" / "index.html"));

  const InstallManifest a = LayOutInstance(Shared(), "A");
  WriteFile(OwnCopy(Shared(), "A"), kReportsInstanceId);
  hooks.drop_queued_registrations = [&](const std::string& id, UninstallResult&) {
    calls.push_back("drop " + id);
    sink_.Report("<drop>");
  };
  hooks.remove_leftovers_elsewhere = [&](UninstallResult&) { sink_.Report("<elsewhere>"); };

  remover.DeleteFiles(&a, InstanceLayout(P(Shared()), ParsedName("A")), &sink_, {}, nullptr, hooks);

  EXPECT_THAT(calls, ElementsAre("drop " + std::string(kReportsInstanceId)));
  const auto at = [&](const std::string& line) {
    return std::find(sink_.lines.begin(), sink_.lines.end(), line) - sink_.lines.begin();
  };
  EXPECT_LT(at("<drop>"), at("Deleting " + P(Shared() / "Apps" / "Instance" / "A")));
  EXPECT_LT(at("Deleting " + P(Shared() / "Logs")), at("<elsewhere>"));
  EXPECT_LT(at("<elsewhere>"),
            at("Deleted install manifest " + P(Shared() / "Setup" / "instance-A.json")));
}

// ---- A torn manifest is called torn ---------------------------------------------------------

struct TornManifestCase {
  const char* name;
  std::optional<std::string> text;  // the instance's manifest file; none: no file
  bool torn;

  friend void PrintTo(const TornManifestCase& c, std::ostream* out) { *out << c.name; }
};

class TornManifestTest : public UninstallReportsTest,
                         public ::testing::WithParamInterface<TornManifestCase> {};

TEST_P(TornManifestTest, IsTheInstancesOwnFileThereThatDoesNotRead) {
  const fs::path file = Own() / "Setup" / "instance-C.json";
  if (GetParam().text) WriteFile(file, *GetParam().text);

  EXPECT_EQ(
      InstanceUninstaller::TornManifestPath(P(Own()), morvantel::testing::ParsedName("C"), clock_),
      GetParam().torn ? P(file) : std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Files, TornManifestTest,
    ::testing::Values(TornManifestCase{"Absent", std::nullopt, false},
                      TornManifestCase{"Readable", R"({"schemaVersion": 2, "instanceName": "C"})",
                                       false},
                      TornManifestCase{"CutInHalf", R"({"schemaVersion": 2, "instanceNa)", true},
                      TornManifestCase{"Empty", "", true},
                      TornManifestCase{"NotJson", "instance C", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A removal cut short is finished by the next run -----------------------------------------

// Stands in for the process being killed: thrown from inside the removal, it is caught by
// nothing on its way out, so the files are left as a kill at that point leaves them.
struct ProcessKilled {};

// This machine's removal, killed before its n-th operation (counted from 1).
class KilledRemoval final : public FileRemoval {
 public:
  explicit KilledRemoval(int kill_before) : kill_before_(kill_before) {}
  void RemoveTree(const fs::path& target, const fs::path& anchor) override {
    Step();
    own_.RemoveTree(target, anchor);
  }
  void RemoveEmptyDirectory(const fs::path& directory, const fs::path& anchor) override {
    Step();
    own_.RemoveEmptyDirectory(directory, anchor);
  }
  void RemoveFile(const fs::path& file, const fs::path& anchor) override {
    Step();
    own_.RemoveFile(file, anchor);
  }

 private:
  void Step() {
    if (++done_ == kill_before_) throw ProcessKilled{};
  }
  int kill_before_;
  int done_ = 0;
  NoFollowFileRemoval own_;
};

class InterruptedRemovalTest : public UninstallReportsTest {
 protected:
  InstanceUninstallerServices Services(FileRemoval* removal) {
    return InstanceUninstallerServices{
        .machine = machine_,
        .runner = runner_,
        .clock = clock_,
        .file_removal = removal,
        .environment = platform::OverlayEnvironmentLookup(platform::MachineEnvironmentVariables(
            machine_, "", platform::MachineAccount::InteractiveUser)),
        .temp_folder = [temp = Temp()] { return temp; },
    };
  }
  fs::path Temp() const { return Drive() / "Temp"; }
  fs::path Desktop() {
    return *platform::DesktopShortcut::DesktopFolder(/*per_user=*/true,
                                                     Services(nullptr).environment);
  }

  // The instance as an install leaves it alone in its root: its files and manifest, both
  // copies of its id, a queued registration, its console shortcut and its offline staging.
  void LayOutTheLastInstance() {
    morvantel::testing::LayOutInstalledInstance(
        Own(), {.name = "Alpha", .fingerprint = std::string(kReportsInstanceId)});
    WriteFile(RootCopy(Own()), kReportsInstanceId);
    std::vector<serialization::PendingWebhook> queued(1);
    queued[0].Payload->InstanceId = std::string(kReportsInstanceId);
    WriteFile(Own() / "Setup" / "register-queue.json",
              serialization::retry_queue_documents::ComposeQueueFile(std::nullopt, queued, clock_));
    WriteFile(Desktop() / "Alpha.url", platform::DesktopShortcut::ShortcutText(
                                           common::instance_layout::ManagementConsoleUrl(5007)));
    WriteFile(common::instance_layout::OfflineStagingFolder(Temp(), Own(), "Alpha") / "payload",
              "x");
  }

  UninstallResult Uninstall(FileRemoval* removal) {
    return InstanceUninstaller(Services(removal))
        .UninstallAsync("Alpha", P(Own()), true, UninstallScope::All, &sink_);
  }

  platform::Machine machine_ = Machine();
  platform::testing::ScriptedToolRunner runner_;
};

// Killed before each of the removal's operations in turn, the next run finishes the job: it
// completes, and nothing of the instance is left, in its root or outside it. Only a kill
// after the manifest went (the record of what is left) leaves anything, and then only the
// emptied "Setup" folder and the root, no file at all.
TEST_F(InterruptedRemovalTest, EveryKillPointIsFinishedByTheNextRun) {
  for (int killBefore = 1;; ++killBefore) {
    SCOPED_TRACE("killed before removal " + std::to_string(killBefore));
    LayOutTheLastInstance();
    KilledRemoval killed(killBefore);
    bool wasKilled = false;
    try {
      Uninstall(&killed);
    } catch (const ProcessKilled&) {
      wasKilled = true;
    }
    if (!wasKilled) break;  // every operation of a whole removal has been a kill point
    const bool manifestGone = !fs::exists(Own() / "Setup" / "instance-Alpha.json");
    sink_.lines.clear();

    const UninstallResult rerun = Uninstall(nullptr);

    EXPECT_TRUE(rerun.Ok);
    // With the manifest gone there is nothing of the instance left to remove, and the rerun
    // says so.
    EXPECT_EQ(sink_.lines.back(),
              manifestGone ? "Instance 'Alpha' is not installed here: nothing was removed."
                           : "Uninstall of 'Alpha' complete.");
    if (manifestGone) {
      EXPECT_THAT(ListFiles(Own()), IsEmpty());
    } else {
      EXPECT_FALSE(fs::exists(Own()));
    }
    EXPECT_FALSE(fs::exists(Desktop() / "Alpha.url"));
    EXPECT_FALSE(fs::exists(Temp() / "morvantel-setup"));
    fs::remove_all(Own());
  }
}

}  // namespace
}  // namespace morvantel::core::uninstall
