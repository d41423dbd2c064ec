/*
 * Pins the JSON form of the federation registration and identity records, both writing and
 * reading. Records go through the serializer as text and back, while answers are parsed into a
 * value tree from which the docs functions pick members by hand. The two reading paths differ on
 * purpose in what is asserted: typed reading matches names by exact case, keeps the last duplicate
 * and throws on a wrong kind, whereas hand reading ignores case, keeps the first match and treats
 * a wrong kind as absent.
 */
#include "core/serialization/federation_records.h"

#include <gtest/gtest.h>

#include "common/json/json_reader.h"
#include "core/serialization/json_read_error.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_context.h"
#include "record_test_support.h"

namespace morvantel::core::serialization {
namespace {

using testing_support::FixedReadClock;

namespace docs = federation_documents;

using testing_support::Defaults;

// Every field gets a non-empty value, so a dropped or swapped one shows in the text. Each call
// builds an equal, separate record, which lets the round trip compare against a second call. A
// change here must be repeated in the literal text of RequestIsOneCompactLineInTableOrder.
FederationRegisterRequest FilledRequest() {
  FederationRegisterRequest request;
  request.NodeFingerprint = "6f1c2a9e-0b4d-4c1e-9a77-3d2f1e0c5b8a";
  request.ServerName = "SRV-BERLIN";
  request.ServerIp = "10.0.0.5";
  request.InstanceName = "Berlin";
  request.InstancePath = "C:\\Morvantel\\Apps\\Instance\\Berlin";
  request.BaseUrl = "http://10.0.0.5:5005";
  request.InstanceType = "Production";
  request.FrameworkVersion = "v1.02.3";
  // The values are positional: name, title, port, URL, path, service type. The bytes C3 BC are
  // UTF-8 for U+00FC, and the hex escape ends there because the following n is no hex digit.
  request.Services = std::vector<FederationServiceInfo>{
      {"MorvantelBerlinApplicationService", "Application Service M\xC3\xBCnchen", 5005,
       "http://10.0.0.5:5005", "C:\\Morvantel\\Services\\Application Service", "Application"},
      {"MorvantelBerlinWorkflowService", "Workflow Service Berlin", 5006, "http://10.0.0.5:5006",
       "C:\\Morvantel\\Services\\Workflow Service", "Workflow"}};
  return request;
}

TEST(FederationRecordsTest, RequestIsOneCompactLineInTableOrder) {
  // An untouched request still writes all its members, with empty strings and an empty list
  // instead of null.
  EXPECT_EQ(Serialize(FederationRegisterRequest{}, Defaults()),
            R"({"NodeFingerprint":"","ServerName":"","ServerIp":"","InstanceName":"",)"
            R"("InstancePath":"","BaseUrl":"","InstanceType":"","FrameworkVersion":"",)"
            R"("Services":[]})");
  const std::string text = Serialize(FilledRequest(), Defaults());
  EXPECT_EQ(
      text,
      R"({"NodeFingerprint":"6f1c2a9e-0b4d-4c1e-9a77-3d2f1e0c5b8a","ServerName":"SRV-BERLIN",)"
      R"("ServerIp":"10.0.0.5","InstanceName":"Berlin",)"
      R"("InstancePath":"C:\\Morvantel\\Apps\\Instance\\Berlin",)"
      R"("BaseUrl":"http://10.0.0.5:5005","InstanceType":"Production",)"
      R"("FrameworkVersion":"v1.02.3","Services":[)"
      R"({"Name":"MorvantelBerlinApplicationService",)"
      R"("Title":"Application Service M\u00FCnchen","Port":5005,)"
      R"("Url":"http://10.0.0.5:5005",)"
      R"("Path":"C:\\Morvantel\\Services\\Application Service","ServiceType":"Application"},)"
      R"({"Name":"MorvantelBerlinWorkflowService","Title":"Workflow Service Berlin",)"
      R"("Port":5006,"Url":"http://10.0.0.5:5006",)"
      R"("Path":"C:\\Morvantel\\Services\\Workflow Service","ServiceType":"Workflow"}]})");
  EXPECT_EQ(Deserialize<FederationRegisterRequest>(text, Defaults(), FixedReadClock()),
            FilledRequest());
}

TEST(FederationRecordsTest, AnswerRecordsWriteTheirDeclaredShape) {
  EXPECT_EQ(Serialize(FederationServiceInfo{}, Defaults()),
            R"({"Name":"","Title":"","Port":0,"Url":"","Path":"","ServiceType":""})");
  EXPECT_EQ(Serialize(FederationRegisterResponse{"n-1", "Pending"}, Defaults()),
            R"({"NodeId":"n-1","Status":"Pending"})");
  // Zero numbers are written too, not left out.
  EXPECT_EQ(Serialize(FederationIdentityResponse{}, Defaults()),
            R"({"Product":"","Role":"","InstanceName":"","InstanceId":"","FrameworkVersion":"",)"
            R"("ApiVersion":0,"ManagementUiPort":0})");
}

TEST(FederationRecordsTest, TypedReadingOfTheRequestFollowsTheSharedRules) {
  const auto request = Deserialize<FederationRegisterRequest>(
      R"({"nodeFingerprint":"x","ServerName":null,"Services":[{"Port":1,"Extra":[{}]}],)"
      R"("ServerIp":"a","ServerIp":"b"})",
      Defaults(), FixedReadClock());
  // The text spells it nodeFingerprint, which does not match by case, so the field keeps its
  // default.
  EXPECT_EQ(request->NodeFingerprint, "");
  // An explicit null empties the optional, unlike a missing member, which leaves the default as
  // Title does below.
  EXPECT_EQ(request->ServerName, std::nullopt);
  EXPECT_EQ(request->ServerIp, "b");
  EXPECT_EQ(request->Services->at(0).Port, 1);
  EXPECT_EQ(request->Services->at(0).Title, "");
  // A quoted number is not converted to an integer; it fails the whole read, even nested in a
  // list.
  EXPECT_THROW(Deserialize<FederationRegisterRequest>(R"({"Services":[{"Port":"1"}]})", Defaults(),
                                                      FixedReadClock()),
               JsonReadError);
}

// The name becomes part of the generated test's name, so it must be unique and hold only letters,
// digits and underscores.
struct IdentityCase {
  const char* name;
  const char* answer;
  FederationIdentityResponse expected;

