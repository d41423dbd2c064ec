// The solution list of an instance, "Version/instance.json": one entry per application,
// added when the application is first registered and updated on every later install.

#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"
#include "core/store/instance_files.h"

#include <pugixml.hpp>

#include <cctype>
#include <mutex>
#include <optional>
#include <string>

#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/path_safety.h"
#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/json/json_writer.h"
#include "common/text/ascii_text.h"
#include "common/text/text_views.h"
#include "common/text/unicode_text.h"
#include "core/serialization/setup_json_options.h"
#include "core/store/store_app_install_step_exception.h"

namespace morvantel::core::store {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using common::random::Guid;

constexpr std::string_view kLinkedPath =
    "Version/instance.json cannot be written through a link or reparse point.";

bool IsHex(char c) {
  // The cast is needed because isxdigit is undefined for negative values, which a plain char can
  // hold for bytes above 0x7F.
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The GUID text forms an app.xml may carry: 32 digits, 8-4-4-4-12 with hyphens, and that
// form in braces or parentheses.
std::optional<Guid> ParseGuidText(std::string_view text) {
  // 38 is the 36-character hyphenated form plus one pair of brackets. A mixed pair such as "{"
  // with ")" is not stripped, and at 38 characters the text then fails both length checks below.
  // Brackets around the 32-digit form make 34 characters and are refused as well.
  if (text.size() == 38 && ((text.front() == '{' && text.back() == '}') ||
                            (text.front() == '(' && text.back() == ')'))) {
    text = text.substr(1, 36);
  }
  if (text.size() == 36) return Guid::Parse(text);
  if (text.size() != 32) return std::nullopt;
  for (const char c : text) {
    if (!IsHex(c)) return std::nullopt;
  }
  // Cuts at 0, 8, 12, 16 and 20 give groups of 8, 4, 4, 4 and 12, the hyphenated form that the
  // 36-character branch hands to the same parser.
  const std::string hyphenated =
      std::string(text.substr(0, 8)) + "-" + std::string(text.substr(8, 4)) + "-" +
      std::string(text.substr(12, 4)) + "-" + std::string(text.substr(16, 4)) + "-" +
      std::string(text.substr(20));
  return Guid::Parse(hyphenated);
}

// Compares local names, so a namespace prefix on the element does not matter. Without a match the
// result is a null node, which tests as false.
pugi::xml_node FirstElementNamed(const pugi::xml_node& root, std::string_view local_name) {
  // find_node walks the tree in document order.
  return root.find_node([&](const pugi::xml_node& node) {
    return node.type() == pugi::node_element &&
           common::text::XmlLocalName(node.name()) == local_name;
  });
}

// Works only on a document loaded with parse_doctype; without that flag pugixml drops the
// declaration and this would return false for every file.
bool DeclaresDocumentType(const pugi::xml_document& document) {
  for (const pugi::xml_node& node : document.children()) {
    if (node.type() == pugi::node_doctype) return true;
  }
  return false;
}

json::Value ReadInstanceJson(const fs::path& path) {
  // Kept in a named variable because the BOM-stripped text passed to the parser is a view into it.
  const std::string text = common::fs::ReadWholeFile(path);
  json::Value root = json::Parse(common::text::StripUtf8Bom(text));
  // An array or a bare value is valid JSON but has no members to hold the solution list, so it is
  // refused rather than replaced.
  if (!root.is_object()) {
    throw StoreAppInstallStepException(kInstanceJsonStep,
                                       path.string() + " did not parse as a JSON object.");
  }
  return root;
}

// The starting content when the file does not exist yet; the caller adds the first entry to
// Solutions.
json::Value NewInstanceJson() {
  json::Value root = json::Value::Object();
  root.Append("Hash", json::Value::String(""));
  root.Append("Solutions", json::Value::Array());
  root.Append("Services", json::Value::Array());
  return root;
}

// Returns a reference into root, so root must outlive it. When Solutions is missing or is not an
// array, for example null, an empty array is put in its place, and root's other members are left
// alone.
json::Value& SolutionsOf(json::Value& root) {
  json::Value* solutions = root.FindLastExact("Solutions");
  if (solutions != nullptr && solutions->is_array()) return *solutions;
  return root.Set("Solutions", json::Value::Array());
}

// The result points into the array, so use it before the array changes. Null means that no entry
// matched; with several matches the first one wins.
json::Value* FindEntry(json::Value& solutions, std::string_view solution_name) {
  for (json::Value& entry : solutions.items()) {
    // Entries that are not objects, or that have no SolutionName, are passed over and stay in the
    // file.
    if (!entry.is_object()) continue;
    const json::Value* name = entry.FindLastExact("SolutionName");
    if (name == nullptr) continue;
    if (common::text::EqualsIgnoreCase(name->as_string(), solution_name)) return &entry;
  }
  return nullptr;
}

// SolutionId and OrganizationId are left untouched, so an update never needs app.xml.
void UpdateEntry(json::Value& entry, std::string_view version, const std::string& package_id,
                 const std::string& now) {
  const json::Value* previous = entry.FindLastExact("Version");
  // Must run before Version is overwritten. Going from "1.2" to "1.3" leaves PreviosVersion "1.2"
  // and Version "1.3"; installing "1.3" again makes both "1.3". An entry without a Version gets
  // null.
  entry.Set("PreviosVersion",
            previous == nullptr ? json::Value::Null() : json::Value::String(previous->as_string()));
  entry.Set("Version", json::Value::String(std::string(version)));
  entry.Set("PackageId", json::Value::String(package_id));
  entry.Set("LastUpdate", json::Value::String(now));
}

// Builds a first registration: there is no former version, so PreviosVersion is null, and
// OrganizationId is the empty GUID. Member names must match those in UpdateEntry and FindEntry, or
// a later install would not find or update them.
json::Value NewEntry(std::string_view solution_name, const Guid& solution_id,
                     std::string_view version, const std::string& package_id,
                     const std::string& now) {
  json::Value entry = json::Value::Object();
  entry.Append("SolutionName", json::Value::String(std::string(solution_name)));
  entry.Append("OrganizationId", json::Value::String(Guid().ToString()));
  entry.Append("SolutionId", json::Value::String(solution_id.ToString()));
  entry.Append("PackageId", json::Value::String(package_id));
  entry.Append("PreviosVersion", json::Value::Null());
  entry.Append("Version", json::Value::String(std::string(version)));
  entry.Append("LastUpdate", json::Value::String(now));
  return entry;
}

}  // namespace

const serialization::JsonOptionSet& InstanceJsonOptions() {
  return serialization::OwnerJsonOptions::StoreWrite();
}

std::mutex& InstanceJsonLock() {
  // Created on the first call, which C++ makes thread-safe. The mutex is not recursive, so code
  // already holding it must not call UpsertInstanceJson, which locks it itself.
  static std::mutex lock;
  return lock;
}

void UpsertInstanceJson(const fs::path& instance_root, std::string_view solution_name,
                        std::string_view application_folder, std::string_view version,
                        logging::ProgressSink* progress, common::time::Clock& clock,
                        common::random::RandomSource& random) {
  const fs::path version_folder =
      instance_root / common::instance_layout::layout_names::kVersionFolder;
  const fs::path path =
      version_folder / common::instance_layout::layout_names::kInstanceRecordFileName;
  // Held until the function returns, so reading, changing and writing form one step; otherwise two
  // installs could read the same list and the later write would drop the other's entry.
  const std::lock_guard<std::mutex> hold(InstanceJsonLock());
  // Checked before the folder is made, so that no folder is ever created through a link.
  RejectLinkedAncestors(version_folder);
  common::fs::Files().CreateFolders(version_folder);

  // From here on changes are made only in memory, and a throw before the final write leaves the
  // file alone.
  json::Value root = common::fs::Files().Exists(path) ? ReadInstanceJson(path) : NewInstanceJson();
  json::Value& solutions = SolutionsOf(root);
  const std::string now = common::time::FormatWholeSecondsUtc(clock.UtcNowTicks());
  // A new id is made on every call, for updates as well as for new entries.
  const std::string package_id = Guid::New(random).ToString();

  if (json::Value* existing = FindEntry(solutions, solution_name)) {
    UpdateEntry(*existing, version, package_id, now);
  } else {
    // Read only for a new entry. Not finding an id does not stop the registration: the entry is
    // written with the empty GUID, and a warning is reported if there is a progress sink.
    const Guid solution_id =
        TryReadSolutionIdFromAppXml(instance_root, application_folder, version);
    if (solution_id.IsEmpty() && progress != nullptr) {
      progress->Report(
          "[" + common::text::EscapeControlCharacters(solution_name) +
          "] Warning: SolutionId not found in extracted app.xml — writing Guid.Empty.");
    }
    solutions.PushBack(NewEntry(solution_name, solution_id, version, package_id, now));
  }
  common::fs::WriteFileAtomically(path, json::Write(root, InstanceJsonOptions().ToWriteOptions()));
}

Guid TryReadSolutionIdFromAppXml(const fs::path& instance_root, std::string_view application_folder,
                                 std::string_view version) {
  // The path conversions are inside the try as well, so a folder or version name that cannot be
  // converted also ends in the empty GUID.
  try {
    const fs::path path = instance_root / "Applications" /
                          common::fs::PathFromUtf8(application_folder) /
                          common::fs::PathFromUtf8(version) / "app.xml";
    const std::optional<std::string> text = common::fs::TryReadWholeFile(path);
    if (!text) return Guid();
    pugi::xml_document document;
    // The document type is parsed only to be seen: a declared DTD, and with it any entity
    // it defines, is refused rather than expanded.
    const unsigned options = pugi::parse_default | pugi::parse_doctype;
    if (!document.load_buffer(text->data(), text->size(), options)) return Guid();
    if (DeclaresDocumentType(document)) return Guid();
    const pugi::xml_node element = FirstElementNamed(document, "SolutionId");
    if (!element) return Guid();
    // Text that is not a GUID gives the same result as a missing element, so the caller needs only
    // its IsEmpty check.
    return ParseGuidText(common::text::TrimWhiteSpace(element.text().get())).value_or(Guid());
  } catch (...) {
    return Guid();
  }
}

void RejectLinkedAncestors(const fs::path& directory) {
  // The path is normalised by its text alone. Resolving it through the file system would replace
  // links by their targets, and the check below would have nothing left to find.
  const fs::path full = fs::absolute(directory).lexically_normal();
  // Starts from the root of the file system rather than the instance root, so links above the
  // instance count too.
  if (common::fs::PassesThroughLink(full.root_path(), full)) {
    throw StoreAppInstallStepException(kInstanceJsonStep, kLinkedPath);
  }
}

}  // namespace morvantel::core::store
