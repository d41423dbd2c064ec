#pragma once

#include <optional>
#include <string_view>

#include "common/instance_layout/instance_layout.h"
#include "common/time/clock.h"
#include "core/logging/progress_sink.h"

namespace morvantel::core::orchestration {

// "account-binding.json" in the instance's "Cache" folder: to which tenant, account and
// organization the instance was bound by its last successful store registration, and the
// instance token the store returned. Nothing in the installer reads it for its own use.
inline constexpr std::string_view kAccountBindingFileName =
    common::instance_layout::layout_names::kAccountBindingFileName;

// Writes the record, merged with the earlier file: each of tenant, e-mail, instance token
// and organization key is the value passed in when not blank, else the earlier file's
// (JSON strings only), and every other member of the earlier file is carried over in its
// order; the earlier "instanceId" and "boundAt" are replaced. The file is written indented
// with CR LF, through a temporary file and a rename, owner-only because it holds the
// instance token.
//
// Never throws: a blank instance directory, and any failure to read or write, become one
// "[warn] " line on the log (when given); an earlier file that is not JSON is replaced
// without one. "Account binding persisted: " + path is reported on success. True when the
// file was written.
bool WriteAccountBindingRecord(std::optional<std::string_view> instance_dir,
                               std::optional<std::string_view> instance_id,
                               std::optional<std::string_view> tenant_id,
                               std::optional<std::string_view> email,
                               std::optional<std::string_view> instance_jwt,
                               std::optional<std::string_view> organization_key,
                               logging::ProgressSink* log, const common::time::Clock& clock);

}  // namespace morvantel::core::orchestration
