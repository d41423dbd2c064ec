#include "core/serialization/framework_version_marker.h"

#include "common/json/json_reader.h"
#include "common/text/unicode_text.h"

namespace morvantel::core::serialization {

namespace json = common::json;

namespace {

constexpr MemberName kMarkerVersion = MemberName::Explicit("Version", "version");
constexpr MemberName kInstalledAt = MemberName::Explicit("InstalledAt", "installedAt");
constexpr MemberName kSource = MemberName::Explicit("Source", "source");
constexpr MemberName kCategories = MemberName::Explicit("Categories", "categories");
constexpr MemberName kPreviousVersion = MemberName::Explicit("PreviousVersion", "previousVersion");
constexpr MemberName kMarkerInstanceName = MemberName::Explicit("InstanceName", "instanceName");

}  // namespace

void JsonRecord<FrameworkVersionMarker>::Write(RecordWriter& w, const FrameworkVersionMarker& r) {
  w.Text(kMarkerVersion, r.Version);
  w.DateTimeOffset(kInstalledAt, r.InstalledAt);
  // Only the offline road names a source; the online marker carries no such member.
  w.Text(kSource, r.Source, IgnoreCondition::WhenWritingNull);
  w.TextArray(kCategories, r.Categories);
  w.Text(kPreviousVersion, r.PreviousVersion);
  w.Text(kMarkerInstanceName, r.InstanceName);
}

bool JsonRecord<FrameworkVersionMarker>::Read(MemberReader& m, FrameworkVersionMarker& r) {
  return m.Text(kMarkerVersion, r.Version) || m.DateTimeOffset(kInstalledAt, r.InstalledAt) ||
         m.Text(kSource, r.Source) || m.TextArray(kCategories, r.Categories) ||
         m.Text(kPreviousVersion, r.PreviousVersion) || m.Text(kMarkerInstanceName, r.InstanceName);
}

std::optional<std::string> ReadMarkerVersionText(std::string_view marker_text) {
  json::Value document;
  try {
    document = json::Parse(common::text::StripUtf8Bom(marker_text), json::ReadOptions{});
  } catch (const json::ParseError&) {
    return std::nullopt;
  }
  if (!document.is_object()) return std::nullopt;
  // A document lookup by name finds the last of repeated members.
  const json::Value* version = document.FindLastExact("version");
  if (version == nullptr || !version->is_string()) return std::nullopt;
  return version->as_string();
}

}  // namespace morvantel::core::serialization
