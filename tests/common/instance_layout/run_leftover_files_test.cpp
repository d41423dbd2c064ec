/*
 * Plants leftover files and look-alikes in an installation folder on disk and checks that the
 * finders return the expected paths and nothing else. The fixture's constructor sorts what it
 * writes into three lists, by whether a file belongs to the folder, to "Plant" or to "Other", and
 * the tests compare the finders' results with those lists in any order. Look-alikes go into no
 * list, so a finder that returns one fails its test. Each test gets a fresh fixture, which lets
 * one of them move the "Setup" folder away.
 */
#include "common/instance_layout/run_leftover_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/instance_names.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::common::instance_layout {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

constexpr std::string_view kProbe = ".morvantel-write-probe-00112233445566778899aabbccddeeff";
constexpr std::string_view kDigits = ".tmp-0123456789abcdef";

// An installation folder of "Plant" beside "Other", with what killed runs left and what
// only looks like it.
class RunLeftoverFilesTest : public ::testing::Test {
 protected:
  RunLeftoverFilesTest() {
    // The folder's own leftovers lie in two places: the probe and the swap record's temporary
    // directly in the root, the queue's temporary in "Setup".
    for (const fs::path& file : {root_ / std::string(kProbe), Queue(kDigits),
                                 root_ / (".swap-Web.json" + std::string(kDigits))}) {
      WriteFile(file, "left");
      folder_.push_back(file);
    }
    // A manifest's temporary comes in two forms, with digits and as a bare ".tmp", and both count
    // as the instance's.
    for (const fs::path& file : {Manifest("Plant", kDigits), Manifest("Plant", ".tmp")}) {
      WriteFile(file, "left");
      plant_.push_back(file);
    }
    // Another instance's: left by a killed run as well, but not Plant's to take.
    for (const fs::path& file : {Manifest("Other", kDigits), Manifest("Other", ".tmp")}) {
      WriteFile(file, "left");
      other_.push_back(file);
    }
    // Some of these have a good name in the wrong place, such as the probe under "Logs" or the
    // queue's temporary in the root; others have the right place but a wrong name, such as
    // upper-case digits or a ".bak" ending.
    for (const fs::path& file : {
             root_ / ".morvantel-write-probe-00112233445566778899AABBCCDDEEFF",
             root_ / "Logs" / std::string(kProbe),
             root_ / "Setup" / ("notes.txt" + std::string(kDigits)),
             root_ / "Setup" / "settings.json.tmp",
             root_ / ("register-queue.json" + std::string(kDigits)),
             root_ / ("instance-Plant.json" + std::string(kDigits)),
             Manifest("Plant", ".tmp-0123456789ABCDEF"),
             root_ / "Setup" / "instance-Plant.json.bak",
             root_ / "Setup" / "instance-Plant.json.bak.tmp",
         }) {
      WriteFile(file, "keep");
    }
    // A folder, not a file, under a name that fits the queue's temporary. It is in no list, so the
    // finders must look at the entry's kind as well as its name.
    fs::create_directories(Queue(".tmp-fedcba9876543210"));
  }

  fs::path Queue(std::string_view suffix) const {
    return root_ / "Setup" / ("register-queue.json" + std::string(suffix));
  }
  // Spelled out here rather than taken from the layout, so the tests check the layout's path too:
  // "Plant" with ".tmp" gives Setup/instance-Plant.json.tmp.
  fs::path Manifest(const std::string& name, std::string_view suffix) const {
    return root_ / "Setup" / ("instance-" + name + ".json" + std::string(suffix));
  }

  TempDir scratch_;
  // Members are initialised in the order they are declared: this needs scratch_, and plant_layout_
  // needs this, so the three must keep their order.
  fs::path root_ = scratch_ / "Morvantel";
  InstanceLayout plant_layout_{root_, morvantel::testing::ParsedName("Plant")};
  std::vector<fs::path> folder_;
  std::vector<fs::path> plant_;
  std::vector<fs::path> other_;
};

TEST_F(RunLeftoverFilesTest, FindsOnlyTheProgramsOwnNamesWhereItWritesThem) {
  EXPECT_THAT(FolderRunLeftoverFiles(root_), UnorderedElementsAreArray(folder_));
  EXPECT_THAT(InstanceRecordLeftoverFiles(plant_layout_), UnorderedElementsAreArray(plant_));
  EXPECT_EQ(ScopeRecordTemporaryOf(plant_layout_.ManifestPath()), Manifest("Plant", ".tmp"));
}

// A run that names no instance (retry-register) takes every instance's record temporaries,
// by their names alone, and still nothing an operator named.
TEST_F(RunLeftoverFilesTest, WithoutAnInstanceEveryInstancesRecordTemporariesAreFound) {
  // Two files of each instance make four. The folder's own leftovers stay out, as this finder
  // looks for record temporaries alone.
  std::vector<fs::path> every = plant_;
  every.insert(every.end(), other_.begin(), other_.end());

  EXPECT_THAT(InstanceRecordLeftoverFilesIn(root_), UnorderedElementsAreArray(every));
}

// A "Setup" folder reached through a link lies in another tree.
TEST_F(RunLeftoverFilesTest, NothingIsTakenThroughALinkedSetupFolder) {
  const fs::path elsewhere = scratch_ / "Elsewhere";
  // The files are moved, not deleted, so they can still be reached through the link, and an empty
  // result shows that the link was refused.
  fs::rename(root_ / "Setup", elsewhere);
  fs::create_directory_symlink(elsewhere, root_ / "Setup");

  const std::vector<fs::path> found = FolderRunLeftoverFiles(root_);

  // The list itself need not be empty, since the probe and the swap record's temporary lie in the
  // root and not behind the link.
  EXPECT_TRUE(std::none_of(found.begin(), found.end(), [](const fs::path& file) {
    return file.parent_path().filename() == "Setup";
  }));
  EXPECT_THAT(InstanceRecordLeftoverFiles(plant_layout_), IsEmpty());
  EXPECT_THAT(InstanceRecordLeftoverFilesIn(root_), IsEmpty());
}

// An empty path and a folder that does not exist must both give an empty list; an exception would
// fail the test.
TEST(RunLeftoverFilesEmptyTest, AMissingOrBlankFolderHoldsNone) {
  TempDir scratch;
  EXPECT_THAT(FolderRunLeftoverFiles(scratch / "Missing"), IsEmpty());
  EXPECT_THAT(FolderRunLeftoverFiles(fs::path()), IsEmpty());
  EXPECT_THAT(InstanceRecordLeftoverFilesIn(scratch / "Missing"), IsEmpty());
  EXPECT_THAT(InstanceRecordLeftoverFilesIn(fs::path()), IsEmpty());
}

}  // namespace
}  // namespace morvantel::common::instance_layout
