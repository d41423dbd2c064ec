/*
 * Writes real files in a temporary folder and checks what is left there after success and after
 * failure: the content, the mode bits and the names in the folder. The fixture gives each test a
 * folder of its own, and the listing is how a forgotten temporary file is noticed. Failure tests
 * follow one pattern: provoke the error, look at its code and path, then check that the old state
 * still stands. The last tests cover the naming of temporaries, which has to be recognised later
 * and must not clash with names left by a dead process.
 */
#include "common/fs/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fs/disk_space.h"
#include "common/fs/file_write_error.h"
#include "common/fs/whole_file.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace morvantel::common::fs {
namespace {

namespace stdfs = std::filesystem;

// Sets the process umask for one test and puts the old one back afterwards.
class ScopedUmask {
 public:
  // umask() sets the new mask and returns the old one in a single call. The mask belongs to the
  // whole process, so files made by other threads are affected as well while this object lives.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

class AtomicFileTest : public ::testing::Test {
 protected:
  // A file that cannot be read gives "" just as an empty one does, so a test that expects empty
  // content has to check separately that the file exists.
  static std::string Read(const stdfs::path& path) { return TryReadWholeFile(path).value_or(""); }

  // Names come in directory order, which is unspecified. The tests therefore compare the whole
  // list only where a single name is expected, and otherwise look at the count or at each name.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // The mask 07777 drops the file type and keeps the permission bits with setuid, setgid and
  // sticky. When stat fails the test is marked failed and the zeroed struct gives mode 0.
  static mode_t Mode(const stdfs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }

