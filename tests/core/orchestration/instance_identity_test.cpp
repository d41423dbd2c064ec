// The instance id and its two fingerprint copies, in a scratch install directory.
#include "core/orchestration/instance_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "common/errors/argument_error.h"
#include "common/random/random_source.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/instance_names.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::CapturingSink;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// The canonical form that the reader and the root copy are expected to give: lower case,
// hyphenated, without braces or line break.
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kOtherId = "6a1e0c77-3c2b-4f5e-9d1a-2b3c4d5e6f70";

// regex_match has to consume the whole text, so braces, upper-case digits or a trailing line break
// make this false, even around a valid id.
bool IsLowerCaseGuid(const std::string& text) {
  return std::regex_match(
      text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
}

class InstanceIdentityTest : public ::testing::Test {
 protected:
  std::string InstallDir() const { return (scratch_ / "Morvantel").string(); }
  // The instance folder comes from the parsed name and lies below the install root, at
  // Apps/Instance/Branch1. The result is dereferenced directly, so the name used here must be one
  // that yields a folder.
  std::string InstanceDir() const {
    return *ResolveInstanceRootDir(InstallDir(), morvantel::testing::ParsedName("Branch1"));
  }
  fs::path RootCopy() const { return fs::path(InstanceFingerprintPath(InstallDir())); }
  fs::path InstanceCopy() const { return fs::path(InstanceFingerprintPath(InstanceDir())); }
  // Successive calls in a test draw on the same random_, which moves on with each draw. Two equal
  // results therefore show that the second call found the first id again and did not generate one.
  std::string Resolve(CapturingSink* log = nullptr) {
    return ResolveOrCreateInstanceId(InstallDir(), InstanceDir(), random_, log);
  }

  TempDir scratch_;
  // The seed determines the literal id expected in ANewIdIsDrawnFromTheCallersRandomSource.
  // Another seed, or a different way of drawing from the source, changes that literal.
  common::random::SeededRandomSource random_{5};
};

TEST_F(InstanceIdentityTest, PathsAreTheCacheFoldersOfTheInstallRootAndTheInstance) {
  EXPECT_EQ(RootCopy(), scratch_ / "Morvantel" / "Cache" / "instance.fingerprint");
  EXPECT_EQ(InstanceCopy(), scratch_ / "Morvantel" / "Apps" / "Instance" / "Branch1" / "Cache" /
                                "instance.fingerprint");
}

TEST_F(InstanceIdentityTest, CleanMachineGetsOneNewIdInBothCopiesAndKeepsIt) {
  const std::string id = Resolve();
  EXPECT_TRUE(IsLowerCaseGuid(id)) << id;
  EXPECT_EQ(ReadText(RootCopy()), id);
  EXPECT_EQ(ReadText(InstanceCopy()), id);

  // The second call has to be a pure read: the id matches and the time stamp of the root copy
  // stays as the first call left it.
  const auto written = fs::last_write_time(RootCopy());
  EXPECT_EQ(Resolve(), id);
  EXPECT_EQ(fs::last_write_time(RootCopy()), written);
}

// A new id comes from the caller's random source, so a run with a seeded one is repeatable.
TEST_F(InstanceIdentityTest, ANewIdIsDrawnFromTheCallersRandomSource) {
  // The third group starts with 4 and the fourth with b, the version and variant marks of a random
  // GUID, so the drawn bits are not used entirely as they come.
  EXPECT_EQ(Resolve(), "5ac389a3-0c3b-4363-b836-97934d3197c0");
  EXPECT_EQ(ReadText(RootCopy()), "5ac389a3-0c3b-4363-b836-97934d3197c0");
}

TEST_F(InstanceIdentityTest, InstanceCopyInAnotherFormWinsAndIsLeftAsItIs) {
  // Upper case, braces and CRLF still parse to kId. Copies are judged by the id they hold and not
  // by their text, so this one is left alone while the root copy, holding a different id, is
  // overwritten in canonical form.
  const std::string braced = "{0F8FAD5B-D9CB-469F-A165-70867728950E}\r\n";
  WriteFile(InstanceCopy(), braced);
  WriteFile(RootCopy(), kOtherId);

  EXPECT_EQ(Resolve(), kId);
  EXPECT_EQ(ReadText(InstanceCopy()), braced);
  EXPECT_EQ(ReadText(RootCopy()), kId);
}

TEST_F(InstanceIdentityTest, RootCopyHealsAMissingInstanceCopy) {
  // The line break is dropped on reading, so the healed instance copy holds the bare id. Its Cache
  // folder does not exist yet and is made on the way.
  WriteFile(RootCopy(), std::string(kId) + "\n");
  EXPECT_EQ(Resolve(), kId);
  EXPECT_EQ(ReadText(InstanceCopy()), kId);
}

// Both nullopt and a name of blanks mean that there is no instance folder. The second call returns
// the id stored by the first, and no Apps folder appears.
TEST_F(InstanceIdentityTest, BlankInstanceNameUsesTheRootCopyOnly) {
  const std::string id = ResolveOrCreateInstanceId(InstallDir(), std::nullopt, random_);
  EXPECT_EQ(ReadText(RootCopy()), id);
  EXPECT_FALSE(fs::exists(scratch_ / "Morvantel" / "Apps"));
  EXPECT_EQ(ResolveOrCreateInstanceId(InstallDir(), "  ", random_), id);
}

TEST_F(InstanceIdentityTest, UnreadableContentIsReplacedByANewId) {
  // Text that is no GUID counts as a missing id and not as an error, so the file is overwritten.
  WriteFile(RootCopy(), "hello");
  const std::string id = ResolveOrCreateInstanceId(InstallDir(), std::nullopt, random_);
  EXPECT_TRUE(IsLowerCaseGuid(id));
  EXPECT_EQ(ReadText(RootCopy()), id);
}

TEST_F(InstanceIdentityTest, BlankInstallDirIsRefused) {
  try {
    // A single blank is refused just like an empty string. FAIL leaves the test at once when
    // nothing is thrown.
    ResolveOrCreateInstanceId(" ", InstanceDir(), random_);
    FAIL() << "no error";
  } catch (const common::errors::ArgumentError& error) {
    EXPECT_STREQ(error.what(), "installDir must not be empty.");
    EXPECT_EQ(error.ParamName(), "installDir");
  }
}

// A file standing where the "Cache" folder belongs makes both copies unwritable.
TEST_F(InstanceIdentityTest, UnwritableCopiesKeepTheIdOfTheRunAndAreReportedOnce) {
  WriteFile(scratch_ / "Morvantel" / "Cache", "not a folder");
  WriteFile(fs::path(InstanceDir()) / "Cache", "not a folder");

  CapturingSink log;
  const std::string id = Resolve(&log);
  EXPECT_TRUE(IsLowerCaseGuid(id));
  // Neither file can hold the id, so the repeated answers have to come from state kept in the
  // process. The third call passes no sink and still gets the same id.
  EXPECT_EQ(Resolve(&log), id);
  EXPECT_EQ(Resolve(), id);

  const auto warnings = log.StartingWith("[warn] Instance fingerprint could not be written to '");
  // Two calls with a sink give two warnings, one for each copy with the root copy first, and not
  // four.
  ASSERT_THAT(warnings, SizeIs(2));
  EXPECT_THAT(warnings[0], HasSubstr(RootCopy().string()));
  EXPECT_THAT(warnings[1], HasSubstr(InstanceCopy().string()));
  EXPECT_THAT(warnings[0], HasSubstr("this run keeps instance id " + id));
}

TEST_F(InstanceIdentityTest, OneUnwritableCopyIsEnoughToKeepTheId) {
  // The root folder stays writable, so one stored copy carries the id to the second call. The
  // failing instance copy is reported once over both calls.
  WriteFile(fs::path(InstanceDir()) / "Cache", "not a folder");
  CapturingSink log;
  const std::string id = Resolve(&log);
  EXPECT_EQ(ReadText(RootCopy()), id);
  EXPECT_EQ(Resolve(&log), id);
  EXPECT_THAT(log.lines, SizeIs(1));
}

struct FingerprintText {
  // Becomes the suffix of the generated test name, so it may hold letters, digits and underscores,
  // and must be unique in the table.
  const char* name;
  const char* content;
  // nullopt marks content that the reader must reject.
  std::optional<std::string> expected;
};

class FingerprintReadTest : public ::testing::TestWithParam<FingerprintText> {};

TEST_P(FingerprintReadTest, GivesTheLowerCaseHyphenatedForm) {
  TempDir scratch;
  WriteFile(scratch / "instance.fingerprint", GetParam().content);
  EXPECT_EQ(TryReadInstanceFingerprint((scratch / "instance.fingerprint").string()),
            GetParam().expected);
}

// The expected field is an optional string, which a string_view does not convert to implicitly, so
// the table needs the id as a std::string.
const std::string kIdText(kId);

// In the structure form the bytes 0xa1 and 0x65 make the fourth group, a165, and the six after
// them the fifth, 70867728950e. The byte order mark is a literal of its own because a hex escape
// would otherwise swallow the digits that follow it. Two ids in one file are rejected, not cut
// down to the first.
INSTANTIATE_TEST_SUITE_P(
    Forms, FingerprintReadTest,
    ::testing::Values(
        FingerprintText{"hyphenated", "0f8fad5b-d9cb-469f-a165-70867728950e", kIdText},
        FingerprintText{"digits_only", "0F8FAD5BD9CB469FA16570867728950E", kIdText},
        FingerprintText{"braces_and_line_break", "{0f8fad5b-d9cb-469f-a165-70867728950e}\n",
                        kIdText},
        FingerprintText{"parentheses_and_blanks", "  (0f8fad5b-d9cb-469f-a165-70867728950e) ",
                        kIdText},
        FingerprintText{"structure_form",
                        "{0x0f8fad5b,0xd9cb,0x469f,{0xa1,0x65,0x70,0x86,0x77,0x28,0x95,0x0e}}",
                        kIdText},
        FingerprintText{"byte_order_mark",
                        "\xEF\xBB\xBF"
                        "0f8fad5b-d9cb-469f-a165-70867728950e",
                        kIdText},
        FingerprintText{"word", "hello", std::nullopt}, FingerprintText{"empty", "", std::nullopt},
        FingerprintText{"two_ids",
                        "0f8fad5b-d9cb-469f-a165-70867728950e 0f8fad5b-d9cb-469f-a165-70867728950e",
                        std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FingerprintFileTest, MissingBlankOrFolderPathGivesNothing) {
  TempDir scratch;
  EXPECT_EQ(TryReadInstanceFingerprint((scratch / "none").string()), std::nullopt);
  EXPECT_EQ(TryReadInstanceFingerprint(""), std::nullopt);
  // A folder exists but cannot be read as a file; this too ends in nullopt and not in an
  // exception.
  EXPECT_EQ(TryReadInstanceFingerprint(scratch.path().string()), std::nullopt);
}

TEST(FingerprintFileTest, WriteMakesTheFolderAndNeverThrows) {
  TempDir scratch;
  const fs::path file = scratch / "a" / "Cache" / "instance.fingerprint";
  WriteInstanceFingerprint(file.string(), kId);
  EXPECT_EQ(ReadText(file), kId);

  WriteFile(scratch / "blocked", "file");
  // The parent of the target is a regular file, so the folder cannot be made, and the failure must
  // stay inside the function.
  EXPECT_NO_THROW(WriteInstanceFingerprint((scratch / "blocked" / "x").string(), kId));
}

TEST(FirstNonBlankTest, TakesTheFirstWithText) {
  EXPECT_EQ(FirstNonBlank("a", "b"), "a");
  // Blanks and tabs count as no text, just like an empty string or nullopt. When both arguments
  // are blank the result is nullopt, not the blank text.
  EXPECT_EQ(FirstNonBlank(" \t", "b"), "b");
  EXPECT_EQ(FirstNonBlank(std::nullopt, "b"), "b");
  EXPECT_EQ(FirstNonBlank("", " "), std::nullopt);
  EXPECT_EQ(FirstNonBlank(std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace morvantel::core::orchestration
