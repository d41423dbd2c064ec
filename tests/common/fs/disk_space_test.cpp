/*
 * Checks how a failure is recognised as a full disk and turned into a message that names the
 * folder. FailedForWantOfSpace judges an error code together with the size of the write and the
 * room left. FindFailedWrite digs the error, the file and the size out of an exception and its
 * causes. NameFullDisk joins the two: it picks the folder holding the file and gives either the
 * text or nothing. Room is reported by a fake probe or given as a number, so no real disk has to
 * be filled.
 */
#include "common/fs/disk_space.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fs/file_write_error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::common::fs {
namespace {

namespace stdfs = std::filesystem;

constexpr std::uintmax_t kMiB = 1024 * 1024;
constexpr std::uintmax_t kGiB = 1024 * kMiB;

// The same number in the system and in the generic category makes two unequal error codes. The
// helpers let the tests use both, so that a judgement comparing with one category alone would
// fail.
std::error_code SystemError(int number) {
  return {number, std::system_category()};
}
std::error_code GenericError(int number) {
  return {number, std::generic_category()};
}

// An absent value in bytes means that the size of the write is not known, and in available that
// the room could not be told. The name becomes part of the test's name, so it has to be unique and
// made of letters and digits.
struct SpaceCase {
  std::string name;
  std::error_code error;
  std::optional<std::uintmax_t> bytes;
  std::optional<std::uintmax_t> available;
  bool full;
};

class WantOfSpaceTest : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(WantOfSpaceTest, TellsAFullDiskFromAnyOtherFailure) {
  const SpaceCase& c = GetParam();
  EXPECT_EQ(FailedForWantOfSpace(c.error, c.bytes, c.available), c.full);
}

// For EIO the comparison is strict: 3 MiB of room for a write of 5 MiB counts as full, exactly 5
// MiB does not. When the size is unknown a fixed limit has to decide instead; the cases place it
// above 4096 bytes and at no more than 2 MiB. When the room is unknown, EIO stays an ordinary
// error.
INSTANTIATE_TEST_SUITE_P(
    Errors, WantOfSpaceTest,
    ::testing::Values(
        // The system says so, whatever room it reports afterwards.
        SpaceCase{"NoSpace", SystemError(ENOSPC), 4096, kGiB, true},
        SpaceCase{"NoSpaceGeneric", GenericError(ENOSPC), std::nullopt, std::nullopt, true},
        SpaceCase{"QuotaExceeded", SystemError(EDQUOT), 4096, kGiB, true},
        SpaceCase{"QuotaExceededGeneric", GenericError(EDQUOT), std::nullopt, kGiB, true},
        // An input/output error is a full disk only while the disk has less room than the
        // write was putting there.
        SpaceCase{"IoErrorLessRoomThanTheWrite", SystemError(EIO), 5 * kMiB, 3 * kMiB, true},
        SpaceCase{"IoErrorNoRoomLeft", GenericError(EIO), 1, 0, true},
        SpaceCase{"IoErrorPlentyOfRoom", SystemError(EIO), 5 * kMiB, 10 * kGiB, false},
        SpaceCase{"IoErrorRoomForExactlyTheWrite", SystemError(EIO), 5 * kMiB, 5 * kMiB, false},
        SpaceCase{"IoErrorOfUnknownSizeLowRoom", SystemError(EIO), std::nullopt, 4096, true},
        SpaceCase{"IoErrorOfUnknownSizePlentyOfRoom", SystemError(EIO), std::nullopt, 2 * kMiB,
                  false},
        SpaceCase{"IoErrorRoomUnknown", SystemError(EIO), 5 * kMiB, std::nullopt, false},
        // Every other error is what it is, however little room is left.
        SpaceCase{"PermissionDenied", SystemError(EACCES), 5 * kMiB, 0, false},
        SpaceCase{"ReadOnlyFileSystem", SystemError(EROFS), 5 * kMiB, 0, false},
        SpaceCase{"NoSuchFile", GenericError(ENOENT), 5 * kMiB, 0, false},
        SpaceCase{"FileTooBig", SystemError(EFBIG), 5 * kMiB, 0, false},
        SpaceCase{"NoError", std::error_code(), 5 * kMiB, 0, false},
        // Another category's 28 is not the system's ENOSPC.
        SpaceCase{"SameNumberOtherCategory", std::error_code(ENOSPC, std::iostream_category()),
                  5 * kMiB, 0, false}),
    [](const ::testing::TestParamInfo<SpaceCase>& info) { return info.param.name; });

// Makes an exception_ptr without a throw. The object is stored under its static type, so the
// concrete exception has to be passed, not a reference to a base class, which would slice it.
template <typename Failure>
std::exception_ptr Captured(Failure failure) {
  return std::make_exception_ptr(std::move(failure));
}

// A failure that carries its cause the way the setup exceptions do.
class CarriesCause : public std::runtime_error {
 public:
  CarriesCause(std::string message, std::exception_ptr cause)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  std::exception_ptr cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

// Given to FindFailedWrite as the way from a failure to its cause. A null answer, for a failure of
// another type, ends the walk.
std::exception_ptr CauseOf(const std::exception& failure) {
  const auto* carrier = dynamic_cast<const CarriesCause*>(&failure);
  return carrier == nullptr ? nullptr : carrier->cause();
}

class FailedWriteTest : public ::testing::Test {
 protected:
  const ::morvantel::testing::TempDir dir_{"morvantel-disk-space"};
};

TEST_F(FailedWriteTest, AWriteOfTheProgramTellsItsFileAndSize) {
  const auto write = FindFailedWrite(
      Captured(FileWriteError("cannot write the file", dir_ / "a.json", SystemError(ENOSPC), 7)));

  ASSERT_TRUE(write);
  EXPECT_EQ(write->error, SystemError(ENOSPC));
  EXPECT_EQ(write->file, dir_ / "a.json");
  // Seven is the size handed to the exception. The file a.json was never made, so the size cannot
  // come from the disk.
  EXPECT_EQ(write->bytes, 7u);
}

TEST_F(FailedWriteTest, ACopyTellsItsTargetAndTheSizeOfItsSource) {
  ::morvantel::testing::WriteFile(dir_ / "source.dll", std::string(1500, 'x'));
  // A filesystem_error with two paths is taken as a copy from the first to the second. It carries
  // no size, so the 1500 bytes have to be measured on the source, which is why that file is really
  // written above.
  const auto write = FindFailedWrite(Captured(stdfs::filesystem_error(
      "cannot copy file", dir_ / "source.dll", dir_ / "pool" / "source.dll", GenericError(EIO))));

  ASSERT_TRUE(write);
  EXPECT_EQ(write->file, dir_ / "pool" / "source.dll");
  EXPECT_EQ(write->bytes, 1500u);
}

TEST_F(FailedWriteTest, AnyOtherFileErrorNamesItsFileOnly) {
  const auto write = FindFailedWrite(Captured(
      stdfs::filesystem_error("cannot create directories", dir_ / "x", GenericError(ENOSPC))));

  ASSERT_TRUE(write);
  EXPECT_EQ(write->file, dir_ / "x");
  // With one path there is no source to measure, so the size stays unknown and is not reported as
  // 0.
  EXPECT_EQ(write->bytes, std::nullopt);
}

TEST_F(FailedWriteTest, TheWriteIsFoundBehindTheFailuresThatCarryIt) {
  const std::exception_ptr write =
      Captured(FileWriteError("cannot write the file", dir_ / "a.dll", SystemError(ENOSPC), 9));
  // Two carriers lie around the write, so following the cause just once would not reach it.
  const std::exception_ptr carried =
      Captured(CarriesCause("Offline payload extract failed", Captured(CarriesCause("x", write))));

  EXPECT_EQ(FindFailedWrite(carried, &CauseOf)->file, dir_ / "a.dll");
  // CarriesCause is not a standard nested exception, so without the function its cause stays out
  // of sight.
  EXPECT_EQ(FindFailedWrite(carried), std::nullopt) << "no cause is followed unasked";

  std::exception_ptr nested;
  try {
    try {
      std::rethrow_exception(write);
    } catch (...) {
      // Standard nesting is followed without a function, as the call below passes none.
      // throw_with_nested picks up the exception being handled, so it has to run inside this
      // handler.
      std::throw_with_nested(std::runtime_error("pool failed"));
    }
  } catch (...) {
    nested = std::current_exception();
  }
  EXPECT_EQ(FindFailedWrite(nested)->bytes, 9u);
}

TEST_F(FailedWriteTest, AFailureWithoutAFileErrorIsNoWrite) {
  EXPECT_EQ(FindFailedWrite(Captured(std::runtime_error("missing category Web"))), std::nullopt);
  // An exception that is not derived from std::exception, and a null pointer, must both give an
  // empty answer and not throw.
  EXPECT_EQ(FindFailedWrite(std::make_exception_ptr(42)), std::nullopt);
  EXPECT_EQ(FindFailedWrite(nullptr), std::nullopt);
}

class NameFullDiskTest : public ::testing::Test {
 protected:
  // Says how much room each disk asked about has, and remembers what it was asked.
  FreeSpaceProbe Probe(std::uintmax_t available) {
    // The lambda holds a pointer to the fixture and records each path asked about, in order. It
    // must not be used after the test has ended.
    return [this, available](const stdfs::path& at) -> std::optional<std::uintmax_t> {
      asked_.push_back(at);
      return available;
    };
  }

