/*
 * Checks that the clean-up at the start of a run removes what interrupted runs of the same
 * instance left, and nothing that merely resembles it. The fixture's constructor fills an
 * installation folder, a temporary folder and a desktop, and records the paths in lists of what
 * must go and what must stay. Its tests may then change that tree, run the clean-up once and
 * compare both the disk and the progress lines. The later tests build smaller trees of their own
 * for the staging's parent folders and for an empty start. The last one checks how run folders are
 * named, on which finding an earlier run's folder depends.
 */
#include "core/orchestration/earlier_run_leftovers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "common/instance_layout/setup_run_files.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/instance_names.h"
#include "tests/support/std_regex_matcher.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using common::instance_layout::InstanceLayout;
using morvantel::testing::CapturingSink;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;

constexpr std::string_view kLeftoverDigits = "0123456789abcdef";

// The suffix goes behind the full file name, extension included: "Plant.url" becomes
// "Plant.url.tmp-0123456789abcdef".
fs::path TemporaryOf(const fs::path& file, std::string_view digits = kLeftoverDigits) {
  return file.string() + ".tmp-" + std::string(digits);
}

// What killed runs of an install of "Plant" left, in an installation folder that also holds
// a neighbour "Other" and the operator's own files, some of which only look like leftovers.
class EarlierRunLeftoversTest : public ::testing::Test {
 protected:
  EarlierRunLeftoversTest() {
    // The program's own: a temporary beside every file it writes atomically, a staging
    // pool, a site registry entry's and the shortcut's temporaries, the offline staging.
    for (const fs::path& file : layout_.AtomicallyWrittenFiles()) own_.push_back(TemporaryOf(file));
    // The manifest gets a second leftover with 32 digits, so both lengths must be recognised for
    // it.
    own_.push_back(TemporaryOf(layout_.ManifestPath(), std::string(32, 'a')));
    // In "Sites" the name before the suffix is a GUID. The "notes.json" temporary in the same
    // folder, listed further down, has to stay.
    own_.push_back(
        TemporaryOf(Instance("Plant") / "Sites" / "0f8e6a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b.json"));
    own_.push_back(TemporaryOf(desktop_ / "Plant.url"));
    own_.push_back(TemporaryOf(install_ / ".swap-Application_Service.json"));
    for (const fs::path& file : own_) WriteFile(file, "left by a killed write");
    // This pool and the offline staging below are in neither list. The test names them one by one
    // and adds them to the expected number of progress lines.
    WriteFile(Instance("Plant") / "Version" / ".staging-pool-20261201101500123" / "a.nupkg", "x");
    WriteFile(OwnStaging() / "20261201101500123" / "payload.version", "v1");
    // The killed runs' staging folders of the online install and of a store application.
    own_folders_ = {install_ / ".staging-20261201101500123",
                    Instance("Plant") / "Applications" / "Portal" / ("1.2.0.installing." + kGuid)};
    // Each folder gets a file deep inside, so removal has to cope with folders that are not empty.
    for (const fs::path& folder : own_folders_) WriteFile(folder / "Binaries" / "a.dll", "x");

    // The operator's and the neighbour's.
    operators_ = {
        install_ / "Docs" / "plan.txt.tmp-0123456789abcdef",
        install_ / "plan.txt.tmp-0123456789abcdef",
        install_ / "Setup" / "notes.tmp-draft",
        install_ / "Setup" / "instance-Other.json.tmp-0123456789abcdef",
        install_ / "Services" / "Web" / ("registry.json.tmp-" + std::string(32, 'a')),
        Instance("Plant") / "Applications" / "readme.txt.tmp-0123456789abcdef",
        Instance("Plant") / "Sites" / "notes.json.tmp-0123456789abcdef",
        Instance("Plant") / "Version" / "instance.json.tmp-0123456789ABCDEF",
        Instance("Other") / "Version" / "framework.version.tmp-00112233445566aa",
        Instance("Other") / "Cache" / "instance.fingerprint.tmp-0123456789abcdef",
        desktop_ / "Other.url.tmp-0123456789abcdef",
        desktop_ / "report.docx.tmp-0123456789abcdef",
        OtherStaging() / "20261201101500999" / "payload.version",
    };
    // Most of these miss by a single trait: upper-case digits, "draft" instead of digits, a file
    // name the program does not write, or another instance's name. Place, name and digits must all
    // fit before a file may go.
    for (const fs::path& file : operators_) WriteFile(file, "keep");
    // Folders that only look like the runs' staging, or are the program's own but kept.
    operator_folders_ = {
        install_ / ".staging-notes",
        install_ / ".staging-20261201101500123-mine",
        install_ / "Docs" / ".staging-20261201101500123",
        Instance("Plant") / "Applications" / "Portal" / "1.2.0.installing.notes",
        Instance("Plant") / "Applications" / "Portal" / ("1.2.0.rollback." + kGuid),
        Instance("Plant") / "Applications" / ("1.2.0.installing." + kGuid),
        Instance("Plant") / "Applications" / "Portal" / "1.2.0" / ("1.0.installing." + kGuid),
        Instance("Other") / "Applications" / "Portal" / ("1.2.0.installing." + kGuid),
    };
    // The near misses include a trailing "-mine", "rollback" in place of "installing", and an
    // "installing" folder one level too high or too deep. The file inside shows later that the
    // content survived as well as the folder.
    for (const fs::path& folder : operator_folders_) WriteFile(folder / "keep.txt", "keep");
    // The link bears a perfect staging name but leads to a folder of the operator's. Following it,
    // or removing it as a staging folder, would both be wrong.
    fs::create_directory_symlink(install_ / ".staging-notes",
                                 install_ / ".staging-20261201101500999");
    WriteFile(Instance("Other") / "Version" / ".staging-pool-20261201101500999" / "b.nupkg", "x");
    // A folder that bears a temporary's name is no file the program wrote.
    fs::create_directories(TemporaryOf(layout_.RegisterQueuePath(), "fedcba9876543210"));
  }

