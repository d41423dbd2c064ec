/*
 * Builds the configuration files of the Application Service and the Workflow Service as text and
 * writes them atomically. Each Build method lists its members as Line values, which RenderDocument
 * turns into indented JSON; values are escaped on the way in by Str, and the renderer adds no
 * escaping of its own. The Write methods add the file handling. For the Workflow Service the
 * forwarder secret is settled first, since the file about to be replaced may hold the one to keep.
 */
#include "core/provisioning/instance_config_generator.h"

#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/whole_file.h"
#include "common/instance_layout/instance_layout.h"
#include "common/json/json_reader.h"
#include "common/random/guid.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/trust/sha256.h"

namespace morvantel::core::provisioning {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
namespace layout_names = common::instance_layout::layout_names;
using common::text::IsBlank;
using common::text::TrimWhiteSpace;

constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::string_view kDefaultModeType = "Production";
// Stands in for a heartbeat of zero or less.
constexpr std::int32_t kDefaultHeartbeatSeconds = 300;
// The management service of the upgrade mode listens this far above the app port.
constexpr std::int32_t kManagementServicePortOffset = 100;
// Written as hexadecimal, 32 bytes give a secret of 64 characters.
constexpr std::size_t kForwarderSecretBytes = 32;
constexpr char kSeparator = fs::path::preferred_separator;

// One line of a host file: a member as preformatted text, or a member whose object
// stands on lines of its own. The renderer adds the indentation and the commas.
struct Line {
  std::string text;  // the whole line, or the member name of a block
  std::vector<Line> block;
  bool is_block = false;
};

// The text must be finished JSON without indentation or a final comma. It may hold several
// members, as the first line of the diagnostics block does, because the renderer treats it as one
// unit.
Line Text(std::string text) {
  return Line{std::move(text), {}, false};
}
// The name is given without quotes; Render adds them but does not escape it, so it must be a plain
// member name.
Line Block(std::string name, std::vector<Line> lines) {
  return Line{std::move(name), std::move(lines), true};
}

// Every text value from outside has to pass through here, as this is where quoting and escaping
// happen.
std::string Str(std::string_view text) {
  return "\"" + InstanceConfigGenerator::JsonEscape(text) + "\"";
}
std::string Num(std::int64_t number) {
  return std::to_string(number);
}
std::string Bool(bool value) {
  return value ? "true" : "false";
}

// The value is inserted as it stands, so it must already be JSON: the result of Str, Num, Bool or
// Inline, or a literal such as "true" or "null". The name is not escaped.
std::string Member(std::string_view name, std::string_view value) {
  return "\"" + std::string(name) + "\": " + std::string(value);
}

// Members written on one line: "{ a, b }".
std::string Inline(std::initializer_list<std::string> members) {
  std::string out = "{ ";
  bool first = true;
  for (const std::string& member : members) {
    if (!first) out += ", ";
    out += member;
    first = false;
  }
  return out + " }";
}

// Writes the lines at two spaces per level and calls itself for blocks. Settings stands at level 1
// with two spaces, its Mode block at level 2 with four, and the members of Mode at level 3 with
// six.
void Render(const std::vector<Line>& lines, int level, std::string& out) {
  const std::string indent(static_cast<std::size_t>(level) * 2, ' ');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.is_block) {
      out += indent + "\"" + line.text + "\": {\n";
      Render(line.block, level + 1, out);
      out += indent + "}";
    } else {
      out += indent + line.text;
    }
    // The comma goes between siblings only, after the closing brace in the case of a block,
    // because strict JSON allows none after the last member.
    if (i + 1 < lines.size()) out += ",";
    out += "\n";
  }
}

std::string RenderDocument(const std::vector<Line>& root) {
  std::string out = "{\n";
  Render(root, 1, out);
  return out + "}\n";
}

