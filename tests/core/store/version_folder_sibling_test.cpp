// The staging, rollback and set-aside folders beside an application version.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/random/random_source.h"
#include "core/store/version_folder_sibling.h"

namespace morvantel::core::store {
namespace {

namespace fs = std::filesystem;

TEST(VersionFolderSiblingTest, TheFoldersBesideAVersionAreKnownByTheirNamesAndNothingElseIs) {
  const std::string hex = "0123456789abcdef0123456789ABCDEF";
  struct Case {
    std::string name;
    bool sibling;
    bool staging = false;  // an attempt's staging folder, which a killed run leaves
  };
  for (const Case& c : std::vector<Case>{
           {"1.3.0.rollback." + hex, true},
           {"1.3.0.installing." + hex, true, true},
           {"1.3.0.failed." + hex, true},
           {"1.3.0.installing." + hex + ".failed." + hex, true},
           {"seed.rollback." + hex, true},
           {"1.3.0", false},
           {"seed", false},
           {"2.0.0-rc.1+b7", false},
           {".rollback." + hex, false},                 // no version before the infix
           {".installing." + hex, false},               // the same
           {"1.3.0.rollback." + hex.substr(1), false},  // 31 digits
           {"1.3.0.installing." + hex.substr(1), false},
           {"1.3.0.rollback." + hex + "0", false},  // 33 digits
           {"1.3.0.rollback." + hex.substr(1) + "g", false},
           {"1.3.0.backup." + hex, false},
           {"1.3.0.rollback.", false},
       }) {
    EXPECT_EQ(IsVersionFolderSibling(c.name), c.sibling) << c.name;
    EXPECT_EQ(IsVersionStagingFolderName(c.name), c.staging) << c.name;
  }
  common::random::SeededRandomSource random(5);
  for (const std::string_view infix : {kStagingInfix, kRollbackInfix, kFailedInfix}) {
    const fs::path made = VersionFolderSibling("/i/Applications/Ledger/1.4.0", infix, random);
    EXPECT_TRUE(IsVersionFolderSibling(made.filename().string())) << made;
  }
}

}  // namespace
}  // namespace morvantel::core::store
