#include "common/instance_layout/run_folder_names.h"

#include <gtest/gtest.h>

#include <string>

namespace morvantel::common::instance_layout {
namespace {

// The forms the install names its backups and staging folders by, and the look-alikes of
// an operator's that no clean-up may take for them.
TEST(RunFolderNamesTest, OnlyTheInstallsOwnFormsAreItsFolders) {
  EXPECT_EQ(SwapBackupFolderName("Application_Service", "20260301081500123"),
            ".backup-Application_Service-20260301081500123");
  EXPECT_EQ(InstallStagingFolderName("20260301081500123"), ".staging-20260301081500123");
  const struct {
    std::string name;
    bool backup;
    bool staging;
  } cases[] = {
      {".backup-Application_Service-20260301081500123", true, false},
      {".BACKUP-Web-20260301081500123", true, false},
      {".staging-20260301081500123", false, true},
      {".Staging-20260301081500123", false, true},
      {".backup-20260301081500123", false, false},
      {".backup-old-configs", false, false},
      {".backup-Web-2026", false, false},
      {".backup-Application Service-20260301081500123", false, false},
      {".backup-Web-20261301081500123", false, false},
      {".backup-Web-20260301081500123-mine", false, false},
      {".staging-notes", false, false},
      {".staging-20260301081500123-mine", false, false},
      {".staging-pool-20260301081500123", false, false},
      {"backup-Web-20260301081500123", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSwapBackupFolderName(c.name), c.backup) << c.name;
    EXPECT_EQ(IsInstallStagingFolderName(c.name), c.staging) << c.name;
  }
}

}  // namespace
}  // namespace morvantel::common::instance_layout
