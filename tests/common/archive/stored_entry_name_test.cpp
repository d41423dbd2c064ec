#include "common/archive/stored_entry_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/archive/zip_archive.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace morvantel::common::archive {
namespace {

using morvantel::testing::TempDir;
using morvantel::testing::ZipBuilder;

struct StoredNameCase {
  std::string stored;
  StoredNameEncoding encoding;
  std::optional<std::string> name;  // nothing: refused
};

class StoredEntryNameTest : public ::testing::TestWithParam<StoredNameCase> {};

TEST_P(StoredEntryNameTest, ReadsTheNameStrictlyInItsEncoding) {
  EXPECT_EQ(DecodeStoredEntryName(GetParam().stored, GetParam().encoding), GetParam().name);
}

constexpr auto kUtf8 = StoredNameEncoding::kUtf8;
constexpr auto kCp437 = StoredNameEncoding::kCp437;

INSTANTIATE_TEST_SUITE_P(
    Names, StoredEntryNameTest,
    ::testing::Values(
        // ASCII reads alike either way.
        StoredNameCase{"Web/Binaries/web.config", kCp437, "Web/Binaries/web.config"},
        StoredNameCase{"Web/Binaries/web.config", kUtf8, "Web/Binaries/web.config"},
        // High bytes without the flag are the code page's characters.
        StoredNameCase{"caf\x82.txt", kCp437, "caf\u00E9.txt"},
        StoredNameCase{"\x8E\x99\x9A.txt", kCp437, "\u00C4\u00D6\u00DC.txt"},
        // UTF-8 bytes without the flag are code page 437 all the same: no guessing.
        StoredNameCase{"caf\xC3\xA9.txt", kCp437, "caf\u251C\u2310.txt"},
        // Control bytes stay the control characters they are, for the name rule to judge.
        StoredNameCase{"a\x01"
                       "b.txt",
                       kCp437,
                       "a\x01"
                       "b.txt"},
        StoredNameCase{"a\x1F", kCp437, "a\x1F"}, StoredNameCase{"a\x7F", kCp437, "a\x7F"},
        // With the flag: UTF-8 as stored, and nothing for bytes that are no UTF-8 (a lone
        // high byte, a cut sequence, an overlong "/", a surrogate).
        StoredNameCase{"caf\xC3\xA9.txt", kUtf8, "caf\u00E9.txt"},
        StoredNameCase{"a\x01"
                       "b.txt",
                       kUtf8,
                       "a\x01"
                       "b.txt"},
        StoredNameCase{"caf\xE9.txt", kUtf8, std::nullopt},
        StoredNameCase{"caf\xC3", kUtf8, std::nullopt},
        StoredNameCase{"a\xC0\xAF"
                       "b",
                       kUtf8, std::nullopt},
        StoredNameCase{"\xED\xA0\x80", kUtf8, std::nullopt}),
    [](const ::testing::TestParamInfo<StoredNameCase>& info) {
      return "Case" + std::to_string(info.index);
    });

// A ZIP archive of one empty stored file, written byte for byte, so that the name's bytes and
// its general-purpose flags are exactly those given (libzip writes the UTF-8 flag by its own
// guess, and refuses to write a flagged name that is no UTF-8).
void WriteOneEntryArchive(const std::filesystem::path& file, const std::string& name,
                          std::uint16_t flags) {
  std::string bytes;
  const auto put16 = [&bytes](std::uint32_t value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>((value >> 8) & 0xFF);
  };
  const auto put32 = [&put16](std::uint32_t value) {
    put16(value & 0xFFFF);
    put16(value >> 16);
  };
  const auto length = static_cast<std::uint32_t>(name.size());
  put32(0x04034B50);  // local header: version, flags, method, time, date, crc, sizes
  put16(20), put16(flags), put16(0), put16(0), put16(0x21), put32(0), put32(0), put32(0);
  put16(length), put16(0);
  bytes += name;
  const auto central_at = static_cast<std::uint32_t>(bytes.size());
  put32(0x02014B50);  // central header: made by, needed, flags, method, time, date, crc, sizes
  put16(20), put16(20), put16(flags), put16(0), put16(0), put16(0x21), put32(0), put32(0);
  put32(0), put16(length), put16(0), put16(0), put16(0), put16(0), put32(0), put32(0);
  bytes += name;
  const auto central_size = static_cast<std::uint32_t>(bytes.size()) - central_at;
  put32(0x06054B50);  // end of the central directory
  put16(0), put16(0), put16(1), put16(1), put32(central_size), put32(central_at), put16(0);
  std::ofstream(file, std::ios::binary) << bytes;
}

constexpr std::uint16_t kUtf8Flag = 0x0800;

std::string OnlyName(const std::filesystem::path& archive) {
  const ZipArchive opened = ZipArchive::Open(archive);
  EXPECT_EQ(opened.Entries().size(), 1u);
  return opened.Entries().empty() ? "" : opened.Entries()[0].name;
}

// Every road opens archives through ZipArchive, so its entries' names are the one reading.
TEST(StoredEntryNameTest, AnArchiveGivesEachEntrysNameInTheEncodingItsFlagSays) {
  TempDir dir;
  WriteOneEntryArchive(dir / "control.zip",
                       "Bin/a\x01"
                       "b.txt",
                       0);
  EXPECT_EQ(OnlyName(dir / "control.zip"),
            "Bin/a\x01"
            "b.txt");
  WriteOneEntryArchive(dir / "cp437.zip", "caf\x82.txt", 0);
  EXPECT_EQ(OnlyName(dir / "cp437.zip"), "caf\u00E9.txt");
  WriteOneEntryArchive(dir / "unflagged-utf8.zip", "caf\xC3\xA9.txt", 0);
  EXPECT_EQ(OnlyName(dir / "unflagged-utf8.zip"), "caf\u251C\u2310.txt");
  WriteOneEntryArchive(dir / "flagged.zip", "caf\xC3\xA9.txt", kUtf8Flag);
  EXPECT_EQ(OnlyName(dir / "flagged.zip"), "caf\u00E9.txt");
  WriteOneEntryArchive(dir / "delete.zip", "a\x7F", 0);
  EXPECT_EQ(OnlyName(dir / "delete.zip"), "a\x7F");
}

// libzip itself refuses such an archive as inconsistent when it opens it, a flagged name
// with a control byte too (it holds those for no UTF-8 of a name); the decoding refuses the
// name again should a reader let it through.
TEST(StoredEntryNameTest, AnEntryFlaggedAsUtf8WhoseNameIsNoUtf8IsRefused) {
  TempDir dir;
  WriteOneEntryArchive(dir / "invalid.zip", "caf\xE9.txt", kUtf8Flag);
  EXPECT_THROW(ZipArchive::Open(dir / "invalid.zip"), ArchiveError);
  WriteOneEntryArchive(dir / "cut.zip", "caf\xC3", kUtf8Flag);
  EXPECT_THROW(ZipArchive::Open(dir / "cut.zip"), ArchiveError);
  WriteOneEntryArchive(dir / "flagged-control.zip", "a\x01", kUtf8Flag);
  EXPECT_THROW(ZipArchive::Open(dir / "flagged-control.zip"), ArchiveError);
}

// What the test archives of every suite are made with: libzip flags a UTF-8 name itself and
// leaves a name with a control byte unflagged, so both read back as they went in.
TEST(StoredEntryNameTest, NamesWrittenByTheTestsBuilderReadBackAsGiven) {
  TempDir dir;
  const auto archive = ZipBuilder()
                           .Add(
                               "a\x01"
                               "b.txt",
                               "control")
                           .Add("Z\u00FCrich/COM\u00B9", "flagged")
                           .Add("MORVAN~1.EXE", "short")
                           .WriteTo(dir / "built.zip");
  const ZipArchive opened = ZipArchive::Open(archive);
  ASSERT_EQ(opened.Entries().size(), 3u);
  EXPECT_EQ(opened.Entries()[0].name,
            "a\x01"
            "b.txt");
  EXPECT_EQ(opened.Entries()[1].name, "Z\u00FCrich/COM\u00B9");
  EXPECT_EQ(opened.Entries()[2].name, "MORVAN~1.EXE");
}

}  // namespace
}  // namespace morvantel::common::archive