  fs::path Instance(const std::string& name) const { return install_ / "Apps" / "Instance" / name; }
  fs::path OwnStaging() const {
    return common::instance_layout::OfflineStagingFolder(temp_, install_, "Plant");
  }
  fs::path OtherStaging() const {
    return common::instance_layout::OfflineStagingFolder(temp_, install_, "Other");
  }
  void Run(CapturingSink& progress) const {
    RemoveEarlierRunLeftovers(install_, morvantel::testing::ParsedName("Plant"), temp_, desktop_,
                              &progress);
  }

  // Members are initialised in the order of their declaration: the three paths are built from
  // scratch_, and layout_ from install_. Moving scratch_ or install_ below its users would make
  // them read an object that does not exist yet.
  TempDir scratch_;
  fs::path install_ = scratch_ / "C" / "Morvantel";
  fs::path temp_ = scratch_ / "Temp";
  fs::path desktop_ = scratch_ / "Desktop";
  InstanceLayout layout_{install_, morvantel::testing::ParsedName("Plant")};
  std::vector<fs::path> own_;
  std::vector<fs::path> own_folders_;
  std::vector<fs::path> operators_;
  std::vector<fs::path> operator_folders_;
  // 32 hex digits without hyphens, the form used behind "installing."; the file name in "Sites"
  // has hyphens.
  static inline const std::string kGuid = "0f8e6a2c1b3d4e5f8a9b0c1d2e3f4a5b";
};

TEST_F(EarlierRunLeftoversTest, RemovesTheProgramsOwnTemporariesAndNothingOfTheOperators) {
  CapturingSink progress;
  Run(progress);

  for (const fs::path& file : own_) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& folder : own_folders_) EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_FALSE(fs::exists(Instance("Plant") / "Version" / ".staging-pool-20261201101500123"));
  EXPECT_FALSE(fs::exists(OwnStaging()));
  for (const fs::path& file : operators_) EXPECT_TRUE(fs::exists(file)) << file;
  for (const fs::path& folder : operator_folders_) {
    // Looks for the file inside, since a folder that was emptied but left standing would be a loss
    // too.
    EXPECT_TRUE(fs::exists(folder / "keep.txt")) << folder;
  }
  // is_symlink asks about the link itself, whereas exists would follow it and answer for the
  // target.
  EXPECT_TRUE(fs::is_symlink(install_ / ".staging-20261201101500999"));
  EXPECT_TRUE(fs::is_directory(TemporaryOf(layout_.RegisterQueuePath(), "fedcba9876543210")));
  // The neighbour's leftovers are its own runs' to clean.
  EXPECT_TRUE(fs::exists(Instance("Other") / "Version" / ".staging-pool-20261201101500999"));
  EXPECT_THAT(progress.lines,
              ::testing::Contains("Removed what an earlier, interrupted run left: " +
                                  TemporaryOf(layout_.ManifestPath()).string()));
  EXPECT_THAT(progress.lines,
              ::testing::Contains("Removed what an earlier, interrupted run left: " +
                                  OwnStaging().string()));
  EXPECT_THAT(progress.lines,
              ::testing::Contains("Removed what an earlier, interrupted run left: " +
                                  own_folders_.back().string()));
  // The 2 stands for the staging pool and the offline staging. A folder counts once, whatever it
  // holds, and the neighbour's staging keeps the shared parent folders from being removed here.
  EXPECT_EQ(progress.lines.size(), own_.size() + own_folders_.size() + 2) << "one line per removal";
}

