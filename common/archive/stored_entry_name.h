#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvantel::common::archive {

// How an archive says an entry's name is written: the UTF-8 flag (bit 11 of the entry's
// general-purpose flags) for UTF-8, and without it code page 437, the encoding the ZIP
// format gives every other name.
enum class StoredNameEncoding { kUtf8, kCp437 };

// The entry's name as the archive stores it, read strictly in its encoding and given as
// UTF-8: a UTF-8 name exactly as stored, and nothing when it is no valid UTF-8 (a stray,
// cut, overlong or surrogate sequence), since no one reading of such a name exists; a code
// page 437 name with each byte its character, the control characters kept as they are
// (common::text::Cp437ToUtf8), so that the Windows name rule judges what the name holds.
// No guessing between the two: a name without the flag whose bytes happen to be valid UTF-8
// is read as code page 437 all the same, as the format says.
std::optional<std::string> DecodeStoredEntryName(std::string_view stored,
                                                 StoredNameEncoding encoding);

}  // namespace morvantel::common::archive
