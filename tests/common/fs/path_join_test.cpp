#include "common/fs/path_join.h"

#include <gtest/gtest.h>

namespace morvantel::common::fs {
namespace {

TEST(PathJoinTest, AppendsEachSegmentAsAComponent) {
  EXPECT_EQ(JoinPath("C/Morvantel", {"Setup", "instance-Default.json"}),
            "C/Morvantel/Setup/instance-Default.json");
  EXPECT_EQ(JoinPath("C/Morvantel/", {"Web"}), "C/Morvantel/Web");
  EXPECT_EQ(JoinPath("C/Morvantel", {}), "C/Morvantel");
  EXPECT_EQ(JoinPath("", {"Apps", "Instance"}), "Apps/Instance");
}

}  // namespace
}  // namespace morvantel::common::fs