  const ::morvantel::testing::TempDir dir_{"morvantel-atomic"};
  // Refers into dir_, so it has to be declared after it: members are initialised in order of
  // declaration.
  const stdfs::path& folder_ = dir_.path();
};

TEST_F(AtomicFileTest, WritesANewFileAndLeavesNoTemporaryFile) {
  const stdfs::path target = folder_ / "instance.json";
  WriteFileAtomically(target, "{\"name\":\"a\"}\r\n");
  EXPECT_EQ(Read(target), "{\"name\":\"a\"}\r\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"instance.json"});
}

TEST_F(AtomicFileTest, ReplacesTheWholeOldContent) {
  const stdfs::path target = folder_ / "ledger.txt";
  WriteFileAtomically(target, std::string(4096, 'x'));
  // Five bytes over 4096. Had the old file been overwritten in place without being cut, 4091 bytes
  // of 'x' would follow "short".
  WriteFileAtomically(target, "short");
  EXPECT_EQ(Read(target), "short");
  WriteFileAtomically(target, "");
  EXPECT_EQ(Read(target), "");
  // Needed because Read() would also give "" if the empty write had removed the file.
  EXPECT_TRUE(stdfs::exists(target));
  EXPECT_EQ(Entries(), std::vector<std::string>{"ledger.txt"});
}

TEST_F(AtomicFileTest, KeepsBinaryContentAsGiven) {
  const stdfs::path target = folder_ / "blob.bin";
  // The explicit length of 6 counts a, NUL, b, CR, LF and 0xff. Without it the string would end at
  // the NUL and the test would cover one byte.
  const std::string content("a\0b\r\n\xff", 6);
  WriteFileAtomically(target, content);
  EXPECT_EQ(Read(target), content);
}

TEST_F(AtomicFileTest, MissingFolderFailsNamingTheTargetAndCreatesNothing) {
  const stdfs::path target = folder_ / "absent" / "instance.json";
  try {
    WriteFileAtomically(target, "content");
    FAIL() << "the write into a missing folder succeeded";
  } catch (const stdfs::filesystem_error& error) {
    // The error has to name the file the caller asked for, even though the write goes through a
    // temporary name.
    EXPECT_EQ(error.path1(), target);
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos);
  }
  // The missing parent folder must not be made on the way to failing.
  EXPECT_FALSE(stdfs::exists(folder_ / "absent"));
  EXPECT_TRUE(Entries().empty());
}

TEST_F(AtomicFileTest, FailedRenameLeavesTheTargetAndRemovesTheTemporaryFile) {
  // A folder in the target's place cannot be replaced by a file (this holds even for
  // root, unlike a read-only folder).
  const stdfs::path target = folder_ / "settings.json";
  stdfs::create_directory(target);
  { std::ofstream(target / "kept.txt") << "old"; }

  // The inner handler checks the path and throws again, so that EXPECT_THROW still sees the
  // exception and its type.
  EXPECT_THROW(
      {
        try {
          WriteFileAtomically(target, "new", FilePermissions::OwnerOnly);
        } catch (const stdfs::filesystem_error& error) {
          EXPECT_EQ(error.path1(), target);
          throw;
        }
      },
      stdfs::filesystem_error);
  EXPECT_TRUE(stdfs::is_directory(target));
  EXPECT_EQ(Read(target / "kept.txt"), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"settings.json"});
}

// A disk that fills while a record is rewritten never leaves it torn: the rewrite fails
// for want of space, saying how much it was writing, and the old record stays whole.
TEST_F(AtomicFileTest, ARewriteOnAFullDiskLeavesTheOldFileWholeAndNoTemporary) {
  ::morvantel::testing::SmallDisk disk(folder_ / "D", 256 * 1024);
  MORVANTEL_SKIP_WITHOUT_SMALL_DISK(disk);
  const stdfs::path target = disk.path() / "instance-Default.json";
  const std::string old_record = "{\r\n  \"status\": \"partial\"\r\n}";
  WriteFileAtomically(target, old_record);
  // The padding alone is 512 KiB on a disk of 256 KiB, so the write fails however little the old
  // record takes up.
  const std::string bigger =
      "{\"status\": \"complete\", \"pad\": \"" + std::string(512 * 1024, 'x') + "\"}";

  try {
    WriteFileAtomically(target, bigger);
    ADD_FAILURE() << "a record bigger than the disk was written";
  } catch (const FileWriteError& error) {
    EXPECT_EQ(error.code(), std::errc::no_space_on_device) << error.what();
    EXPECT_EQ(error.path1(), target);
    EXPECT_EQ(error.bytes(), bigger.size());
    // Has to be called inside the handler, as std::current_exception() is null outside it. No
    // probe for free space is passed: the error code already settles the matter.
    EXPECT_EQ(NameFullDisk(std::current_exception(), "m", {disk.path()}),
              "The disk holding " + disk.path().string() + " is full (m)");
  }

  EXPECT_EQ(Read(target), old_record);
  std::vector<std::string> names;
  // Entries() lists folder_, one level above the small disk, so the disk's own folder is listed
  // here by hand.
  for (const auto& entry : stdfs::directory_iterator(disk.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"instance-Default.json"});
}

TEST_F(AtomicFileTest, TargetWithoutAFileNameIsRefused) {
  // Appending an empty path leaves a trailing separator, so the target has an empty filename and
  // there is nothing to replace.
  EXPECT_THROW(WriteFileAtomically(folder_ / "", "content"), stdfs::filesystem_error);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(AtomicFileTest, OwnerOnlyFilesAreBornWithMode0600) {
  // With no umask a file opened with the default mode would come out 0666.
  ScopedUmask no_mask(0);
  const stdfs::path target = folder_ / "secrets.json";
  WriteFileAtomically(target, "token", FilePermissions::OwnerOnly);
  EXPECT_EQ(Mode(target), 0600u);
  EXPECT_EQ(Read(target), "token");
}

TEST_F(AtomicFileTest, OwnerOnlyReplacingAnOpenFileMakesItOwnerOnly) {
  ScopedUmask mask(022);
  const stdfs::path target = folder_ / "secrets.json";
  WriteFileAtomically(target, "old");
  // Fixes the starting point: 0666 without the bits of 022 is 0644. The 0600 expected afterwards
  // then shows that the mode comes from the new write and is not taken over from the file
  // replaced.
  ASSERT_EQ(Mode(target), 0644u);
  WriteFileAtomically(target, "token", FilePermissions::OwnerOnly);
  EXPECT_EQ(Mode(target), 0600u);
}

TEST_F(AtomicFileTest, OwnerOnlyKeepsTheOwnerAbleToReadAndWriteUnderAStrictUmask) {
  // The mask 0277 takes away the owner's write bit too. A mode of 0600 given only when the file is
  // created would come out as 0400, so the expected 0600 requires the mode to be set regardless of
  // the umask.
  ScopedUmask strict(0277);
  const stdfs::path target = folder_ / "secrets.json";
  WriteFileAtomically(target, "token", FilePermissions::OwnerOnly);
  EXPECT_EQ(Mode(target), 0600u);
}

TEST_F(AtomicFileTest, DefaultPermissionsFollowTheUmask) {
  ScopedUmask mask(027);
  const stdfs::path target = folder_ / "plain.txt";
  WriteFileAtomically(target, "x");
  // 0666 without the bits of 027 leaves 0640: the group keeps reading and others get nothing.
  EXPECT_EQ(Mode(target), 0640u);
}

TEST_F(AtomicFileTest, ANewFileIsWrittenWholeAndLeavesNoTemporaryFile) {
  const stdfs::path target = folder_ / "registry.json";
  WriteNewFileAtomically(target, "{}", FilePermissions::OwnerOnly);
  EXPECT_EQ(Read(target), "{}");
  EXPECT_EQ(Mode(target), 0600u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"registry.json"});
}

TEST_F(AtomicFileTest, ANewFileNeverReplacesWhatStandsThere) {
  const stdfs::path target = folder_ / "registry.json";
  WriteFileAtomically(target, "first");
  try {
    // Unlike WriteFileAtomically, this call must fail when the name is taken, with file_exists as
    // the code, and must clear away whatever it wrote before finding out.
    WriteNewFileAtomically(target, "second");
    FAIL() << "the existing file was replaced";
  } catch (const stdfs::filesystem_error& failure) {
    EXPECT_EQ(failure.code(), std::errc::file_exists);
  }
  EXPECT_EQ(Read(target), "first");
  EXPECT_EQ(Entries(), std::vector<std::string>{"registry.json"});
}

// What a killed writer of "state.json" leaves, told apart from the operator's files that
// only look alike: another target's temporary, upper-case or too few digits, a suffix.
TEST(AtomicWriteTemporaryTest, OnlyTheTargetsOwnTemporaryNamesAreItsTemporaries) {
  struct Case {
    std::string_view name;
    bool temporary;
  };
  // A match needs the full target name, then ".tmp-", then lower-case hex digits up to the end.
  // Sixteen and thirty-two digits are accepted here, fifteen are too few. The names with something
  // before "state.json" or after "json" guard against a search that looks for the target anywhere
  // in the name.
  const Case cases[] = {
      {"state.json.tmp-0123456789abcdef", true},
      {"state.json.tmp-0123456789abcdef0123456789abcdef", true},
      {"state.json.tmp-0123456789ABCDEF", false},
      {"state.json.tmp-0123456789abcde", false},
      {"state.json.tmp-0123456789abcdef.bak", false},
      {"state.json.tmp-draft", false},
      {"old-state.json.tmp-0123456789abcdef", false},
      {"state.jsonx.tmp-0123456789abcdef", false},
      {"plan.txt.tmp-0123456789abcdef", false},
      {"state.json", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAtomicWriteTemporaryOf(c.name, "state.json"), c.temporary) << c.name;
  }
  // With an empty target the prefix would shrink to ".tmp-" and this name would fit it, so an
  // empty target has to be turned down on its own.
  EXPECT_FALSE(IsAtomicWriteTemporaryOf(".tmp-0123456789abcdef", ""));
}

// A writer killed mid-write leaves its temporary behind; a later process that gets the
// same process id picks the same names and must pass over them, never write into them.
TEST_F(AtomicFileTest, TemporariesLeftByAKilledWriterOfTheSameProcessIdArePassedOver) {
  constexpr int kLeftOvers = 16;
  const stdfs::path target = folder_ / "state.json";
  for (int number = 0; number < kLeftOvers; ++number) {
    // Eight hex digits of the process id, eight of the number and the closing NUL make 17. Process
    // id 4660 and number 3 give "0000123400000003". The names must follow the scheme the writer
    // itself uses, or the leftovers would not stand in its way and the test would prove nothing.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%08x%08x", static_cast<unsigned>(::getpid()),
                  static_cast<unsigned>(number));
    std::ofstream(folder_ / ("state.json.tmp-" + std::string(digits))) << "left over";
  }
  WriteFileAtomically(target, "new");
  EXPECT_EQ(Read(target), "new");
  // The sixteen leftovers and the target make 17, so the writer's own temporary is gone and no
  // leftover was removed with it.
  EXPECT_EQ(Entries().size(), static_cast<std::size_t>(kLeftOvers + 1));
  for (const std::string& name : Entries()) {
    if (name == "state.json") continue;
    // Unchanged content shows that no leftover was opened for writing, and the next check that
    // each one is still recognised as a temporary of this target.
    EXPECT_EQ(Read(folder_ / name), "left over") << name;
    EXPECT_TRUE(IsAtomicWriteTemporaryOf(name, "state.json")) << name;
  }
}

}  // namespace
}  // namespace morvantel::common::fs
