/*
 * Checks how an instance's Version folder and its instance.json are created, updated, left alone
 * or rebuilt, and what is reported on the way. A test first puts a record or pool files into the
 * scratch directory, then calls Ensure, and finally compares the file and the captured lines. The
 * fake clock supplies the time stamps and records the pauses, so the expected texts can be exact.
 * The Portal and Framework entries are judged separately: either can change while the other stays
 * as it was.
 */
#include "core/orchestration/instance_version_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/instance_names.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::CapturingSink;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::ThrownMessage;
using morvantel::testing::WriteFile;
using std::chrono::milliseconds;

// 2026-03-01T08:15:00Z.
std::int64_t Morning() {
  return *common::time::FromCivil({.year = 2026, .month = 3, .day = 1, .hour = 8, .minute = 15});
}

// The raw string literals below hold bare line feeds while the record is written with CRLF, so
// "{\n" has to become "{\r\n" before the comparison. The input must not contain carriage returns
// already, or they would be doubled.
std::string Crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class InstanceVersionLayoutTest : public ::testing::Test {
 protected:
  // The time zone, locale and country reach the RegionalSettings of a fresh record under their own
  // names, and TemporalStorage reaches it as StorageMode. The instance name decides the folder
  // that VersionDir expects.
  InstanceVersionLayoutTest() {
    options_.InstallDir = (scratch_ / "root").string();
    options_.InstanceName = morvantel::testing::ParsedName("Berlin");
    options_.TimeZoneId = "Europe/Berlin";
    options_.Locale = "de-DE";
    options_.CountryCode = "DE";
    options_.TemporalStorage = "Utc";
  }

  fs::path VersionDir() const {
    return scratch_ / "root" / "Apps" / "Instance" / "Berlin" / "Version";
  }
  fs::path Record() const { return VersionDir() / "instance.json"; }
  // The pool that is searched for assemblies. The tests place a DLL directly in it, one folder
  // down and two folders down, and each of these counts as a filled pool.
  fs::path PoolLibs() const { return VersionDir() / "Current" / "Nugets" / "NugetLibs"; }

  // nullopt stands for template mode, where no framework version is recorded.
  void Ensure(std::optional<std::string_view> version) {
    EnsureInstanceVersionLayout(options_, version, &progress_, clock_);
  }

  TempDir scratch_{"morvantel-layout"};
  InstallationOptions options_;
  common::time::FakeClock clock_{Morning()};
  CapturingSink progress_;
};

TEST_F(InstanceVersionLayoutTest, FreshInstanceGetsTheWholeRecordInItsOrderAndOneWrite) {
  // Without an assembly in the pool a warning would join the two lines expected at the end.
  WriteFile(PoolLibs() / "Morvantel.Gate" / "1.4.2" / "Morvantel.Gate.dll", "x");

  // The version is stored as given: the leading v and the zero in 04 must survive, so it is
  // treated as text and not as a parsed number.
  Ensure("v1.04.2");

  EXPECT_TRUE(fs::is_directory(VersionDir() / "Current"));
  EXPECT_EQ(ReadText(Record()), Crlf(R"({
  "Hash": "",
  "Solutions": [],
  "Services": [],
  "RegionalSettings": {
    "TimeZoneId": "Europe/Berlin",
    "Locale": "de-DE",
    "CountryCode": "DE",
    "StorageMode": "Utc",
    "SchemaVersion": 1
  },
  "Portal": {
    "PreviosVersion": null,
    "Version": "v1",
    "LastUpdate": "2026-03-01T08:15:00Z",
    "Dlls": []
  },
  "Framework": {
    "PreviosVersion": null,
    "Version": "v1.04.2",
    "Stamp": "v1.04.2",
    "LastUpdate": "2026-03-01T08:15:00Z"
  }
})"));
  EXPECT_EQ(progress_.lines, (std::vector<std::string>{
                                 "instance.json Portal.Version=v1 written (back-compat fallback)",
                                 "instance.json Framework.Version=v1.04.2 written (active pool)"}));
}

TEST_F(InstanceVersionLayoutTest, TemplateModeAddsNoFrameworkEntryAndChecksNoPool) {
  // The pool folder is missing here as well, so the absence of a warning shows that the check
  // depends on a version being given.
  Ensure(std::nullopt);

  const std::string text = ReadText(Record());
  EXPECT_EQ(text.find("\"Framework\""), std::string::npos);
  EXPECT_TRUE(progress_.StartingWith("[warn]").empty());
}

