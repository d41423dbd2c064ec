// The common modules that unpack, hash and write files reach them through the file interface,
// so on the simulated machine they meet Windows' rules: names in any letter case reach the
// entries that exist, a program in use is not overwritten, and a drive's capacity holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/archive/extractor.h"
#include "common/fs/disk_space.h"
#include "common/fs/file_system.h"
#include "common/fs/file_system_errors.h"
#include "common/fs/file_write_error.h"
#include "common/trust/sha256.h"
#include "common/trust/verified_install_receipt.h"
#include "tests/support/machine_files.h"
#include "tests/support/running_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/zip_builder.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
using common::archive::Extractor;
using common::fs::WindowsFileError;
using ::morvantel::testing::ListFiles;
using ::morvantel::testing::ZipBuilder;

// A machine of its own for each test, its file system the process's while the test runs.
class CommonModulesOnTheMachineTest : public ::testing::Test {
 protected:
  // An empty set of capacities leaves the drives unlimited. The drive folder is made here, before
  // a test body runs.
  explicit CommonModulesOnTheMachineTest(DriveCapacities capacities = {})
      : machine_(root_.path(), std::move(capacities)) {
    fs::create_directories(drive_);
  }

  const ::morvantel::testing::TempDir root_{"morvantel-machine-modules"};
  // Archives written here lie outside the machine's root, so they take nothing from a drive's
  // capacity.
  const ::morvantel::testing::TempDir outside_{"morvantel-machine-modules-input"};
  const fs::path drive_ = root_ / "C";
  // Declared last because members are built in this order and destroyed in reverse: the root
  // exists before the machine's file system is installed, and that file system is taken away
  // before the folders are deleted.
  const ::morvantel::testing::MachineFilesInstalled machine_;
};

class FullDriveTest : public CommonModulesOnTheMachineTest {
 protected:
  // Gives C 64 KiB, room for the small entry of the archive below but not for the 200 KiB one.
  FullDriveTest() : CommonModulesOnTheMachineTest({{'C', 64 * 1024}}) {}
};

TEST_F(FullDriveTest, AnExtractionPastTheCapacityFailsWithTheDiskFullErrorAndNoPartialFile) {
  const fs::path archive = ZipBuilder()
                               .Add("small.txt", "fits")
                               .Add("bin/big.dll", std::string(200 * 1024, 'b'))
                               .WriteTo(outside_ / "in.zip");
  const fs::path dest = drive_ / "Morvantel" / "staging";
  try {
    Extractor::ExtractZip(archive, dest, true);
    ADD_FAILURE() << "200 KiB fitted on a drive of 64 KiB";
  } catch (const common::fs::FileWriteError& error) {
    EXPECT_TRUE(common::fs::IsWindowsFileError(error.code(), WindowsFileError::kDiskFull))
        << error.what();
    // The error names the file being unpacked and its full size, 204800 bytes, not the archive or
    // the space that was left.
    EXPECT_EQ(error.path1(), dest / "bin" / "big.dll");
    EXPECT_EQ(error.bytes(), 200u * 1024u);
    // Called inside the handler because std::current_exception returns the error only while it is
    // being handled.
    EXPECT_EQ(common::fs::NameFullDisk(std::current_exception(), "x", {dest}),
              "The disk holding " + dest.string() + " is full (x)");
  }
  // The entry that fitted stays and the one that did not leaves no file behind.
  EXPECT_EQ(ListFiles(dest), std::vector<std::string>{"small.txt"});
}

TEST_F(CommonModulesOnTheMachineTest, AnArchiveAndFoldersNamedInAnotherCaseAreTheOnesThatExist) {
  ::morvantel::testing::WriteFile(drive_ / "Morvantel/Staging/Bin/old.dll", "old");
  // The entry says bin while the disk has Bin, so unpacking must reuse the existing folder and
  // still give the new file the archive's own spelling.
  ZipBuilder()
      .Add("bin/Tool.dll", "tool")
      .Add("readme.txt", "read me")
      .WriteTo(drive_ / "Payloads" / "Payload.zip");

  // The archive's folder, its file name and the destination are all spelled differently from the
  // disk.
  Extractor::ExtractZip(drive_ / "PAYLOADS" / "payload.ZIP", drive_ / "morvantel" / "staging",
                        true);

  // Lists the real names on the disk, where a second folder such as bin or staging would show up
  // beside the first.
  EXPECT_EQ(
      ListFiles(drive_),
      (std::vector<std::string>{"Morvantel/Staging/Bin/Tool.dll", "Morvantel/Staging/Bin/old.dll",
                                "Morvantel/Staging/readme.txt", "Payloads/Payload.zip"}));
  EXPECT_EQ(common::trust::Sha256HexOfFile(drive_ / "morvantel/STAGING/bin/tool.DLL"),
            common::trust::Sha256HexOfFile(drive_ / "Morvantel/Staging/Bin/Tool.dll"));
}

TEST_F(CommonModulesOnTheMachineTest, AnEntryOverAProgramInUseFailsWithTheSharingViolation) {
  const fs::path services = drive_ / "Morvantel" / "Services";
  // Runs from inside the drive for the whole test, which is what puts host.exe in use.
  const ::morvantel::testing::RunningProgram program(services / "host.exe");
  ASSERT_TRUE(program.running());
  // HOST.exe differs in case from the running host.exe, so the refusal depends on first finding
  // the existing entry; a plain lookup would create a second file.
  const fs::path archive = ZipBuilder().Add("HOST.exe", "new build").WriteTo(outside_ / "in.zip");

  try {
    Extractor::ExtractZip(archive, services, true);
    ADD_FAILURE() << "a program in use was overwritten";
  } catch (const fs::filesystem_error& error) {
    EXPECT_TRUE(common::fs::IsWindowsFileError(error.code(), WindowsFileError::kSharingViolation))
        << error.what();
  }
  EXPECT_EQ(ListFiles(services), std::vector<std::string>{"host.exe"});
  // The program is a copy of /bin/sleep, so an equal size shows that the new build, a few bytes
  // long, did not replace it.
  EXPECT_EQ(fs::file_size(services / "host.exe"), fs::file_size("/bin/sleep"));
}

TEST_F(CommonModulesOnTheMachineTest, AReceiptSpelledInAnotherCaseIsTheOneThatStands) {
  const fs::path receipt = drive_ / "Apps" / "1.0.0" / ".morvantel" / "verified-install.json";
  using common::trust::VerifiedInstallReceipt;
  // The first write sets the receipt. Writing the same bytes again under another spelling is
  // accepted, and different bytes are a conflict, which could go unnoticed if the two spellings
  // counted as two files.
  VerifiedInstallReceipt::WriteAtomicBytes(receipt, "{\"schema\":\"one\"}");

  const fs::path spelled = drive_ / "APPS" / "1.0.0" / ".Morvantel" / "Verified-Install.json";
  EXPECT_NO_THROW(VerifiedInstallReceipt::WriteAtomicBytes(spelled, "{\"schema\":\"one\"}"));
  EXPECT_THROW(VerifiedInstallReceipt::WriteAtomicBytes(spelled, "{\"schema\":\"two\"}"),
               common::trust::VerifiedInstallConflictError);
  EXPECT_EQ(ListFiles(drive_),
            std::vector<std::string>{"Apps/1.0.0/.morvantel/verified-install.json"});
  // The refused write left the first receipt's bytes in place.
  EXPECT_EQ(::morvantel::testing::ReadText(receipt), "{\"schema\":\"one\"}");
}

}  // namespace
}  // namespace morvantel::platform
