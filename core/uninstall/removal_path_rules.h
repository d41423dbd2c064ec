#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/instance_layout/instance_layout.h"
#include "common/time/clock.h"
#include "core/serialization/install_manifest_records.h"
#include "platform/machine/machine.h"

namespace morvantel::core::uninstall {

// The rules about paths that the file step and the neighbour guard share: which instance
// and which manifest file are the ones being removed and what is never deleted. Where a
// path lies and how a folder is listed are the install folder's rules
// (core/install_folder/folder_paths.h).

// Whether the path is the instance's manifest, its instance folder or lies inside it; on
// texts, each normalised where it becomes a path.
bool IsInstancePrivate(std::string_view path, std::string_view instance_dir,
                       std::string_view manifest_path);
// The same on paths normalised once (install_folder::NormalizeRootPath); none: a path that
// is blank or does not normalise.
bool IsInstancePrivateFolder(const std::optional<std::filesystem::path>& normal,
                             const std::optional<std::filesystem::path>& instance_dir,
                             const std::optional<std::filesystem::path>& manifest_path);

// Whether deleting the path recursively would delete the install root or a drive root:
// a blank or unusable path, "/", a drive folder of the machine or a folder that holds the
// machine, the install root or any folder that holds it, as Windows compares folders (in
// any letter case).
bool IsProtectedPath(std::string_view path, std::string_view install_dir,
                     const platform::Machine& machine);
// The same on a path normalised once (none: one that is blank or does not normalise): without
// an install root, and with the install root normalised (empty: one that does not normalise,
// which protects every path).
bool IsProtectedFolder(const std::optional<std::filesystem::path>& normal,
                       const platform::Machine& machine);
bool IsProtectedFolder(const std::optional<std::filesystem::path>& normal,
                       const std::filesystem::path& install_root, const platform::Machine& machine);

// The layout of the instance being removed in its installation folder; nothing without a
// folder (one given blank). The instance is named as its manifest records it when that name
// stands for the one given: the uninstaller resolves that once, where it reads the manifest.
std::optional<common::instance_layout::InstanceLayout> RemovedInstanceLayout(
    const common::instance_layout::InstanceLayout& instance);

// The instance's own manifest file: the manifest's path, or without one the file of the
// instance's name unless that file reads and records another instance. Empty when there
// is none.
std::string OwnManifestPath(const serialization::InstallManifest* manifest,
                            const common::instance_layout::InstanceLayout& layout,
                            const common::time::Clock& clock);
// That file (own, as OwnManifestPath gave it with the layout, or without one the manifest's
// path) as the rules compare it: the path the manifest records normalised, as text from
// outside; the layout's file as it is, on the normal installation folder. None when there
// is none.
std::optional<std::filesystem::path> OwnManifestNormal(
    const serialization::InstallManifest* manifest,
    const std::optional<common::instance_layout::InstanceLayout>& layout, const std::string& own);

}  // namespace morvantel::core::uninstall
