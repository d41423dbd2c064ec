#include "core/orchestration/install_dir_findings.h"

#include <algorithm>
#include <exception>

#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"
#include "common/instance_layout/setup_run_files.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/result_codes.h"
#include "core/orchestration/install_log_tee.h"

namespace morvantel::core::orchestration {

namespace {

namespace fs = std::filesystem;
namespace names = common::instance_layout::layout_names;
namespace result_codes = errors::result_codes;
using common::fs::IsComponentNamed;

// How many found files and services a refusal names before it gives their count.
constexpr std::size_t kNamedAtMost = 5;
// What the install manifest's rewrite puts beside it while it writes it.
constexpr std::string_view kRewriteSuffix = ".tmp";

// A name this program gives a file directly in one of the folders it writes.
bool IsProgramsFileName(std::string_view folder, std::string_view name) {
  if (IsComponentNamed(folder, names::kSetupFolder)) {
    return IsComponentNamed(name, common::instance_layout::kRunLockFileName) ||
           IsComponentNamed(name, names::kRegisterQueueFileName) ||
           common::instance_layout::InstallFolderLayout::IsManifestFileName(name);
  }
  if (IsComponentNamed(folder, names::kLogsFolder)) return InstallLogTee::IsLogFileName(name);
  if (IsComponentNamed(folder, names::kCacheFolder)) {
    return IsComponentNamed(name, names::kFingerprintFileName);
  }
  return false;
}

// The instance whose folder the path (relative to the installation folder) lies in, when
// it lies in one; the default instance otherwise, whose layout names the installation
// folder's own files as any instance's does. Nothing for a folder of no instance's name.
std::optional<common::instance_layout::InstanceName> InstanceOfPath(const fs::path& relative) {
  auto part = relative.begin();
  const auto next_is = [&](std::string_view name) {
    return part != relative.end() && IsComponentNamed((part++)->string(), name);
  };
  if (!next_is(names::kAppsFolder) || !next_is(names::kInstanceFolder) || part == relative.end()) {
    return common::instance_layout::InstanceName::Default();
  }
  return common::instance_layout::InstanceName::Read(part->string());
}

// The name of the file whose killed atomic write left a temporary of this name beside it.
std::optional<std::string> AtomicWriteTargetOf(std::string_view name) {
  const std::size_t marker = name.rfind(".tmp-");
  if (marker == std::string_view::npos) return std::nullopt;
  std::string target(name.substr(0, marker));
  if (!common::fs::IsAtomicWriteTemporaryOf(name, target)) return std::nullopt;
  return target;
}

// What a killed atomic write of one of the files this program writes whole leaves beside it
// (InstanceLayout::AtomicallyWrittenFiles), in that file's place.
bool IsAtomicWriteTemporaryInPlace(const fs::path& folder, const fs::path& relative) {
  const std::optional<std::string> target = AtomicWriteTargetOf(relative.filename().string());
  if (!target) return false;
  const std::optional<common::instance_layout::InstanceName> instance = InstanceOfPath(relative);
  if (!instance) return false;
  const fs::path written = folder / relative.parent_path() / common::fs::PathFromUtf8(*target);
  const std::vector<fs::path> files =
      common::instance_layout::InstanceLayout(folder, *instance).AtomicallyWrittenFiles();
  return std::any_of(files.begin(), files.end(),
                     [&](const fs::path& file) { return common::fs::SameFolder(file, written); });
}

// A name this program gives a file in its place, or what a killed write of it leaves there.
bool IsInstallationsFile(const fs::path& folder, const fs::path& relative) {
  if (IsAtomicWriteTemporaryInPlace(folder, relative)) return true;
  if (std::distance(relative.begin(), relative.end()) != 2) return false;
  const std::string top = relative.begin()->string();
  const std::string name = relative.filename().string();
  if (IsProgramsFileName(top, name)) return true;
  if (const std::optional<std::string> target = AtomicWriteTargetOf(name)) {
    return IsProgramsFileName(top, *target);
  }
  // The manifest's own rewrite.
  return name.ends_with(kRewriteSuffix) &&
         IsProgramsFileName(top,
                            std::string_view(name).substr(0, name.size() - kRewriteSuffix.size()));
}

std::vector<common::fs::FolderEntry> ListedInNameOrder(const fs::path& folder) {
  std::vector<common::fs::FolderEntry> entries = common::fs::Files().List(folder);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path.filename() < b.path.filename(); });
  return entries;
}

// Every entry below the folder that is no real folder, named by `relative` (the folder's own
// path below the installation folder) joined with its path below the folder, in name order;
// a folder that cannot be listed is given itself.
void CollectFiles(const fs::path& folder, const fs::path& relative, std::vector<fs::path>& found) {
  std::vector<common::fs::FolderEntry> entries;
  try {
    entries = ListedInNameOrder(folder);
  } catch (const std::exception&) {
    found.push_back(relative);
    return;
  }
  for (const common::fs::FolderEntry& entry : entries) {
    const fs::path name = entry.path.filename();
    if (fs::is_directory(entry.status)) {
      CollectFiles(entry.path, relative / name, found);
    } else {
      found.push_back(relative / name);
    }
  }
}

bool IsWrittenFolderName(std::string_view name) {
  const std::vector<std::string_view>& written = InstallWrittenFolders();
  return std::any_of(written.begin(), written.end(),
                     [name](std::string_view folder) { return IsComponentNamed(name, folder); });
}