// A folder of the layout reached through a link lies in another tree: nothing in it is
// the program's to remove.
TEST_F(EarlierRunLeftoversTest, AHostFolderThatIsALinkIsNotLookedInto) {
  const fs::path elsewhere = scratch_ / "OperatorTree";
  WriteFile(elsewhere / "appsettings.json.tmp-0123456789abcdef", "keep");
  // The fixture may already have made a real folder here, and creating a link over an existing
  // name would throw. remove_all accepts a missing folder as well.
  fs::remove_all(install_ / "Services" / "Application Service");
  fs::create_directory_symlink(elsewhere, install_ / "Services" / "Application Service");

  CapturingSink progress;
  Run(progress);

  EXPECT_TRUE(fs::exists(elsewhere / "appsettings.json.tmp-0123456789abcdef"));
}

// A swap of a host folder that a killed run left between moving the live folder aside and
// renaming the new one into its place: the next run puts the live folder back before
// anything else looks at it.
TEST_F(EarlierRunLeftoversTest, AKilledRunsHostFolderSwapIsSettledByItsRecord) {
  const fs::path live = install_ / "Services" / "Workflow Service";
  const fs::path backup = install_ / ".backup-Workflow_Service-20261201101500123";
  const fs::path build = install_ / "Services" / ".building-Workflow_Service-20261201101500123";
  WriteFile(live / "notes.txt", "the operator's");
  // Rebuilds the moment of the interruption: the live folder is gone, its content lies in the
  // backup, and the build is unfinished.
  fs::rename(live, backup);
  WriteFile(build / "notes.txt", "cut off");
  // The record gives the live folder by its full path, but the backup and the build by bare name,
  // although they lie in different folders. Its own name and theirs have an underscore where the
  // live folder has a space.
  WriteFile(install_ / ".swap-Workflow_Service.json",
            "{\"hostDirectory\": \"" + live.string() +
                "\", \"backup\": \".backup-Workflow_Service-20261201101500123\", \"build\": "
                "\".building-Workflow_Service-20261201101500123\", \"step\": \"moved\"}");

  CapturingSink progress;
  Run(progress);

  // Both folders held a "notes.txt", so the text tells whether the backup was put back or the
  // unfinished build was taken.
  EXPECT_EQ(morvantel::testing::ReadText(live / "notes.txt"), "the operator's");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(fs::exists(build));
  // With the record gone, a later run finds no swap left to settle.
  EXPECT_FALSE(fs::exists(install_ / ".swap-Workflow_Service.json"));
  EXPECT_THAT(progress.lines,
              ::testing::Contains("Put back what an earlier, interrupted run had moved aside: " +
                                  backup.string() + " -> " + live.string()));
  EXPECT_THAT(
      progress.lines,
      ::testing::Contains("Removed what an earlier, interrupted run left: " + build.string()));
}

