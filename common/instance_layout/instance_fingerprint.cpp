/*
 * Reads an id from a text file and returns it in one canonical form, answering each failure with
 * nothing, so a caller cannot tell a missing file from a malformed one.
 */
#include "common/instance_layout/instance_fingerprint.h"

#include <filesystem>

#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/random/guid.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::common::instance_layout {

std::optional<std::string> TryReadInstanceFingerprint(std::string_view path) {
  if (text::IsBlank(path)) return std::nullopt;
  try {
    const std::optional<std::string> whole = fs::TryReadWholeFile(common::fs::PathFromUtf8(path));
    if (!whole) return std::nullopt;
    // The byte order mark can stand only at the very start, so it goes before the white space
    // behind it is trimmed.
    const std::string_view content = text::TrimWhiteSpace(text::StripUtf8Bom(*whole));
    const std::optional<random::Guid> guid = random::Guid::ParseAnyForm(content);
    if (!guid) return std::nullopt;
    return guid->ToString();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace morvantel::common::instance_layout
