/*
 * Exercises NoFollowFileRemoval on real folders and symbolic links in a temporary directory. Two
 * sibling trees stand there: removals are anchored at Root(), and links lead from it into
 * Neighbour(), whose files must survive whatever is removed. Each test then checks both what is
 * gone and what has stayed. The last two tests install a file system that refuses certain
 * removals, to see which error reaches the caller.
 */
#include "core/uninstall/file_removal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/fs/file_system.h"
#include "common/fs/file_system_errors.h"
#include "common/fs/file_system_plain.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::uninstall {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::ListFiles;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;

class NoFollowFileRemovalTest : public ::testing::Test {
 protected:
  // The two files have different contents, so reading "b" back shows that the neighbour's own file
  // is intact.
  NoFollowFileRemovalTest() {
    WriteFile(Root() / "Apps" / "Instance" / "A" / "Settings" / "a.xml", "a");
    WriteFile(Neighbour() / "Services" / "Application Service" / "host.exe", "b");
  }
  fs::path Root() const { return scratch_ / "Mine"; }
  fs::path Neighbour() const { return scratch_ / "Other"; }

  TempDir scratch_{"morvantel-removal"};
  NoFollowFileRemoval removal_;
};

TEST_F(NoFollowFileRemovalTest, RemovesATreeAndLeavesWhatItsLinksPointAt) {
  const fs::path instance = Root() / "Apps" / "Instance" / "A";
  // One link to a folder and one to a file, at different depths, so the removal meets both kinds
  // on its way down.
  fs::create_directory_symlink(Neighbour() / "Services", instance / "services-link");
  fs::create_symlink(Neighbour() / "Services" / "Application Service" / "host.exe",
                     instance / "Settings" / "host-link.exe");

  removal_.RemoveTree(instance, Root());

  EXPECT_FALSE(fs::exists(fs::symlink_status(instance)));
  EXPECT_EQ(ReadText(Neighbour() / "Services" / "Application Service" / "host.exe"), "b");
}

TEST_F(NoFollowFileRemovalTest, ALinkAtTheTargetIsRemovedAsTheLink) {
  const fs::path link = Root() / "Logs";
  fs::create_directory_symlink(Neighbour() / "Services", link);

  removal_.RemoveTree(link, Root());

  // symlink_status looks at the entry itself. A plain exists follows links, so it would report a
  // leftover link as gone if its target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(ListFiles(Neighbour()),
            std::vector<std::string>{"Services/Application Service/host.exe"});
}

TEST_F(NoFollowFileRemovalTest, ALinkInPlaceOfAFolderOnTheWayIsRefused) {
  // Root/Web is a link to the neighbour's root: Root/Web/Services leads into its files.
  fs::create_directory_symlink(Neighbour(), Root() / "Web");

  try {
    // The link is a folder between the anchor and the target, not the target itself. A link in
    // last place is removed, as the test above shows; one on the way has to stop the removal
    // before anything behind it is touched.
    removal_.RemoveTree(Root() / "Web" / "Services", Root());
    FAIL() << "removal went through a link";
  } catch (const fs::filesystem_error& error) {
    // The error names the link that was met, not the path that was asked for.
    EXPECT_EQ(error.path1(), Root() / "Web");
    EXPECT_NE(std::string(error.what()).find("link"), std::string::npos) << error.what();
  }
  EXPECT_EQ(ReadText(Neighbour() / "Services" / "Application Service" / "host.exe"), "b");
}

TEST_F(NoFollowFileRemovalTest, NothingAtTheTargetIsNoFailure) {
  EXPECT_NO_THROW(removal_.RemoveTree(Root() / "Apps" / "Missing", Root()));
}

TEST_F(NoFollowFileRemovalTest, RemoveEmptyDirectoryRefusesAFolderWithContentAndALink) {
  EXPECT_THROW(removal_.RemoveEmptyDirectory(Root() / "Apps", Root()), fs::filesystem_error);
  fs::create_directory(Neighbour() / "Empty");
  fs::create_directory_symlink(Neighbour() / "Empty", Root() / "EmptyLink");
  // The folder behind the link is empty, so the refusal can only be due to the link.
  EXPECT_THROW(removal_.RemoveEmptyDirectory(Root() / "EmptyLink", Root()), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(Neighbour() / "Empty"));

  fs::create_directory(Root() / "Blank");
  removal_.RemoveEmptyDirectory(Root() / "Blank", Root());
  EXPECT_FALSE(fs::exists(Root() / "Blank"));
}

