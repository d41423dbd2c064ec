#include "common/fs/path_join.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace morvantel::common::fs {
namespace {

// The separator a joined component follows: '/' here, '\' in the Windows build. What the
// base already holds stays as it is written.
const std::string kSep(1, static_cast<char>(std::filesystem::path::preferred_separator));

TEST(PathJoinTest, AppendsEachSegmentAsAComponent) {
  EXPECT_EQ(JoinPath("C/Morvantel", {"Setup", "instance-Default.json"}),
            "C/Morvantel" + kSep + "Setup" + kSep + "instance-Default.json");
  EXPECT_EQ(JoinPath("C/Morvantel/", {"Web"}), "C/Morvantel/Web");
  EXPECT_EQ(JoinPath("C/Morvantel", {}), "C/Morvantel");
  EXPECT_EQ(JoinPath("", {"Apps", "Instance"}), "Apps" + kSep + "Instance");
}

}  // namespace
}  // namespace morvantel::common::fs
