#include "tests/support/fake_main_gate.h"

#include <utility>

namespace morvantel::testing {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

FakeMainGate::FakeMainGate() {
  AnswerIdentity("main");
  AcceptNodes("node-1");
  AnswerDeregistrations(PeerAnswer{.status = 200});
}

std::string FakeMainGate::ServiceUrl() const {
  return peer_.Url("");
}

void FakeMainGate::AnswerIdentity(std::string_view role, std::string_view instance_name) {
  peer_.On("POST", std::string(kIdentityPath),
           JsonAnswer(200, R"({"Data":{"Product":"morvantel","Role":)" + JsonQuoted(role) +
                               R"(,"InstanceName":)" + JsonQuoted(instance_name) +
                               R"(,"ApiVersion":2,"ManagementUiPort":5007}})"));
}

std::string FakeMainGate::AcceptedEnvelope(std::string_view node_id, std::string_view status) {
  return R"({"Status":true,"Data":{"NodeId":)" + JsonQuoted(node_id) + R"(,"Status":)" +
         JsonQuoted(status) + "}}";
}

void FakeMainGate::AcceptNodes(std::string_view node_id, std::string_view status) {
  AnswerRegistrations(JsonAnswer(200, AcceptedEnvelope(node_id, status)));
}

void FakeMainGate::RefuseNodes(const std::vector<std::string>& errors) {
  std::string list;
  for (const std::string& error : errors) {
    if (!list.empty()) list += ",";
    list += JsonQuoted(error);
  }
  AnswerRegistrations(JsonAnswer(200, R"({"Status":false,"Errors":[)" + list + "]}"));
}

void FakeMainGate::RefuseNodesWithMessage(std::string_view message) {
  AnswerRegistrations(JsonAnswer(200, R"({"Status":false,"Message":)" + JsonQuoted(message) + "}"));
}

void FakeMainGate::AnswerRegistrations(PeerAnswer answer) {
  peer_.On("POST", std::string(kRegisterPath), std::move(answer));
}

void FakeMainGate::AnswerDeregistrations(PeerAnswer answer) {
  peer_.On("POST", std::string(kDeregisterPath), std::move(answer));
}

std::vector<RecordedRequest> FakeMainGate::Registrations() const {
  return RequestsTo(kRegisterPath);
}

std::vector<RecordedRequest> FakeMainGate::Deregistrations() const {
  return RequestsTo(kDeregisterPath);
}

std::vector<RecordedRequest> FakeMainGate::RequestsTo(std::string_view path) const {
  std::vector<RecordedRequest> found;
  for (RecordedRequest& request : peer_.Requests()) {
    if (request.path == path) found.push_back(std::move(request));
  }
  return found;
}

PeerAnswer FakeMainGate::EmptyBody() {
  return JsonAnswer(200, "");
}

PeerAnswer FakeMainGate::NotJson() {
  return PeerAnswer{.status = 200, .body = "<html>gate</html>", .content_type = "text/html"};
}

PeerAnswer FakeMainGate::NotAnObject() {
  return JsonAnswer(200, "[]");
}

PeerAnswer FakeMainGate::WithByteOrderMarks(std::string envelope) {
  return JsonAnswer(200, std::string(kByteOrderMark) + envelope + std::string(kByteOrderMark));
}

}  // namespace morvantel::testing