TEST_F(NoFollowFileRemovalTest, RemoveFileRemovesALinkNotItsTargetAndRefusesAFolder) {
  fs::create_directories(Root() / "Setup");
  fs::create_symlink(Neighbour() / "Services" / "Application Service" / "host.exe",
                     Root() / "Setup" / "instance-A.json");
  removal_.RemoveFile(Root() / "Setup" / "instance-A.json", Root());
  EXPECT_FALSE(fs::exists(fs::symlink_status(Root() / "Setup" / "instance-A.json")));
  EXPECT_EQ(ReadText(Neighbour() / "Services" / "Application Service" / "host.exe"), "b");

  // RemoveFile must not fall back to deleting a folder.
  EXPECT_THROW(removal_.RemoveFile(Root() / "Apps", Root()), fs::filesystem_error);
}

// The plain file system, but one tree refused whole as the machine refuses a tree with a
// file in use, or one file whose removal fails (the tree's removal then failing part way).
class RefusingFiles final : public common::fs::PlainFileSystem {
 public:
  // Left empty, neither path matches a real one, so a test switches on just the refusal it sets.
  fs::path refused_tree;
  fs::path refused_file;

  std::uintmax_t RemoveTree(const fs::path& path) override {
    if (path == refused_tree) {
      common::fs::ThrowWindowsFileError("cannot remove", path,
                                        common::fs::WindowsFileError::kSharingViolation);
    }
    // With a stuck file set, removing any tree in one go fails and deletes nothing, and the error
    // names the tree. Which entry is stuck can then be learned only through Remove.
    if (!refused_file.empty()) {
      throw fs::filesystem_error("cannot remove all", path,
                                 std::make_error_code(std::errc::permission_denied));
    }
    return PlainFileSystem::RemoveTree(path);
  }
  bool Remove(const fs::path& path) override {
    if (path == refused_file) {
      throw fs::filesystem_error("cannot remove", path,
                                 std::make_error_code(std::errc::permission_denied));
    }
    return PlainFileSystem::Remove(path);
  }
};

class NoFollowFileRemovalOnRefusingFilesTest : public NoFollowFileRemovalTest {
 protected:
  NoFollowFileRemovalOnRefusingFilesTest() {
    auto files = std::make_unique<RefusingFiles>();
    // Ownership passes to InstallFiles on the next line, so this plain pointer is the test's way
    // to set the refusals. It is valid until the destructor swaps the file system back.
    files_ = files.get();
    replaced_ = common::fs::InstallFiles(std::move(files));
  }
  // Runs before the base fixture's members are destroyed, so the former file system is back in
  // place when scratch_ goes.
  ~NoFollowFileRemovalOnRefusingFilesTest() override {
    common::fs::InstallFiles(std::move(replaced_));
  }

  RefusingFiles* files_;
  std::unique_ptr<common::fs::FileSystem> replaced_;
};

TEST_F(NoFollowFileRemovalOnRefusingFilesTest, ATreeTheMachineRefusesStaysWholeAndSaysWhy) {
  const fs::path instance = Root() / "Apps" / "Instance" / "A";
  files_->refused_tree = instance;

  try {
    removal_.RemoveTree(instance, Root());
    FAIL() << "the refused tree was removed";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.path1(), instance);
    EXPECT_TRUE(common::fs::IsWindowsFileError(error.code(),
                                               common::fs::WindowsFileError::kSharingViolation));
  }
  // No single file is stuck here, so Remove would have deleted this one. Its survival shows that a
  // sharing violation is not followed by a removal entry by entry.
  EXPECT_EQ(ReadText(instance / "Settings" / "a.xml"), "a");
}

TEST_F(NoFollowFileRemovalOnRefusingFilesTest, ARemovalThatFailsPartWayNamesTheEntryThatStayed) {
  const fs::path instance = Root() / "Apps" / "Instance" / "A";
  const fs::path stuck = instance / "Settings" / "a.xml";
  files_->refused_file = stuck;

  try {
    removal_.RemoveTree(instance, Root());
    FAIL() << "the stuck file was removed";
  } catch (const fs::filesystem_error& error) {
    // Comparing the whole message checks the wording, path and reason together. It must match the
    // error that Remove throws for the stuck file, not the one RemoveTree throws for the folder.
    EXPECT_EQ(error.what(),
              std::string(fs::filesystem_error("cannot remove", stuck,
                                               std::make_error_code(std::errc::permission_denied))
                              .what()));
  }
  EXPECT_TRUE(fs::exists(stuck));
}

}  // namespace
}  // namespace morvantel::core::uninstall
