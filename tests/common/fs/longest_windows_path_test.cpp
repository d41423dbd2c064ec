#include "common/fs/longest_windows_path.h"

#include <gtest/gtest.h>

#include <string>

namespace morvantel::common::fs {
namespace {

TEST(LongestWindowsPathTest, KeepsTheLongestPathInWindowsForm) {
  LongestWindowsPath longest("/m/C/Morvantel", "C:\\Morvantel");
  EXPECT_EQ(longest.Longest(), "C:\\Morvantel");
  EXPECT_EQ(longest.Length(), 12u);

  longest.ConsiderBelow("Setup/instance-Default.json");
  longest.ConsiderBelow("Web/web.config");  // shorter: the longest stays
  EXPECT_EQ(longest.Longest(), "C:\\Morvantel\\Setup\\instance-Default.json");
  EXPECT_EQ(longest.Length(), 40u);

  longest.ConsiderBelow("Services/Application Service", "BaseApps\\Applications/MVPortal/app.xml");
  EXPECT_EQ(
      longest.Longest(),
      "C:\\Morvantel\\Services\\Application Service\\BaseApps\\Applications\\MVPortal\\app.xml");
  EXPECT_EQ(longest.Length(), longest.Longest().size());

  longest.Consider(
      "/m/C/Morvantel/Apps/Instance/Default/Version/Current/Nugets/NugetLibs/Newtonsoft.Json.dll");
  EXPECT_EQ(longest.Longest(),
            "C:\\Morvantel\\Apps\\Instance\\Default\\Version\\Current\\Nugets\\NugetLibs\\"
            "Newtonsoft.Json.dll");
  // A path outside the root is not the root's.
  longest.Consider("/m/C/Other/" + std::string(300, 'x'));
  EXPECT_EQ(longest.Below("/m/C/Other/x"), "");
  EXPECT_EQ(longest.Below("/m/C/Morvantel/Web/x"), "Web/x");
  EXPECT_FALSE(longest.OverLimit());
}

// Windows counts UTF-16 units: a character beyond U+FFFF takes two, one of the BMP one.
TEST(LongestWindowsPathTest, CountsAsWindowsCountsAndOverTheLimitIsPast259) {
  LongestWindowsPath longest("/m/C", "C:");
  EXPECT_EQ(longest.Longest(), "C:\\");
  longest.ConsiderBelow(std::string(256, 'a'));
  EXPECT_EQ(longest.Length(), 259u);
  EXPECT_FALSE(longest.OverLimit());
  longest.ConsiderBelow(std::string(254, 'a') + "\xC3\xA4" + "\xF0\x9F\x98\x80");  // ä 😀
  EXPECT_EQ(longest.Length(), 3u + 254u + 1u + 2u);
  EXPECT_TRUE(longest.OverLimit());
}

}  // namespace
}  // namespace morvantel::common::fs