  // These folders are never made. The paths serve as text to compare, and the fake probe answers
  // for them.
  const stdfs::path root_ = "/machine/D/Morvantel";
  const stdfs::path staging_ = "/machine/C/Temp/offline-staging/Default-1";
  std::vector<stdfs::path> asked_;
};

TEST_F(NameFullDiskTest, NamesTheFolderThatHoldsTheFileWritten) {
  const std::exception_ptr failure = Captured(FileWriteError(
      "cannot write the file", staging_ / "Framework" / "a.nupkg", SystemError(ENOSPC), 100));

  // The staging folder stands second in the list and is still the one named, so the choice follows
  // from where the file lies and not from the order of the folders.
  EXPECT_EQ(
      NameFullDisk(failure, "Offline payload extract failed: x", {root_, staging_}, Probe(kGiB)),
      "The disk holding " + staging_.string() + " is full (Offline payload extract failed: x)");
  EXPECT_THAT(asked_, ::testing::IsEmpty()) << "the system said so: no room to measure";
}

TEST_F(NameFullDiskTest, AFileOutsideTheFoldersIsNamedByItsOwnFolder) {
  const std::exception_ptr failure =
      Captured(FileWriteError("w", "/elsewhere/x/y.json", SystemError(EDQUOT), 1));

  // No folder in the list holds the file, so the parent of the file itself is named: /elsewhere/x
  // for /elsewhere/x/y.json.
  EXPECT_EQ(NameFullDisk(failure, "m", {root_}, Probe(kGiB)),
            "The disk holding /elsewhere/x is full (m)");
}

TEST_F(NameFullDiskTest, AnErrorWithoutAFileNamesTheFirstFolder) {
  const std::exception_ptr failure =
      Captured(std::system_error(SystemError(ENOSPC), "cannot flush"));

  // A plain system_error has no path at all, which leaves the first folder as the fallback.
  // Callers therefore decide by their order which disk is named here.
  EXPECT_EQ(NameFullDisk(failure, "m", {root_, staging_}, Probe(kGiB)),
            "The disk holding " + root_.string() + " is full (m)");
}

TEST_F(NameFullDiskTest, AnInputOutputErrorCountsOnlyOnADiskWithLessRoomThanTheWrite) {
  const stdfs::path file = root_ / "Services" / "Application Service" / "host.exe";
  const std::exception_ptr failure =
      Captured(FileWriteError("cannot write the file", file, SystemError(EIO), 5 * kMiB));

  // The write was of 5 MiB. With 1 MiB of room the EIO counts as a full disk, with 10 GiB it does
  // not and the answer is empty.
  EXPECT_EQ(NameFullDisk(failure, "m", {root_}, Probe(kMiB)),
            "The disk holding " + root_.string() + " is full (m)");
  EXPECT_EQ(NameFullDisk(failure, "m", {root_}, Probe(10 * kGiB)), std::nullopt);
  // Both calls ask once, and they ask about the file and not the folder, since a folder further
  // down may be on another disk than the root.
  EXPECT_THAT(asked_, ::testing::ElementsAre(file, file)) << "the disk of the file written";
}

TEST_F(NameFullDiskTest, OtherFailuresAreLeftAlone) {
  for (const std::exception_ptr& failure :
       {Captured(FileWriteError("w", root_ / "a", SystemError(EACCES), 1)),
        Captured(stdfs::filesystem_error("cannot copy file", root_ / "a", root_ / "b",
                                         GenericError(EEXIST))),
        Captured(std::runtime_error("Offline payload missing required category directory: Web")),
        std::make_exception_ptr(7)}) {
    // The probe reports no room at all, so a judgement that looked at free space before the error
    // code would wrongly answer with a message.
    EXPECT_EQ(NameFullDisk(failure, "m", {root_}, Probe(0)), std::nullopt);
  }
}

TEST(FullDiskMessageTest, IsTheOneText) {
  EXPECT_EQ(FullDiskMessage("/d/Morvantel", "cannot write: No space left on device"),
            "The disk holding /d/Morvantel is full (cannot write: No space left on device)");
}

}  // namespace
}  // namespace morvantel::common::fs
