#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/json/json_value.h"
#include "core/errors/result_codes.h"
#include "core/logging/progress_sink.h"
#include "core/net/http_client.h"
#include "core/net/http_client_factory.h"
#include "core/serialization/federation_records.h"
#include "platform/net/udp_route.h"

namespace morvantel::core::federation {

using serialization::FederationRegisterRequest;
using serialization::FederationServiceInfo;

// How a node registration ended. On success NodeId and Status come from MAIN; on failure
// ErrorCode is result_codes::kFederationRegisterFailed and ErrorMessage says why.
struct FederationRegisterResult {
  bool Success = false;
  std::string NodeId;
  // "Pending" when MAIN sent no status: a new node waits for an operator's approval.
  std::string Status;
  std::string ErrorCode;
  std::string ErrorMessage;

  friend bool operator==(const FederationRegisterResult&,
                         const FederationRegisterResult&) = default;
};

// Makes a secondary instance known to its MAIN instance: one POST of the node's
// registration to MAIN's gate, whose envelope answer carries the node id MAIN assigned.
// A failed registration never fails the install, so every outcome, the transport's
// included, comes back as a result; nothing is thrown. One request per call: no retry,
// nothing kept between calls.
class FederationRegisterClient {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds{30};
  static constexpr std::string_view kRegisterPath = "/gate/runtimeservice/Federation.Register";
  static constexpr std::string_view kErrorCode = errors::result_codes::kFederationRegisterFailed;
  // Any well-routed public address serves: nothing is ever sent to it. This is a public
  // DNS resolver's, which stays reachable wherever the machine has a default route.
  static constexpr std::string_view kOutboundProbeAddress = "8.8.8.8";
  static constexpr std::uint16_t kOutboundProbePort = 65530;

  // Makes the client of one registration, limited to the given time.
  using HttpClientFactory = net::HttpClientFactory;

  // The timeout limits each registration as a whole (30 seconds when none is given). Without
  // a factory each registration gets a new CurlHttpClient under normal CA verification.
  explicit FederationRegisterClient(std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                    HttpClientFactory http_client_factory = {});

  // Registers the node described by the request with the MAIN instance at the service URL.
  // Runs on the calling thread. The log, when given, gets one "[federation] " line naming
  // the gate before the request goes out; a stop requested on the cancellation ends the
  // exchange.
  FederationRegisterResult RegisterAsync(std::string_view main_service_url,
                                         const FederationRegisterRequest* request,
                                         logging::ProgressSink* log = nullptr,
                                         std::stop_token cancellation = {}) const;

  // The dotted address of the interface that outbound IPv4 traffic leaves through, or ""
  // when there is none to be had (no route, no network, no sockets).
  static std::string ResolveLocalIPv4(
      const platform::UdpRouteLookup& routes = platform::SystemUdpRouteLookup());

  // The service URL, trimmed of white space and trailing "/", with the register path added
  // unless it already ends with it (in any letter case).
  static std::string BuildGateUrl(std::string_view main_service_url);
  // The decision on the body of a 2xx answer.
  static FederationRegisterResult ParseEnvelope(std::string_view body);
  // The failure text of an envelope that did not accept the node.
  static std::string DescribeRefusal(const common::json::Value& envelope);
  // The first member whose name equals the name ignoring letter case; nothing for a
  // non-object.
  static const common::json::Value* FindMember(const common::json::Value& element,
                                               std::string_view name);
  // The member's text, "" when it is missing or not a string.
  static std::string ReadString(const common::json::Value& element, std::string_view name);
  static FederationRegisterResult Fail(std::string message);

  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  FederationRegisterResult Exchange(const std::string& gate_url, std::string body,
                                    const std::stop_token& cancellation) const;
  std::unique_ptr<net::HttpClient> CreateClient() const;

  std::chrono::milliseconds timeout_;
  HttpClientFactory http_client_factory_;
};

}  // namespace morvantel::core::federation