// "Web\mydata.txt": a found file as the operator finds it below the folder.
std::string Shown(const fs::path& relative) {
  std::string text;
  for (const fs::path& part : relative) {
    if (!text.empty()) text += '\\';
    text += part.string();
  }
  return common::text::EscapeControlCharacters(text);
}

// The first few texts, then how many there are in all.
std::string FirstFew(const std::vector<std::string>& texts, std::string_view separator) {
  std::string shown;
  for (std::size_t i = 0; i < texts.size() && i < kNamedAtMost; ++i) {
    if (i > 0) shown += separator;
    shown += texts[i];
  }
  if (texts.size() > kNamedAtMost) {
    shown += std::string(separator) + "... (" + std::to_string(texts.size()) + " in all)";
  }
  return shown;
}

// "Acme.Shop runs C:\Shop\Web\shop.exe from inside it", or "... from C:\Shop\Web, which
// holds it".
std::string DescribeOtherProgram(const install_folder::InstallationFolders& installations,
                                 const platform::RegisteredProgram& program,
                                 const fs::path& folder) {
  const std::string runs = common::text::EscapeControlCharacters(program.Name) + " runs " +
                           installations.WindowsPath(*program.Native);
  if (common::fs::IsInsideOrSameFolder(folder, *program.Native)) return runs + " from inside it";
  return runs + " from " + installations.WindowsPath(program.Native->parent_path()) +
         ", which holds it";
}

errors::Refusal OtherProgramsRefusal(const install_folder::InstallationFolders& installations,
                                     const std::vector<platform::RegisteredProgram>& others,
                                     const fs::path& folder) {
  std::vector<std::string> described;
  for (const platform::RegisteredProgram& program : others) {
    described.push_back(DescribeOtherProgram(installations, program, folder));
  }
  return errors::Refusal::Of(
      result_codes::kInstallDirOfAnotherProgram,
      "Install directory " + installations.WindowsPath(folder) +
          " is another program's: the service " + FirstFew(described, "; the service ") +
          ". A folder another program's service runs from is never an installation "
          "folder: an install would move its host folders aside and mix its own files with "
          "that program's, and an uninstall would delete them. Nothing was changed: "
          "install into a folder of its own, outside every folder another program's "
          "service runs from.");
}

errors::Refusal FoundFilesRefusal(const install_folder::InstallationFolders& installations,
                                  const std::vector<fs::path>& files, const fs::path& folder) {
  std::vector<std::string> shown;
  for (const fs::path& file : files) shown.push_back(Shown(file));
  const std::string given = installations.WindowsPath(folder);
  const bool one = files.size() == 1;
  const std::string them = one ? "it" : "them";
  return errors::Refusal::Of(
      result_codes::kInstallDirHoldsFiles,
      "Install directory " + given + " holds " + std::to_string(files.size()) +
          (one ? " file" : " files") +
          " that no installation made, where an install writes its own: " + FirstFew(shown, ", ") +
          ". An install would move " + them + " aside or mix its own files with " + them +
          ", and an uninstall would delete " + them + " with its own. Nothing was changed: move " +
          them + " out of " + given +
          ", or install into another folder, and run the install again.");
}

}  // namespace

const std::vector<std::string_view>& InstallWrittenFolders() {
  static const std::vector<std::string_view> kFolders = {
      names::kSetupFolder,    names::kLogsFolder, names::kCacheFolder,
      names::kServicesFolder, names::kWebFolder,  names::kAppsFolder};
  return kFolders;
}

std::vector<fs::path> FilesNoInstallationMade(
    const install_folder::InstallationFolders& installations, const fs::path& folder) {
  if (installations.Itself(folder)) return {};
  std::vector<common::fs::FolderEntry> top;
  try {
    top = ListedInNameOrder(folder);
  } catch (const std::exception&) {
    return {};  // a folder that is not there holds nothing
  }
  std::vector<fs::path> found;
  for (const common::fs::FolderEntry& entry : top) {
    const fs::path name = entry.path.filename();
    if (!IsWrittenFolderName(name.string())) continue;
    if (!fs::is_directory(entry.status)) {
      found.push_back(name);
      continue;
    }
    std::vector<fs::path> below;
    CollectFiles(entry.path, name, below);
    for (fs::path& file : below) {
      if (!IsInstallationsFile(folder, file)) found.push_back(std::move(file));
    }
  }
  return found;
}

std::optional<errors::Refusal> JudgeFoundContent(
    const install_folder::InstallationFolders& installations, const fs::path& folder) {
  const fs::path at = common::fs::NormalizeRoot(folder);
  if (const std::vector<platform::RegisteredProgram> others = installations.OtherProgramsAt(at);
      !others.empty()) {
    return OtherProgramsRefusal(installations, others, at);
  }
  if (const std::vector<fs::path> files = FilesNoInstallationMade(installations, at);
      !files.empty()) {
    return FoundFilesRefusal(installations, files, at);
  }
  return std::nullopt;
}

errors::Refusal ServicesUnreadableRefusal(std::string_view folder, std::string_view why) {
  return errors::Refusal::Of(
      result_codes::kInstallError,
      "The machine's Windows services could not be read (" +
          common::text::EscapeControlCharacters(why) + "), so whether Install directory " +
          std::string(folder) +
          " is another program's cannot be told: a folder another program's service runs "
          "from would look like any other. Nothing was changed: run the install again once "
          "the services can be read.");
}

}  // namespace morvantel::core::orchestration
