/*
 * Runs PlainFileSystem against a real temporary folder, from reading and writing through handles
 * to links, listings, free space and held files. The fixture's helpers go through the file system
 * under test themselves, so a fault in Open, Read or List shows up in many tests at once. Errors
 * are checked by their code, since callers have to tell a taken name from a missing folder. The
 * last test covers the file system installed for the whole process, which has to be put back
 * before it ends.
 */
#include "common/fs/file_system_plain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace morvantel::common::fs {
namespace {

namespace stdfs = std::filesystem;

class PlainFileSystemTest : public ::testing::Test {
 protected:
  std::string Read(const stdfs::path& file) {
    const auto handle = files_.Open(file, OpenMode::Read);
    std::string content;
    // The 13 bytes of "first content" arrive as 7 and 6, and a third call returning 0 marks the
    // end. The count returned has to be used in append, as the buffer is not NUL-terminated and
    // may hold bytes of the call before.
    char buffer[7];  // small, so that a read takes several calls
    for (std::size_t n; (n = handle->Read(buffer, sizeof buffer)) > 0;) content.append(buffer, n);
    return content;
  }

  std::vector<std::string> Names(const stdfs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : files_.List(folder)) names.push_back(entry.path.filename().string());
    // Sorted because the order of a directory listing is unspecified and the tests compare whole
    // lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The error code of the filesystem_error the operation throws; a default code when none.
  template <typename Operation>
  static std::error_code ErrorOf(Operation operation) {
    // Other exception types are let through and fail the test. The default code returned when
    // nothing is thrown is equal to none of the expected conditions, so a missing error is noticed
    // too.
    try {
      operation();
    } catch (const stdfs::filesystem_error& error) {
      return error.code();
    }
    return {};
  }

