#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/json_value.h"
#include "core/net/http_client.h"
#include "core/net/http_response.h"
#include "core/serialization/federation_records.h"

namespace morvantel::core::federation {

using serialization::FederationIdentityResponse;

// What the probe found out about a MAIN instance URL: verified (Ok), or an input error
// code with a message for the operator.
struct MainProbeResult {
  bool Ok = false;
  // The URL whose gate gave the accepted identity: the one given, or the service URL
  // that the instance's discovery endpoint reported.
  std::optional<std::string> ServiceUrl;
  std::optional<std::string> Role;
  std::optional<std::string> InstanceName;
  std::optional<std::string> FrameworkVersion;
  std::int32_t ApiVersion = 0;
  std::optional<FederationIdentityResponse> Identity;
  // "MAIN_URL_INVALID", "MAIN_URL_NOT_MORVANTEL", "MAIN_URL_NOT_MAIN" or
  // "MAIN_URL_UNREACHABLE".
  std::optional<std::string> Code;
  std::optional<std::string> Message;
};

// The check the input resolution runs on the MAIN instance URL of a secondary install;
// an interface so that the resolution can be tested without a network.
class IMainInstanceProbe {
 public:
  virtual ~IMainInstanceProbe() = default;
  virtual MainProbeResult Probe(std::string_view url) = 0;
};

// Asks a URL's gate whether it is a Morvantel instance in the role "main", falling back to
// the instance's discovery endpoint when the gate gives no identity (a proxy in front of
// the portal, for example, may not route the gate). Synchronous, since the resolution runs
// it between console prompts; it never throws.
class MainInstanceProbe final : public IMainInstanceProbe {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds{5};
  static constexpr std::string_view kIdentityPath = "/gate/runtimeservice/Federation.Identity";
  static constexpr std::string_view kWhoAmIPath = "/federation/whoami";

  enum class IdentityOutcomeKind {
    Accepted = 0,
    Refused = 1,     // a definite answer that rules the URL out; code and message
    NoIdentity = 2,  // the gate answered but gave no usable identity; message only
    Unreachable = 3  // no HTTP answer; message only
  };

  struct IdentityOutcome {
    IdentityOutcomeKind Kind = IdentityOutcomeKind::Unreachable;
    std::optional<FederationIdentityResponse> Identity;
    std::optional<std::string> Code;
    std::string Message;
  };

  struct DiscoveryOutcome {
    bool Answered = false;      // any HTTP answer arrived, whatever its status
    bool NamesProduct = false;  // "product" is "morvantel"
    std::optional<std::string> ServiceUrl;
  };

  // Each request is limited to the timeout (5 seconds when none is given), so a probe ends
  // within about three of them.
  explicit MainInstanceProbe(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  MainProbeResult Probe(std::string_view url) override;

  IdentityOutcome AskIdentity(std::string_view url) const;
  DiscoveryOutcome AskWhoAmI(std::string_view url) const;

  static FederationIdentityResponse ReadIdentity(const common::json::Value& object);
  // The first member whose name equals the name ignoring letter case; false for a
  // non-object.
  static bool TryGetMember(const common::json::Value& element, std::string_view name,
                           const common::json::Value*& value);
  // The whole body as UTF-8 text: UTF-8 unless a byte-order mark says UTF-16.
  static std::string ReadBody(const net::HttpResponse& answer);

  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::unique_ptr<net::HttpClient> CreateClient() const;
  static MainProbeResult Accept(const IdentityOutcome& outcome, std::string_view url);
  static MainProbeResult Fail(std::string_view code, std::string message);

  std::chrono::milliseconds timeout_;
};

}  // namespace morvantel::core::federation
