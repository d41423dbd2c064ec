#include "platform/name_lookup/case_insensitive_lookup.h"

#include <system_error>

#include "common/text/unicode_text.h"

namespace morvantel::platform {

namespace fs = std::filesystem;

std::optional<std::string> ExistingEntryNamed(const fs::path& folder, std::string_view name) {
  std::error_code error;
  if (fs::symlink_status(folder / std::string(name), error).type() != fs::file_type::not_found &&
      !error) {
    return std::string(name);
  }
  const std::string key = common::text::WindowsNameKey(name);
  std::optional<std::string> found;
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    const std::string candidate = entries->path().filename().string();
    if (common::text::WindowsNameKey(candidate) != key) continue;
    if (!found || candidate < *found) found = candidate;
  }
  return found;
}

fs::path ResolveExistingCase(const fs::path& base, const fs::path& relative) {
  return ResolveExistingCase(base, relative, ExistingEntryNamed);
}

fs::path ResolveExistingCase(const fs::path& base, const fs::path& relative,
                             const EntryLookup& lookup) {
  fs::path resolved = base;
  bool resolving = true;
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == ".." || !resolving) {
      resolved /= part;
      continue;
    }
    const auto existing = lookup(resolved, name);
    resolving = existing.has_value();
    resolved /= existing ? *existing : name;
  }
  return resolved;
}

}  // namespace morvantel::platform
