/*
 * Turns an entry name's stored bytes into UTF-8: code page 437 is converted without a refusal
 * here, while UTF-8 is checked, then copied unchanged or refused with nullopt.
 */
#include "common/archive/stored_entry_name.h"

#include "common/text/code_page_437.h"
#include "common/text/unicode_text.h"

namespace morvantel::common::archive {

std::optional<std::string> DecodeStoredEntryName(std::string_view stored,
                                                 StoredNameEncoding encoding) {
  if (encoding == StoredNameEncoding::kCp437) return text::Cp437ToUtf8(stored);
  if (!text::IsValidUtf8(stored)) return std::nullopt;
  return std::string(stored);
}

}  // namespace morvantel::common::archive
