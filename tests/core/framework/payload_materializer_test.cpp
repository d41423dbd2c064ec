#include "core/framework/payload_materializer.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "common/errors/argument_error.h"
#include "common/errors/stop_requested.h"
#include "core/errors/setup_exceptions.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/native_path.h"
#include "tests/support/nupkg_builder.h"
#include "tests/support/stopping_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::framework {
namespace {

using morvantel::testing::CapturingSink;
using morvantel::testing::ListFiles;
using morvantel::testing::NupkgBuilder;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;
using serialization::FrameworkManifestPayloadEntry;
using serialization::FrameworkManifestPayloadLayout;

std::string MaterializerFailure(const std::function<void()>& call) {
  return morvantel::testing::ThrownMessage(call);
}

// What a refusal's message reads: the install's abort with code 6.
std::string MaterializerRefusal(const std::string& text) {
  return "SETUP-E006: " + text;
}

// A routing table of the given rows (id, version, target).
FrameworkManifestPayloadLayout Rows(std::int32_t schema,
                                    std::vector<std::array<const char*, 3>> rows) {
  FrameworkManifestPayloadLayout layout;
  layout.SchemaVersion = schema;
  std::vector<FrameworkManifestPayloadEntry> entries;
  for (const auto& [id, version, target] : rows) {
    FrameworkManifestPayloadEntry entry;
    entry.Id = id;
    entry.Version = version;
    entry.Target = target;
    entries.push_back(std::move(entry));
  }
  layout.Entries = std::move(entries);
  return layout;
}

TEST(ReadPayloadLayoutTest, ReadsTheRoutingTableOrNothing) {
  TempDir dir;
  const auto manifest = dir / "manifest.json";
  const std::string path = manifest.string();
  const struct {
    const char* label;
    std::string json;
    std::optional<std::size_t> rows;  // nullopt: no table
    std::string error;
  } cases[] = {
      {"absent", R"({"version":"1.0.0"})", std::nullopt, ""},
      {"null", R"({"payloadLayout":null})", std::nullopt, ""},
      {"array root", R"([1])", std::nullopt, ""},
      {"two rows, case-blind names",
       R"({"PayloadLayout":{"SchemaVersion":1,"entries":[{"id":"A","version":"1","target":"x"},{"ID":7}]}})",
       2, ""},
      {"no entries member", R"({"payloadLayout":{"schemaVersion":1}})", 0, ""},
      {"array table", R"({"payloadLayout":[]})", std::nullopt,
       "Framework manifest at '" + path +
           "' has a payloadLayout that is a JSON Array, not an object. The routing table "
           "decides where every host binary lands, so a shape that cannot be read is refused "
           "rather than treated as absent."},
      {"entries object", R"({"payloadLayout":{"entries":{}}})", std::nullopt,
       "Framework manifest at '" + path +
           "' has payloadLayout.entries as a JSON Object, not an array."},
      {"entry not an object", R"({"payloadLayout":{"entries":["a"]}})", std::nullopt,
       "Framework manifest at '" + path + "' has a non-object entry in payloadLayout.entries."},
  };
  for (const auto& c : cases) {
    WriteFile(manifest, c.json);
    std::optional<FrameworkManifestPayloadLayout> layout;
    EXPECT_EQ(MaterializerFailure([&] {
                layout = FrameworkPayloadMaterializer::ReadPayloadLayout(manifest, nullptr);
              }),
              c.error.empty() ? "(no error)" : MaterializerRefusal(c.error))
        << c.label;
    if (!c.error.empty()) continue;
    EXPECT_EQ(layout.has_value(), c.rows.has_value()) << c.label;
    if (layout && c.rows) {
      EXPECT_EQ(layout->Entries->size(), *c.rows) << c.label;
    }
  }
  WriteFile(manifest, R"({"payloadLayout":{"entries":[{"id":"A","version":"1","target":5}]}})");
  const auto layout = FrameworkPayloadMaterializer::ReadPayloadLayout(manifest, nullptr);
  ASSERT_TRUE(layout);
  EXPECT_EQ((*layout->Entries)[0].Id, "A");
  EXPECT_EQ((*layout->Entries)[0].Target, "");

  CapturingSink log;
  WriteFile(manifest, R"({"payloadLayout":{"schemaVersion":2,"entries":[]}})");
  EXPECT_EQ(FrameworkPayloadMaterializer::ReadPayloadLayout(manifest, &log)->SchemaVersion, 2);
  WriteFile(manifest, "{broken");
  EXPECT_FALSE(FrameworkPayloadMaterializer::ReadPayloadLayout(manifest, &log).has_value());
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0],
            "[warn] payloadLayout.schemaVersion is 2; this build implements 1. Reading it with "
            "the version-1 rule — a newer producer may route packages this build cannot place.");
  EXPECT_TRUE(
      log.lines[1].starts_with("[warn] Could not read payloadLayout from '" + path + "': "));
  EXPECT_FALSE(
      FrameworkPayloadMaterializer::ReadPayloadLayout(dir / "missing.json", nullptr).has_value());
}

