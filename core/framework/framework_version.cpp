#include "core/framework/framework_version.h"

#include <cstdio>
#include <limits>
#include <system_error>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/pe/pe_version_reader.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/serialization/framework_version_marker.h"

namespace morvantel::core::framework {

namespace {

namespace text = common::text;

constexpr std::string_view kAnchorAssembly = "Morvantel.Gate.dll";
constexpr std::string_view kAnchorPackage = "Morvantel.Gate";
// Product versions a build stamps when it was given none.
constexpr std::string_view kPlaceholderVersions[] = {"1.0.0", "1.0.0.0"};

std::string FormatText(std::int32_t major, std::int32_t minor, std::int32_t patch) {
  char text[48];
  std::snprintf(text, sizeof text, "v%d.%02d.%d", major, minor, patch);
  return text;
}

// A candidate replaces the best only when it is known and greater.
void KeepHigher(FrameworkVersionTag& best, const FrameworkVersionTag& candidate) {
  if (candidate.IsKnown() && candidate.CompareTo(best) > 0) best = candidate;
}

bool ReadDigits(std::string_view part, std::int32_t& value) {
  part = text::TrimWhiteSpace(part);
  if (part.empty()) return false;
  std::int64_t number = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
    if (number > std::numeric_limits<std::int32_t>::max()) return false;
  }
  value = static_cast<std::int32_t>(number);
  return true;
}

// The direct sub-folders; a folder that cannot be opened gives nothing (the source counts
// as unknown), an error while listing it propagates (the resolution gives up).
bool ListSubfolders(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return false;
  for (; it != std::filesystem::directory_iterator(); ++it) {
    if (it->is_directory()) out.push_back(it->path());
  }
  return true;
}

}  // namespace

FrameworkVersionTag::FrameworkVersionTag() = default;

FrameworkVersionTag::FrameworkVersionTag(std::int32_t major, std::int32_t minor, std::int32_t patch,
                                         std::int32_t origin)
    : major_(major), minor_(minor), patch_(patch), origin_(origin), known_(true) {
  if (major < 0 || minor < 0 || patch < 0) {
    throw common::errors::ArgumentError("major", "Version numbers must not be negative.");
  }
  text_ = FormatText(major, minor, patch);
}

const FrameworkVersionTag& FrameworkVersionTag::Unknown() {
  static const FrameworkVersionTag unknown;
  return unknown;
}

std::string FrameworkVersionTag::ToString() const {
  return known_ ? text_ : "unknown";
}

int FrameworkVersionTag::CompareTo(const FrameworkVersionTag* other) const {
  if (other == nullptr) return known_ ? 1 : 0;
  if (!known_) return other->known_ ? -1 : 0;
  if (!other->known_) return 1;
  if (major_ != other->major_) return major_ < other->major_ ? -1 : 1;
  if (minor_ != other->minor_) return minor_ < other->minor_ ? -1 : 1;
  if (patch_ != other->patch_) return patch_ < other->patch_ ? -1 : 1;
  return 0;
}

std::string_view FrameworkVersionSource::StripBuildMetadata(std::string_view value) {
  const std::size_t plus = value.find('+');
  return plus == std::string_view::npos ? value : value.substr(0, plus);
}

bool FrameworkVersionSource::TryParse(std::string_view value, std::int32_t origin,
                                      FrameworkVersionTag& tag) {
  tag = FrameworkVersionTag::Unknown();
  if (text::IsBlank(value)) return false;
  std::string_view rest = text::TrimWhiteSpace(StripBuildMetadata(value));
  if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
  if (rest.empty()) return false;
  const std::vector<std::string_view> parts = text::Split(rest, '.');
  std::int32_t numbers[3] = {0, 0, 0};
  const std::size_t read = parts.size() < 3 ? parts.size() : 3;
  for (std::size_t i = 0; i < read; ++i) {
    if (!ReadDigits(parts[i], numbers[i])) return false;
  }
  tag = FrameworkVersionTag(numbers[0], numbers[1], numbers[2], origin);
  return true;
}

FrameworkVersionTag FrameworkVersionSource::FromInformationalVersion(std::string_view value,
                                                                     std::int32_t origin) {
  if (text::IsBlank(value)) return FrameworkVersionTag::Unknown();
  const std::string_view stripped = text::TrimWhiteSpace(StripBuildMetadata(value));
  for (std::string_view placeholder : kPlaceholderVersions) {
    if (stripped == placeholder) return FrameworkVersionTag::Unknown();
  }
  FrameworkVersionTag tag = FrameworkVersionTag::Unknown();
  TryParse(stripped, origin, tag);
  return tag;
}

FrameworkVersionTag FrameworkVersionSource::ReadAssemblyFile(const std::filesystem::path& file) {
  try {
    if (text::IsBlank(common::fs::PathUtf8(file)) || !std::filesystem::is_regular_file(file)) {
      return FrameworkVersionTag::Unknown();
    }
    const auto product_version = common::pe::PeVersionReader::ReadProductVersion(file);
    if (!product_version) return FrameworkVersionTag::Unknown();
    return FromInformationalVersion(*product_version, FrameworkVersionTag::kOriginAssembly);
  } catch (...) {
    return FrameworkVersionTag::Unknown();
  }
}

