#include <algorithm>
#include <string>
#include <system_error>

#include "common/fs/path_text.h"
#include "common/text/ascii_text.h"
#include "platform/machine/machine.h"
#include "platform/process/tool_path_lookup.h"
#include "platform/process/tool_runner.h"

namespace morvantel::platform {

namespace fs = std::filesystem;

ToolStartError::ToolStartError(std::string file, std::string reason)
    : std::runtime_error("Failed to start " + file + "."),
      file_(std::move(file)),
      reason_(std::move(reason)) {}

std::string SearchPathOf(const std::vector<EnvironmentVariable>& overrides) {
  for (auto it = overrides.rbegin(); it != overrides.rend(); ++it) {
    if (it->name == "PATH") return it->value;
  }
  return ProcessEnvironmentLookup()("PATH").value_or(std::string());
}

namespace {

bool HasExtension(const fs::path& path) {
  return path.has_extension();
}

bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<fs::path> FirstExisting(const fs::path& candidate) {
  if (IsRegularFile(candidate)) return candidate;
  if (!HasExtension(candidate.filename())) {
    fs::path with_exe = candidate;
    with_exe += ".exe";
    if (IsRegularFile(with_exe)) return with_exe;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> ResolveToolPath(std::string_view file, std::string_view search_path,
                                        const Machine* machine) {
  if (file.empty()) return std::nullopt;
  if (ParseWindowsDrivePath(file)) {
    return FirstExisting(machine != nullptr ? machine->ToNativePath(file)
                                            : common::fs::PathFromUtf8(file));
  }
  if (file.find_first_of("/\\") != std::string_view::npos) {
    std::string native(file);
    if (native.front() != '/') std::replace(native.begin(), native.end(), '\\', '/');
    return FirstExisting(common::fs::PathFromUtf8(native));
  }
  for (const std::string_view entry : common::text::Split(search_path, SearchPathSeparator())) {
    if (entry.empty()) continue;
    if (auto found =
            FirstExisting(common::fs::PathFromUtf8(entry) / common::fs::PathFromUtf8(file))) {
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace morvantel::platform
