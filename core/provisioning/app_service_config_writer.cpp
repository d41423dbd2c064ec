/*
 * Edits an existing appsettings.json in place: the file is parsed into a JSON tree, the mode block
 * is put under Settings, the listen URL is changed when a gate port is given, and the tree is
 * written back. All checks and edits happen in memory before the single atomic write, so a failure
 * on the way leaves the old file as it was.
 */
#include "core/provisioning/app_service_config_writer.h"

#include <system_error>

#include "common/errors/argument_error.h"
#include "common/fs/atomic_file.h"
#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/json/json_writer.h"
#include "common/text/unicode_text.h"

namespace morvantel::core::provisioning {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;

json::Value ModeBlock(const ModeSpec& mode) {
  json::Value management = json::Value::Object();
  // The odd spelling "UIPOrt" is the one the generated configuration uses too, so both must change
  // together.
  management.Append("UIPOrt", json::Value::Integer(mode.UIPort));
  management.Append("ServicePort", json::Value::Integer(mode.ServicePort));
  management.Append("StartType", json::Value::String(mode.StartType));
  json::Value block = json::Value::Object();
  block.Append("Type", json::Value::String(mode.Type));
  block.Append("Main", json::Value::Bool(mode.IsMain));
  block.Append("Management", std::move(management));
  return block;
}

}  // namespace

std::string ToString(const ModeSpec& mode) {
  return std::string("ModeSpec { IsMain = ") + (mode.IsMain ? "True" : "False") +
         ", ServicePort = " + std::to_string(mode.ServicePort) +
         ", UIPort = " + std::to_string(mode.UIPort) + ", PrimaryGatePort = " +
         (mode.PrimaryGatePort ? std::to_string(*mode.PrimaryGatePort) : std::string()) +
         ", StartType = " + mode.StartType + ", Type = " + mode.Type + " }";
}

void AppServiceConfigWriter::WriteModeBlock(const fs::path& appsettings_path,
                                            const ModeSpec& mode) {
  if (common::text::IsBlank(appsettings_path.string())) {
    throw common::errors::ArgumentError("appsettingsPath", "appsettingsPath is required.");
  }
  // The error code overload keeps a failed lookup from throwing a filesystem error; it ends as
  // "not found" instead.
  std::error_code error;
  if (!fs::is_regular_file(appsettings_path, error)) {
    throw AppSettingsNotFoundError(
        "appsettings.json not found for Application.Service at: " + appsettings_path.string(),
        appsettings_path);
  }

  const std::string text = common::fs::ReadWholeFile(appsettings_path);
  json::Value root = ParseTolerant(common::text::StripUtf8Bom(text));
  if (!root.is_object()) {
    throw AppSettingsShapeError("Application.Service appsettings.json root is not a JSON object: " +
                                appsettings_path.string());
  }

  GetOrCreateObject(root, "Settings").Set("Mode", ModeBlock(mode));
  if (mode.PrimaryGatePort) {
    json::Value& kestrel = GetOrCreateObject(root, "Kestrel");
    json::Value& endpoints = GetOrCreateObject(kestrel, "EndPoints");
    json::Value& http = GetOrCreateObject(endpoints, "Http");
    http.Set("Url",
             json::Value::String("http://127.0.0.1:" + std::to_string(*mode.PrimaryGatePort)));
  }

  json::WriteOptions options;
  options.escaping = json::Escaping::Relaxed;
  options.indented = true;
  options.indent_unit = "  ";
  options.newline = "\r\n";
  common::fs::WriteFileAtomically(appsettings_path, json::Write(root, options),
                                  common::fs::FilePermissions::OwnerOnly);
}

json::Value AppServiceConfigWriter::ParseTolerant(std::string_view text) {
  json::ReadOptions options;
  options.allow_comments = true;
  options.allow_trailing_commas = true;
  return json::Parse(text, options);
}

json::Value& AppServiceConfigWriter::GetOrCreateObject(json::Value& node, std::string_view key) {
  // Of duplicate members the last one counts. A null, text or array under the key does not count
  // as an object and is replaced below.
  if (json::Value* existing = node.FindLastExact(key);
      existing != nullptr && existing->is_object()) {
    return *existing;
  }
  return node.Set(std::string(key), json::Value::Object());
}

}  // namespace morvantel::core::provisioning
