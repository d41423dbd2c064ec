/*
 * Builds the file name and the target address of a desktop shortcut as plain text, without
 * touching the disk.
 */
#include "common/instance_layout/console_shortcut.h"

#include "common/text/unicode_text.h"

namespace morvantel::common::instance_layout {

std::string ShortcutFileName(std::string_view instance_name) {
  std::string name =
      text::IsBlank(instance_name) ? std::string(kUnnamedShortcutName) : std::string(instance_name);
  for (char& c : name) {
    // Unsigned, the bytes of a non-ASCII UTF-8 character stay at 0x80 or above; as a signed char
    // they would be negative, pass "< 32" and become "_".
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || c == '"' || c == '<' || c == '>' || c == '|' || c == ':' || c == '*' ||
        c == '?' || c == '/' || c == '\\') {
      c = '_';
    }
  }
  return name + ".url";
}

std::string ManagementConsoleUrl(int management_port) {
  return "http://localhost:" + std::to_string(management_port) +
         "/Applications/Management/Applications";
}

}  // namespace morvantel::common::instance_layout
