#include "common/pe/pe_version_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/pe_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::common::pe {
namespace {

using morvantel::testing::Bytes;
using morvantel::testing::PeBuilder;
using morvantel::testing::TempDir;

TEST(PeVersionReaderTest, ReadsProductVersionOfBothImageKinds) {
  TempDir dir;
  for (bool plus : {false, true}) {
    const auto file = PeBuilder()
                          .Pe32Plus(plus)
                          .ProductVersion("1.2.3+abc")
                          .String("FileVersion", "1.2.3.0")
                          .WriteTo(dir / (plus ? "plus.dll" : "pe32.dll"));
    EXPECT_EQ(PeVersionReader::ReadProductVersion(file), "1.2.3+abc") << plus;
    EXPECT_EQ(PeVersionReader::ReadString(file, "FileVersion"), "1.2.3.0") << plus;
  }
}

TEST(PeVersionReaderTest, AbsentResourceOrStringGivesNothing) {
  TempDir dir;
  const auto bare = PeBuilder().NoVersionResource().WriteTo(dir / "bare.dll");
  EXPECT_EQ(PeVersionReader::ReadProductVersion(bare), std::nullopt);
  const auto no_product = PeBuilder().String("FileVersion", "2.0").WriteTo(dir / "file.dll");
  EXPECT_EQ(PeVersionReader::ReadProductVersion(no_product), std::nullopt);
  const auto other_table =
      PeBuilder().StringTableKey("000004e4").ProductVersion("7.1").WriteTo(dir / "neutral.dll");
  EXPECT_EQ(PeVersionReader::ReadProductVersion(other_table), "7.1");
}

TEST(PeVersionReaderTest, RefusesFilesThatAreNotImages) {
  TempDir dir;
  const struct {
    const char* name;
    std::string content;
  } cases[] = {{"empty", ""},
               {"text", "not a portable executable at all, just words"},
               {"mz only", std::string("MZ") + std::string(62, '\0')}};
  for (const auto& c : cases) {
    const auto file = dir / c.name;
    morvantel::testing::WriteFile(file, c.content);
    EXPECT_THROW(PeVersionReader::ReadProductVersion(file), PeFormatError) << c.name;
  }
  EXPECT_THROW(PeVersionReader::ReadProductVersion(dir / "missing.dll"),
               std::filesystem::filesystem_error);
}

// Every cut and every flipped byte of a valid image either reads or is refused with
// PeFormatError: no offset in the file is trusted without a bounds check.
TEST(PeVersionReaderTest, DamagedImagesAreRefusedNotOverrun) {
  const Bytes image = PeBuilder().ProductVersion("3.4.5").Build();
  ASSERT_EQ(PeVersionReader::ReadStringFromImage(image, "ProductVersion"), "3.4.5");
  // Headers (0x200) and the resource tree with its data entry (88 bytes) must all be
  // there before the version block can be found.
  constexpr std::size_t kTreeEnd = 0x200 + 88;
  for (std::size_t length = 0; length < image.size(); ++length) {
    const Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
    if (length < kTreeEnd) {
      EXPECT_THROW(PeVersionReader::ReadStringFromImage(cut, "ProductVersion"), PeFormatError)
          << length;
      continue;
    }
    try {
      PeVersionReader::ReadStringFromImage(cut, "ProductVersion");
    } catch (const PeFormatError&) {
    }
  }
  for (std::size_t at = 0; at < image.size(); ++at) {
    for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x7F}}) {
      Bytes damaged = image;
      damaged[at] = value;
      try {
        PeVersionReader::ReadStringFromImage(damaged, "ProductVersion");
      } catch (const PeFormatError&) {
      }
    }
  }
}

}  // namespace
}  // namespace morvantel::common::pe