  PlainFileSystem files_;
  const ::morvantel::testing::TempDir dir_{"morvantel-plain-files"};
};

TEST_F(PlainFileSystemTest, WritesReadsAppendsAndReplacesWholeFiles) {
  const stdfs::path file = dir_ / "a.txt";
  files_.WriteFile(file, "first content");
  EXPECT_EQ(Read(file), "first content");
  EXPECT_EQ(files_.FileSize(file), 13u);
  // The handle is a temporary and is destroyed at the end of this statement, before Read() opens
  // the file again.
  files_.Open(file, OpenMode::Append)->Write(" and more");
  EXPECT_EQ(Read(file), "first content and more");
  files_.WriteFile(file, "new");
  EXPECT_EQ(Read(file), "new");
}

TEST_F(PlainFileSystemTest, ReadAtReadsFromTheOffsetAndLeavesTheReadPositionAlone) {
  const stdfs::path file = dir_ / "a.bin";
  files_.WriteFile(file, "0123456789");
  const auto handle = files_.Open(file, OpenMode::Read);
  char buffer[4];
  // Moves the read position to 2. The ReadAt calls that follow must not shift it, so the last Read
  // gives "23" and not what comes after "6789".
  ASSERT_EQ(handle->Read(buffer, 2), 2u);
  EXPECT_EQ(handle->ReadAt(6, buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  // Two bytes are left from offset 8, so the call returns a short count and no error. At offset
  // 10, the very end, it returns 0.
  EXPECT_EQ(handle->ReadAt(8, buffer, sizeof buffer), 2u);
  EXPECT_EQ(std::string(buffer, 2), "89");
  EXPECT_EQ(handle->ReadAt(10, buffer, sizeof buffer), 0u);
  ASSERT_EQ(handle->Read(buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "23");
}

TEST_F(PlainFileSystemTest, AnOpenFileTakesTheLastWriteTimeItIsGiven) {
  const stdfs::path file = dir_ / "unpacked.dll";
  // Whole seconds and a fraction, one before 1970 as well: the time is kept as given.
  for (const auto since_epoch : {std::chrono::nanoseconds(1'700'000'000'123'456'789LL),
                                 std::chrono::nanoseconds(-86'400'000'000'000LL)}) {
    // The file clock has its own epoch, so a time counted from 1970 has to be converted before it
    // can be compared with last_write_time. The second value is exactly one day before 1970.
    const auto time = std::chrono::file_clock::from_sys(
        std::chrono::sys_time<std::chrono::nanoseconds>(since_epoch));
    const auto handle = files_.Open(file, OpenMode::Replace);
    handle->Write("bytes");
    // Has to come after the write, since writing sets the time anew. The time is read back only
    // after Close(), so closing must not change it either.
    handle->SetLastWriteTime(time);
    handle->Close();
    EXPECT_EQ(stdfs::last_write_time(file), time);
  }
}

TEST_F(PlainFileSystemTest, CreateNewRenameNoReplaceAndCopyFailIfExistsLeaveATakenNameAlone) {
  const stdfs::path taken = dir_ / "taken";
  const stdfs::path other = dir_ / "other";
  files_.WriteFile(taken, "kept");
  files_.WriteFile(other, "other");
  // A condition and not a code, so it matches whichever of the system or generic category the
  // error carries.
  const std::error_condition exists = std::errc::file_exists;
  EXPECT_EQ(ErrorOf([&] { files_.Open(taken, OpenMode::CreateNew); }), exists);
  EXPECT_EQ(ErrorOf([&] { files_.Rename(other, taken, RenameMode::NoReplace); }), exists);
  EXPECT_EQ(ErrorOf([&] { files_.CopyFile(other, taken, CopyMode::FailIfExists); }), exists);
  EXPECT_EQ(Read(taken), "kept");
  EXPECT_EQ(Read(other), "other");

  // Without a mode given the copy replaces its target, in contrast to FailIfExists above.
  files_.CopyFile(other, taken);
  EXPECT_EQ(Read(taken), "other");
  // NoReplace refuses a taken name only; renaming to a free one works as usual.
  files_.Rename(other, dir_ / "moved", RenameMode::NoReplace);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"moved", "taken"}));
}

TEST_F(PlainFileSystemTest, FoldersLinksAndTreesAreMadeListedAndRemoved) {
  // The answer tells whether something was made. A folder that already exists gives false and is
  // no error, for both CreateFolders and CreateFolder.
  EXPECT_TRUE(files_.CreateFolders(dir_ / "a" / "b"));
  EXPECT_FALSE(files_.CreateFolders(dir_ / "a" / "b"));
  EXPECT_FALSE(files_.CreateFolder(dir_ / "a"));
  EXPECT_TRUE(files_.CreateFolder(dir_ / "a" / "c"));
  files_.WriteFile(dir_ / "a" / "b" / "f", "x");
  // The first argument is what the link points to, the second is the link itself.
  files_.CreateLink(dir_ / "a" / "b", dir_ / "link");

  EXPECT_EQ(Names(dir_ / "a"), (std::vector<std::string>{"b", "c"}));
  // Status looks at the link itself, while SameFile below follows it to the folder.
  EXPECT_EQ(files_.Status(dir_ / "link").type(), stdfs::file_type::symlink);
  EXPECT_EQ(files_.Status(dir_ / "none").type(), stdfs::file_type::not_found);
  EXPECT_TRUE(files_.Exists(dir_ / "link"));
  EXPECT_TRUE(files_.SameFile(dir_ / "link", dir_ / "a" / "b"));
  EXPECT_FALSE(files_.SameFile(dir_ / "a" / "b", dir_ / "a" / "c"));
  // Equal paths are not enough: where nothing exists there is no file to be the same.
  EXPECT_FALSE(files_.SameFile(dir_ / "none", dir_ / "none"));
  EXPECT_FALSE(files_.Exists(dir_ / "none"));

  // The link goes, not what it points to.
  EXPECT_TRUE(files_.Remove(dir_ / "link"));
  EXPECT_TRUE(files_.Exists(dir_ / "a" / "b" / "f"));
  EXPECT_FALSE(files_.Remove(dir_ / "link"));
  // The count covers a, a/b, a/b/f and a/c. A tree that is already gone counts 0 and does not
  // fail.
  EXPECT_EQ(files_.RemoveTree(dir_ / "a"), 4u);
  EXPECT_EQ(files_.RemoveTree(dir_ / "a"), 0u);
  EXPECT_TRUE(Names(dir_).empty());
}

// The listing tells each entry's own type, as examining it would: a link is a link, whether
// it leads to a folder, a file or nowhere.
TEST_F(PlainFileSystemTest, AListingTellsEachEntrysOwnType) {
  files_.CreateFolder(dir_ / "folder");
  files_.WriteFile(dir_ / "file", "x");
  files_.CreateLink(dir_ / "folder", dir_ / "to-folder");
  files_.CreateLink(dir_ / "file", dir_ / "to-file");
  files_.CreateLink(dir_ / "gone", dir_ / "to-nothing");
  // A pipe is neither file, folder nor link, so it shows that the listing does not fold unusual
  // types into one of those.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  std::vector<std::pair<std::string, stdfs::file_type>> listed;
  for (const FolderEntry& entry : files_.List(dir_.path())) {
    EXPECT_EQ(entry.path.parent_path(), dir_.path());
    // Compared with a separate Status call, so that a type taken from the directory entry cannot
    // differ from the one found by examining the path.
    EXPECT_EQ(entry.status.type(), files_.Status(entry.path).type()) << entry.path;
    listed.emplace_back(entry.path.filename().string(), entry.status.type());
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, stdfs::file_type>>{
                        {"file", stdfs::file_type::regular},
                        {"folder", stdfs::file_type::directory},
                        {"pipe", stdfs::file_type::fifo},
                        {"to-file", stdfs::file_type::symlink},
                        {"to-folder", stdfs::file_type::symlink},
                        {"to-nothing", stdfs::file_type::symlink},
                    }));
  const std::vector<FolderEntry> folders = files_.ListFolders(dir_.path());
  // Stops the test before folders[0] is used on an empty list.
  ASSERT_EQ(folders.size(), 1u) << "a link to a folder is no folder of its own";
  EXPECT_EQ(folders[0].path, dir_ / "folder");
  EXPECT_EQ(folders[0].status.type(), stdfs::file_type::directory);
}

