/*
 * Merges a new account binding into the instance's binding file and rewrites the file whole. The
 * path to it is formed from the instance directory; the earlier file is then read into an
 * EarlierBinding, ComposeBinding lays the passed values over it, and the resulting text replaces
 * the file. The steps after the path is formed run in one try block, so a failed read ends the
 * attempt before anything is written. No state is kept between calls: the file itself is the only
 * memory of earlier bindings.
 */
#include "core/orchestration/account_binding.h"

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "common/json/json_writer.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/errors/full_disk_failure.h"
#include "core/orchestration/instance_identity.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;

// What an earlier binding file contributes to the next one.
struct EarlierBinding {
  std::optional<std::string> tenant_id;
  std::optional<std::string> email;
  std::optional<std::string> instance_jwt;
  std::optional<std::string> organization_key;
  // Every member the record does not own, in the file's order.
  std::vector<json::Member> others;
};

// A number, null or object under one of the record's own names counts as no value, so the next
// file gets the value passed in or the empty form, not the odd one.
std::optional<std::string> TextOf(const json::Value& value) {
  return value.is_string() ? std::optional<std::string>(value.as_string()) : std::nullopt;
}

// The earlier file's values; nothing taken from a file that is not JSON or not an object.
// A file that cannot be read at all throws, so that it is not overwritten blindly.
EarlierBinding ReadEarlierBinding(const fs::path& file) {
  EarlierBinding earlier;
  // A missing file is the normal first binding and yields an empty result. It is told apart here
  // because any other file goes on to the read, whose exception must reach the caller.
  if (common::fs::Files().Status(file).type() == fs::file_type::not_found) return earlier;
  const std::string text = common::fs::ReadWholeFile(file);
  json::Value root;
  try {
    // A leading byte order mark is not part of JSON's grammar, so it is taken off before parsing.
    root = json::Parse(common::text::StripUtf8Bom(text));
  } catch (const json::ParseError&) {
    return earlier;
  }
  if (!root.is_object()) return earlier;
  for (const json::Member& member : root.members()) {
    // Names are compared in lower case, so "TenantId" and "tenantid" both fill tenant_id and come
    // back out as "tenantId". When a name is repeated the last one counts, even if it is not a
    // string and so clears the earlier value.
    const std::string name = common::text::ToLowerAscii(member.name);
    if (name == "tenantid") {
      earlier.tenant_id = TextOf(member.value);
    } else if (name == "email") {
      earlier.email = TextOf(member.value);
    } else if (name == "instancejwt") {
      earlier.instance_jwt = TextOf(member.value);
    } else if (name == "organizationkey") {
      // These two are dropped rather than kept because ComposeBinding writes fresh ones. A member
      // newly added to the record has to be named in this chain as well, or the old copy would
      // land in others and be appended beside the new one.
      earlier.organization_key = TextOf(member.value);
    } else if (name != "instanceid" && name != "boundat") {
      earlier.others.push_back(member);
    }
  }
  return earlier;
}

json::Value TextOrNull(const std::optional<std::string>& text) {
  return text ? json::Value::String(*text) : json::Value::Null();
}

// The view points into the caller's string and is valid only as long as that string;
// ComposeBinding passes members of its earlier parameter, which outlives each use.
std::optional<std::string_view> View(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

std::string ComposeBinding(std::optional<std::string_view> instance_id,
                           std::optional<std::string_view> tenant_id,
                           std::optional<std::string_view> email,
                           std::optional<std::string_view> instance_jwt,
                           std::optional<std::string_view> organization_key,
                           const EarlierBinding& earlier, const common::time::Clock& clock) {
  json::Value record = json::Value::Object();
  record.Append("instanceId", json::Value::String(std::string(instance_id.value_or(""))));
  // With a blank tenant passed in and "t-1" in the earlier file, "t-1" is written; with neither,
  // an empty string. The instance token ends the same way, while e-mail and organization key
  // become null when absent.
  record.Append("tenantId", json::Value::String(
                                FirstNonBlank(tenant_id, View(earlier.tenant_id)).value_or("")));
  record.Append("email", TextOrNull(FirstNonBlank(email, View(earlier.email))));
  record.Append(
      "instanceJwt",
      json::Value::String(FirstNonBlank(instance_jwt, View(earlier.instance_jwt)).value_or("")));
  // The time is the product's own text of a fixed alphabet: its "+00:00" stays readable.
  record.Append("boundAt",
                json::Value::VerbatimString(common::time::FormatConsoleRecordTime(clock.UtcNow())));
  record.Append("organizationKey",
                TextOrNull(FirstNonBlank(organization_key, View(earlier.organization_key))));
  // Foreign members come last, after the record's own six.
  for (const json::Member& member : earlier.others) record.Append(member.name, member.value);
  return json::Write(record, json::WriteOptions{.indented = true});
}

}  // namespace

bool WriteAccountBindingRecord(std::optional<std::string_view> instance_dir,
                               std::optional<std::string_view> instance_id,
                               std::optional<std::string_view> tenant_id,
                               std::optional<std::string_view> email,
                               std::optional<std::string_view> instance_jwt,
                               std::optional<std::string_view> organization_key,
                               logging::ProgressSink* log, const common::time::Clock& clock) {
  // Checked before the path is formed: with an empty directory the path would be relative, and the
  // record would land under the process's working directory.
  if (!instance_dir || common::text::IsBlank(*instance_dir)) {
    if (log != nullptr) {
      log->Report(
          "[warn] Account binding not persisted: no instance name was supplied, so the instance "
          "root is unknown. Bind from the management console instead.");
    }
    return false;
  }
  const fs::path file =
      common::fs::PathFromUtf8(*instance_dir) / kCacheFolderName / kAccountBindingFileName;
  try {
    // Read before the folder is created or the file touched, since the new text depends on the old
    // content.
    const EarlierBinding earlier = ReadEarlierBinding(file);
    common::fs::Files().CreateFolders(file.parent_path());
    common::fs::WriteFileAtomically(file,
                                    ComposeBinding(instance_id, tenant_id, email, instance_jwt,
                                                   organization_key, earlier, clock),
                                    common::fs::FilePermissions::OwnerOnly);
    ReportTo(log, "Account binding persisted: " + file.string());
    return true;
  } catch (const std::exception&) {
    // The exception is still being handled here, which std::current_exception needs in order to
    // return it.
    if (log != nullptr) {
      log->Report("[warn] Account binding could not be written to '" + file.string() +
                  "' (non-fatal): " +
                  errors::MessageNamingAFullDisk(std::current_exception(),
                                                 {common::fs::PathFromUtf8(*instance_dir)}));
    }
  }
  return false;
}

}  // namespace morvantel::core::orchestration