FrameworkVersionTag FrameworkVersionSource::ReadMarkerFile(const std::filesystem::path& file) {
  try {
    if (!std::filesystem::exists(file)) return FrameworkVersionTag::Unknown();
    const auto version = serialization::ReadMarkerVersionText(common::fs::ReadWholeFile(file));
    FrameworkVersionTag tag = FrameworkVersionTag::Unknown();
    if (version) TryParse(*version, FrameworkVersionTag::kOriginMarker, tag);
    return tag;
  } catch (...) {
    return FrameworkVersionTag::Unknown();
  }
}

FrameworkVersionTag FrameworkVersionSource::ReadActiveFrameworkFile(
    const std::filesystem::path& file) {
  try {
    if (!std::filesystem::exists(file)) return FrameworkVersionTag::Unknown();
    const std::string whole = common::fs::ReadWholeFile(file);
    const std::string_view content = common::text::StripUtf8Bom(whole);
    std::size_t start = 0;
    while (start <= content.size()) {
      std::size_t end = content.find_first_of("\r\n", start);
      if (end == std::string::npos) end = content.size();
      const std::string_view line(content.data() + start, end - start);
      if (!text::IsBlank(line)) {
        FrameworkVersionTag tag = FrameworkVersionTag::Unknown();
        TryParse(line, FrameworkVersionTag::kOriginActiveFile, tag);
        return tag;
      }
      if (end == content.size()) break;
      start = end + (content.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return FrameworkVersionTag::Unknown();
  } catch (...) {
    return FrameworkVersionTag::Unknown();
  }
}

FrameworkVersionTag FrameworkVersionSource::ReadHighestAnchorStampBelow(
    const std::filesystem::path& folder) {
  FrameworkVersionTag best = FrameworkVersionTag::Unknown();
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(folder, error);
  if (error) return best;
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) return best;
    std::error_code ignored;
    if (it->is_directory(ignored)) continue;
    // The file system of the server matches names without regard to case.
    if (!text::EqualsIgnoreCase(it->path().filename().string(), kAnchorAssembly)) continue;
    KeepHigher(best, ReadAssemblyFile(it->path()));
  }
  return best;
}

FrameworkVersionTag FrameworkVersionSource::ResolveFromNugetLibsPayloads(
    const std::filesystem::path& nuget_libs) {
  const auto anchor = nuget_libs / kAnchorPackage;
  if (!std::filesystem::is_directory(nuget_libs) || !std::filesystem::is_directory(anchor)) {
    return FrameworkVersionTag::Unknown();
  }
  // "v1" is where the anchor of the current layout lives; older version folders beside
  // it are left-overs and must not outrank it.
  if (std::filesystem::is_directory(anchor / "v1"))
    return ReadHighestAnchorStampBelow(anchor / "v1");
  std::vector<std::filesystem::path> versions;
  if (!ListSubfolders(anchor, versions)) return FrameworkVersionTag::Unknown();
  FrameworkVersionTag best = FrameworkVersionTag::Unknown();
  for (const auto& version : versions) KeepHigher(best, ReadHighestAnchorStampBelow(version));
  return best;
}

FrameworkVersionTag FrameworkVersionSource::ResolveFromFrameworkPayloads(
    const std::filesystem::path& framework) {
  if (!std::filesystem::is_directory(framework)) return FrameworkVersionTag::Unknown();
  std::vector<std::filesystem::path> payloads;
  if (!ListSubfolders(framework, payloads)) return FrameworkVersionTag::Unknown();
  FrameworkVersionTag best = FrameworkVersionTag::Unknown();
  for (const auto& payload : payloads) {
    KeepHigher(best, ReadAssemblyFile(payload / kAnchorAssembly));
  }
  return best;
}

FrameworkVersionTag FrameworkVersionSource::ResolveInstance(
    const std::filesystem::path& instance_dir) {
  if (text::IsBlank(common::fs::PathUtf8(instance_dir))) return FrameworkVersionTag::Unknown();
  try {
    const auto version = instance_dir / "Version";
    const auto current = version / "Current";
    FrameworkVersionTag tag = ResolveFromNugetLibsPayloads(current / "Nugets" / "NugetLibs");
    if (tag.IsKnown()) return tag;
    tag = ResolveFromFrameworkPayloads(current / "Framework");
    if (tag.IsKnown()) return tag;
    tag = ReadMarkerFile(version / "framework.version");
    if (tag.IsKnown()) return tag;
    return ReadActiveFrameworkFile(version / "active-framework.txt");
  } catch (...) {
    return FrameworkVersionTag::Unknown();
  }
}

}  // namespace morvantel::core::framework