// The program's folders above the staging go with it when nothing else is in them; a
// neighbour's staging, or anything the operator put there, keeps them.
TEST(EarlierRunStagingTest, EmptiedStagingParentsGoAndOthersKeepThem) {
  TempDir scratch;
  const fs::path install = scratch / "C" / "Morvantel";
  const fs::path temp = scratch / "Temp";
  const fs::path program_temp = temp / "morvantel-setup";
  const auto staging = [&](const std::string& name) {
    return common::instance_layout::OfflineStagingFolder(temp, install, name);
  };
  CapturingSink progress;

  WriteFile(staging("Plant") / "20261201101500123" / "payload.version", "v1");
  WriteFile(staging("Other") / "20261201101500999" / "payload.version", "v1");
  // Passing nullopt means there is no desktop to search.
  RemoveEarlierRunLeftovers(install, morvantel::testing::ParsedName("Plant"), temp, std::nullopt,
                            &progress);
  EXPECT_FALSE(fs::exists(staging("Plant")));
  // Plant's staging goes, but the parent stays because Other's staging still lies in it.
  EXPECT_TRUE(fs::exists(staging("Other")));

  // This removes the last staging folder, so "offline-staging" and then "morvantel-setup" are
  // empty and go too. The temporary folder above them is not the program's and has to stay.
  RemoveEarlierRunLeftovers(install, morvantel::testing::ParsedName("Other"), temp, std::nullopt,
                            &progress);
  EXPECT_FALSE(fs::exists(program_temp)) << "both emptied parents are gone";
  EXPECT_TRUE(fs::exists(temp));

  WriteFile(staging("Plant") / "20261201101500123" / "payload.version", "v1");
  // The note lies one level above "offline-staging". Each parent is judged by itself: the empty
  // lower one goes, the upper one stays.
  WriteFile(program_temp / "operator-notes.txt", "keep");
  RemoveEarlierRunLeftovers(install, morvantel::testing::ParsedName("Plant"), temp, std::nullopt,
                            &progress);
  EXPECT_FALSE(fs::exists(program_temp / "offline-staging"));
  EXPECT_TRUE(fs::exists(program_temp / "operator-notes.txt"));
}

TEST(EarlierRunStagingTest, AFreshInstallFolderHasNothingToRemove) {
  TempDir scratch;
  CapturingSink progress;
  // None of the three folders exists, which must count as nothing to do and not as an error.
  RemoveEarlierRunLeftovers(scratch / "D" / "Fresh", morvantel::testing::ParsedName("Plant"),
                            scratch / "OtherTemp", scratch / "Desktop", &progress);
  EXPECT_TRUE(progress.lines.empty());
  // Looking for leftovers must not create the installation folder or its parent.
  EXPECT_FALSE(fs::exists(scratch / "D"));
}

// The run folders below the user's temporary folder that are named for an instance and its
// installation folder: the offline staging and the online downloads.
struct RunFolderCase {
  // Becomes the last part of the test's name, so it may hold only characters GoogleTest allows
  // there.
  std::string name;
  // Both folder functions share this signature, which lets one test body cover them.
  fs::path (*folder)(const fs::path& temp, const fs::path& install_dir, std::string_view name);
  fs::path parent;
};

class InstanceRunFolderTest : public ::testing::TestWithParam<RunFolderCase> {};

TEST_P(InstanceRunFolderTest, OneFolderPerInstanceAndInstallationFolder) {
  const fs::path temp = "/t";
  const auto folder = GetParam().folder;
  const fs::path a = folder(temp, "/m/C/Morvantel", "Plant");
  EXPECT_EQ(a.parent_path(), temp / "morvantel-setup" / GetParam().parent);
  // The name is the instance, a hyphen and 16 lower-case hex digits.
  EXPECT_THAT(a.filename().string(), morvantel::testing::MatchesWholly("Plant-[0-9a-f]{16}"));
  // The same input has to give the same path again, or a later run could not find what an earlier
  // one left.
  EXPECT_EQ(a, folder(temp, "/m/C/Morvantel", "Plant"));
  // Same instance, other installation folder: the paths must differ, or cleaning up for one
  // installation would remove the other's files.
  EXPECT_NE(a, folder(temp, "/m/C/Branch", "Plant"));
  EXPECT_NE(a, folder(temp, "/m/C/Morvantel", "Other"));
}

// Another kind of run folder needs only a further row here, provided its function has the same
// signature and its folder lies below "morvantel-setup".
INSTANTIATE_TEST_SUITE_P(
    Folders, InstanceRunFolderTest,
    ::testing::Values(RunFolderCase{"OfflineStaging",
                                    &common::instance_layout::OfflineStagingFolder,
                                    "offline-staging"},
                      RunFolderCase{"FrameworkDownloads",
                                    &common::instance_layout::FrameworkDownloadFolder,
                                    "framework"}),
    [](const ::testing::TestParamInfo<RunFolderCase>& info) { return info.param.name; });

}  // namespace
}  // namespace morvantel::core::orchestration
