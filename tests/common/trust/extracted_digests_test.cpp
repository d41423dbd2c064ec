#include "common/trust/extracted_digests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/archive/zip_archive.h"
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
using ::testing::Pair;

std::string Digest(std::string_view text) {
  return Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The digests are those of the files on disk, under their entry names with "/".
TEST(ExtractZipWithDigestsTest, HashesEveryFileAsItIsWritten) {
  TempDir dir;
  const std::string big(300 * 1024, 'x');
  const auto archive = ZipBuilder()
                           .Add("Binaries/host.exe", "host")
                           .AddDirectory("empty/")
                           .Add("Binaries\\big.dll", big)
                           .Add("manifest.json", "{}")
                           .WriteTo(dir.path() / "p.zip");

  const FileDigests digests = ExtractZipWithDigests(archive, dir.path() / "out", true);

  EXPECT_THAT(digests, ElementsAre(Pair("Binaries/big.dll", Digest(big)),
                                   Pair("Binaries/host.exe", Digest("host")),
                                   Pair("manifest.json", Digest("{}"))));
  EXPECT_EQ(Sha256HexOfFile(dir.path() / "out" / "Binaries" / "big.dll"), Digest(big));
  EXPECT_EQ(ReadText(dir.path() / "out" / "Binaries" / "host.exe"), "host");
}

// A second entry of one name would replace the file whose digest was taken.
TEST(ExtractZipWithDigestsTest, TwoEntriesOfOneNameAreRefused) {
  TempDir dir;
  const auto archive = ZipBuilder()
                           .Add("Binaries/host.exe", "listed")
                           .Add("Binaries\\host.exe", "changed")
                           .WriteTo(dir.path() / "dup.zip");
  try {
    ExtractZipWithDigests(archive, dir.path() / "out", true);
    FAIL() << "a repeated entry name was unpacked";
  } catch (const archive::ArchiveError& error) {
    EXPECT_STREQ(error.what(),
                 "ZIP entry 'Binaries/host.exe' appears more than once in the archive.");
  }
}

struct ProofCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> listed;
  FileDigests files;
  std::optional<UnprovenFile::Kind> kind;
  std::string file;
};

class FindUnprovenFileTest : public ::testing::TestWithParam<ProofCase> {};

TEST_P(FindUnprovenFileTest, NamesTheFirstFileTheListDoesNotVouchFor) {
  const auto exempt = [](std::string_view name) { return name == "manifest.json"; };
  const auto may_be_absent = [](std::string_view name) { return name.starts_with("feed/"); };
  const std::optional<UnprovenFile> found =
      FindUnprovenFile(GetParam().listed, GetParam().files, exempt, may_be_absent);
  ASSERT_EQ(found.has_value(), GetParam().kind.has_value());
  if (!found) return;
  EXPECT_EQ(found->kind, *GetParam().kind);
  EXPECT_EQ(found->name, GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindUnprovenFileTest,
                         ::testing::Values(ProofCase{"AllProven",
                                                     {{"a", "AB12"}, {"feed/p.nupkg", "ff"}},
                                                     {{"a", "ab12"}, {"manifest.json", "00"}},
                                                     std::nullopt,
                                                     ""},
                                           ProofCase{"DigestDiffers",
                                                     {{"a", "ab12"}},
                                                     {{"a", "ab13"}},
                                                     UnprovenFile::Kind::kMismatch,
                                                     "a"},
                                           ProofCase{"ListedFileMissing",
                                                     {{"a", "ab12"}, {"b", "cd"}},
                                                     {{"a", "ab12"}},
                                                     UnprovenFile::Kind::kMissing,
                                                     "b"},
                                           ProofCase{"FileNotListed",
                                                     {{"a", "ab12"}},
                                                     {{"a", "ab12"}, {"extra", "ee"}},
                                                     UnprovenFile::Kind::kUnlisted,
                                                     "extra"},
                                           ProofCase{"NamesCompareExactly",
                                                     {{"A", "ab12"}},
                                                     {{"a", "ab12"}},
                                                     UnprovenFile::Kind::kMissing,
                                                     "A"},
                                           ProofCase{"ListedOrderFirst",
                                                     {{"z", "00"}, {"a", "11"}},
                                                     {{"a", "12"}, {"z", "01"}},
                                                     UnprovenFile::Kind::kMismatch,
                                                     "z"}),
                         [](const ::testing::TestParamInfo<ProofCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace morvantel::common::trust
