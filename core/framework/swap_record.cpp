#include "core/framework/swap_record.h"

#include <array>
#include <utility>

#include "common/fs/atomic_file.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/instance_layout/run_folder_names.h"
#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "common/json/json_writer.h"
#include "common/time/date_time.h"

namespace morvantel::core::framework {

namespace {

namespace json = common::json;
namespace names = common::instance_layout;

constexpr std::array<std::pair<SwapStep, std::string_view>, 5> kStepNames = {{
    {SwapStep::Begun, "begun"},
    {SwapStep::Building, "building"},
    {SwapStep::Built, "built"},
    {SwapStep::Moved, "moved"},
    {SwapStep::Placed, "placed"},
}};

constexpr std::string_view kHostDirMember = "hostDirectory";
constexpr std::string_view kBackupMember = "backup";
constexpr std::string_view kBuildMember = "build";
constexpr std::string_view kStepMember = "step";

std::string TextMember(const json::Value& record, std::string_view name) {
  const json::Value* value = record.FindLastExact(name);
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

// "<prefix><host>-<stamp>" of exactly this host: a bare folder name of the program's form.
bool IsFolderOfHost(std::string_view name, std::string_view prefix, std::string_view host) {
  const std::string own = std::string(prefix) + std::string(host) + "-";
  return name.starts_with(own) && common::time::ParseFolderStamp(name.substr(own.size()));
}

std::string WhyUnusable(const std::filesystem::path& host_dir, const std::string& written_host,
                        const std::string& backup, const std::string& build,
                        const std::optional<SwapStep>& step) {
  const std::string host = SwapHostPartOf(host_dir);
  if (common::fs::PathFromUtf8(written_host).lexically_normal() != host_dir.lexically_normal()) {
    return "it is the record of another host directory, '" + written_host + "'";
  }
  if (!backup.empty() && !IsFolderOfHost(backup, names::kSwapBackupPrefix, host)) {
    return "its backup '" + backup + "' is no backup of this host directory";
  }
  if (!IsFolderOfHost(build, names::kSwapBuildPrefix, host)) {
    return "its build folder '" + build + "' is no build folder of this host directory";
  }
  if (!step || *step == SwapStep::Building) return "it names no step of a swap";
  return {};
}

}  // namespace

std::string_view SwapStepName(SwapStep step) {
  for (const auto& [value, name] : kStepNames) {
    if (value == step) return name;
  }
  return {};
}

std::optional<SwapStep> ParseSwapStep(std::string_view name) {
  for (const auto& [value, text] : kStepNames) {
    if (text == name) return value;
  }
  return std::nullopt;
}

std::string SwapHostPartOf(const std::filesystem::path& host_dir) {
  std::filesystem::path normal = host_dir.lexically_normal();
  while (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return names::SwapHostPart(normal.filename().string());
}

std::filesystem::path SwapRecordPath(const std::filesystem::path& host_dir,
                                     const std::filesystem::path& backup_root) {
  return backup_root /
         common::fs::PathFromUtf8(names::SwapRecordFileName(SwapHostPartOf(host_dir)));
}

void WriteSwapRecord(const std::filesystem::path& file, const SwapRecord& record) {
  json::Value value = json::Value::Object();
  value.Set(std::string(kHostDirMember), json::Value::String(record.HostDir.string()));
  value.Set(std::string(kBackupMember), json::Value::String(record.Backup));
  value.Set(std::string(kBuildMember), json::Value::String(record.Build));
  value.Set(std::string(kStepMember), json::Value::String(std::string(SwapStepName(record.Step))));
  common::fs::WriteFileAtomically(file, json::Write(value, {.indented = true}) + "\r\n");
}

std::optional<SwapRecordReading> TryReadSwapRecord(const std::filesystem::path& file,
                                                   const std::filesystem::path& host_dir) {
  const std::optional<std::string> text = common::fs::TryReadWholeFile(file);
  if (!text) return std::nullopt;
  json::Value value;
  try {
    value = json::Parse(*text);
  } catch (const json::ParseError& error) {
    return SwapRecordReading{std::nullopt, std::string("it is no JSON: ") + error.what()};
  }
  if (!value.is_object()) return SwapRecordReading{std::nullopt, "it is no JSON object"};
  SwapRecord record{.HostDir = common::fs::PathFromUtf8(TextMember(value, kHostDirMember)),
                    .Backup = TextMember(value, kBackupMember),
                    .Build = TextMember(value, kBuildMember)};
  const std::optional<SwapStep> step = ParseSwapStep(TextMember(value, kStepMember));
  std::string unusable =
      WhyUnusable(host_dir, record.HostDir.string(), record.Backup, record.Build, step);
  if (!unusable.empty()) return SwapRecordReading{std::nullopt, std::move(unusable)};
  record.HostDir = host_dir;
  record.Step = *step;
  return SwapRecordReading{std::move(record), {}};
}

}  // namespace morvantel::core::framework
