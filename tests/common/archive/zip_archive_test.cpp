/*
 * Nests one zip in another and checks that an uncompressed inner archive can be opened through the
 * outer one and read there. The package is first written as a file of its own, read back as bytes,
 * and those bytes become entries of the payload. OpenStoredEntry answers with an optional, so an
 * entry that cannot be opened this way gives an empty value and no exception.
 */
#include "common/archive/zip_archive.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/zip_builder.h"

namespace morvantel::common::archive {
namespace {

using morvantel::testing::TempDir;
using morvantel::testing::ZipBuilder;

std::vector<std::string> NamesOf(const ZipArchive& archive) {
  std::vector<std::string> names;
  for (const ZipEntryInfo& entry : archive.Entries()) names.push_back(entry.name);
  return names;
}

// A package stored in a payload is read where it lies: its entries and their bytes, with
// nothing unpacked; a compressed one, or a stored entry that is no archive, gives nothing.
TEST(ZipArchiveTest, AnArchiveStoredInsideAnotherOpensWhereItLies) {
  TempDir dir;
  const auto package = ZipBuilder()
                           .Add("x.nuspec", "<package/>")
                           .Add("lib/net8.0/X.dll", std::string(5000, 'x'))
                           .WriteTo(dir / "X.1.0.0.nupkg");
  const std::string bytes = morvantel::testing::ReadText(package);
  // Stored() follows the Add it applies to. The stored and the deflated package hold the same
  // bytes, so the different answers below can come only from how each entry is kept.
  const auto payload = ZipBuilder()
                           .Add("readme.txt", "first")
                           .Add("stored.nupkg", bytes)
                           .Stored()
                           .Add("deflated.nupkg", bytes)
                           .Add("not-a-zip.nupkg", "plain text")
                           .Stored()
                           .WriteTo(dir / "payload.zip");
  const ZipArchive outer = ZipArchive::Open(payload);

  const std::optional<ZipArchive> inner = outer.OpenStoredEntry(*outer.Find("stored.nupkg"));
  // Has to stop the test on failure, since the lines below dereference the optional.
  ASSERT_TRUE(inner);
  // The comparison of vectors also fixes the order: entries come back in the order they were
  // added.
  EXPECT_EQ(NamesOf(*inner), (std::vector<std::string>{"x.nuspec", "lib/net8.0/X.dll"}));
  EXPECT_EQ(inner->ReadAll(*inner->Find("lib/net8.0/X.dll")), std::string(5000, 'x'));
  // The path is the payload's own with the entry name appended. It serves as a label, since
  // nothing on disk can lie below a regular file.
  EXPECT_EQ(inner->path(), payload / "stored.nupkg");

  EXPECT_FALSE(outer.OpenStoredEntry(*outer.Find("deflated.nupkg")));
  EXPECT_FALSE(outer.OpenStoredEntry(*outer.Find("not-a-zip.nupkg")));
  EXPECT_EQ(outer.ReadAll(*outer.Find("readme.txt")), "first") << "the outer archive reads on";
}

}  // namespace
}  // namespace morvantel::common::archive
