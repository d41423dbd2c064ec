#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvantel::common::instance_layout {

// The id an "instance.fingerprint" file holds, in its 36-character lower-case form. The
// file may hold white space around the id and any of the usual GUID forms. Nothing when
// the path is blank, the file is missing or unreadable, or its content is no GUID.
std::optional<std::string> TryReadInstanceFingerprint(std::string_view path);

}  // namespace morvantel::common::instance_layout