TEST(StripFrameworkPrefixTest, KeepsThePathBelowTheFrameworkFolder) {
  const struct {
    const char* name;
    std::optional<std::string> rest;
  } cases[] = {
      {"lib/net8.0/A.dll", "A.dll"},
      {"LIB/netstandard2.0/de/A.resources.dll", "de/A.resources.dll"},
      {"tools/any/x/y.exe", "x/y.exe"},
      {"lib/net8.0/", std::nullopt},
      {"lib//A.dll", std::nullopt},
      {"lib/A.dll", std::nullopt},
      {"content/net8.0/A.dll", std::nullopt},
      {"A.dll", std::nullopt},
      {"lib/net8.0/../x.dll", std::nullopt},
      {"lib/net8.0/a/../../x.dll", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameworkPayloadMaterializer::StripFrameworkPrefix(c.name), c.rest) << c.name;
  }
}

class MaterializeTest : public ::testing::Test {
 protected:
  std::filesystem::path Source() const { return dir_ / "NuGetPackages"; }
  std::filesystem::path Binaries() const { return dir_ / "Binaries"; }
  MaterializationResult Run(const FrameworkManifestPayloadLayout& layout) {
    return FrameworkPayloadMaterializer::Materialize(Source(), Binaries(), layout, &log_);
  }

  TempDir dir_;
  CapturingSink log_;
};

TEST_F(MaterializeTest, UnpacksEveryRowIntoItsTarget) {
  NupkgBuilder("Host.App", "2.0.0")
      .Lib("net8.0", "A.dll", "eight")
      .Lib("netstandard2.0", "A.dll", "standard")
      .Lib("net8.0", "de/A.resources.dll", "de")
      .Entry("content/readme.txt", "not payload")
      .Entry("root.dll", "not payload")
      .Entry("lib/net8.0/../x.dll", "skipped")
      .WriteInto(Source());
  NupkgBuilder("foo.bar", "1.0.0")
      .Entry("tools/any/tool.exe", "tool")
      .WriteTo(Source() / "foo.bar.1.0.0.nupkg");
  NupkgBuilder("Empty", "1.0.0").Entry("content/x.txt", "x").WriteInto(Source());

  const auto result = Run(Rows(
      1, {{"Host.App", "2.0.0", ""}, {"Foo.Bar", "1.0.0", "Sub\\Dir/"}, {"Empty", "1.0.0", "e"}}));

  EXPECT_EQ(ListFiles(Binaries()),
            (std::vector<std::string>{"A.dll", "Sub/Dir/tool.exe", "de/A.resources.dll"}));
  EXPECT_EQ(ReadText(Binaries() / "A.dll"), "standard");
  EXPECT_EQ(result.Packages, 3);
  EXPECT_EQ(result.Files, 4);
  EXPECT_EQ(result.Collisions, 1);
  EXPECT_EQ(result.Bytes, 5 + 8 + 2 + 4);
  EXPECT_FALSE(result.NothingToMaterialize);
  EXPECT_EQ(log_.lines,
            (std::vector<std::string>{
                "[warn] Payload collision: 'Host.App' overwrites 'A.dll' already written by "
                "'Host.App'.",
                "Materialized 'Host.App' 2.0.0 -> <binaries root> (3 files, 15 bytes)",
                "Materialized 'Foo.Bar' 1.0.0 -> Sub\\Dir/ (1 files, 4 bytes)",
                "[warn] Package 'Empty' 1.0.0 carried no lib/{tfm} or tools/{tfm} content, so "
                "nothing was written to 'e'. The package is present but empty of payload — check "
                "how the producer packed it.",
                "Materialized 'Empty' 1.0.0 -> e (0 files, 0 bytes)",
                "Payload layout materialized: 3 package(s), 4 file(s), 19 byte(s), 1 "
                "collision(s)."}));
}