  // GoogleTest finds this by argument-dependent lookup and shows the case name in place of a byte
  // dump.
  friend void PrintTo(const IdentityCase& c, std::ostream* out) { *out << c.name; }
};

class IdentityAnswerTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityAnswerTest, IsReadByTheHandMatchingRule) {
  const common::json::Value answer = common::json::Parse(GetParam().answer);
  const common::json::Value* identity = docs::FindIdentityObject(answer);
  // Stops the test here on null, since the next line dereferences the pointer.
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(docs::ReadIdentity(*identity), GetParam().expected);
}

// InstanceId and FrameworkVersion stay at their defaults, because no case's answer supplies them.
FederationIdentityResponse IdentityAnswer(std::string product, std::string role, std::string name,
                                          std::int32_t api, std::int32_t port) {
  FederationIdentityResponse identity;
  identity.Product = std::move(product);
  identity.Role = std::move(role);
  identity.InstanceName = std::move(name);
  identity.ApiVersion = api;
  identity.ManagementUiPort = port;
  return identity;
}

// Where data is a string and not an object, the search falls back to the top level. An ApiVersion
// of 3000000000 exceeds the 32-bit maximum of 2147483647 and reads as 0, not as a wrapped
// negative, while -1 fits and is kept. The port 5443.0 also reads as 0, because a number written
// with a fraction does not count as an integer.
INSTANTIATE_TEST_SUITE_P(
    Answers, IdentityAnswerTest,
    ::testing::Values(
        IdentityCase{"enveloped_any_case",
                     R"({"data":{"PRODUCT":"Morvantel","role":"Main","InstanceName":"Default",)"
                     R"("apiversion":2}})",
                     IdentityAnswer("Morvantel", "Main", "Default", 2, 0)},
        IdentityCase{"top_level",
                     R"({"product":"morvantel","role":"main","ManagementUiPort":5443})",
                     IdentityAnswer("morvantel", "main", "", 0, 5443)},
        IdentityCase{"data_not_an_object", R"({"Data":"x","Product":"morvantel","Role":"main"})",
                     IdentityAnswer("morvantel", "main", "", 0, 0)},
        IdentityCase{"first_match_wins", R"({"Role":"main","role":"secondary"})",
                     IdentityAnswer("", "main", "", 0, 0)},
        IdentityCase{"wrong_kinds_count_as_absent",
                     R"({"Product":7,"Role":null,"InstanceName":["x"],"ApiVersion":"2",)"
                     R"("ManagementUiPort":5443.0})",
                     IdentityAnswer("", "", "", 0, 0)},
        IdentityCase{"integer_beyond_32_bits", R"({"ApiVersion":3000000000,"ManagementUiPort":-1})",
                     IdentityAnswer("", "", "", 0, -1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FederationRecordsTest, IdentityObjectMustBeAnObject) {
  EXPECT_EQ(docs::FindIdentityObject(common::json::Parse("[]")), nullptr);
  EXPECT_EQ(docs::FindIdentityObject(common::json::Parse(R"("main")")), nullptr);
  // Asking a non-object for a member yields null instead of an error.
  EXPECT_EQ(docs::FindMember(common::json::Parse("[1]"), "Data"), nullptr);
}

TEST(FederationRecordsTest, RegisterDataTakesOnlyStrings) {
  // The parentheses around the expected record keep the macro from splitting it at the comma
  // inside the braces.
  EXPECT_EQ(docs::ReadRegisterResponse(common::json::Parse(R"({"nodeid":"n-1"})")),
            (FederationRegisterResponse{"n-1", ""}));
  // The numeric NodeId becomes an empty string without spoiling Status beside it.
  EXPECT_EQ(docs::ReadRegisterResponse(common::json::Parse(R"({"NodeId":7,"Status":"Active"})")),
            (FederationRegisterResponse{"", "Active"}));
}

}  // namespace
}  // namespace morvantel::core::serialization