TEST_F(PlainFileSystemTest, TryFileSizeAnswersNothingForWhatCannotBeMeasured) {
  files_.WriteFile(dir_ / "a.bin", "12345");
  EXPECT_EQ(files_.TryFileSize(dir_ / "a.bin"), 5u);
  EXPECT_EQ(files_.TryFileSize(dir_ / "missing.bin"), std::nullopt);
  // A path that runs through a regular file fails with another error than a missing name, and has
  // to give an empty answer all the same.
  EXPECT_EQ(files_.TryFileSize(dir_ / "a.bin" / "below-a-file"), std::nullopt);
  // A folder has no size of its own in this sense, so the answer is empty and not 0.
  EXPECT_EQ(files_.TryFileSize(dir_), std::nullopt);
}

TEST_F(PlainFileSystemTest, OwnerOnlyFilesAreBornWithoutTheOthersBits) {
  const stdfs::path file = dir_ / "secret";
  files_.WriteFile(file, "token", FilePermissions::OwnerOnly);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PlainFileSystemTest, SpaceIsAskedOfTheNearestFolderThatExists) {
  // Three levels are missing, so the search has to climb more than one step before it reaches
  // dir_.
  const auto available = files_.SpaceAvailable(dir_ / "not" / "made" / "yet");
  ASSERT_TRUE(available.has_value());
  EXPECT_GT(*available, 0u);
}

TEST_F(PlainFileSystemTest, ListingAMissingFolderFailsNamingIt) {
  try {
    // The call itself throws, before a single entry is looked at, so a caller cannot mistake a
    // missing folder for an empty one.
    files_.List(dir_ / "none");
    FAIL() << "a missing folder was listed";
  } catch (const stdfs::filesystem_error& error) {
    EXPECT_EQ(error.path1(), dir_ / "none");
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
}

TEST_F(PlainFileSystemTest, AHeldFileIsHeldOnceItsContentReadableAndItStaysWhenLetGo) {
  const stdfs::path file = dir_ / "run.lock";
  // The file does not exist yet, so taking the hold also creates it.
  std::unique_ptr<HeldFile> held = files_.TryHold(file);
  ASSERT_NE(held, nullptr);
  // Each hold is its own holder, in this process as in another.
  EXPECT_EQ(files_.TryHold(file), nullptr);
  held->Replace("pid=1\r\nverb=install\r\n");
  // The second text is shorter than the first. If the file were not cut, "verb=install" would
  // remain behind it.
  held->Replace("pid=2\r\n");
  EXPECT_EQ(Read(file), "pid=2\r\n") << "the content is replaced whole";

  held.reset();
  EXPECT_EQ(Read(file), "pid=2\r\n") << "letting go leaves the file";
  held = files_.TryHold(file);
  ASSERT_NE(held, nullptr);
  // Removes the name as well as the hold, whereas destroying the object, as above, leaves the file
  // in place.
  held->RemoveAndLetGo();
  EXPECT_FALSE(files_.Exists(file));
  // The name can be held again after removal, which makes a new file. The hold lasts until the end
  // of this statement.
  EXPECT_NE(files_.TryHold(file), nullptr);
}

TEST_F(PlainFileSystemTest, AHoldThatCannotBeOpenedFailsAndSaysWhy) {
  files_.CreateFolder(dir_ / "folder");
  // A null answer is kept for a file held by another. A path that cannot be opened throws instead,
  // so a caller does not take a missing folder for a running holder.
  EXPECT_EQ(ErrorOf([&] { files_.TryHold(dir_ / "none" / "run.lock"); }),
            std::error_condition(std::errc::no_such_file_or_directory));
  EXPECT_EQ(ErrorOf([&] { files_.TryHold(dir_ / "folder"); }),
            std::error_condition(std::errc::is_a_directory));
}

// Files() answers the installed file system, and the default again once it is taken back.
TEST(FilesTest, AnswersTheInstalledFileSystemUntilItIsReplaced) {
  FileSystem& before = Files();
  auto installed = std::make_unique<PlainFileSystem>();
  // Taken before the move, which leaves the unique_ptr empty.
  FileSystem* expected = installed.get();
  // Returns the file system installed before, here null because the default was in use. The test
  // relies on no earlier one having left its own in place.
  EXPECT_EQ(InstallFiles(std::move(installed)), nullptr);
  EXPECT_EQ(&Files(), expected);
  // Passing null brings the default back and hands ownership of the installed object to the
  // caller. Left out, later code in this process would go on using the test's object.
  std::unique_ptr<FileSystem> back = InstallFiles(nullptr);
  EXPECT_EQ(back.get(), expected);
  EXPECT_EQ(&Files(), &before);
}

}  // namespace
}  // namespace morvantel::common::fs
