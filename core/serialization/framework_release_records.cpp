#include "core/serialization/framework_release_records.h"

#include <array>
#include <limits>

#include "common/instance_layout/framework_category_kind.h"

namespace morvantel::core::serialization {

namespace json = common::json;

namespace {

constexpr std::array<std::string_view, 5> kStatusNames = {"Draft", "Uploaded", "Published",
                                                          "Yanked", "Expired"};

// A number the converters take: integral as spelled and within 32 bits. Anything else,
// a fraction or a wider integer, falls to the converter's failure.
std::optional<std::int32_t> Int32Of(const json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const std::optional<std::int64_t> number = value.as_int64();
  if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
      *number > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*number);
}

[[noreturn]] void FailToken(const json::Value& value, const ReadContext& at,
                            std::string_view field) {
  at.Fail("Unexpected token " + std::string(codec::TokenKindName(value)) + " for " +
          std::string(field) + " field.");
}

}  // namespace

std::string CategoryStringOrIntConverter::Read(const json::Value& value, const ReadContext& at) {
  if (value.is_string()) return value.as_string();
  const std::optional<std::int32_t> number = Int32Of(value);
  if (!number) FailToken(value, at, "category");
  if (const auto kind = common::instance_layout::FrameworkCategoryFromNumber(*number)) {
    return std::string(common::instance_layout::FrameworkCategoryName(*kind));
  }
  return std::to_string(*number);
}

json::Value CategoryStringOrIntConverter::Write(const std::string& value) {
  return json::Value::String(value);
}

std::string StatusStringOrIntConverter::Read(const json::Value& value, const ReadContext& at) {
  if (value.is_string()) return value.as_string();
  const std::optional<std::int32_t> number = Int32Of(value);
  if (!number) FailToken(value, at, "status");
  if (*number >= 0 && *number < static_cast<std::int32_t>(kStatusNames.size())) {
    return std::string(kStatusNames[static_cast<std::size_t>(*number)]);
  }
  return std::to_string(*number);
}

json::Value StatusStringOrIntConverter::Write(const std::string& value) {
  return json::Value::String(value);
}

void JsonRecord<FrameworkReleaseDto>::Write(RecordWriter& w, const FrameworkReleaseDto& r) {
  w.Guid("Id", r.Id);
  w.Text("Version", r.Version);
  w.Int32("Major", r.Major);
  w.Int32("Minor", r.Minor);
  w.Int32("Revision", r.Revision);
  w.Converted("Category", r.Category, CategoryStringOrIntConverter::kMember);
  w.Converted("Status", r.Status, StatusStringOrIntConverter::kMember);
  w.Int64("PackageSizeBytes", r.PackageSizeBytes);
  w.Text("ManifestSha256", r.ManifestSha256);
  w.Text("Signer", r.Signer);
  w.Text("ReleaseNotes", r.ReleaseNotes);
  w.Bool("BreakingChange", r.BreakingChange);
  w.Text("CommitSha", r.CommitSha);
  w.Text("BuildConfiguration", r.BuildConfiguration);
  w.DateTime("UploadedAt", r.UploadedAt);
  w.OptionalDateTime("PublishedAt", r.PublishedAt);
}

bool JsonRecord<FrameworkReleaseDto>::Read(MemberReader& m, FrameworkReleaseDto& r) {
  return m.Guid("Id", r.Id) || m.Text("Version", r.Version) || m.Int32("Major", r.Major) ||
         m.Int32("Minor", r.Minor) || m.Int32("Revision", r.Revision) ||
         m.Converted("Category", r.Category, CategoryStringOrIntConverter::kMember) ||
         m.Converted("Status", r.Status, StatusStringOrIntConverter::kMember) ||
         m.Int64("PackageSizeBytes", r.PackageSizeBytes) ||
         m.Text("ManifestSha256", r.ManifestSha256) || m.Text("Signer", r.Signer) ||
         m.Text("ReleaseNotes", r.ReleaseNotes) || m.Bool("BreakingChange", r.BreakingChange) ||
         m.Text("CommitSha", r.CommitSha) || m.Text("BuildConfiguration", r.BuildConfiguration) ||
         m.DateTime("UploadedAt", r.UploadedAt) || m.OptionalDateTime("PublishedAt", r.PublishedAt);
}

}  // namespace morvantel::core::serialization
