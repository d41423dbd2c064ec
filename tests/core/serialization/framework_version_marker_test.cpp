/*
 * Covers the version marker in two ways of reading it. The typed path writes the record with the
 * setup write options as indented CRLF text, and reads it with the context options, throwing on a
 * value that does not fit. The other path, ReadMarkerVersionText, takes just the version out of
 * raw text and answers nullopt where it finds none. Marker builds the record the writing tests
 * share, with or without a source.
 */
#include "core/serialization/framework_version_marker.h"

#include <gtest/gtest.h>

#include "common/instance_layout/framework_category_kind.h"
#include "core/serialization/json_read_error.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_context.h"
#include "core/serialization/setup_json_options.h"
#include "record_test_support.h"
#include "tests/support/civil_ticks.h"

namespace morvantel::core::serialization {
namespace {

using common::instance_layout::FrameworkCategoryKind;
using common::instance_layout::FrameworkCategoryName;
using common::time::DateTimeOffset;
using testing_support::Crlf;
using testing_support::FixedReadClock;

using ::morvantel::testing::Ticks;

FrameworkVersionMarker Marker(std::optional<std::string> source) {
  FrameworkVersionMarker marker;
  marker.Version = "v1.02.3";
  // 2'500'000 ticks of ten million per second are a quarter second, written as ".25". The zero
  // offset is written as "+00:00", not Z.
  marker.InstalledAt = DateTimeOffset{Ticks(2026, 3, 1, 8, 15, 0, 2'500'000), 0};
  marker.Source = std::move(source);
  marker.Categories = TextArray{};
  // The names go in the order of kAllFrameworkCategories, which the expected text repeats;
  // reordering that list changes the file.
  for (FrameworkCategoryKind kind : common::instance_layout::kAllFrameworkCategories) {
    marker.Categories->emplace_back(std::string(FrameworkCategoryName(kind)));
  }
  marker.PreviousVersion = "v1.01.0";
  marker.InstanceName = "Berlin";
  return marker;
}

TEST(FrameworkVersionMarkerTest, DefaultMarkerHasNoSourceAndTheMinimumTime) {
  // An absent source is left out altogether, while previousVersion and instanceName are written as
  // null.
  EXPECT_EQ(Serialize(FrameworkVersionMarker{}, SetupJsonOptions::Write()), Crlf(R"({
  "version": "",
  "installedAt": "0001-01-01T00:00:00+00:00",
  "categories": [],
  "previousVersion": null,
  "instanceName": null
})"));
}

TEST(FrameworkVersionMarkerTest, OnlineMarkerHasFiveMembersOfflineSix) {
  EXPECT_EQ(Serialize(Marker(std::nullopt), SetupJsonOptions::Write()), Crlf(R"({
  "version": "v1.02.3",
  "installedAt": "2026-03-01T08:15:00.25+00:00",
  "categories": [
    "Framework",
    "ApplicationService",
    "WorkflowService",
    "Web"
  ],
  "previousVersion": "v1.01.0",
  "instanceName": "Berlin"
})"));
  FrameworkVersionMarker offline = Marker("offline-installed");
  offline.PreviousVersion.reset();
  // A null inside the list is an entry of its own and must be written and read back, not dropped.
  offline.Categories = TextArray{"Framework", std::nullopt};
  const std::string text = Serialize(offline, SetupJsonOptions::Write());
  EXPECT_EQ(text, Crlf(R"({
  "version": "v1.02.3",
  "installedAt": "2026-03-01T08:15:00.25+00:00",
  "source": "offline-installed",
  "categories": [
    "Framework",
    null
  ],
  "previousVersion": null,
  "instanceName": "Berlin"
})"));
  // Read with the context options instead of the write set, so the names must agree between the
  // two.
  EXPECT_EQ(Deserialize<FrameworkVersionMarker>(text, SetupJsonContext::Default().Options(),
                                                FixedReadClock()),
            offline);
}

TEST(FrameworkVersionMarkerTest, ContextReadsOnlyTheExactNames) {
  const JsonOptionSet& defaults = SetupJsonContext::Default().Options();
  // "Version" differs from "version" in its first letter and is skipped, leaving the empty default
  // instead of "v9". The null list is accepted, and the unknown x is ignored.
  const auto pascal = Deserialize<FrameworkVersionMarker>(
      R"({"Version":"v9","installedAt":"2026-03-01T08:15:00Z","categories":null,"x":{}})", defaults,
      FixedReadClock());
  ASSERT_TRUE(pascal);
  EXPECT_EQ(pascal->Version, "");
  // A time ending in Z reads as offset zero, the same value that "+00:00" gives.
  EXPECT_EQ(pascal->InstalledAt, (DateTimeOffset{Ticks(2026, 3, 1, 8, 15, 0), 0}));
  EXPECT_EQ(pascal->Categories, std::nullopt);
  // The time has no null state, so null ends the read here, though categories took it above.
  EXPECT_THROW(
      Deserialize<FrameworkVersionMarker>(R"({"installedAt":null})", defaults, FixedReadClock()),
      JsonReadError);
  EXPECT_THROW(
      Deserialize<FrameworkVersionMarker>(R"({"categories":"Web"})", defaults, FixedReadClock()),
      JsonReadError);
}

// An empty version means that the text must yield no version.
struct MarkerText {
  const char* name;
  const char* text;
  std::optional<std::string> version;

  friend void PrintTo(const MarkerText& c, std::ostream* out) { *out << c.name; }
};

class MarkerVersionTextTest : public ::testing::TestWithParam<MarkerText> {};

// The cases include broken text, so a thrown exception would fail the test; the function has to
// answer nullopt instead.
TEST_P(MarkerVersionTextTest, YieldsTheVersionOnlyFromAStringUnderItsExactName) {
  EXPECT_EQ(ReadMarkerVersionText(GetParam().text), GetParam().version);
}

// A leading UTF-8 byte order mark is skipped, and a repeated name takes the last value. The number
// 1.2 is not turned into text. In the comment case the version comes before the comment, yet
// nothing is returned: the whole document must be valid JSON, not just the part up to the version.
INSTANTIATE_TEST_SUITE_P(
    Files, MarkerVersionTextTest,
    ::testing::Values(MarkerText{"written", R"({"version":"v1.02.3","installedAt":"x"})",
                                 "v1.02.3"},
                      MarkerText{"with_bom", "\xEF\xBB\xBF{\"version\":\"1.0.0\"}", "1.0.0"},
                      MarkerText{"repeated", R"({"version":"v1","version":"v2"})", "v2"},
                      MarkerText{"pascal_case", R"({"Version":"v1.02.3"})", std::nullopt},
                      MarkerText{"number", R"({"version":1.2})", std::nullopt},
                      MarkerText{"null", R"({"version":null})", std::nullopt},
                      MarkerText{"not_json", "version=v1", std::nullopt},
                      MarkerText{"comment", "{\"version\":\"v1\" /* c */}", std::nullopt},
                      MarkerText{"array", R"(["v1"])", std::nullopt},
                      MarkerText{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvantel::core::serialization