TEST_F(MaterializeTest, CountsCollisionsPerRow) {
  NupkgBuilder package("Many", "1.0.0");
  for (int i = 0; i < 7; ++i) package.Lib("net8.0", "f" + std::to_string(i) + ".dll", "x");
  package.WriteInto(Source());
  // Two targets: no collision. The same row twice: every file collides.
  const auto result =
      Run(Rows(1, {{"Many", "1.0.0", "a"}, {"Many", "1.0.0", "b"}, {"Many", "1.0.0", "a"}}));
  EXPECT_EQ(result.Collisions, 7);
  EXPECT_EQ(result.Files, 21);
  EXPECT_EQ(log_.StartingWith("[warn] Payload collision: 'Many' overwrites ").size(), 5u);
  EXPECT_TRUE(
      log_.Has("[warn] Payload collision: 'Many' overwrote 7 already-written files in "
               "total (first 5 listed above)."));
}

// A stop request is looked at before each entry it writes: before anything when it came
// first, and after the first row when it came as that row was reported.
TEST_F(MaterializeTest, AStopRequestEndsItBeforeTheNextEntryItWrites) {
  NupkgBuilder("First", "1.0.0").Lib("net8.0", "First.dll", "first").WriteInto(Source());
  NupkgBuilder("Second", "1.0.0").Lib("net8.0", "Second.dll", "second").WriteInto(Source());
  const struct {
    std::string prefix;  // "": the request came first
    std::vector<std::string> written;
  } cases[] = {{"", {}}, {"Materialized 'First'", {"First.dll"}}};
  for (const auto& c : cases) {
    std::filesystem::remove_all(Binaries());
    morvantel::testing::StoppingSink sink(c.prefix);

    EXPECT_THROW(
        FrameworkPayloadMaterializer::Materialize(
            Source(), Binaries(), Rows(1, {{"First", "1.0.0", ""}, {"Second", "1.0.0", ""}}), &sink,
            sink.Token()),
        common::errors::StopRequestedError)
        << c.prefix;

    EXPECT_EQ(ListFiles(Binaries()), c.written) << c.prefix;
  }
}

TEST_F(MaterializeTest, NothingToDoWithoutATableOrRows) {
  auto result =
      FrameworkPayloadMaterializer::Materialize(Source(), Binaries(), std::nullopt, &log_);
  EXPECT_TRUE(result.NothingToMaterialize);
  result = Run(Rows(1, {}));
  EXPECT_TRUE(result.NothingToMaterialize);
  EXPECT_EQ(log_.lines,
            (std::vector<std::string>{
                "Payload layout: manifest declares no payloadLayout member — treating this as a "
                "pre-recipe package whose binaries travel inside the archive. Nothing "
                "materialized.",
                "Payload layout: declared (schemaVersion 1) with 0 entries — this category routes "
                "no package into a host tree. Nothing materialized."}));
  EXPECT_EQ(MaterializerFailure([&] {
              FrameworkPayloadMaterializer::Materialize(Source(), " ", std::nullopt, nullptr);
            }),
            "binariesDir is required.");
}

