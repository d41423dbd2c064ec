#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json/json_value.h"

namespace morvantel::core::provisioning {

// The Application Service's mode block of a main instance.
struct ModeSpec {
  bool IsMain = false;
  std::int32_t ServicePort = 0;
  std::int32_t UIPort = 0;
  // When set, Kestrel's listen URL becomes "http://127.0.0.1:" + this port.
  std::optional<std::int32_t> PrimaryGatePort = std::nullopt;
  std::string StartType;
  std::string Type;

  friend bool operator==(const ModeSpec&, const ModeSpec&) = default;
};

// "ModeSpec { IsMain = True, ServicePort = 5105, UIPort = 5007, PrimaryGatePort = 5005,
// StartType = Always, Type = Production }"; an absent gate port prints as nothing.
std::string ToString(const ModeSpec& mode);

// The Application Service's "appsettings.json" is missing.
class AppSettingsNotFoundError : public std::runtime_error {
 public:
  AppSettingsNotFoundError(const std::string& message, std::filesystem::path path)
      : std::runtime_error(message), path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The file is JSON but not of the shape that can take a mode block.
class AppSettingsShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Rewrites the mode block (and the listen URL) of an existing Application Service file
// as a JSON tree, leaving every other member as it was: operators and the product itself
// may have added settings since the deployment wrote the file.
class AppServiceConfigWriter {
 public:
  AppServiceConfigWriter() = delete;

  // Settings.Mode replaced whole; Kestrel.EndPoints.Http.Url set when the mode has a gate
  // port. Written indented with CRLF and the relaxed escaping, replacing the file
  // atomically and owner-only (it holds the host's token). Throws
  // common::errors::ArgumentError for a blank path, AppSettingsNotFoundError,
  // common::json::ParseError for a file that is not JSON and AppSettingsShapeError for a
  // root that is not an object; nothing changes on disk before the final replace.
  static void WriteModeBlock(const std::filesystem::path& appsettings_path, const ModeSpec& mode);

  // Comments skipped and trailing commas accepted; member names are compared exactly.
  static common::json::Value ParseTolerant(std::string_view text);

  // node[key] when it is an object; otherwise a new empty object stored under the key
  // (replacing any other value). The reference lives until node's members change.
  static common::json::Value& GetOrCreateObject(common::json::Value& node, std::string_view key);
};

}  // namespace morvantel::core::provisioning
