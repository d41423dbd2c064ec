#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/instance_layout/install_defaults.h"
#include "common/random/random_source.h"

namespace morvantel::core::provisioning {

// What the Application Service's "appsettings.json" is made from. The names follow the
// deploy options the deployer fills them from.
struct ApplicationServiceConfigValues {
  std::string InstallPath;
  std::string InstanceName;
  std::int32_t AppPort = common::instance_layout::kDefaultAppPort;
  std::int32_t ManagementPort = common::instance_layout::kDefaultMgmtPort;
  bool IsMain = true;
  // Settings.Mode.Type; blank means "Production".
  std::string ModeType;
  // Blank means "http://localhost:" + AppPort.
  std::string MainSite;
  // Where Kestrel listens; blank means "127.0.0.1".
  std::string BindHost;
  // Not blank turns federation on.
  std::string MainServiceUrl;
  std::string NodeFingerprint;
  // Empty at deployment: the install flow puts the granted id into the empty slot later.
  std::string NodeId;
  // 0 or less means 300.
  std::int32_t HeartbeatSeconds = 300;
  // Both blank: the file has no "Update" block.
  std::string StoreBaseUrl;
  std::string StorePackageKey;
};

// What the Workflow Service's "appsettings.json" is made from.
struct WorkflowServiceConfigValues {
  std::string InstallPath;
  std::int32_t AppPort = common::instance_layout::kDefaultAppPort;
  std::int32_t WorkflowPort = common::instance_layout::kDefaultWorkflowPort;
  // Blank means "http://localhost:" + AppPort.
  std::string MainSite;
  // A non-blank secret is used trimmed; otherwise the previous file's secret is kept, or
  // a new one is made.
  std::optional<std::string> SuppliedSecret;
};

// Writes the two framework hosts' "appsettings.json" files whole, from fixed fragments,
// on every deployment. The layout is fixed text (not a serializer's output): the install
// flow finds the empty NodeId slot by its exact text, and the hosts' own reader is what
// the layout is made for.
//
// Both files hold secrets (the hosts' tokens, the forwarder secret), so they are written
// owner-only and nothing here logs or reports their content.
class InstanceConfigGenerator {
 public:
  enum class ForwarderSecretOrigin {
    Generated = 0,
    Preserved = 1,
    // The previous file held the retired value every early install shared; it is kept so
    // that the peers paired with it keep working, and the deployer warns.
    PreservedLegacy = 2,
    Supplied = 3,
  };

  struct ResolvedForwarderSecret {
    std::string Secret;
    ForwarderSecretOrigin Origin = ForwarderSecretOrigin::Generated;
  };

  // The tokens and generated secrets come from `random`, which must outlive the object.
  // legacy_secret_sha256 is the SHA-256 (lower-case hex) of the retired shared forwarder
  // secret that older installs received: compared, never written. It is a setting rather
  // than a constant of this build, so that the value is kept with the deployment's
  // configuration; without it no preserved secret is reported as the retired one.
  explicit InstanceConfigGenerator(common::random::RandomSource& random,
                                   std::optional<std::string> legacy_secret_sha256 = std::nullopt);

  void WriteApplicationServiceConfig(const std::filesystem::path& path,
                                     const ApplicationServiceConfigValues& values) const;
  // The previous file's secret is read before the file is replaced.
  ForwarderSecretOrigin WriteWorkflowServiceConfig(const std::filesystem::path& path,
                                                   const WorkflowServiceConfigValues& values) const;

  // 32 random bytes as 64 lower-case hexadecimal characters.
  std::string GenerateForwarderSecret() const;
  // The previous file's secret unchanged (Preserved or PreservedLegacy), or a new one.
  ResolvedForwarderSecret ResolveForwarderSecret(const std::filesystem::path& path) const;

  bool IsLegacySharedForwarderSecret(std::string_view secret) const;
  // Security.ForwarderSecret of the file, trimmed; nothing for a blank path, a missing or
  // unreadable file, a document of another shape or an empty secret. Comments and
  // trailing commas are accepted: an operator may have edited the file by hand, and
  // losing the secret to a comment would unpair every peer.
  static std::optional<std::string> TryReadForwarderSecret(const std::filesystem::path& path);
  // The "Update" member of the Application Service file as its lines (no comma after the
  // closing brace), or "" when both values are blank.
  static std::string UpdateBlock(std::string_view store_base_url, std::string_view key);
  // The string escaping of these files: "\" doubled, '"', CR, LF and tab escaped. Other
  // control characters are written as \u00XX and invalid UTF-8 as U+FFFD, so that the file
  // stays valid JSON.
  static std::string JsonEscape(std::string_view text);
  // The whole text, replacing the file atomically and owner-only; creates the folder. A
  // blank path throws common::errors::ArgumentError; write failures are not caught.
  static void WriteAtomic(const std::filesystem::path& path, std::string_view text);

  static std::string_view NameOf(ForwarderSecretOrigin origin);

  // The files' texts, as the write operations put them on disk.
  std::string BuildApplicationServiceConfig(const ApplicationServiceConfigValues& values) const;
  std::string BuildWorkflowServiceConfig(const WorkflowServiceConfigValues& values,
                                         std::string_view forwarder_secret) const;

 private:
  std::string NewToken() const;

  common::random::RandomSource* random_;
  std::optional<std::string> legacy_secret_sha256_;
};

}  // namespace morvantel::core::provisioning
