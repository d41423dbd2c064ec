/*
 * Edits one part of a manifest already on disk: the file is read, checked for identity, parsed,
 * changed and written back, and each early exit comes before the write. The edit is made on the
 * generic JSON document rather than the typed manifest record, so members that record does not
 * model are kept.
 */
#include "core/manifest/manifest_registration.h"

#include <exception>
#include <optional>
#include <string>

#include "common/fs/atomic_file.h"
#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/json/json_writer.h"
#include "core/serialization/install_manifest_records.h"
#include "core/serialization/record_binding.h"
#include "core/serialization/setup_json_options.h"

namespace morvantel::core::manifest {
namespace {

namespace json = common::json;

constexpr std::string_view kRegistrationMember = "registration";

}  // namespace

bool RecordManifestRegistration(const std::filesystem::path& manifest,
                                const options::InstallRegistrationState& state) {
  try {
    const std::optional<std::string> text = common::fs::TryReadWholeFile(manifest);
    if (!text || !serialization::CarriesManifestIdentity(*text)) return false;
    json::Value document = json::Parse(*text, json::ReadOptions{});
    const serialization::JsonOptionSet& options = serialization::SetupJsonOptions::Write();
    document.Set(std::string(kRegistrationMember),
                 serialization::EncodeRecord(ManifestRegistration(state), options));
    common::fs::WriteFileAtomically(manifest, json::Write(document, options.ToWriteOptions()));
    return true;
  } catch (const std::exception&) {
    // A parse, encoding or write exception ends in the same false as an unreadable file, so the
    // caller cannot tell which step failed.
    return false;
  }
}

}  // namespace morvantel::core::manifest
