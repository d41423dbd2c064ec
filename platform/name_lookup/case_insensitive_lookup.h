#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvantel::platform {

// NTFS tells names apart ignoring letter case, so "C:\a" and "C:\A" are one folder; the
// disk under the simulated machine is Linux's, which tells them apart. A Windows path is
// therefore resolved against the disk as Wine resolves one: each component is looked up in
// its folder's listing, and where an entry of that name exists in another case, the path
// goes on through that entry.

// The entry of the folder whose name equals `name` as Windows compares file names: the
// entry of exactly that name when there is one, else the first (in byte order) of those
// equal ignoring case; nothing when none is, or the folder cannot be listed.
std::optional<std::string> ExistingEntryNamed(const std::filesystem::path& folder,
                                              std::string_view name);

// `relative` below `base`, each component spelled as the entry that exists there (by
// ExistingEntryNamed); from the first component that does not exist on, the components
// are kept as given. "." and ".." are kept as they stand; the base is taken as it is.
std::filesystem::path ResolveExistingCase(const std::filesystem::path& base,
                                          const std::filesystem::path& relative);

// The same, with each component looked up by `lookup` (ExistingEntryNamed's contract).
using EntryLookup = std::function<std::optional<std::string>(const std::filesystem::path& folder,
                                                             std::string_view name)>;
std::filesystem::path ResolveExistingCase(const std::filesystem::path& base,
                                          const std::filesystem::path& relative,
                                          const EntryLookup& lookup);

}  // namespace morvantel::platform
