/*
 * Checks the order in which the user's temporary folder is chosen: TMP, then TEMP, then the
 * system's own.
 */
#include "platform/machine/temp_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace morvantel::platform {
namespace {

// Makes a lookup that knows just these variables. The map is captured by value, so the lookup
// outlives the argument, and std::less<> lets find take a string_view without building a string.
EnvironmentLookup Only(std::map<std::string, std::string, std::less<>> variables) {
  return [variables](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(UserTempFolderTest, TmpComesBeforeTempAsOnWindows) {
  EXPECT_EQ(UserTempFolder(Only({{"TMP", "/m/tmp"}, {"TEMP", "/m/temp"}})), "/m/tmp");
  // An empty TMP counts as unset.
  EXPECT_EQ(UserTempFolder(Only({{"TMP", ""}, {"TEMP", "/m/temp"}})), "/m/temp");
}

TEST(UserTempFolderTest, WithoutEitherTheSystemsTemporaryFolderServes) {
  EXPECT_EQ(UserTempFolder(Only({})), std::filesystem::temp_directory_path());
}

}  // namespace
}  // namespace morvantel::platform
