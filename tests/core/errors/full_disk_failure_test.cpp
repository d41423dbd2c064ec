/*
 * Pins down how a setup failure is reworded when a full disk caused it. Each case builds its
 * failure as an exception_ptr, without filling a real disk, and hands it over with the install
 * directory. A failure that holds a no-space write, directly or as an inner failure, must come
 * back naming the disk. One that holds none must come through unchanged, and there the free space
 * is supplied by a function so that the machine running the test has no say.
 */
#include "core/errors/full_disk_failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "common/fs/file_write_error.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "tests/support/os_errors.h"

namespace morvantel::core::errors {
namespace {

namespace fs = std::filesystem;

const fs::path kInstallDir = "/machine/D/Morvantel";

std::exception_ptr NoSpaceWriting(const fs::path& file) {
  return std::make_exception_ptr(common::fs::FileWriteError(
      "cannot write the temporary file for", file, morvantel::testing::FullDiskError(), 4096));
}

// Reports 2^40 bytes (1 TiB) free for whichever path is asked about, so a look at the remaining
// space cannot blame the disk on a machine that happens to be short of room.
std::optional<std::uintmax_t> PlentyOfRoom(const fs::path&) {
  return std::uintmax_t{1} << 40;
}

TEST(FullDiskFailureTest, AnInstallAbortKeepsItsCodeAndCarriesTheWrite) {
  const std::exception_ptr write = NoSpaceWriting(kInstallDir / "Services" / "x" / "a.dll");
  const std::exception_ptr aborted = std::make_exception_ptr(InstallationAbortedException(
      setup_error_codes::kInstallFailed, "Failed to copy payload into x: boom", write));

  // The fallback code given here differs from the one the abort carries, so the ErrorCode() check
  // below can tell which of the two was used: a code already on the failure wins.
  const std::optional<std::exception_ptr> named =
      FullDiskFailure(aborted, {kInstallDir}, setup_error_codes::kManagementUiNotReady);

  ASSERT_TRUE(named);
  try {
    std::rethrow_exception(*named);
  } catch (const InstallationAbortedException& failure) {
    EXPECT_EQ(failure.ErrorCode(), setup_error_codes::kInstallFailed);
    // The abort's text returns inside the brackets without its own "SETUP-E006: ", so the code
    // stands once, at the very front.
    EXPECT_STREQ(failure.what(), ("SETUP-E006: The disk holding " + kInstallDir.string() +
                                  " is full (Failed to copy payload into x: boom)")
                                     .c_str());
    // Equality of exception_ptr is identity, so the inner failure has to be the abort itself,
    // which still holds the write in turn.
    EXPECT_EQ(failure.InnerException(), aborted);
  }
}

TEST(FullDiskFailureTest, AFailureWithoutACodeTakesTheGivenOne) {
  const std::exception_ptr write = NoSpaceWriting(kInstallDir / "appsettings.json");

  try {
    std::rethrow_exception(
        *FullDiskFailure(write, {kInstallDir}, setup_error_codes::kInstallFailed));
  } catch (const InstallationAbortedException& failure) {
    EXPECT_EQ(failure.ErrorCode(), setup_error_codes::kInstallFailed);
    // A bare write failure has no code, so the given one goes in front and its entire what() text,
    // path included, goes in the brackets.
    EXPECT_EQ(std::string(failure.what()), "SETUP-E006: The disk holding " + kInstallDir.string() +
                                               " is full (filesystem error: cannot write the "
                                               "temporary file for: " +
                                               morvantel::testing::FullDiskErrorText() + " [" +
                                               (kInstallDir / "appsettings.json").string() + "])");
  }
}

TEST(FullDiskFailureTest, EveryOtherFailureIsLeftAsItIs) {
  const std::exception_ptr refused = std::make_exception_ptr(
      InstallationAbortedException(setup_error_codes::kInstallFailed,
                                   "Offline payload missing required category directory: Web"));

  EXPECT_EQ(FullDiskFailure(refused, {kInstallDir}, 6, &PlentyOfRoom), std::nullopt);
  EXPECT_EQ(MessageNamingAFullDisk(refused, {kInstallDir}, &PlentyOfRoom),
            "SETUP-E006: Offline payload missing required category directory: Web");
  try {
    try {
      std::rethrow_exception(refused);
    } catch (...) {
      // No failure is passed in, so this has to be called inside a catch block, where the failure
      // being handled can be picked up.
      RethrowNamingAFullDisk({kInstallDir}, 6, &PlentyOfRoom);
    }
  } catch (...) {
    EXPECT_EQ(std::current_exception(), refused) << "the very failure, not a copy";
  }
}

TEST(FullDiskFailureTest, ALineNamesTheFullDiskWithTheWholeMessage) {
  const std::exception_ptr write = NoSpaceWriting(kInstallDir / "Setup" / "instance-Default.json");

  // Neither the failure nor the call supplies a code here, so the line starts without a "SETUP-E"
  // prefix.
  EXPECT_EQ(MessageNamingAFullDisk(write, {kInstallDir}),
            "The disk holding " + kInstallDir.string() +
                " is full (filesystem error: cannot write the temporary file for: " +
                morvantel::testing::FullDiskErrorText() + " [" +
                (kInstallDir / "Setup" / "instance-Default.json").string() + "])");
}

}  // namespace
}  // namespace morvantel::core::errors
