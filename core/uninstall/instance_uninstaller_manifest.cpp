// The uninstaller's side of the install manifest: finding the instance's manifest and
// recording in it which scopes a run completed.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/fs/file_system.h"
#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/instance_layout/run_leftover_files.h"
#include "common/json/json_reader.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/install_folder/folder_paths.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/uninstall/entry_type.h"
#include "core/uninstall/instance_uninstaller.h"
#include "core/uninstall/uninstall_report.h"

namespace morvantel::core::uninstall {

namespace {

namespace fs = std::filesystem;
using serialization::InstallManifest;

using common::instance_layout::layout_names::kSetupFolder;

using common::instance_layout::InstallFolderLayout;
using common::instance_layout::InstanceLayout;

bool NamesSameFile(std::string_view recorded, std::string_view read) {
  return common::fs::Files().SameFile(common::fs::PathFromUtf8(recorded),
                                      common::fs::PathFromUtf8(read));
}

// Whether the manifest is the named instance's: its recorded name stands for the same
// instance (parsed by the install's name rule, letter case ignored as Windows compares
// instance names). One without a recorded name is taken; one whose name the rule refuses
// records no instance.
bool RecordsInstance(const InstallManifest& manifest,
                     const common::instance_layout::InstanceName& instance_name) {
  const std::string_view recorded = Text(manifest.InstanceName);
  if (common::text::IsBlank(recorded)) return true;
  const std::optional<common::instance_layout::InstanceName> name =
      common::instance_layout::InstanceName::Read(recorded);
  return name && name->SameInstance(instance_name);
}

std::vector<fs::path> ManifestFilesIn(const fs::path& setup) {
  std::vector<fs::path> files;
  // The folder as it resolves: a link to it is followed, as the manifest's path is.
  const fs::file_type setup_type = EntryTypeOrNone(setup);
  if (setup_type != fs::file_type::directory && setup_type != fs::file_type::symlink) return files;
  for (const common::fs::FolderEntry& entry : common::fs::Files().List(setup)) {
    // A link is read through (one to a folder reads as no manifest).
    const bool file = fs::is_regular_file(entry.status) || fs::is_symlink(entry.status);
    if (file && InstallFolderLayout::IsManifestFileName(entry.path.filename().string())) {
      files.push_back(entry.path);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Whether the path is a manifest file directly inside install_dir/"Setup" (install_dir:
// normal).
bool IsManifestOfInstallRoot(std::string_view path, const fs::path& install_dir) {
  if (common::text::IsBlank(path) || install_dir.empty()) return false;
  try {
    // The path the manifest records: text from outside.
    const fs::path file = common::fs::NormalizeRoot(common::fs::PathFromUtf8(path));
    return file.parent_path() == install_dir / kSetupFolder &&
           InstallFolderLayout::IsManifestFileName(file.filename().string());
  } catch (const std::exception&) {
    return false;
  }
}

// Creates the file, failing when anything (a file, a link) is already there, and writes
// the whole text.
void WriteNewFile(const fs::path& file, std::string_view text) {
  std::unique_ptr<common::fs::OpenedFile> opened;
  try {
    opened = common::fs::Files().Open(file, common::fs::OpenMode::CreateNew);
  } catch (const fs::filesystem_error& failure) {
    throw fs::filesystem_error("cannot create the file", file, failure.code());
  }
  try {
    opened->Write(text);
    opened->Close();
  } catch (const fs::filesystem_error& failure) {
    throw fs::filesystem_error("cannot write the file", file, failure.code());
  }
}

}  // namespace

std::optional<InstallManifest> InstanceUninstaller::TryLoadManifest(
    const InstanceLayout& instance, const common::time::Clock& clock) {
  try {
    if (common::text::IsBlank(instance.InstallDir().string())) return std::nullopt;
    std::optional<InstallManifest> own = ReadManifest(instance.ManifestPath().string(), clock);
    if (own && RecordsInstance(*own, instance.Name())) return own;
    for (const fs::path& file : ManifestFilesIn(instance.SetupDir())) {
      std::optional<InstallManifest> manifest = ReadManifest(file.string(), clock);
      if (manifest && !common::text::IsBlank(Text(manifest->InstanceName)) &&
          RecordsInstance(*manifest, instance.Name())) {
        return manifest;
      }
    }
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<InstallManifest> InstanceUninstaller::TryLoadManifest(
    std::string_view install_dir, const common::instance_layout::InstanceName& instance_name,
    const common::time::Clock& clock) {
  return TryLoadManifest(GivenLayout(install_dir, instance_name), clock);
}

InstanceLayout InstanceUninstaller::GivenLayout(
    std::string_view install_dir, const common::instance_layout::InstanceName& instance_name) {
  // The folder enters as text here: normalised once, so that every rule after compares it as
  // it is.
  return InstanceLayout(install_folder::NormalizeRootPath(install_dir).value_or(fs::path()),
                        instance_name);
}

FoundManifest InstanceUninstaller::FindManifest(const InstanceLayout& instance,
                                                const common::time::Clock& clock) {
  FoundManifest found;
  found.Manifest = TryLoadManifest(instance, clock);
  if (!found.Manifest) found.Torn = TornManifestPath(instance, clock);
  return found;
}

std::optional<InstallManifest> InstanceUninstaller::ReadManifest(std::string_view path,
                                                                 const common::time::Clock& clock) {
  std::optional<InstallManifest> manifest =
      manifest::InstallManifestWriter::TryReadPrevious(path, clock);
  if (!manifest) return std::nullopt;
  if (!manifest->Paths) manifest->Paths = serialization::InstallManifestPaths{};
  std::optional<std::string>& recorded = manifest->Paths->ManifestPath;
  // The file step deletes the recorded manifest and the scope record rewrites it: a path
  // that names another instance's manifest (or any other file) must not lead them there.
  if (common::text::IsBlank(Text(recorded)) || !NamesSameFile(Text(recorded), path)) {
    recorded = std::string(path);
  }
  return manifest;
}

std::string InstanceUninstaller::TornManifestPath(const InstanceLayout& instance,
                                                  const common::time::Clock& clock) {
  try {
    if (common::text::IsBlank(instance.InstallDir().string())) return {};
    const fs::path file = instance.ManifestPath();
    if (EntryTypeOrNone(file) != fs::file_type::regular ||
        common::fs::PassesThroughLink(common::fs::NormalizeRoot(instance.InstallDir()), file)) {
      return {};
    }
    if (ReadManifest(file.string(), clock)) return {};
    return file.string();
  } catch (const std::exception&) {
    return {};
  }
}

std::string InstanceUninstaller::TornManifestPath(
    std::string_view install_dir, const common::instance_layout::InstanceName& instance_name,
    const common::time::Clock& clock) {
  return TornManifestPath(GivenLayout(install_dir, instance_name), clock);
}

void InstanceUninstaller::RecordScope(const InstallManifest* manifest, const fs::path& install_dir,
                                      std::vector<std::string>& completed, std::string_view scope,
                                      logging::ProgressSink* progress) {
  if (std::find(completed.begin(), completed.end(), scope) != completed.end()) return;
  completed.emplace_back(scope);
  if (manifest == nullptr || !manifest->Paths) return;
  const std::string_view path = Text(manifest->Paths->ManifestPath);
  if (common::text::IsBlank(path)) return;
  if (!IsManifestOfInstallRoot(path, install_dir)) {
    ReportTo(progress, "[warn] Could not record completedScopes in " + std::string(path) +
                           ": it is not an install manifest in " +
                           (install_dir / kSetupFolder).string() +
                           ", the only place the uninstaller rewrites.");
    return;
  }
  WriteCompletedScopes(path, completed, progress);
}

void InstanceUninstaller::WriteCompletedScopes(std::string_view path,
                                               const std::vector<std::string>& completed,
                                               logging::ProgressSink* progress) {
  if (common::text::IsBlank(path)) return;
  const fs::path file = common::fs::PathFromUtf8(path);
  if (!common::fs::Files().Exists(file)) return;
  const std::string temporary = common::instance_layout::ScopeRecordTemporaryOf(file).string();
  try {
    const std::string whole = common::fs::ReadWholeFile(file);
    const std::string text(common::text::StripUtf8Bom(whole));
    // The strict document rules: a manifest that only a lenient reader accepts is not
    // rewritten (the parse error becomes the warning below).
    if (!common::json::Parse(text, common::json::ReadOptions{}).is_object()) return;
    const std::optional<std::string> rewritten =
        serialization::WithCompletedScopes(text, completed);
    if (!rewritten) return;
    WriteNewFile(common::fs::PathFromUtf8(temporary), *rewritten);
    if (!serialization::CarriesManifestIdentity(
            common::fs::ReadWholeFile(common::fs::PathFromUtf8(temporary)))) {
      ReportTo(progress, "[warn] Rewritten manifest failed its sanity check; " + std::string(path) +
                             " left unchanged.");
      TryDeleteFile(temporary);
      return;
    }
    common::fs::Files().Rename(common::fs::PathFromUtf8(temporary), file);
    ReportTo(progress,
             "Manifest updated: completedScopes = [" + common::text::Join(completed, ", ") + "]");
  } catch (const std::exception& failure) {
    ReportTo(progress, "[warn] Could not record completedScopes in " + std::string(path) + ": " +
                           failure.what());
    TryDeleteFile(temporary);
  }
}

void InstanceUninstaller::TryDeleteFile(std::string_view path) {
  if (path.empty()) return;
  try {
    common::fs::Files().Remove(common::fs::PathFromUtf8(path));
  } catch (const fs::filesystem_error&) {
    // A temporary that stays is a leftover the next rewrite replaces; nothing is lost.
  }
}

}  // namespace morvantel::core::uninstall