Line DiagnosticsBlock() {
  return Block(
      "Diagnostics",
      {
          Text(Member("Enabled", "true") + ", " + Member("MinLevel", Str("Information")) + ", " +
               Member("BufferCapacity", "8192") + ", " + Member("FlushIntervalMs", "2000")),
          Text(Member("DropPolicy", Str("DropOldest"))),
          Text(Member("Categories", Inline({Member("*", Str("Information"))}))),
          Text(Member(
              "Sinks",
              Inline({Member("File",
                             Inline({Member("Enabled", "true"), Member("Path", "null"),
                                     Member("RollDaily", "true"), Member("Format", Str("Json"))})),
                      Member("Console", Inline({Member("Enabled", "false")})),
                      Member("Db", Inline({Member("Enabled", "false")})),
                      Member("Observability", Inline({Member("Enabled", "false")}))}))),
      });
}

// Either value alone is enough for a block, which then holds just that member. With both blank
// there is no block at all, so the caller leaves the member out.
std::optional<Line> UpdateMember(std::string_view store_base_url, std::string_view key) {
  const std::string_view url =
      common::text::TrimTrailingCharacters(TrimWhiteSpace(store_base_url), "/");
  const std::string_view trimmed_key = TrimWhiteSpace(key);
  if (url.empty() && trimmed_key.empty()) return std::nullopt;
  std::vector<Line> lines;
  if (!url.empty()) lines.push_back(Text(Member("StoreBaseUrl", Str(url))));
  if (!trimmed_key.empty()) lines.push_back(Text(Member("StorePublicKeyBase64", Str(trimmed_key))));
  return Block("Update", std::move(lines));
}

// The install path without trailing separators of either kind.
std::string RootOf(std::string_view install_path) {
  return std::string(common::text::TrimTrailingCharacters(install_path, "\\/"));
}

// Text joined for the configuration files: the root of the file system ("/", which RootOf
// leaves empty) still gives absolute paths, which a path join would make relative.
std::string Join(std::string root, std::initializer_list<std::string_view> segments) {
  for (const std::string_view segment : segments) {
    root += kSeparator;
    root += segment;
  }
  return root;
}

std::string WithTrailingSeparator(std::string path) {
  return path + kSeparator;
}

std::string MainSiteOr(std::string_view main_site, std::int32_t app_port) {
  return IsBlank(main_site) ? "http://localhost:" + Num(app_port) : std::string(main_site);
}

std::string LowerHex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // The high half of the byte comes first, so 0xA7 gives "a7" and a byte below 16 keeps its
    // leading zero.
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

}  // namespace

// Only the address of the random source is kept, so the source must outlive the generator. The
// digest is optional; without it no secret is ever reported as legacy.
InstanceConfigGenerator::InstanceConfigGenerator(common::random::RandomSource& random,
                                                 std::optional<std::string> legacy_secret_sha256)
    : random_(&random), legacy_secret_sha256_(std::move(legacy_secret_sha256)) {}

// Each call draws a new GUID, so building the same configuration twice gives two different tokens.
std::string InstanceConfigGenerator::NewToken() const {
  return common::text::ToUpperAscii(common::random::Guid::New(*random_).ToString());
}

