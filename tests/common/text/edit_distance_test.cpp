#include "common/text/edit_distance.h"

#include <gtest/gtest.h>

#include <string>

namespace morvantel::common::text {
namespace {

struct DistanceCase {
  const char* label;
  std::string a;
  std::string b;
  std::size_t distance;
};

class EditDistanceTest : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(EditDistanceTest, CountsTheEditsEitherWay) {
  const DistanceCase& c = GetParam();
  EXPECT_EQ(EditDistanceIgnoreCase(c.a, c.b), c.distance);
  EXPECT_EQ(EditDistanceIgnoreCase(c.b, c.a), c.distance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditDistanceTest,
    ::testing::Values(DistanceCase{"Same", "install-dir", "install-dir", 0},
                      DistanceCase{"CaseIsNoEdit", "Install-DIR", "install-dir", 0},
                      DistanceCase{"OneReplaced", "instanse-name", "instance-name", 1},
                      DistanceCase{"OneAdded", "install-dirr", "install-dir", 1},
                      DistanceCase{"OneLeftOut", "dry-rn", "dry-run", 1},
                      DistanceCase{"NeighboursSwappedIsOneEdit", "yse", "yes", 1},
                      DistanceCase{"SwapAndReplace", "ysx", "yes", 2},
                      DistanceCase{"FromNothing", "", "all", 3},
                      DistanceCase{"Unrelated", "colour", "force", 5}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace morvantel::common::text
