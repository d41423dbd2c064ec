#include "core/input/input_values.h"

#include <optional>
#include <vector>

#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/fs/windows_names.h"
#include "common/instance_layout/install_defaults.h"
#include "common/instance_layout/instance_name.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/result_codes.h"
#include "platform/machine/machine.h"

namespace morvantel::core::input {

namespace {

namespace fs = std::filesystem;
namespace names = common::instance_layout;
namespace result_codes = errors::result_codes;

bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

InstallInputError RefuseFolder(std::string_view code, std::string message) {
  return InstallInputError{std::string(InstallFolder::kField), std::string(code),
                           std::move(message)};
}

std::string FolderMessage(std::string_view dir, std::string_view says) {
  return "Install directory '" + ShownInputText(dir) + "' " + std::string(says);
}

// The advice every refusal of a folder's form ends with.
std::string GiveItWithItsDrive() {
  return "Give it with its drive (for example " + std::string(names::kDefaultInstallDir) + ")";
}

// The segments of a text split at either separator, empty ones left out.
std::vector<std::string_view> SegmentsOfText(std::string_view text) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsPathSeparator(text[end])) ++end;
    if (end > start) segments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

// "C:\..." with its root: the one drive-letter form that names a folder wherever the
// command runs ("C:" and "C:X" name the drive's current folder).
bool IsFullDrivePath(std::string_view dir) {
  return dir.size() >= 3 && common::text::IsAsciiLetter(dir[0]) && dir[1] == ':' &&
         IsPathSeparator(dir[2]);
}

// Why Windows could not make a folder of this name; nothing when it can.
std::optional<std::string> WhyWindowsRefusesSegment(std::string_view segment) {
  const std::optional<common::fs::WindowsNameFinding> finding =
      common::fs::JudgeWindowsName(segment);
  if (!finding) return std::nullopt;
  return common::fs::DescribeWindowsNameFinding(*finding, segment,
                                                common::fs::WindowsNameKind::kFolder);
}

// The refusal of the first control character in the text (C0, DEL or C1), naming its
// folder name.
std::optional<InstallInputError> RefuseControlCharacter(std::string_view dir) {
  for (std::string_view segment : SegmentsOfText(dir)) {
    const std::optional<char32_t> control = common::text::FirstControlCharacter(segment);
    if (!control) continue;
    if (*control == U'\0') {
      // As the install has always put it.
      return RefuseFolder(result_codes::kInstallDirInvalid,
                          "Not a usable path (Null character in path.).");
    }
    return RefuseFolder(
        result_codes::kInstallDirInvalid,
        FolderMessage(dir, common::fs::DescribeWindowsNameFinding(
                               {common::fs::WindowsNameFault::kControlCharacter, *control}, segment,
                               common::fs::WindowsNameKind::kFolder)));
  }
  return std::nullopt;
}

// A folder too long for the host files below it to stay within the Windows path limit.
std::optional<InstallInputError> RefuseTooLong(const std::string& windows_path) {
  const std::size_t length = common::text::Utf16Length(windows_path);
  if (length <= InstallFolder::kMaxLength) return std::nullopt;
  return RefuseFolder(result_codes::kInstallDirTooLong,
                      "Install directory '" + windows_path + "' is " + std::to_string(length) +
                          " characters long; at most " + std::to_string(InstallFolder::kMaxLength) +
                          " are allowed, so that the host files below it (the longest, " +
                          std::string(InstallFolder::kDeepestHostFile) +
                          ", which its service starts) stay " + "within the " +
                          std::to_string(InstallFolder::kMaxWindowsPathLength) +
                          "-character path limit of Windows.");
}

}  // namespace

// ---- paths the install reads ----

std::optional<std::string> WhyWindowsReadsPathOtherwise(const platform::Machine& machine,
                                                        std::string_view path,
                                                        common::fs::WindowsNameKind last) {
  const std::string_view given = common::text::TrimWhiteSpace(path);
  std::vector<std::string> names;
  if (const std::optional<platform::WindowsDrivePath> windows =
          platform::ParseWindowsDrivePath(given)) {
    names = windows->components;
  } else if (common::fs::PathFromUtf8(given).is_absolute()) {
    const fs::path native = common::fs::PathFromUtf8(given).lexically_normal();
    const std::optional<char> drive = machine.DriveOf(native.string());
    if (!drive) return std::nullopt;
    for (const fs::path& part : native.lexically_relative(machine.DriveFolder(*drive))) {
      names.push_back(part.string());
    }
  } else {
    for (std::string_view segment : SegmentsOfText(given)) names.emplace_back(segment);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::optional<common::fs::WindowsNameFinding> finding =
        common::fs::JudgeWindowsName(names[i]);
    if (!finding) continue;
    return common::fs::DescribeWindowsNameFinding(
        *finding, names[i], i + 1 == names.size() ? last : common::fs::WindowsNameKind::kFolder);
  }
  return std::nullopt;
}

// ---- instance name ----

ParsedInput<InstanceName> ParseInstanceName(std::string_view given) {
  names::InstanceName::Parsed parsed = names::InstanceName::Parse(given);
  if (parsed) return *parsed;
  return NameInputError(parsed.Refusal());
}