// Returns the text without touching the disk. Blank or non-positive inputs get their defaults
// first, then the document is put together from the cleaned values.
std::string InstanceConfigGenerator::BuildApplicationServiceConfig(
    const ApplicationServiceConfigValues& v) const {
  const std::string root = RootOf(v.InstallPath);
  const std::string bind =
      IsBlank(v.BindHost) ? std::string(kLoopback) : std::string(TrimWhiteSpace(v.BindHost));
  // An empty URL switches federation off through "Enabled", yet the Federation block is still
  // written with all its members.
  const std::string_view main_service_url = TrimWhiteSpace(v.MainServiceUrl);
  const std::int32_t heartbeat =
      v.HeartbeatSeconds <= 0 ? kDefaultHeartbeatSeconds : v.HeartbeatSeconds;
  const std::string mode_type =
      IsBlank(v.ModeType) ? std::string(kDefaultModeType) : std::string(v.ModeType);

  // Folder values end with a separator: on a system with "/" an install path of "/opt/app/" gives
  // "/opt/app/Web/App_Data/Logs/" as the log path. The service port is the app port plus 100, so
  // 5005 gives 5105; the sum is made in 64 bits so that a very large port value cannot overflow.
  std::vector<Line> settings = {
      Text(Member("MainSite", Str(MainSiteOr(v.MainSite, v.AppPort)))),
      Text(Member("LogPath", Str(WithTrailingSeparator(Join(root, {"Web", "App_Data", "Logs"}))))),
      Text(Member("Token", Str(NewToken()))),
      Text(Member("MainPath", Str(WithTrailingSeparator(Join(
                                  root, {"Apps", "Instance", v.InstanceName, "Applications"}))))),
      Text(Member("VersionedApplicationsFolder", Str(""))),
      Text(Member("PortalPath", Str(WithTrailingSeparator(Join(root, {"Web"}))))),
      Text(Member("WebBasePath", Str(WithTrailingSeparator(Join(
                                     root, {layout_names::kServicesFolder,
                                            layout_names::kApplicationServiceFolder, "Web"}))))),
      Block("Mode",
            {
                Text(Member("Type", Str(mode_type))),
                Text(Member("Main", Bool(v.IsMain))),
                Text(Member("Management",
                            Inline({Member("UIPOrt", Num(v.ManagementPort)),
                                    Member("ServicePort", Num(static_cast<std::int64_t>(v.AppPort) +
                                                              kManagementServicePortOffset)),
                                    Member("StartType", Str("Always"))}))),
            }),
      Block("Federation",
            {
                Text(Member("Enabled", Bool(!main_service_url.empty()))),
                Text(Member("MainServiceUrl", Str(main_service_url))),
                Text(Member("NodeId", Str(TrimWhiteSpace(v.NodeId)))),
                Text(Member("NodeFingerprint", Str(TrimWhiteSpace(v.NodeFingerprint)))),
                Text(Member("HeartbeatSeconds", Num(heartbeat))),
            }),
  };

  // "Settings", "Kestrel", "EndPoints", "Http" and "Url" are the names AppServiceConfigWriter
  // later looks up by exact spelling. If one were renamed here, that writer would add a second
  // member beside it instead of changing this one.
  std::vector<Line> document = {
      Text(Member(
          "Logging",
          Inline({Member("LogLevel", Inline({Member("Default", Str("Information")),
                                             Member("Microsoft.AspNetCore", Str("Warning"))}))}))),
      Text(Member("EventLog",
                  Inline({Member("SourceName", Str("Application Client")),
                          Member("LogName", Str("Application")),
                          Member("LogLevel", Inline({Member("Microsoft", Str("Information")),
                                                     Member("Microsoft.Hosting.Lifetime",
                                                            Str("Information"))}))}))),
      Text(Member("AllowedHosts", Str("*"))),
      Text(Member("Kestrel",
                  Inline({Member(
                      "EndPoints",
                      Inline({Member("Http", Inline({Member("Url", Str("http://" + bind + ":" +
                                                                       Num(v.AppPort)))}))}))}))),
      Block("Settings", std::move(settings)),
      DiagnosticsBlock(),
  };
  if (std::optional<Line> update = UpdateMember(v.StoreBaseUrl, v.StorePackageKey)) {
    document.push_back(std::move(*update));
  }
  return RenderDocument(document);
}

