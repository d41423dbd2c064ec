/*
 * Resolves paths asked for in any letter case against a real folder tree and checks which entry is
 * reached, and with what status and identity. The fixture builds a drive C under a temporary root
 * and hands that root to MachinePaths. The parameterized suite uses ResolveExistingCase as its
 * yardstick, while the single tests cover the normal form, device and inode, a folder that changes
 * between two calls, and paths outside the root.
 */
#include "platform/machine_files/machine_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>

#include "platform/name_lookup/case_insensitive_lookup.h"
#include "tests/support/platform_test_support.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteText;

// A drive whose names differ in letter case from the ones asked for, with the shapes a path
// meets on its way: folders that exist, two spellings the disk tells apart, a file where a
// folder is asked for, a link that leads nowhere.
class MachinePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(Drive() / "Morvantel/Apps/Instance/Default/Version/instance.json", "{}");
    WriteText(Drive() / "Morvantel/Web/Web.config", "a");
    // Needs a disk that tells letter case apart; on one that does not, this would overwrite the
    // file written above and leave a single entry.
    WriteText(Drive() / "Morvantel/Web/web.config", "b");
    WriteText(Drive() / "Morvantel/file-in-the-way", "x");
    // The target is never made, so the link is an entry of its own while nothing can be reached
    // through it.
    fs::create_symlink(Drive() / "Morvantel/nowhere", Drive() / "Morvantel/dangling");
  }
  fs::path Drive() const { return dir_ / "C"; }

  // Must stay declared before paths_, whose initializer reads dir_.path(); members are initialized
  // in the order they are declared.
  TempDir dir_;
  MachinePaths paths_{dir_.path()};
};

struct ResolutionCase {
  const char* given;  // below the drive
  fs::file_type found;
};

class MachinePathsResolutionTest : public MachinePathsTest,
                                   public ::testing::WithParamInterface<ResolutionCase> {};

// Whether a path is taken as given or walked component by component, it reaches what the
// walk through each folder's listing reaches.
TEST_P(MachinePathsResolutionTest, ReachesWhatTheWalkThroughEachFolderReaches) {
  const fs::path given = Drive() / GetParam().given;
  const ResolvedPath resolved = paths_.Resolve(given);
  EXPECT_TRUE(resolved.on_machine);
  // The relative path still starts with the drive, as in C/MORVANTEL/web/WEB.CONFIG, because the
  // walk begins at the root above it.
  EXPECT_EQ(resolved.path, ResolveExistingCase(dir_.path(), given.lexically_relative(dir_.path())));
  // A missing entry still has a status, of type not_found; the assertion stops the test before an
  // empty one is dereferenced.
  ASSERT_TRUE(resolved.status.has_value());
  EXPECT_EQ(resolved.status->type(), GetParam().found);
  // A dangling link counts as found, so it has an identity too.
  EXPECT_EQ(resolved.identity.has_value(), GetParam().found != fs::file_type::not_found);
}

// WEB.CONFIG matches neither spelling on disk exactly, so byte order decides: 'W' (0x57) sorts
// before 'w' (0x77) and Web.config is reached. The lower-case web.config matches exactly and wins
// over that order.
INSTANTIATE_TEST_SUITE_P(
    Paths, MachinePathsResolutionTest,
    ::testing::Values(ResolutionCase{"Morvantel/Apps/Instance/Default/Version/instance.json",
                                     fs::file_type::regular},
                      ResolutionCase{"MORVANTEL/apps/INSTANCE/default/VERSION/Instance.JSON",
                                     fs::file_type::regular},
                      ResolutionCase{"morvantel/APPS/instance", fs::file_type::directory},
                      ResolutionCase{"morvantel/Apps/new-folder/new.txt", fs::file_type::not_found},
                      ResolutionCase{"Morvantel/Apps/new.txt", fs::file_type::not_found},
                      ResolutionCase{"MORVANTEL/web/WEB.CONFIG", fs::file_type::regular},
                      ResolutionCase{"morvantel/WEB/web.config", fs::file_type::regular},
                      ResolutionCase{"Morvantel/Web/web.config", fs::file_type::regular},
                      ResolutionCase{"MORVANTEL/FILE-IN-THE-WAY/x", fs::file_type::not_found},
                      ResolutionCase{"morvantel/DANGLING", fs::file_type::symlink},
                      ResolutionCase{"morvantel/DANGLING/x", fs::file_type::not_found}));

TEST_F(MachinePathsTest, APathIsResolvedInItsNormalForm) {
  // The dot goes, Apps/.. cancels out, and the doubled and trailing slashes vanish, leaving
  // morvantel/WEB/Web.config to be matched against the disk.
  EXPECT_EQ(paths_.Resolve(Drive() / "morvantel/./Apps/../WEB//Web.config/").path,
            Drive() / "Morvantel/Web/Web.config");
}

TEST_F(MachinePathsTest, AnEntryFoundIsToldByItsDeviceAndInode) {
  const fs::path file = Drive() / "Morvantel/Web/Web.config";
  struct stat info {};
  ASSERT_EQ(::lstat(file.c_str(), &info), 0);
  const ResolvedPath resolved = paths_.Resolve(Drive() / "MORVANTEL/WEB/Web.config");
  ASSERT_TRUE(resolved.identity.has_value());
  // An inode number is unique only within one device, so the identity carries the device's major
  // and minor numbers as well.
  EXPECT_EQ(*resolved.identity, (FileIdentity{::major(info.st_dev), ::minor(info.st_dev),
                                              static_cast<std::uintmax_t>(info.st_ino)}));
  EXPECT_TRUE(resolved.Exists());
  EXPECT_FALSE(resolved.IsFolder());
}

// A folder listed once for a name it lacked is listed again when another process changes it.
TEST_F(MachinePathsTest, ANameAnotherProcessMakesInAFolderListedBeforeIsReached) {
  const fs::path folder = Drive() / "Morvantel/Apps";
  // This first call makes the folder known while it lacks the name; without it the second call
  // could not show that an earlier answer is dropped.
  ASSERT_EQ(paths_.Resolve(folder / "NEW.TXT").path, folder / "NEW.TXT");
  WriteText(folder / "new.txt", "n");
  const ResolvedPath resolved = paths_.Resolve(folder / "NEW.TXT");
  EXPECT_EQ(resolved.path, folder / "new.txt");
  EXPECT_TRUE(resolved.Exists());
}

TEST_F(MachinePathsTest, APathOffTheMachineIsLeftAsGiven) {
  const TempDir outside{"morvantel-off-machine"};
  const ResolvedPath resolved = paths_.Resolve(outside / "A.txt");
  EXPECT_FALSE(resolved.on_machine);
  EXPECT_EQ(resolved.path, outside / "A.txt");
  // No status at all differs from not_found, which is the answer for a missing path on the
  // machine.
  EXPECT_FALSE(resolved.status.has_value());
  // The suffix is joined to the root's own last component, so a plain string prefix comparison
  // would wrongly accept this path.
  EXPECT_FALSE(paths_.Resolve(dir_.path().string() + "-elsewhere/C").on_machine)
      << "a folder whose name only begins with the root's lies off the machine";
}

}  // namespace
}  // namespace morvantel::platform
