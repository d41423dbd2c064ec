// The sample host as a MAIN instance's Application Service, started as a process: the
// installer's own main-instance probe and federation client accept its gate, the
// uninstaller's deregistration reaches it, and it keeps what it was told in its registry
// file beside itself. A secondary's gate identifies itself but accepts no nodes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/random/guid.h"
#include "core/federation/federation_register_client.h"
#include "core/federation/main_instance_probe.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_request.h"
#include "tests/e2e/sample_application_service.h"

namespace morvantel::e2e {
namespace {

namespace json = common::json;
using core::federation::FederationRegisterClient;
using core::federation::FederationRegisterRequest;
using core::federation::MainInstanceProbe;
using ::testing::HasSubstr;

FederationRegisterRequest Node(std::string fingerprint, std::string instance_name) {
  FederationRegisterRequest request;
  request.NodeFingerprint = std::move(fingerprint);
  request.InstanceName = std::move(instance_name);
  request.BaseUrl = "http://192.0.2.7:5015";
  request.InstanceType = "Production";
  return request;
}

// The body the uninstaller sends, as it builds it.
core::net::HttpResponse Deregister(const std::string& gate_url, std::string_view fingerprint) {
  core::net::CurlHttpClient client;
  return client.Send(core::net::HttpRequest::Post(
      gate_url + "/gate/runtimeservice/Federation.Deregister",
      R"({"NodeId":"","NodeFingerprint":")" + std::string(fingerprint) +
          R"(","Timestamp":"2026-12-14T07:05:12.1234567+00:00","Signature":""})",
      "application/json; charset=utf-8"));
}

const json::Value& Nodes(const json::Value& registry) {
  return *registry.FindFirstExact("Nodes");
}

TEST(SampleHostGateTest, AMainGateIsProbedAsMainRegistersNodesOnceEachAndLetsThemGo) {
  SampleApplicationService host(/*main=*/true);

  const auto probe = MainInstanceProbe().Probe(host.GateUrl());
  ASSERT_TRUE(probe.Ok) << probe.Message.value_or("");
  EXPECT_EQ(probe.Role, "main");
  EXPECT_EQ(probe.InstanceName, "Default");
  EXPECT_EQ(probe.FrameworkVersion, "v1.04.2");
  EXPECT_EQ(probe.Identity->InstanceId, SampleApplicationService::kInstanceId);

  const FederationRegisterClient client;
  const FederationRegisterRequest branch = Node("0f9e8d7c-6b5a-4948-8372-615049382716", "Branch1");
  const auto first = client.RegisterAsync(host.GateUrl(), &branch);
  ASSERT_TRUE(first.Success) << first.ErrorMessage;
  EXPECT_EQ(first.Status, "Pending");
  ASSERT_TRUE(common::random::Guid::Parse(first.NodeId)) << first.NodeId;
  // The node comes back under its fingerprint (in any letter case) with the same id.
  const FederationRegisterRequest again = Node("0F9E8D7C-6B5A-4948-8372-615049382716", "Branch1");
  EXPECT_EQ(client.RegisterAsync(host.GateUrl(), &again).NodeId, first.NodeId);
  const FederationRegisterRequest other = Node("11111111-2222-4333-8444-555555555555", "Branch2");
  const auto second = client.RegisterAsync(host.GateUrl(), &other);
  ASSERT_TRUE(second.Success);
  EXPECT_NE(second.NodeId, first.NodeId);

  json::Value registry = host.Registry();
  ASSERT_EQ(Nodes(registry).items().size(), 2u);
  const json::Value& node = Nodes(registry).items()[0];
  EXPECT_EQ(node.FindFirstExact("NodeId")->as_string(), first.NodeId);
  EXPECT_EQ(node.FindFirstExact("Registrations")->number_text(), "2");
  EXPECT_EQ(node.FindFirstExact("Request")->FindFirstExact("InstanceName")->as_string(), "Branch1");

  EXPECT_EQ(Deregister(host.GateUrl(), "0f9e8d7c-6b5a-4948-8372-615049382716").status_code, 200);
  // Gone: a second deregistration finds nothing to remove.
  EXPECT_EQ(Deregister(host.GateUrl(), "0f9e8d7c-6b5a-4948-8372-615049382716").status_code, 404);
  registry = host.Registry();
  ASSERT_EQ(Nodes(registry).items().size(), 1u);
  EXPECT_EQ(Nodes(registry).items()[0].FindFirstExact("NodeId")->as_string(), second.NodeId);
  const json::Value& left = registry.FindFirstExact("Deregistrations")->items().at(0);
  EXPECT_EQ(left.FindFirstExact("NodeId")->as_string(), first.NodeId);
  EXPECT_EQ(host.Stop(), 0);
}

TEST(SampleHostGateTest, ASecondaryGateIsNoMainAndAcceptsNoNodes) {
  SampleApplicationService host(/*main=*/false);

  const auto probe = MainInstanceProbe().Probe(host.GateUrl());
  EXPECT_FALSE(probe.Ok);
  EXPECT_EQ(probe.Code, "MAIN_URL_NOT_MAIN");

  const FederationRegisterRequest branch = Node("0f9e8d7c-6b5a-4948-8372-615049382716", "Branch1");
  const auto refused = FederationRegisterClient().RegisterAsync(host.GateUrl(), &branch);
  EXPECT_FALSE(refused.Success);
  EXPECT_THAT(refused.ErrorMessage,
              HasSubstr("MAIN refused the registration: 'Default' is not the MAIN instance"));
}

}  // namespace
}  // namespace morvantel::e2e