TEST_F(InstanceVersionLayoutTest, NewFrameworkVersionReplacesTheEntryAndKeepsEverythingElse) {
  WriteFile(PoolLibs() / "A" / "A.dll", "x");
  const std::string existing = Crlf(R"({
  "Hash": "abc",
  "Solutions": [
    {
      "SolutionName": "MVPortal",
      "Version": "1.0.0"
    }
  ],
  "Framework": {
    "PreviosVersion": null,
    "Version": "1.2.0",
    "Stamp": "1.2.0",
    "LastUpdate": "2025-01-01T00:00:00Z"
  },
  "Portal": {
    "Version": "v7"
  },
  "Extra": "\u00E9"
})");
  WriteFile(Record(), existing);

  // The old Version, 1.2.0, moves into PreviosVersion, and the new one fills both Version and
  // Stamp. Portal already has a version, so v7 is not replaced by the v1 fallback and no Portal
  // line is reported.
  Ensure("1.3.0");

  EXPECT_EQ(ReadText(Record()), Crlf(R"({
  "Hash": "abc",
  "Solutions": [
    {
      "SolutionName": "MVPortal",
      "Version": "1.0.0"
    }
  ],
  "Framework": {
    "PreviosVersion": "1.2.0",
    "Version": "1.3.0",
    "Stamp": "1.3.0",
    "LastUpdate": "2026-03-01T08:15:00Z"
  },
  "Portal": {
    "Version": "v7"
  },
  "Extra": "\u00E9"
})"));
  EXPECT_EQ(progress_.lines, (std::vector<std::string>{
                                 "instance.json Framework.Version 1.2.0 \u2192 1.3.0 (previous "
                                 "pool kept on disk)"}));
}

TEST_F(InstanceVersionLayoutTest, NothingChangedMeansNoWrite) {
  WriteFile(PoolLibs() / "A.dll", "x");
  // The compact layout and the double blank would be lost if the record were parsed and written
  // again. The Framework entry lacks Stamp and LastUpdate, and that alone is no reason to write.
  const std::string existing =
      R"({"Portal":{"Version":"v1"},"Framework":{"Version":"v1.04.2"}, "Note":  "spacing kept"})";
  WriteFile(Record(), existing);

  Ensure("v1.04.2");

  EXPECT_EQ(ReadText(Record()), existing);
  EXPECT_TRUE(progress_.lines.empty());
}

TEST_F(InstanceVersionLayoutTest, AnotherLetterCaseIsAnotherVersion) {
  // Versions are compared exactly, so V1.3.0 and v1.3.0 count as a change. The pool is empty and
  // adds a warning, which is why the test looks for one line and does not compare the whole list.
  WriteFile(Record(), R"({"Portal":{"Version":"v1"},"Framework":{"Version":"V1.3.0"}})");
  Ensure("v1.3.0");
  EXPECT_TRUE(progress_.Has(
      "instance.json Framework.Version V1.3.0 \u2192 v1.3.0 (previous pool kept on disk)"));
}

// The write goes through a temporary file and a rename: a second name of the old file
// still shows the old text, and nothing is left beside the record.
TEST_F(InstanceVersionLayoutTest, TheRecordIsReplacedWholeNotRewrittenInPlace) {
  WriteFile(Record(), R"({"Solutions":[{"SolutionName":"App"}],"Portal":{"Version":""}})");
  fs::create_hard_link(Record(), scratch_ / "old-name");

  Ensure(std::nullopt);

  EXPECT_EQ(ReadText(scratch_ / "old-name"),
            R"({"Solutions":[{"SolutionName":"App"}],"Portal":{"Version":""}})");
  // The blank after the colon is not in the input, so this also shows that the record was written
  // anew with its solutions kept.
  EXPECT_NE(ReadText(Record()).find("\"SolutionName\": \"App\""), std::string::npos);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(VersionDir())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Current", "instance.json"}));
  EXPECT_TRUE(progress_.Has("instance.json Portal.Version=v1 written (back-compat fallback)"));
}

