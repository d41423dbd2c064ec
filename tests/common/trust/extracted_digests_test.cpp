/*
 * Exercises the path from a ZIP archive to a verdict on its files. Extraction writes the entries
 * and returns digests keyed by landing name, and the preview gives the same names without writing.
 * ListedNameIndex then finds the file that a listed name stands for, and JudgeListedFiles compares
 * listed digests with those taken. The archive tests build real ZIP files in a temporary
 * directory, while the last two groups are tables of hand-made names and digests that touch no
 * disk.
 */
#include "common/trust/extracted_digests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "common/archive/contained_path.h"
#include "common/archive/zip_archive.h"
#include "common/errors/stop_requested.h"
#include "common/trust/sha256.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/zip_builder.h"

namespace morvantel::common::trust {
namespace {

using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::ZipBuilder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

constexpr DigestAlgorithm kSha256 = DigestAlgorithm::kSha256;
constexpr DigestAlgorithm kSha512 = DigestAlgorithm::kSha512;

// Expected digests come from DigestHex over the bytes in memory, so a test compares what the
// extraction reported with a separate hash of the same content. The cast is needed because the
// span is of bytes, not of char.
std::string Digest(DigestAlgorithm algorithm, std::string_view text) {
  return DigestHex(algorithm,
                   std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A plan that ignores the entry name. The algorithm is captured by value because the plan is used
// after this function has returned.
DigestPlan Every(DigestAlgorithm algorithm) {
  return [algorithm](std::string_view) { return std::set<DigestAlgorithm>{algorithm}; };
}

// The digests are those of the files on disk, under their entry names with "/", in the
// algorithms the plan asks for each.
TEST(ExtractZipWithDigestsTest, HashesEveryFileAsItIsWrittenInThePlannedAlgorithms) {
  TempDir dir;
  // 300 * 1024 is 307,200 bytes, against the four bytes of "host", so a large and a small file are
  // both hashed.
  const std::string big(300 * 1024, 'x');
  const auto archive = ZipBuilder()
                           .Add("Binaries/host.exe", "host")
                           .AddDirectory("empty/")
                           .Add("Binaries\\big.dll", big)
                           .Add("manifest.json", "{}")
                           .WriteTo(dir.path() / "p.zip");
  // The plan is matched against names with "/", although the archive holds "Binaries\\big.dll". If
  // it were handed the raw name, that entry would fall through to the empty set and the two
  // digests expected below would be absent.
  const DigestPlan plan = [](std::string_view name) -> std::set<DigestAlgorithm> {
    if (name == "Binaries/big.dll") return {kSha256, kSha512};
    if (name == "Binaries/host.exe") return {kSha512};
    return {};
  };

  const FileDigests digests = ExtractZipWithDigests(archive, dir.path() / "out", true, plan);

  // ElementsAre fixes both the order and the full contents. "Binaries/..." sorts before
  // "manifest.json", "empty/" has no pair because it is a directory, and manifest.json keeps its
  // key with no digests because the plan asked for none. A file that was not hashed can thus be
  // told from one that was not unpacked.
  EXPECT_THAT(digests,
              ElementsAre(Pair("Binaries/big.dll", FileDigest{{kSha256, Digest(kSha256, big)},
                                                              {kSha512, Digest(kSha512, big)}}),
                          Pair("Binaries/host.exe", FileDigest{{kSha512, Digest(kSha512, "host")}}),
                          Pair("manifest.json", FileDigest{})));
  // Hashing the file again from disk ties the reported digest to what was written, not just to
  // what was read from the archive.
  EXPECT_EQ(Sha256HexOfFile(dir.path() / "out" / "Binaries" / "big.dll"), Digest(kSha256, big));
  EXPECT_EQ(ReadText(dir.path() / "out" / "Binaries" / "host.exe"), "host");
}

// A second entry that lands on the same file would replace the file whose digest was
// taken, however its name spells the way there.
TEST(ExtractZipWithDigestsTest, TwoEntriesThatLandOnOneFileAreRefused) {
  // Four other spellings of Binaries/host.exe: a backslash, a "." segment, a doubled slash and a
  // leading "./". A fresh directory per round keeps files of one extraction out of the next.
  for (const char* second :
       {"Binaries\\host.exe", "Binaries/./host.exe", "Binaries//host.exe", "./Binaries/host.exe"}) {
    TempDir dir;
    const auto archive = ZipBuilder()
                             .Add("Binaries/host.exe", "listed")
                             .Add(second, "changed")
                             .WriteTo(dir.path() / "dup.zip");
    try {
      ExtractZipWithDigests(archive, dir.path() / "out", true, Every(kSha256));
      // Reached only when nothing was thrown. A try block is used instead of EXPECT_THROW because
      // the message is checked too; an exception of another type leaves the test body and fails
      // the test.
      ADD_FAILURE() << "a second entry for one file was unpacked: " << second;
    } catch (const archive::ArchiveError& error) {
      // The message must quote the second entry in its own spelling, with slashes turned, so a
      // reader can find the offending entry. The expected text is therefore built from `second` in
      // each round.
      EXPECT_EQ(std::string(error.what()), "ZIP entry '" + archive::ToForwardSlashes(second) +
                                               "' appears more than once in the archive.");
    }
  }
}

// A stop request is looked at before each entry and between the pieces of one: the
// extraction ends there, before the next entry, or in the middle of a large one, whose
// partly written file goes; what was written before stays for the caller to remove.
TEST(ExtractZipWithDigestsTest, AStopRequestEndsTheExtractionBeforeTheNextEntryOrPiece) {
  const struct {
    std::string name;
    std::string stop_as_it_begins;  // the entry whose start triggers the request ("" before)
    // File names left in the output directory, in sorted order: big.dll stands before first.txt
    // although it is written after it.
    std::vector<std::string> written;
  } cases[] = {
      {"stopped before", "", {}},
      {"as a large entry begins", "big.dll", {"first.txt"}},
      {"as a small entry begins", "last.txt", {"big.dll", "first.txt"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto archive = ZipBuilder()
                             .Add("first.txt", "first")
                             .Add("big.dll", std::string(1024 * 1024, 'x'))
                             .Add("last.txt", "last")
                             .WriteTo(dir.path() / "p.zip");
    std::stop_source stop;
    if (c.stop_as_it_begins.empty()) stop.request_stop();
    // The plan doubles as a hook that runs as an entry begins, on the extracting thread, so the
    // stop comes at a fixed point with no timing involved. With "big.dll" the check before that
    // entry has already passed, so the stop must be noticed while its 1 MiB is being written.
    // Finding first.txt on disk in that case also shows that the plan is asked entry by entry, not
    // for the whole archive up front.
    const DigestPlan plan = [&](std::string_view name) {
      if (name == c.stop_as_it_begins) stop.request_stop();
      return std::set<DigestAlgorithm>{kSha256};
    };

    EXPECT_THROW(ExtractZipWithDigests(archive, dir.path() / "out", true, plan, stop.get_token()),
                 errors::StopRequestedError)
        << c.name;

    std::vector<std::string> written;
    // The iterator throws if the directory does not exist, so even the case stopped beforehand
    // needs the extraction to create "out" before it looks at the token. Iteration order is
    // unspecified, hence the sort below.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "out")) {
      written.push_back(entry.path().filename().string());
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, c.written) << c.name;
    // Nothing is on disk in the first case. In the others, a file finished before the stop must be
    // whole, not merely present.
    if (!c.written.empty()) {
      EXPECT_EQ(ReadText(dir.path() / "out" / "first.txt"), "first") << c.name;
    }
  }
}

// The predicate asks for every entry, so a preview that overlooked the stop would read
// manifest.json and return normally, and the expected exception would be missing.
TEST(PreviewUnpackTest, AStopRequestEndsItBeforeItReadsAnEntry) {
  TempDir dir;
  const auto archive = ZipBuilder().Add("manifest.json", "{}").WriteTo(dir.path() / "p.zip");
  std::stop_source stop;
  stop.request_stop();

  EXPECT_THROW(
      PreviewUnpack(
          archive, dir.path() / "out", [](std::string_view) { return true; }, stop.get_token()),
      errors::StopRequestedError);
}

// "Framework\\manifest.json" is reported with "/", and "Framework/./Binaries/a.dll" loses its "."
// segment. The directory entry and "../outside.txt" are left out of the names, and the latter does
// not make the preview throw. The names come out sorted, so a.dll is first although it was added
// second.
TEST(PreviewUnpackTest, NamesTheFilesAsTheyWouldLandAndReadsOnlyWhatIsAskedFor) {
  TempDir dir;
  const auto archive = ZipBuilder()
                           .Add("Framework\\manifest.json", "{\"checksum\":{}}")
                           .Add("Framework/./Binaries/a.dll", "a")
                           .AddDirectory("empty/")
                           .Add("../outside.txt", "refused by the extraction")
                           .WriteTo(dir.path() / "p.zip");

  const UnpackPreview preview =
      PreviewUnpack(archive, dir.path() / "out",
                    [](std::string_view name) { return name.ends_with("manifest.json"); });

  EXPECT_THAT(preview.names, ElementsAre("Framework/Binaries/a.dll", "Framework/manifest.json"));
  EXPECT_THAT(preview.read, ElementsAre(Pair("Framework/manifest.json", "{\"checksum\":{}}")));
  // The preview must not even create the target directory.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

// The preview is what the extraction would write, so it refuses the same pair the
// extraction would, before any manifest it reads could steer the hashing.
TEST(PreviewUnpackTest, RefusesTwoEntriesThatAreOneFileOnWindowsAsTheExtractionDoes) {
  TempDir dir;
  const auto archive = ZipBuilder()
                           .Add("manifest.json", "{}")
                           .Add("MANIFEST.JSON", "{\"checksum\":{}}")
                           .WriteTo(dir.path() / "p.zip");
  // The later entry is named first and the one it collides with second. One string serves both
  // rounds, so preview and extraction must word the refusal alike.
  const std::string error =
      "ZIP entry 'MANIFEST.JSON' names the same file as 'manifest.json' (names that differ only "
      "in letter case are one file on Windows).";
  // Both rounds share one directory, and the preview goes first so that nothing an extraction did
  // can affect its check.
  for (bool preview : {true, false}) {
    try {
      if (preview) {
        PreviewUnpack(archive, dir.path() / "out", [](std::string_view) { return true; });
      } else {
        ExtractZipWithDigests(archive, dir.path() / "out", true, Every(kSha256));
      }
      ADD_FAILURE() << (preview ? "previewed" : "unpacked");
    } catch (const archive::ArchiveError& refusal) {
      EXPECT_EQ(std::string(refusal.what()), error);
    }
    // For the extraction this means that manifest.json, the first entry and harmless by itself,
    // must not remain on disk once the pair is refused.
    EXPECT_THAT(morvantel::testing::ListFiles(dir.path() / "out"), IsEmpty());
  }
}

// One row of the name-matching table. The test compares kind, file and candidates in each row, so
// a field that does not apply to the expected kind must be left empty.
struct MatchCase {
  const char* name;
  std::vector<std::string> files;
  std::string listed;
  ListedFileMatch::Kind kind;
  std::string file;                     // found
  std::vector<std::string> candidates;  // ambiguous
};

class ListedNameIndexTest : public ::testing::TestWithParam<MatchCase> {};

// Only the names matter here, so the digests stay empty. The index is a temporary that is gone
// after the Match line, so the result must not refer to anything the index owns; `files` is still
// alive.
TEST_P(ListedNameIndexTest, FindsTheFileAListedNameStandsFor) {
  FileDigests files;
  for (const std::string& file : GetParam().files) files[file] = {};
  const ListedFileMatch match = ListedNameIndex(files).Match(GetParam().listed);
  EXPECT_EQ(match.kind, GetParam().kind);
  EXPECT_EQ(match.file, GetParam().file);
  EXPECT_EQ(match.candidates, GetParam().candidates);
}

using Kind = ListedFileMatch::Kind;
// The rows fix an order of preference: turn backslashes, take an exact name, and only then ignore
// letter case. "Binaries\\a.dll" becomes "Binaries/a.dll" and is found at once, although
// "binaries/a.dll" also fits ignoring case. "BINARIES/a.dll" has no exact file and two that fit,
// so it is ambiguous and both are returned. Case folding must reach beyond ASCII, and a shortened
// name or a "." in place of a separator does not match. The row name becomes part of the test
// name, so it must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListedNameIndexTest,
    ::testing::Values(
        MatchCase{
            "Exact", {"Binaries/a.dll"}, "Binaries/a.dll", Kind::kFound, "Binaries/a.dll", {}},
        MatchCase{"Backslashes",
                  {"Binaries/a.dll"},
                  "Binaries\\a.dll",
                  Kind::kFound,
                  "Binaries/a.dll",
                  {}},
        MatchCase{"OtherLetterCase",
                  {"Binaries/appsettings.json"},
                  "binaries/appsettings.json",
                  Kind::kFound,
                  "Binaries/appsettings.json",
                  {}},
        MatchCase{"BackslashesAndCase",
                  {"Binaries/a.dll"},
                  "BINARIES\\A.DLL",
                  Kind::kFound,
                  "Binaries/a.dll",
                  {}},
        MatchCase{"NonAsciiLetterCase",
                  {"Binaries/caf\xC3\xA9.txt"},
                  "binaries/CAF\xC3\x89.TXT",
                  Kind::kFound,
                  "Binaries/caf\xC3\xA9.txt",
                  {}},
        MatchCase{"ExactWinsOverCase",
                  {"Binaries/a.dll", "binaries/a.dll"},
                  "binaries/a.dll",
                  Kind::kFound,
                  "binaries/a.dll",
                  {}},
        MatchCase{"ExactAfterBackslashesWins",
                  {"Binaries/a.dll", "binaries/a.dll"},
                  "Binaries\\a.dll",
                  Kind::kFound,
                  "Binaries/a.dll",
                  {}},
        MatchCase{"AmbiguousIgnoringCase",
                  {"Binaries/a.dll", "binaries/A.dll"},
                  "BINARIES/a.dll",
                  Kind::kAmbiguous,
                  "",
                  {"Binaries/a.dll", "binaries/A.dll"}},
        MatchCase{"Absent", {"Binaries/a.dll"}, "Binaries/b.dll", Kind::kAbsent, "", {}},
        MatchCase{"NoPrefixMatch", {"Binaries/a.dll"}, "Binaries/a.dl", Kind::kAbsent, "", {}},
        MatchCase{
            "SeparatorIsNoLetter", {"Binaries/a.dll"}, "Binaries.a.dll", Kind::kAbsent, "", {}}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

struct ProofCase {
  const char* name;
  // A vector of pairs rather than a map, because the judgement reports the first failure in listed
  // order.
  std::vector<std::pair<std::string, std::string>> listed;
  FileDigests files;
  DigestAlgorithm algorithm;
  // Empty when every listed file is expected to pass. `file` is compared only when this is set,
  // and `unlisted` only when it is not.
  std::optional<UnprovenFile::Kind> kind;
  std::string file;  // the unproven listed name
  std::vector<std::string> unlisted;
};

class JudgeListedFilesTest : public ::testing::TestWithParam<ProofCase> {};

TEST_P(JudgeListedFilesTest, NamesTheFirstListedFileNotAsListedAndTheFilesLeftOut) {
  // The two predicates excuse opposite gaps: an exempt file may be on disk without being listed,
  // and a name under "feed/" may be listed without being on disk.
  const auto exempt = [](std::string_view name) { return name == "manifest.json"; };
  const auto may_be_absent = [](std::string_view name) { return name.starts_with("feed/"); };
  const ListedFilesJudgement judgement = JudgeListedFiles(
      GetParam().listed, GetParam().files, GetParam().algorithm, exempt, may_be_absent);
  // ASSERT rather than EXPECT, because the lines below dereference both optionals and may do so
  // only when they agree.
  ASSERT_EQ(judgement.unproven.has_value(), GetParam().kind.has_value());
  if (judgement.unproven) {
    EXPECT_EQ(judgement.unproven->kind, *GetParam().kind);
    EXPECT_EQ(judgement.unproven->name, GetParam().file);
    return;
  }
  EXPECT_EQ(judgement.unlisted, GetParam().unlisted);
}

// Makes the digests of a file hashed in SHA-256 alone. The table passes short strings such as
// "ab12", which is enough because the judgement compares text and computes no hash.
FileDigest Sha256Of(std::string hex) {
  return {{kSha256, std::move(hex)}};
}

using Unproven = UnprovenFile::Kind;
// "AB12" equals "ab12", since hex digits are compared ignoring case. Only the digest in the list's
// algorithm counts: with kSha512 the "0000" under kSha256 is ignored, and a file that has just a
// SHA-256 digest is kNotHashed, not a mismatch. Two files that fit a name ignoring case are
// ambiguous even when both carry the listed digest. In the last row both files differ and "z" is
// reported because it is listed first, although "a" sorts before it. Unlisted files do not fail
// the judgement and come back sorted.
INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeListedFilesTest,
    ::testing::Values(ProofCase{"AllProven",
                                {{"a", "AB12"}, {"feed/p.nupkg", "ff"}},
                                {{"a", Sha256Of("ab12")}, {"manifest.json", {}}},
                                kSha256,
                                std::nullopt,
                                "",
                                {}},
                      ProofCase{"DigestDiffers",
                                {{"a", "ab12"}},
                                {{"a", Sha256Of("ab13")}},
                                kSha256,
                                Unproven::kMismatch,
                                "a",
                                {}},
                      ProofCase{"ListedFileMissing",
                                {{"a", "ab12"}, {"b", "cd"}},
                                {{"a", Sha256Of("ab12")}},
                                kSha256,
                                Unproven::kMissing,
                                "b",
                                {}},
                      ProofCase{"FilesNotListedAreNamedNotRefused",
                                {{"a", "ab12"}},
                                {{"a", Sha256Of("ab12")},
                                 {"z/extra", Sha256Of("ee")},
                                 {"b/extra", Sha256Of("dd")},
                                 {"manifest.json", {}}},
                                kSha256,
                                std::nullopt,
                                "",
                                {"b/extra", "z/extra"}},
                      ProofCase{"NamesInOtherLetterCase",
                                {{"A", "ab12"}, {"binaries\\X.dll", "cd"}},
                                {{"a", Sha256Of("ab12")}, {"Binaries/x.dll", Sha256Of("cd")}},
                                kSha256,
                                std::nullopt,
                                "",
                                {}},
                      ProofCase{"TheExactOneIsComparedTheOtherLeftOut",
                                {{"a", "ab12"}},
                                {{"a", Sha256Of("ab12")}, {"A", Sha256Of("ff")}},
                                kSha256,
                                std::nullopt,
                                "",
                                {"A"}},
                      ProofCase{"NearMissesAreNoMatch",
                                {{"b", "ab12"}},
                                {{"B", Sha256Of("ab12")},
                                 {"B.", Sha256Of("00")},
                                 {"b ", Sha256Of("00")},
                                 {"bB", Sha256Of("00")},
                                 {"\xC3\x9F", Sha256Of("00")}},
                                kSha256,
                                std::nullopt,
                                "",
                                {"B.", "b ", "bB", "\xC3\x9F"}},
                      ProofCase{"TwoFilesOfTheNameIgnoringCase",
                                {{"binaries/a.dll", "ab12"}},
                                {{"Binaries/a.dll", Sha256Of("ab12")},
                                 {"BINARIES/a.dll", Sha256Of("ab12")}},
                                kSha256,
                                Unproven::kAmbiguous,
                                "binaries/a.dll",
                                {}},
                      ProofCase{"InSha512",
                                {{"a", "CAFE"}},
                                {{"a", {{kSha256, "0000"}, {kSha512, "cafe"}}}},
                                kSha512,
                                std::nullopt,
                                "",
                                {}},
                      ProofCase{"Sha512Differs",
                                {{"a", "cafe"}},
                                {{"a", {{kSha512, "cafd"}}}},
                                kSha512,
                                Unproven::kMismatch,
                                "a",
                                {}},
                      ProofCase{"NotHashedInTheListsAlgorithm",
                                {{"a", "ab12"}},
                                {{"a", Sha256Of("ab12")}},
                                kSha512,
                                Unproven::kNotHashed,
                                "a",
                                {}},
                      ProofCase{"ListedOrderFirst",
                                {{"z", "00"}, {"a", "11"}},
                                {{"a", Sha256Of("12")}, {"z", Sha256Of("01")}},
                                kSha256,
                                Unproven::kMismatch,
                                "z",
                                {}}),
    [](const ::testing::TestParamInfo<ProofCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvantel::common::trust