InstallInputError NameInputError(const InstanceName::Refusal& refusal) {
  const std::string_view code = refusal.fault == InstanceName::Fault::kTooLong
                                    ? result_codes::kInstanceNameTooLong
                                    : result_codes::kInstanceNameInvalid;
  return InstallInputError{std::string(kInstanceNameField), std::string(code), refusal.message};
}

// ---- installation folder ----

ParsedInput<InstallFolder> InstallFolder::Parse(const platform::Machine& machine,
                                                std::string_view given) {
  std::string_view dir = common::text::TrimWhiteSpace(given);
  if (dir.empty()) dir = names::kDefaultInstallDir;
  if (!common::text::IsValidUtf8(dir)) {
    return RefuseFolder(result_codes::kInstallDirInvalid,
                        FolderMessage(dir,
                                      "is not valid text: it holds bytes that are no UTF-8 "
                                      "characters, so Windows could not name the folders and "
                                      "services below it."));
  }
  if (std::optional<InstallInputError> refusal = RefuseControlCharacter(dir)) return *refusal;
  if (dir.size() >= 2 && IsPathSeparator(dir[0]) && IsPathSeparator(dir[1])) {
    if (dir.size() >= 3 && (dir[2] == '?' || dir[2] == '.')) {
      return RefuseFolder(result_codes::kInstallDirInvalid,
                          FolderMessage(dir, "is a Windows device path (\\\\?\\ or \\\\.\\). " +
                                                 GiveItWithItsDrive() + " as a plain full path."));
    }
    return RefuseFolder(result_codes::kInstallDirInvalid,
                        FolderMessage(dir, "is a network path; network paths are not supported. " +
                                               GiveItWithItsDrive() +
                                               ": the install's services run from a folder on "
                                               "one of this machine's drives."));
  }

  // The drive and the folder names below it, as Windows resolves them.
  char drive = 'C';
  std::vector<std::string> segments;
  if (IsFullDrivePath(dir)) {
    const std::optional<platform::WindowsDrivePath> windows = platform::ParseWindowsDrivePath(dir);
    drive = windows->drive;
    segments = windows->components;
  } else if (!platform::ParseWindowsDrivePath(dir) && common::fs::PathFromUtf8(dir).is_absolute()) {
    const fs::path native = common::fs::PathFromUtf8(dir).lexically_normal();
    const std::optional<char> native_drive = machine.DriveOf(native.string());
    if (!native_drive) {
      return RefuseFolder(
          result_codes::kInstallDirInvalid,
          FolderMessage(dir, "lies on none of this machine's drives. " + GiveItWithItsDrive() +
                                 ": a folder outside them is no folder of the "
                                 "Windows machine the install is for."));
    }
    drive = *native_drive;
    for (const fs::path& part : native.lexically_relative(machine.DriveFolder(drive))) {
      const std::string piece = part.string();
      if (!piece.empty() && piece != ".") segments.push_back(piece);
    }
  } else {
    return RefuseFolder(result_codes::kInstallDirInvalid,
                        FolderMessage(dir, "is not a full path. " + GiveItWithItsDrive() +
                                               ": a relative folder would be taken from wherever "
                                               "this command is run."));
  }

  for (const std::string& segment : segments) {
    if (std::optional<std::string> why = WhyWindowsRefusesSegment(segment)) {
      return RefuseFolder(result_codes::kInstallDirInvalid, FolderMessage(dir, *why));
    }
  }
  std::string windows_path(1, drive);
  windows_path += ":\\";
  windows_path += common::text::Join(segments, "\\");
  if (std::optional<InstallInputError> refusal = RefuseTooLong(windows_path)) return *refusal;
  if (!machine.DriveExists(drive)) {
    // The drive folder stands for a volume; making it would invent a disk.
    return RefuseFolder(
        result_codes::kInstallDirNotWritable,
        "Cannot be created (Could not find a part of the path '" + ShownInputText(dir) + "'.).");
  }
  // The folder that exists in any letter case is the one Windows reaches, and the one its
  // names show. A folder given through a link (a junction, a symbolic link) is the folder the
  // link leads to: Windows opens that one either way, so its manifests, services, locks and
  // neighbours are judged there by every verb, and the link's own name judges nothing. A link
  // that leads off the machine leads to no folder of Windows: that folder is the one given.
  const fs::path given_native = machine.ToNativePath(windows_path);
  const fs::path reached = machine.FollowLinks(given_native);
  if (!machine.DriveOf(reached.string())) {
    return RefuseFolder(result_codes::kInstallDirInvalid,
                        FolderMessage(dir,
                                      "leads through a link to a folder on none of this "
                                      "machine's drives. " +
                                          GiveItWithItsDrive() +
                                          ": a folder outside them is no folder of the "
                                          "Windows machine the install is for."));
  }
  std::string reached_windows_path = machine.ToWindowsPath(reached);
  if (std::optional<InstallInputError> refusal = RefuseTooLong(reached_windows_path)) {
    return *refusal;
  }
  return InstallFolder(reached, std::move(reached_windows_path));
}

}  // namespace morvantel::core::input