// The secret is a parameter because choosing it depends on the previous file, while this method
// only builds text. The service's own token is drawn anew on each call.
std::string InstanceConfigGenerator::BuildWorkflowServiceConfig(
    const WorkflowServiceConfigValues& v, std::string_view forwarder_secret) const {
  const std::string root = RootOf(v.InstallPath);
  const std::vector<Line> document = {
      Text(Member("Logging",
                  Inline({Member("LogLevel", Inline({Member("Default", Str("Information")),
                                                     Member("Microsoft.AspNetCore", Str("Warning")),
                                                     Member("Microsoft.Hosting.Lifetime",
                                                            Str("Information"))}))}))),
      DiagnosticsBlock(),
      Text(Member("AllowedHosts", Str("*"))),
      Text(Member("Security", Inline({Member("ForwarderSecret", Str(forwarder_secret))}))),
      Text(Member("Settings",
                  Inline({Member("AppServiceUrl", Str("http://127.0.0.1:" + Num(v.AppPort))),
                          Member("MainPath", Str(Join(root, {"Apps"})))}))),
      Text(Member(
          "Kestrel",
          Inline({Member(
              "Endpoints",
              Inline({Member("Http", Inline({Member("Url", Str("http://127.0.0.1:" +
                                                               Num(v.WorkflowPort)))}))}))}))),
      Block("WorkflowService",
            {
                Text(Member("MainSite", Str(MainSiteOr(v.MainSite, v.AppPort)))),
                Text(Member("LogPath", Str("./logs/"))),
                Text(Member("PortalPath", Str("./portal/"))),
                Text(Member("RunningWorkflowDirectory", Str("./data/workflow/running/"))),
                Text(Member("ScheduledJobDirectory", Str("./data/workflow/scheduled/"))),
                Text(Member("Token", Str(NewToken()))),
            }),
  };
  return RenderDocument(document);
}

void InstanceConfigGenerator::WriteApplicationServiceConfig(
    const fs::path& path, const ApplicationServiceConfigValues& values) const {
  WriteAtomic(path, BuildApplicationServiceConfig(values));
}

// The secret is chosen in a fixed order: a supplied one, then the one in the existing file, then a
// new one. The returned origin tells the caller which case applied.
InstanceConfigGenerator::ForwarderSecretOrigin InstanceConfigGenerator::WriteWorkflowServiceConfig(
    const fs::path& path, const WorkflowServiceConfigValues& values) const {
  ResolvedForwarderSecret resolved;
  // A blank supplied secret counts as none, so it cannot wipe out the one already in the file.
  if (values.SuppliedSecret && !IsBlank(*values.SuppliedSecret)) {
    resolved = {std::string(TrimWhiteSpace(*values.SuppliedSecret)),
                ForwarderSecretOrigin::Supplied};
  } else {
    // This has to read the path before the write below replaces the file, or the previous secret
    // would be lost.
    resolved = ResolveForwarderSecret(path);
  }
  WriteAtomic(path, BuildWorkflowServiceConfig(values, resolved.Secret));
  return resolved.Origin;
}

// The digits are lower case and need no JSON escaping.
std::string InstanceConfigGenerator::GenerateForwarderSecret() const {
  return LowerHex(random_->Bytes(kForwarderSecretBytes));
}

// An existing secret is kept even when it is the legacy one; only the reported origin differs. A
// new secret is made when the file yields none.
InstanceConfigGenerator::ResolvedForwarderSecret InstanceConfigGenerator::ResolveForwarderSecret(
    const fs::path& path) const {
  if (std::optional<std::string> previous = TryReadForwarderSecret(path)) {
    // The origin is worked out before the secret is moved into the result, because the check still
    // needs its text.
    const ForwarderSecretOrigin origin = IsLegacySharedForwarderSecret(*previous)
                                             ? ForwarderSecretOrigin::PreservedLegacy
                                             : ForwarderSecretOrigin::Preserved;
    return {std::move(*previous), origin};
  }
  return {GenerateForwarderSecret(), ForwarderSecretOrigin::Generated};
}

