#include "platform/shell/desktop_shortcut.h"

#include <string>

#include "common/errors/argument_error.h"
#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/process/new_line.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "platform/machine/machine.h"

namespace morvantel::platform {

namespace fs = std::filesystem;

namespace {

using common::errors::ArgumentError;
using common::process::kNewLine;
using common::text::IsBlank;

constexpr std::string_view kDesktopFolderName = "Desktop";

std::optional<std::string> Variable(const EnvironmentLookup& environment, std::string_view name) {
  std::optional<std::string> value = environment(name);
  if (!value || IsBlank(*value)) return std::nullopt;
  return value;
}

// A folder the environment names: native as it is, a drive-letter form through the
// machine (a drive without a machine is no folder of this system).
std::optional<fs::path> NativeFolder(const std::string& value,
                                     const EnvironmentLookup& environment) {
  if (!ParseWindowsDrivePath(value)) return common::fs::PathFromUtf8(value);
  try {
    if (const std::optional<Machine> machine = FindMachine(environment)) {
      return machine->ToNativePath(value);
    }
  } catch (const MachineNotFoundError&) {
  } catch (const MachineSettingsError&) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> DesktopShortcut::DesktopFolder(bool per_user,
                                                       const EnvironmentLookup& environment) {
  std::optional<std::string> base;
  if (per_user) {
    base = Variable(environment, "USERPROFILE");
    if (!base) base = Variable(environment, "HOME");
  } else {
    base = Variable(environment, "PUBLIC");
  }
  if (!base) return std::nullopt;
  std::optional<fs::path> folder = NativeFolder(*base, environment);
  if (!folder) return std::nullopt;
  return *folder / kDesktopFolderName;
}

bool DesktopShortcut::IsAbsoluteUri(std::string_view url) {
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !common::text::IsAsciiLetter(url[0])) {
    return false;
  }
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    if (!common::text::IsAsciiLetter(c) && !common::text::IsAsciiDigit(c) && c != '+' && c != '-' &&
        c != '.')
      return false;
  }
  return true;
}

std::string DesktopShortcut::ShortcutText(std::string_view url) {
  std::string text = "[InternetShortcut]";
  text += kNewLine;
  text += "URL=";
  text += url;
  text += kNewLine;
  text += "IconIndex=0";
  text += kNewLine;
  return text;
}

fs::path DesktopShortcut::Create(std::string_view file_name, std::string_view url, bool per_user,
                                 const EnvironmentLookup& environment) {
  if (IsBlank(file_name)) throw ArgumentError("fileName", "fileName is required.");
  if (IsBlank(url)) throw ArgumentError("url", "url is required.");
  if (!IsAbsoluteUri(url)) throw ArgumentError("url", "Invalid URL: " + std::string(url));
  const std::optional<fs::path> folder = DesktopFolder(per_user, environment);
  if (!folder) throw DesktopShortcutError("Desktop folder could not be resolved.");
  common::fs::Files().CreateFolders(*folder);
  const fs::path file = *folder / common::fs::PathFromUtf8(file_name);
  common::fs::WriteFileAtomically(file, ShortcutText(url));
  return file;
}

}  // namespace morvantel::platform
