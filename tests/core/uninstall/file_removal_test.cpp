#include "core/uninstall/file_removal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(ListFiles(Neighbour()),
            std::vector<std::string>{"Services/Application Service/host.exe"});
}

TEST_F(NoFollowFileRemovalTest, ALinkInPlaceOfAFolderOnTheWayIsRefused) {
  // Root/Web is a link to the neighbour's root: Root/Web/Services leads into its files.
  fs::create_directory_symlink(Neighbour(), Root() / "Web");

  try {
    removal_.RemoveTree(Root() / "Web" / "Services", Root());
    FAIL() << "removal went through a link";
  } catch (const fs::filesystem_error& error) {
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

  EXPECT_THROW(removal_.RemoveFile(Root() / "Apps", Root()), fs::filesystem_error);
}

}  // namespace
}  // namespace morvantel::core::uninstall