TEST_F(MaterializeTest, RefusesRowsAndEntriesThatLeadOutside) {
  NupkgBuilder("P", "1.0.0").Lib("net8.0", "p.dll", "p").WriteInto(Source());
  NupkgBuilder("Evil", "1.0.0").Entry("lib/net8.0//etc/evil.dll", "x").WriteInto(Source());
  NupkgBuilder("Drive", "1.0.0").Entry("lib/net8.0/C:/evil.dll", "x").WriteInto(Source());
  WriteFile(dir_ / "outside.1.0.0.nupkg", "not here");
  const std::string root = Binaries().string();
  const std::string source = Source().string();
  const struct {
    const char* label;
    FrameworkManifestPayloadLayout layout;
    std::string error;
  } cases[] = {
      {"climbing target", Rows(1, {{"P", "1.0.0", "../x"}}),
       "Payload layout target for package 'P' ('../x') resolves outside the category binaries "
       "root '" +
           root + "'."},
      {"climbing inside the target", Rows(1, {{"P", "1.0.0", "a/../../x"}}),
       "Payload layout target for package 'P' ('a/../../x') resolves outside the category "
       "binaries root '" +
           root + "'."},
      {"drive target", Rows(1, {{"P", "1.0.0", "C:\\Windows"}}),
       "Payload layout target for package 'P' is an absolute path ('C:\\Windows'). Targets are "
       "relative to the category's Binaries/ root."},
      // Another spelling of the root's case is another folder here.
      {"root in other case", Rows(1, {{"P", "1.0.0", "../BINARIES/x"}}),
       "Payload layout target for package 'P' ('../BINARIES/x') resolves outside the category "
       "binaries root '" +
           root + "'."},
      {"rooted entry", Rows(1, {{"Evil", "1.0.0", ""}}),
       "Package 'Evil' contains entry 'lib/net8.0//etc/evil.dll' which would be written outside "
       "the category binaries root '" +
           root + "' (resolved to '" + morvantel::testing::NativeText("/etc/evil.dll") +
           "'). Refusing to "
           "extract a package that writes outside its install tree."},
      // A drive inside a name is a name Windows reads otherwise, refused before any entry.
      {"drive entry", Rows(1, {{"Drive", "1.0.0", "t"}}),
       "Package 'Drive' cannot be unpacked: ZIP entry 'lib/net8.0/C:/evil.dll' holds ':' in the "
       "folder name 'C:'; Windows allows ':' only right after the drive letter. Past it, NTFS "
       "takes the rest of the name for a stream of 'C'."},
      {"row id climbs out of the source folder", Rows(1, {{"../outside", "1.0.0", ""}}),
       "Payload layout declares package '../outside' 1.0.0 for target '<binaries root>', whose "
       "file name '../outside.1.0.0.nupkg' is not a plain file name of '" +
           source + "'. Refusing to look for it outside that folder."},
      {"blank version", Rows(1, {{"P", " ", "t"}}),
       "Payload layout carries an entry with no id or no version (id='P', version=' ', "
       "target='t'). A row that cannot name a file cannot be resolved to one."},
      {"missing package", Rows(1, {{"Q", "2.0", ""}}),
       "Payload layout declares package 'Q' 2.0 for target '<binaries root>', but "
       "'Q.2.0.nupkg' is not present in '" +
           source +
           "'. The host directory would be deployed without it and the operation would report "
           "success, so it is refused here instead. Check the feed acquisition step or rebuild "
           "the payload so the package travels with the manifest that names it."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaterializerFailure([&] { Run(c.layout); }), MaterializerRefusal(c.error)) << c.label;
  }
  EXPECT_FALSE(std::filesystem::exists("/etc/evil.dll"));
  EXPECT_EQ(MaterializerFailure([&] {
              FrameworkPayloadMaterializer::Materialize(dir_ / "none", Binaries(),
                                                        Rows(1, {{"P", "1", ""}}), nullptr);
            }),
            MaterializerRefusal(
                "Payload layout declares 1 package(s) to unpack, but the package source "
                "directory does not exist: '" +
                (dir_ / "none").string() +
                "'. The packages named by payloadLayout must be on disk before the payload "
                "can be materialized; refusing to deploy a host directory that would "
                "contain no binaries."));
}