// Compares digests, so the legacy secret itself need not be known here. The comparison is exact,
// which means the configured digest must use the same letter case as Sha256Hex.
bool InstanceConfigGenerator::IsLegacySharedForwarderSecret(std::string_view secret) const {
  if (!legacy_secret_sha256_ || legacy_secret_sha256_->empty()) return false;
  return common::trust::Sha256Hex(secret) == *legacy_secret_sha256_;
}

// Reads the secret from an earlier file and gives it back trimmed. A blank path, a missing file,
// text that is not JSON, a member of the wrong type and a blank secret all give the same empty
// result, which leads to a new secret.
std::optional<std::string> InstanceConfigGenerator::TryReadForwarderSecret(const fs::path& path) {
  try {
    if (IsBlank(path.string())) return std::nullopt;
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    const std::string text = common::fs::ReadWholeFile(path);
    // Comments and trailing commas are accepted so that a file edited by hand still gives up its
    // secret.
    json::ReadOptions options;
    options.allow_comments = true;
    options.allow_trailing_commas = true;
    const json::Value document = json::Parse(common::text::StripUtf8Bom(text), options);
    if (!document.is_object()) return std::nullopt;
    const json::Value* security = document.FindLastExact("Security");
    if (security == nullptr || !security->is_object()) return std::nullopt;
    const json::Value* secret = security->FindLastExact("ForwarderSecret");
    if (secret == nullptr || !secret->is_string()) return std::nullopt;
    const std::string_view trimmed = TrimWhiteSpace(secret->as_string());
    if (trimmed.empty()) return std::nullopt;
    // The trimmed text is only a view, so the result is a string of its own that does not depend
    // on the parsed document.
    return std::string(trimmed);
  } catch (...) {
    // Whatever went wrong, the previous file only loses its secret, which a new one
    // replaces; the deployment goes on.
    return std::nullopt;
  }
}

// Gives the block as it stands inside a document, indented by one level and ended by a line break.
// It is rendered as the only line, so no comma follows it. With both values blank the result is
// empty.
std::string InstanceConfigGenerator::UpdateBlock(std::string_view store_base_url,
                                                 std::string_view key) {
  std::optional<Line> update = UpdateMember(store_base_url, key);
  if (!update) return {};
  std::string out;
  Render({std::move(*update)}, 1, out);
  return out;
}

// Escapes the content of a JSON string without the surrounding quotes. Backslash, quote, CR, LF
// and tab get their short forms and other control characters the four-digit form; everything else,
// including multi-byte UTF-8, passes through. The path C:\App becomes C:\\App.
std::string InstanceConfigGenerator::JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Invalid UTF-8 would make the whole file unreadable to a JSON reader.
  for (const char c : common::text::ReplaceInvalidUtf8(text)) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: bytes of multi-byte characters would be negative
        // there, fall below 0x20 and be escaped one by one.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[7];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// The single way to disk for both files. They hold tokens, and one of them the forwarder secret,
// hence the owner-only permissions.
void InstanceConfigGenerator::WriteAtomic(const fs::path& path, std::string_view text) {
  if (IsBlank(path.string())) {
    throw common::errors::ArgumentError("path", "appsettings path is required.");
  }
  // A bare file name has no parent, so there is no folder to create. Otherwise the folder must
  // exist before the file can be written into it.
  if (path.has_parent_path()) common::fs::Files().CreateFolders(path.parent_path());
  common::fs::WriteFileAtomically(path, text, common::fs::FilePermissions::OwnerOnly);
}

std::string_view InstanceConfigGenerator::NameOf(ForwarderSecretOrigin origin) {
  switch (origin) {
    case ForwarderSecretOrigin::Generated:
      return "Generated";
    case ForwarderSecretOrigin::Preserved:
      return "Preserved";
    case ForwarderSecretOrigin::PreservedLegacy:
      return "PreservedLegacy";
    case ForwarderSecretOrigin::Supplied:
      return "Supplied";
  }
  // Reached only by a value that none of the cases names.
  return "Generated";
}

}  // namespace morvantel::core::provisioning
