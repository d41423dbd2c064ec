/*
 * Checks how the last lines of a log file are read and how a log folder is resolved to the file to
 * read. The table of texts writes one file per case and compares the lines that ReadLastLines
 * returns. The last test joins the two functions on a simulated machine: ResolveChildLog picks a
 * file from a folder, and ReadLastLines then reads that file under yet another spelling.
 */
#include "core/diagnostics/child_log_location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/civil_ticks.h"
#include "tests/support/machine_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::diagnostics {
namespace {

namespace fs = std::filesystem;
using ::morvantel::testing::TempDir;
using ::morvantel::testing::WriteFile;

struct LastLinesCase {
  std::string name;
  std::string content;
  std::size_t count;
  std::vector<std::string> lines;
};

class ReadLastLinesTest : public ::testing::TestWithParam<LastLinesCase> {};

TEST_P(ReadLastLinesTest, KeepsTheLastLinesWithoutTheirLineEnds) {
  const TempDir dir;
  WriteFile(dir / "child.log", GetParam().content);
  EXPECT_EQ(ReadLastLines(dir / "child.log", GetParam().count), GetParam().lines);
}

// A line longer than one read of the file (64 KiB) is still one line.
const std::string kLongLine(100 * 1024, 'x');

// A final line end does not open another, empty line, and a count above the number of lines
// returns them all in file order. The byte order mark literals are split because a hex escape
// takes in every hex digit that follows, so the "a" or "b" would become part of it.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadLastLinesTest,
    ::testing::Values(LastLinesCase{"Empty", "", 3, {}},
                      LastLinesCase{"CrLfAndLf", "a\r\nb\nc\r\n", 3, {"a", "b", "c"}},
                      LastLinesCase{"OnlyTheLastCount", "1\n2\n3\n4\n", 2, {"3", "4"}},
                      LastLinesCase{"LastLineWithoutItsEnd", "a\nb", 5, {"a", "b"}},
                      LastLinesCase{"EmptyLinesCount", "\n\na\n", 5, {"", "", "a"}},
                      LastLinesCase{"ByteOrderMarkSkippedOnTheFirstLineOnly",
                                    "\xEF\xBB\xBF"
                                    "a\n\xEF\xBB\xBF"
                                    "b\n",
                                    5,
                                    {"a",
                                     "\xEF\xBB\xBF"
                                     "b"}},
                      LastLinesCase{"ALineLongerThanOneRead",
                                    "a\n" + kLongLine + "\r\nb\n",
                                    2,
                                    {kLongLine, "b"}}),
    [](const ::testing::TestParamInfo<LastLinesCase>& info) { return info.param.name; });

TEST(ReadLastLinesTest, AFileThatIsNotThereFailsNamingIt) {
  const TempDir dir;
  try {
    ReadLastLines(dir / "none.log", 3);
    // This is reached only if nothing was thrown. An exception of another type passes the handler
    // and fails the test as well.
    FAIL() << "a missing file was read";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.path1(), dir / "none.log");
  }
}

// On a machine whose names ignore letter case, the child log path as the host's settings spell
// it reaches the folder and the logs that the disk spells otherwise.
TEST(ResolveChildLogTest, OnTheMachineAFolderSpelledInAnotherCaseIsScanned) {
  const TempDir root;
  const fs::path logs = root / "C" / "Morvantel" / "Logs";
  WriteFile(logs / "child-1.log", "old");
  WriteFile(logs / "Child-2.LOG", "new");
  WriteFile(logs / "other.txt", "other");
  ::morvantel::testing::SetWrittenAtUtc(logs / "child-1.log",
                                        ::morvantel::testing::Ticks(2026, 1, 1, 0, 0, 0, 0));
  ::morvantel::testing::SetWrittenAtUtc(logs / "Child-2.LOG",
                                        ::morvantel::testing::Ticks(2026, 1, 2, 0, 0, 0, 0));
  // The machine is installed after the files are laid out and stays in place to the end of the
  // test, so both calls below run under it.
  const ::morvantel::testing::MachineFilesInstalled machine(root.path());

  const ChildLogLocation location = ResolveChildLog((root / "c" / "MORVANTEL" / "logs").string());

  EXPECT_TRUE(location.Scanned);
  EXPECT_TRUE(location.IsDirectory);
  // Child-2.LOG wins because its time is set one day later than that of child-1.log. The result
  // carries the spelling on disk, and other.txt is counted apart from the two candidates.
  EXPECT_EQ(location.File, (logs / "Child-2.LOG").string());
  EXPECT_EQ(location.CandidateCount, 2);
  EXPECT_EQ(location.OtherFileCount, 1);
  EXPECT_EQ(ReadLastLines(root / "C" / "morvantel" / "LOGS" / "child-2.log", 5),
            std::vector<std::string>{"new"});
}

}  // namespace
}  // namespace morvantel::core::diagnostics
