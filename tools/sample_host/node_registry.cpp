/*
 * Keeps node registrations and deregistrations in a JSON file. Each change loads the whole file,
 * edits the tree in memory and saves it again; nothing is cached between calls, so an edit made to
 * the file in between is picked up. Register and Deregister hold the mutex across that whole
 * cycle, so threads sharing one registry object cannot overwrite each other's changes. Load and
 * Save take no lock themselves and rely on their callers for it.
 */
#include "tools/sample_host/node_registry.h"

#include <utility>

#include "common/fs/atomic_file.h"
#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/json/json_writer.h"
#include "common/random/guid.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/clock.h"
#include "common/time/date_time.h"

namespace morvantel::tools::sample_host {
namespace {

namespace json = common::json;

constexpr std::string_view kNodes = "Nodes";
constexpr std::string_view kDeregistrations = "Deregistrations";

// A missing member and one that is not a string both read as empty text.
std::string ExactText(const json::Value& object, std::string_view name) {
  const json::Value* value = object.FindLastExact(name);
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

std::string NowUtc() {
  return common::time::FormatWholeSecondsUtc(common::time::SystemClockInstance().UtcNowTicks());
}

// The registry's list member, made an empty array when it is missing or of another kind.
json::Value& List(json::Value& registry, std::string_view name) {
  // The result points into the registry itself, so edits through it are what Save writes. Adding
  // another member may move it, which is why Deregister is done with the node list before it asks
  // for the second list.
  json::Value* list = registry.FindLastExact(name);
  if (list == nullptr || !list->is_array()) {
    registry.Set(std::string(name), json::Value::Array());
    list = registry.FindLastExact(name);
  }
  return *list;
}

// Either match is enough. The empty checks matter because ExactText gives empty text for a missing
// member: without them an empty id would match a node that has none. Ids compare exactly,
// fingerprints ignoring letter case.
bool IsNode(const json::Value& node, std::string_view node_id, std::string_view fingerprint) {
  if (!node.is_object()) return false;
  if (!node_id.empty() && ExactText(node, "NodeId") == node_id) return true;
  return !fingerprint.empty() &&
         common::text::EqualsIgnoreCase(ExactText(node, "NodeFingerprint"), fingerprint);
}

json::Value NewNode(std::string_view fingerprint, const std::string& now) {
  json::Value node = json::Value::Object();
  node.Set("NodeId",
           json::Value::String(
               common::random::Guid::New(common::random::SecureRandomInstance()).ToString()));
  node.Set("NodeFingerprint", json::Value::String(std::string(fingerprint)));
  node.Set("Status", json::Value::String(std::string(NodeRegistry::kPendingStatus)));
  node.Set("FirstRegisteredUtc", json::Value::String(now));
  return node;
}

}  // namespace

NodeRegistry::NodeRegistry(std::filesystem::path file) : file_(std::move(file)) {}

NodeRegistry::Registration NodeRegistry::Register(std::string_view fingerprint,
                                                  const json::Value& request) {
  const std::lock_guard<std::mutex> lock(mutex_);
  json::Value registry = Load();
  json::Value& nodes = List(registry, kNodes);
  json::Value* node = nullptr;
  // The empty id restricts the search to fingerprints. If the file holds the same fingerprint
  // twice, the last entry is the one updated.
  for (json::Value& candidate : nodes.items()) {
    if (IsNode(candidate, "", fingerprint)) node = &candidate;
  }
  const std::string now = NowUtc();
  if (node == nullptr) {
    nodes.PushBack(NewNode(fingerprint, now));
    // Taken after the insertion, so the updates below change the stored entry.
    node = &nodes.items().back();
  }
  const json::Value* count = node->FindLastExact("Registrations");
  // A missing count reads as 0, so a new node is saved with 1; a stored 4 becomes 5.
  const std::int64_t registrations = count != nullptr ? count->as_int64().value_or(0) : 0;
  node->Set("LastRegisteredUtc", json::Value::String(now));
  node->Set("Registrations", json::Value::Integer(registrations + 1));
  node->Set("Request", request);
  // The status comes from the stored node, so a value other than "Pending" put into the file is
  // what a repeated registration returns.
  Registration registered{ExactText(*node, "NodeId"), ExactText(*node, "Status")};
  Save(registry);
  return registered;
}

std::optional<std::string> NodeRegistry::Deregister(std::string_view node_id,
                                                    std::string_view fingerprint,
                                                    const json::Value& request) {
  const std::lock_guard<std::mutex> lock(mutex_);
  json::Value registry = Load();
  std::vector<json::Value>& nodes = List(registry, kNodes).items();
  std::optional<std::string> removed;
  // Removes every match, not just the first. When the id and the fingerprint belong to two
  // different nodes, both go, but a single record is written, with the id of the last one removed.
  for (auto it = nodes.begin(); it != nodes.end();) {
    if (IsNode(*it, node_id, fingerprint)) {
      removed = ExactText(*it, "NodeId");
      it = nodes.erase(it);
    } else {
      ++it;
    }
  }
  // Leaves before Save, so an unknown node neither rewrites the file nor adds a record.
  if (!removed) return std::nullopt;
  json::Value record = json::Value::Object();
  record.Set("NodeId", json::Value::String(*removed));
  // The fingerprint is recorded as the caller sent it, which may differ in letter case from the
  // removed node's.
  record.Set("NodeFingerprint", json::Value::String(std::string(fingerprint)));
  record.Set("ReceivedUtc", json::Value::String(NowUtc()));
  record.Set("Request", request);
  List(registry, kDeregistrations).PushBack(std::move(record));
  Save(registry);
  return removed;
}

json::Value NodeRegistry::Load() const {
  const std::optional<std::string> text = common::fs::TryReadWholeFile(file_);
  if (text) {
    try {
      json::Value registry = json::Parse(common::text::StripUtf8Bom(*text));
      // Valid JSON that is not an object, such as a bare array, also falls through to the empty
      // registry.
      if (registry.is_object()) return registry;
    } catch (const json::ParseError&) {
      // Counts as an empty registry; the next change replaces the file.
    }
  }
  return json::Value::Object();
}

void NodeRegistry::Save(const json::Value& registry) const {
  json::WriteOptions options;
  options.indented = true;
  options.newline = "\n";
  common::fs::WriteFileAtomically(file_, json::Write(registry, options) + "\n");
}

}  // namespace morvantel::tools::sample_host
