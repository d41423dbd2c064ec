/*
 * Pins the names the install gives its backup, staging, build and swap record entries and its
 * write probe, and checks that the matching recognisers accept those forms and refuse close
 * look-alikes. The builders are compared with spelled-out names first, then a table sends each
 * name through four recognisers, so a name taken by the wrong one fails too. The probe has a test
 * of its own because its match is exact in letter case, while backup, staging and record names
 * also pass in another case.
 */
#include "common/instance_layout/run_folder_names.h"

#include <gtest/gtest.h>

#include <string>

namespace morvantel::common::instance_layout {
namespace {

// The forms the install names its backups and staging folders by, and the look-alikes of
// an operator's that no clean-up may take for them.
TEST(RunFolderNamesTest, OnlyTheInstallsOwnFormsAreItsFolders) {
  // The blank becomes an underscore before the part goes into a folder name. The table holds the
  // other side of this: ".backup-Application Service-20260301081500123" keeps its blank and is
  // refused.
  EXPECT_EQ(SwapHostPart("Application Service"), "Application_Service");
  EXPECT_EQ(SwapBackupFolderName("Application_Service", "20260301081500123"),
            ".backup-Application_Service-20260301081500123");
  EXPECT_EQ(SwapBuildFolderName("Workflow_Service", "20260301081500123"),
            ".building-Workflow_Service-20260301081500123");
  EXPECT_EQ(SwapRecordFileName("Web"), ".swap-Web.json");
  EXPECT_EQ(InstallStagingFolderName("20260301081500123"), ".staging-20260301081500123");
  // The flags default to false, so a row with a name alone must be refused by all four
  // recognisers. The right number of digits is not enough: 20261301081500123 has 17 like the
  // accepted stamp, differs in one digit, and is refused.
  const struct {
    std::string name;
    bool backup = false;
    bool staging = false;
    bool build = false;
    bool record = false;
  } cases[] = {
      {.name = ".backup-Application_Service-20260301081500123", .backup = true},
      {.name = ".BACKUP-Web-20260301081500123", .backup = true},
      {.name = ".staging-20260301081500123", .staging = true},
      {.name = ".Staging-20260301081500123", .staging = true},
      {.name = ".building-Application_Service-20260301081500123", .build = true},
      {.name = ".swap-Application_Service.json", .record = true},
      {.name = ".SWAP-Web.JSON", .record = true},
      {.name = ".backup-20260301081500123"},
      {.name = ".backup-old-configs"},
      {.name = ".backup-Web-2026"},
      {.name = ".backup-Application Service-20260301081500123"},
      {.name = ".backup-Web-20261301081500123"},
      {.name = ".backup-Web-20260301081500123-mine"},
      {.name = ".staging-notes"},
      {.name = ".staging-20260301081500123-mine"},
      {.name = ".staging-pool-20260301081500123"},
      {.name = "backup-Web-20260301081500123"},
      {.name = ".building-20260301081500123"},
      {.name = ".building-Web"},
      {.name = ".swap-.json"},
      {.name = ".swap-Application Service.json"},
      {.name = ".swap-Web.json.tmp-0123456789abcdef"},
      {.name = ".swap-Web"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSwapBackupFolderName(c.name), c.backup) << c.name;
    EXPECT_EQ(IsInstallStagingFolderName(c.name), c.staging) << c.name;
    EXPECT_EQ(IsSwapBuildFolderName(c.name), c.build) << c.name;
    // Something must stand between ".swap-" and ".json", and nothing may follow, so the record's
    // own temporary with its ".tmp-" ending is not taken for the record.
    EXPECT_EQ(IsSwapRecordFileName(c.name), c.record) << c.name;
  }
}

// The probe is created under exactly the name the install gives it.
TEST(RunFolderNamesTest, AWriteProbeIsTheNameTheInstallGivesItExactly) {
  const std::string hex = "00112233445566778899aabbccddeeff";
  EXPECT_EQ(WriteProbeFileName(hex), ".morvantel-write-probe-" + hex);
  EXPECT_TRUE(IsWriteProbeFileName(WriteProbeFileName(hex)));
  // Each name is one step off the accepted one, such as upper-case digits, 31 or 33 digits instead
  // of 32, a "g" among them, or an added extension.
  for (const std::string name : {
           ".morvantel-write-probe-00112233445566778899AABBCCDDEEFF",
           ".morvantel-write-probe-00112233445566778899aabbccddeef",
           ".morvantel-write-probe-00112233445566778899aabbccddeeff0",
           ".morvantel-write-probe-00112233445566778899aabbccddeefg",
           ".MORVANTEL-WRITE-PROBE-00112233445566778899aabbccddeeff",
           ".morvantel-write-probe-",
           "morvantel-write-probe-00112233445566778899aabbccddeeff",
           ".morvantel-write-probe-00112233445566778899aabbccddeeff.txt",
       }) {
    EXPECT_FALSE(IsWriteProbeFileName(name)) << name;
  }
}

}  // namespace
}  // namespace morvantel::common::instance_layout
