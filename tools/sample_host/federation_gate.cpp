/*
 * Answers four federation routes and returns nothing for other requests. Answer picks a handler by
 * method and path, and each handler asks the identity callback anew. Register and Deregister then
 * check the MAIN role, the body and the required fields, in that order, before they touch the
 * registry. Except for WhoAmI, answers are wrapped in an envelope whose Status tells success from
 * refusal.
 */
#include "tools/sample_host/federation_gate.h"

#include <utility>
#include <vector>

#include "common/json/json_reader.h"
#include "common/json/json_writer.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::tools::sample_host {
namespace {

namespace json = common::json;
using common::text::EqualsIgnoreCase;

constexpr std::string_view kJson = "application/json; charset=utf-8";
constexpr std::string_view kIdentityPath = "/gate/runtimeservice/Federation.Identity";
constexpr std::string_view kWhoAmIPath = "/federation/whoami";
constexpr std::string_view kRegisterPath = "/gate/runtimeservice/Federation.Register";
constexpr std::string_view kDeregisterPath = "/gate/runtimeservice/Federation.Deregister";
constexpr std::string_view kProduct = "morvantel";

HttpAnswer JsonAnswer(int status, const json::Value& body) {
  return {status, std::string(kJson), json::Write(body)};
}

// The envelope's Status is a boolean. Register and Deregister also put a text Status inside Data,
// so the two must not be confused.
HttpAnswer Accepted(json::Value data) {
  json::Value envelope = json::Value::Object();
  envelope.Set("Status", json::Value::Bool(true));
  envelope.Set("Data", std::move(data));
  return JsonAnswer(200, envelope);
}

// Clients must look at Status in the body and not only at the HTTP code: a secondary instance
// refuses with 200, a bad body gives 400 and an unknown node 404.
HttpAnswer Refused(int status, std::string message) {
  json::Value envelope = json::Value::Object();
  envelope.Set("Status", json::Value::Bool(false));
  envelope.Set("Message", json::Value::String(std::move(message)));
  return JsonAnswer(status, envelope);
}

// Reports all the validation errors together under Errors, in place of Message, and still with
// HTTP 200.
HttpAnswer RefusedWithErrors(const std::vector<std::string>& errors) {
  json::Value list = json::Value::Array();
  for (const std::string& error : errors) list.PushBack(json::Value::String(error));
  json::Value envelope = json::Value::Object();
  envelope.Set("Status", json::Value::Bool(false));
  envelope.Set("Errors", std::move(list));
  return JsonAnswer(200, envelope);
}

// The request's JSON object, read strictly as the product's gate reads its bodies.
std::optional<json::Value> BodyObject(const std::string& body) {
  // Text that does not parse and valid JSON that is not an object, such as [1], both end as an
  // empty result, so callers have a single case to refuse.
  try {
    json::Value value = json::Parse(common::text::StripUtf8Bom(body));
    if (value.is_object()) return value;
  } catch (const json::ParseError&) {
  }
  return std::nullopt;
}

// A missing member and one of another type both read as empty text, so {"NodeId": 5} counts as
// having no NodeId. The member name is matched without regard to case.
std::string Text(const json::Value& object, std::string_view name) {
  const json::Value* value = object.FindFirstIgnoringCase(name);
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

// The path is compared without regard to case, but the method must match exactly.
bool IsRoute(const HttpRequest& request, std::string_view method, std::string_view path) {
  return request.method == method && EqualsIgnoreCase(request.path, path);
}

std::string NotMain(const GateIdentity& identity) {
  return "'" + identity.instance_name +
         "' is not the MAIN instance of its federation; register with the MAIN instance.";
}

}  // namespace

FederationGate::FederationGate(std::function<GateIdentity()> identity,
                               std::filesystem::path registry_file)
    : identity_(std::move(identity)), registry_(std::move(registry_file)) {}

// A known path with the wrong method, such as GET on the register path, also yields nothing rather
// than an error answer.
std::optional<HttpAnswer> FederationGate::Answer(const HttpRequest& request) {
  if (IsRoute(request, "POST", kIdentityPath)) return Identity();
  if (IsRoute(request, "GET", kWhoAmIPath)) return WhoAmI();
  if (IsRoute(request, "POST", kRegisterPath)) return Register(request.body);
  if (IsRoute(request, "POST", kDeregisterPath)) return Deregister(request.body);
  return std::nullopt;
}

HttpAnswer FederationGate::Identity() const {
  // One reading serves the whole answer, so its fields belong to the same moment.
  const GateIdentity identity = identity_();
  json::Value data = json::Value::Object();
  data.Set("Product", json::Value::String(std::string(kProduct)));
  data.Set("Role", json::Value::String(identity.is_main ? "main" : "secondary"));
  data.Set("InstanceName", json::Value::String(identity.instance_name));
  data.Set("InstanceId", json::Value::String(identity.instance_id));
  data.Set("FrameworkVersion", json::Value::String(identity.framework_version));
  data.Set("ApiVersion", json::Value::Integer(kApiVersion));
  data.Set("ManagementUiPort", json::Value::Integer(identity.management_ui_port));
  return Accepted(std::move(data));
}

HttpAnswer FederationGate::WhoAmI() const {
  // This answer has no envelope and its keys start in lower case, so a client reads role or
  // serviceUrl at the top level.
  const GateIdentity identity = identity_();
  json::Value answer = json::Value::Object();
  answer.Set("product", json::Value::String(std::string(kProduct)));
  answer.Set("serviceUrl", json::Value::String(identity.service_url));
  answer.Set("role", json::Value::String(identity.is_main ? "main" : "secondary"));
  answer.Set("instanceName", json::Value::String(identity.instance_name));
  return JsonAnswer(200, answer);
}

HttpAnswer FederationGate::Register(const std::string& body) {
  const GateIdentity identity = identity_();
  // The role is checked before the body is parsed, so a secondary instance gives this same refusal
  // even for a malformed body.
  if (!identity.is_main) return Refused(200, NotMain(identity));
  const std::optional<json::Value> request = BodyObject(body);
  if (!request) return Refused(400, "The registration body is not a JSON object.");
  const std::string fingerprint = Text(*request, "NodeFingerprint");
  // Errors are gathered instead of returned one at a time: the body {} reports both
  // NodeFingerprint and BaseUrl.
  std::vector<std::string> errors;
  if (common::text::IsBlank(fingerprint)) errors.emplace_back("NodeFingerprint is required.");
  if (common::text::IsBlank(Text(*request, "BaseUrl"))) errors.emplace_back("BaseUrl is required.");
  if (!errors.empty()) return RefusedWithErrors(errors);
  // The whole request goes along with the fingerprint, so the registry also receives the members
  // not checked here.
  const NodeRegistry::Registration registered = registry_.Register(fingerprint, *request);
  json::Value data = json::Value::Object();
  data.Set("NodeId", json::Value::String(registered.node_id));
  data.Set("Status", json::Value::String(registered.status));
  return Accepted(std::move(data));
}

HttpAnswer FederationGate::Deregister(const std::string& body) {
  const GateIdentity identity = identity_();
  if (!identity.is_main) return Refused(200, NotMain(identity));
  const std::optional<json::Value> request = BodyObject(body);
  if (!request) return Refused(400, "The deregistration body is not a JSON object.");
  const std::string fingerprint = Text(*request, "NodeFingerprint");
  const std::string node_id = Text(*request, "NodeId");
  // Either identifier is enough. A request with only a NodeId goes on with an empty fingerprint,
  // and the other way round.
  if (common::text::IsBlank(fingerprint) && common::text::IsBlank(node_id)) {
    return Refused(400, "NodeFingerprint or NodeId is required.");
  }
  // Both identifiers are strings, so the compiler would not notice if they were swapped; the node
  // id comes first. An empty result means that no node matched.
  const std::optional<std::string> removed = registry_.Deregister(node_id, fingerprint, *request);
  if (!removed) return Refused(404, "No node with that fingerprint is registered here.");
  json::Value data = json::Value::Object();
  // The id comes from the registry, not from the request, so a caller that sent only its
  // fingerprint learns it here.
  data.Set("NodeId", json::Value::String(*removed));
  data.Set("Status", json::Value::String("Deregistered"));
  return Accepted(std::move(data));
}

}  // namespace morvantel::tools::sample_host