// Two entries that are one file on Windows: the later would replace the earlier and
// count as no collision. The package is refused before any of its files is written, the
// rows before it having written theirs.
TEST_F(MaterializeTest, APackageNamingOneFileTwiceOnWindowsIsRefusedBeforeItWritesAnything) {
  NupkgBuilder("First", "1.0.0").Lib("net8.0", "first.dll", "first").WriteInto(Source());
  NupkgBuilder("Twin", "1.0.0")
      .Lib("net8.0", "Other.dll", "written before the two in the archive")
      .Lib("net8.0", "Morvantel.Core.dll", "genuine")
      .Lib("net8.0", "morvantel.core.dll", "tampered")
      .WriteInto(Source());

  EXPECT_EQ(MaterializerFailure([&] {
              Run(Rows(1, {{"First", "1.0.0", "first"}, {"Twin", "1.0.0", "twin"}}));
            }),
            MaterializerRefusal("Package 'Twin' cannot be unpacked: ZIP entry "
                                "'lib/net8.0/morvantel.core.dll' names the same file as "
                                "'lib/net8.0/Morvantel.Core.dll' (names that differ only in "
                                "letter case are one file on Windows)."));
  EXPECT_EQ(ListFiles(Binaries()), std::vector<std::string>{"first/first.dll"});
}

TEST_F(MaterializeTest, TheInstallSideAbortsWithCodeSixAndCopiesTheCounts) {
  NupkgBuilder("P", "1.0.0").Lib("net8.0", "p.dll", "p").WriteInto(Source());
  const auto manifest = dir_ / "manifest.json";
  WriteFile(
      manifest,
      R"({"payloadLayout":{"schemaVersion":1,"entries":[{"id":"P","version":"1.0.0","target":"bin"}]}})");
  const auto layout = FrameworkPayloadMaterializer::ReadPayloadLayout(manifest, nullptr);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->Entries->size(), 1u);
  EXPECT_EQ((*layout->Entries)[0].Target, "bin");
  const auto result =
      FrameworkPayloadMaterializer::Materialize(Source(), Binaries(), layout, nullptr);
  EXPECT_EQ(result.Files, 1);
  EXPECT_EQ(result.Bytes, 1);
  EXPECT_TRUE(std::filesystem::exists(Binaries() / "bin/p.dll"));

  WriteFile(manifest, R"({"payloadLayout":"x"})");
  try {
    FrameworkPayloadMaterializer::ReadPayloadLayout(manifest, nullptr);
    ADD_FAILURE() << "no failure";
  } catch (const errors::InstallationAbortedException& error) {
    EXPECT_EQ(error.ErrorCode(), 6);
    EXPECT_TRUE(std::string(error.what()).starts_with("SETUP-E006: Framework manifest at '"));
  }
  serialization::FrameworkManifestPayloadLayout missing;
  missing.SchemaVersion = 1;
  serialization::FrameworkManifestPayloadEntry row;
  row.Id = "Q";
  row.Version = "1";
  row.Target = "";
  missing.Entries = std::vector{row};
  try {
    FrameworkPayloadMaterializer::Materialize(Source(), Binaries(), missing, nullptr);
    ADD_FAILURE() << "no failure";
  } catch (const errors::InstallationAbortedException& error) {
    EXPECT_EQ(error.ErrorCode(), 6);
    EXPECT_NE(error.InnerException(), nullptr);
  }
}

}  // namespace
}  // namespace morvantel::core::framework