TEST_F(InstanceVersionLayoutTest, UnreadableRecordIsKeptAsACopyAndRebuiltWithoutRegionalSettings) {
  WriteFile(Record(), "{ broken");

  Ensure("v1.04.2");

  // Three attempts have two pauses between them. Together they last 450 ms, so the clock still
  // stands at 08:15:00 when the copy is named.
  EXPECT_EQ(clock_.Sleeps(), (std::vector<milliseconds>{milliseconds{150}, milliseconds{300}}));
  // The stamp is the time after the two pauses.
  const fs::path copy = VersionDir() / "instance.json.unreadable-20260301081500";
  EXPECT_EQ(ReadText(copy), "{ broken");
  const auto warnings =
      progress_.StartingWith("[instance.json] could not be read after 3 attempts (");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].ends_with(
      "). A copy was kept at '" + copy.string() +
      "'. Rebuilding the skeleton — any base-app registrations written by the provisioning "
      "step are NOT in the rebuilt file and the management console will not resolve its site "
      "until they are restored."));
  // A fresh record has RegionalSettings between Services and Portal. The rebuilt one goes from
  // Services straight to Portal, although the options still hold regional values.
  const std::string rebuilt = ReadText(Record());
  EXPECT_TRUE(rebuilt.starts_with(
      Crlf("{\n  \"Hash\": \"\",\n  \"Solutions\": [],\n  \"Services\": [],\n  \"Portal\"")));
  EXPECT_EQ(rebuilt.find("RegionalSettings"), std::string::npos);
}

TEST_F(InstanceVersionLayoutTest, LiteralNullIsNoDocumentWithoutPausesOrCopy) {
  // The text null is valid JSON, so the first read succeeds and nothing is retried. It is then
  // handled like a missing record and gives way to a new object.
  WriteFile(Record(), "null");
  Ensure(std::nullopt);
  EXPECT_TRUE(clock_.Sleeps().empty());
  EXPECT_TRUE(progress_.StartingWith("[instance.json]").empty());
  EXPECT_TRUE(ReadText(Record()).starts_with("{"));
}

TEST_F(InstanceVersionLayoutTest, RecordThatIsNoObjectEndsTheStep) {
  // An array parses without error, so this is not the unreadable case: no rebuild takes place, the
  // call throws and the file stays as it was.
  WriteFile(Record(), "[]");
  EXPECT_EQ(ThrownMessage([&] { Ensure("v1"); }),
            "instance.json at '" + Record().string() + "' holds an array, not an object.");
  EXPECT_EQ(ReadText(Record()), "[]");
}

TEST_F(InstanceVersionLayoutTest, VersionThatIsNoStringEndsTheStep) {
  // The number is not converted to text; a Version of the wrong type stops the call.
  WriteFile(Record(), R"({"Portal":{"Version":3}})");
  EXPECT_EQ(ThrownMessage([&] { Ensure("v1"); }),
            "instance.json Portal.Version is a number, not a string.");
}

TEST_F(InstanceVersionLayoutTest, EmptyPortalVersionIsReplacedWhole) {
  // An empty version counts as none, and the fallback replaces the whole Portal object and not
  // just its Version. The extra member Own is therefore gone afterwards.
  WriteFile(Record(), R"({"Portal":{"Version":"","Dlls":["a.dll"],"Own":1}})");
  Ensure(std::nullopt);
  const std::string text = ReadText(Record());
  EXPECT_NE(text.find("\"Version\": \"v1\""), std::string::npos);
  EXPECT_EQ(text.find("Own"), std::string::npos);
}

TEST_F(InstanceVersionLayoutTest, PoolWithoutAssembliesWarnsEvenWhenNothingChanged) {
  // An XML file alone does not make the pool filled. The record already names v2, so nothing is
  // written and the warning is the single line reported.
  WriteFile(PoolLibs() / "Morvantel.Gate" / "1.0" / "Morvantel.Gate.xml", "<doc/>");
  WriteFile(Record(), R"({"Portal":{"Version":"v1"},"Framework":{"Version":"v2"}})");

  Ensure("v2");

  EXPECT_EQ(progress_.lines,
            (std::vector<std::string>{
                "[warn] instance.json records Framework.Version=v2 but the instance framework "
                "pool '" +
                PoolLibs().string() +
                "' carries no assemblies. The framework category did not land, or its NuGet "
                "payload was never expanded. Every host that loads the framework from this pool "
                "will fail to start; the Web.Portal prerequisite check refuses the host rather "
                "than letting it crash-loop."}));
}

}  // namespace
}  // namespace morvantel::core::orchestration
