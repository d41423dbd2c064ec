#include "core/uninstall/removal_path_rules.h"

#include <algorithm>
#include <exception>

#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/text/unicode_text.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/uninstall/setup_manifests.h"
#include "core/uninstall/uninstall_report.h"

namespace morvantel::core::uninstall {

namespace fs = std::filesystem;
using common::instance_layout::InstanceLayout;
using common::text::IsBlank;
using serialization::InstallManifest;

namespace {

constexpr std::size_t kDescribedEntryCount = 6;

// A drive folder of the machine, or a folder that holds the machine itself.
bool IsMachineRootPath(const fs::path& normal, const platform::Machine& machine) {
  if (machine.HoldsTheMachine(normal)) return true;
  const std::optional<char> drive = machine.DriveOf(normal.string());
  return drive && common::fs::SameFolder(machine.DriveFolder(*drive), normal);
}

}  // namespace

std::optional<fs::path> NormalizeRootPath(std::string_view path) {
  if (IsBlank(path)) return std::nullopt;
  try {
    fs::path normal = common::fs::NormalizeRoot(common::fs::PathFromUtf8(path));
    if (normal.empty()) return std::nullopt;
    return normal;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool SamePath(std::string_view a, std::string_view b) {
  if (IsBlank(a) || IsBlank(b)) return false;
  // Compared exactly, as IsInside: what these two let through is removed as it is spelled.
  const auto normal_a = NormalizeRootPath(a);
  const auto normal_b = NormalizeRootPath(b);
  return normal_a && normal_b && *normal_a == *normal_b;
}

bool IsInside(std::string_view path, std::string_view dir) {
  const auto normalPath = NormalizeRootPath(path);
  const auto normalDir = NormalizeRootPath(dir);
  if (!normalPath || !normalDir) return false;
  return common::fs::IsStrictlyInside(*normalDir, *normalPath);
}

bool IsInstancePrivate(std::string_view path, std::string_view instance_dir,
                       std::string_view manifest_path) {
  if (IsBlank(path)) return false;
  if (!IsBlank(manifest_path) && SamePath(path, manifest_path)) return true;
  if (IsBlank(instance_dir)) return false;
  return SamePath(path, instance_dir) || IsInside(path, instance_dir);
}

bool IsProtectedPath(std::string_view path, std::string_view install_dir,
                     const platform::Machine& machine) {
  const auto normal = NormalizeRootPath(path);
  if (!normal) return true;
  if (*normal == normal->root_path() || IsMachineRootPath(*normal, machine)) return true;
  if (IsBlank(install_dir)) return false;
  const auto root = NormalizeRootPath(install_dir);
  if (!root) return true;
  // Any folder that holds the install root would take the root with it.
  return common::fs::IsInsideOrSameFolder(*normal, *root);
}

bool IsUnreadable(const std::error_code& error) {
  return error && error != std::errc::no_such_file_or_directory &&
         error != std::errc::not_a_directory;
}

NativeNameView EntryName(const fs::path& entry) {
  const NativeNameView path = entry.native();
  const std::size_t separator = path.find_last_of(fs::path::preferred_separator);
  return separator == NativeNameView::npos ? path : path.substr(separator + 1);
}

std::vector<fs::directory_entry> EntriesInNameOrder(const fs::path& dir, std::error_code& error) {
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(dir, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(*it);
  // A listed entry's path is its folder's and its name: the names are compared where they
  // lie, as the paths' names compare, without building a path of each for every comparison.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return EntryName(a.path()) < EntryName(b.path()); });
  return entries;
}

std::string DescribeEntries(const fs::path& dir, int& count) {
  std::error_code error;
  const std::vector<fs::directory_entry> entries = EntriesInNameOrder(dir, error);
  if (error) {
    count = -1;
    return "<unreadable>";
  }
  count = static_cast<int>(entries.size());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < entries.size() && i <= kDescribedEntryCount; ++i) {
    names.push_back(entries[i].path().filename().string());
  }
  return DescribeFirstNames(names);
}

std::string DescribeFirstNames(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kDescribedEntryCount; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  if (names.size() > kDescribedEntryCount) text += ", ...";
  return text;
}

std::optional<InstanceLayout> RemovedInstanceLayout(
    std::string_view install_dir, const common::instance_layout::InstanceName& instance) {
  if (IsBlank(install_dir)) return std::nullopt;
  return InstanceLayout(common::fs::PathFromUtf8(install_dir), instance);
}

std::string OwnManifestPath(const InstallManifest* manifest, const InstanceLayout& layout,
                            const common::time::Clock& clock) {
  if (manifest != nullptr && manifest->Paths && !IsBlank(Text(manifest->Paths->ManifestPath))) {
    return std::string(Text(manifest->Paths->ManifestPath));
  }
  const std::string path = layout.ManifestPath().string();
  // Readable or not, the file of the instance's name is its own, unless it says otherwise.
  const std::optional<InstallManifest> there =
      manifest::InstallManifestWriter::TryReadPrevious(path, clock);
  if (there && !IsBlank(Text(there->InstanceName))) {
    const std::optional<common::instance_layout::InstanceName> recorded = RecordedInstance(*there);
    if (!recorded || !recorded->SameInstance(layout.Name())) return {};
  }
  return path;
}

}  // namespace morvantel::core::uninstall
