#include "core/version/program_version.h"

#include <gtest/gtest.h>

namespace morvantel::core::version {
namespace {

// The build stamps the project's version; a program without one would say "0.0.0".
TEST(ProgramVersionTest, IsTheProjectVersionTheBuildStamped) {
  EXPECT_EQ(ProgramVersion(), "1.0.0.0");
  EXPECT_NE(ProgramVersion(), kUnknownProgramVersion);
}

}  // namespace
}  // namespace morvantel::core::version
