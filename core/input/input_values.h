#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/parsed.h"
#include "common/fs/windows_names.h"
#include "common/instance_layout/instance_name.h"
#include "common/text/unicode_text.h"
#include "core/input/install_input_error.h"

namespace morvantel::platform {
class Machine;
}  // namespace morvantel::platform

namespace morvantel::core::input {

// The two inputs that name what a verb works on, an instance and its installation folder,
// as values that exist only when the install's own rule accepts them. The install, the
// uninstall and the retry-register verbs all parse their options into these, so no verb
// can take a name or a folder another would refuse, or judge one differently.

// A value made from an operator's text, or why the text was refused (field, upper-case
// code, message for the operator).
template <typename Value>
using ParsedInput = common::errors::Parsed<Value, InstallInputError>;

// The name an instance is known by (common::instance_layout::InstanceName), parsed from an
// operator's text as field "instanceName": a name the rule refuses as invalid is refused
// with "INSTANCE_NAME_INVALID", one too long with "INSTANCE_NAME_TOO_LONG".
using common::instance_layout::InstanceName;
inline constexpr std::string_view kInstanceNameField = "instanceName";
ParsedInput<InstanceName> ParseInstanceName(std::string_view given);
// The input error of a refused name, as ParseInstanceName gives it.
InstallInputError NameInputError(const InstanceName::Refusal& refusal);

// An installation folder as Windows would see it: a full path with its drive, on one of
// the machine's drives, every folder name of it one Windows can make (field "installDir").
// Judged on the text alone, before anything on the machine is written; then placed where
// Windows reaches it, each folder name spelled as the entry that exists in any letter case
// ("c:\a" is the folder C:\A when that exists), so every verb given the folder in another
// case works on the one folder; and a folder reached through a link (a junction, a symbolic
// link) is the folder the link leads to, so every verb and every rule judges that one,
// whichever name it was given by (a link that leads off the machine, to no folder of
// Windows, leaves the folder as given).
//
// Taken: "X:\..." (either separator) on a drive the machine has, and a native absolute
// path inside one of the machine's drive folders. Refused with "INSTALL_DIR_INVALID":
// text that is no UTF-8; control characters (C0, DEL, C1); network (\\server\share) and device
// (\\?\,
// \\.\) paths; relative, drive-relative ("C:Morvantel") and rooted paths without a drive
// ("\Morvantel"); native paths outside every drive folder; a folder name holding one of
// < > " | ? *, or ":" past the drive, or ending in a dot or a blank, or naming a Windows
// device (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, also with an extension, letter case
// ignored); a folder whose link leads into the machine but onto none of its drives. Refused with
// "INSTALL_DIR_TOO_LONG": a folder (as given, or as its link leads) that leaves no room
// within the Windows path limit for the host files below it. A drive the machine does not
// have is refused with "INSTALL_DIR_NOT_WRITABLE", as a folder that cannot be created.
class InstallFolder {
 public:
  static constexpr std::string_view kField = "installDir";
  // The longest path Windows starts a program from (MAX_PATH without its terminator).
  static constexpr std::size_t kMaxWindowsPathLength = common::fs::kMaxWindowsPathLength;
  // The deepest host file an install puts directly below the installation folder: the
  // Application Service's executable, which its Windows service starts.
  static constexpr std::string_view kDeepestHostFile =
      "Services\\Application Service\\Morvantel.Application.Service.exe";
  // The longest installation folder that leaves room for that file: 259 - 1 - 62.
  static constexpr std::size_t kMaxLength = kMaxWindowsPathLength - 1 - kDeepestHostFile.size();

  // `given` is trimmed first; a blank text is the default folder, "C:\Morvantel".
  static ParsedInput<InstallFolder> Parse(const platform::Machine& machine, std::string_view given);

  // The folder on this machine, lexically normal, without a trailing separator, spelled as
  // the folders that exist spell it.
  const std::filesystem::path& Native() const { return native_; }
  // The folder as Windows names it ("C:\Morvantel"), in that spelling.
  const std::string& WindowsPath() const { return windows_path_; }

 private:
  InstallFolder(std::filesystem::path native, std::string windows_path)
      : native_(std::move(native)), windows_path_(std::move(windows_path)) {}
  std::filesystem::path native_;
  std::string windows_path_;
};

// A path the install reads, given on its command line (--payload, --template, --seed-root):
// why Windows would read it as another file or folder, or nothing when it reads it as
// given. Its names below the drive are judged by the Windows name rule
// (common::fs::JudgeWindowsName; the last one as a `last` name, the others as folder
// names): those of a drive path ("D:\Ref\CON"), of a native path inside one of the
// machine's drive folders, or of a relative path. A native path off the machine's drives
// names no Windows folder and is not judged. The text, when not blank, is trimmed first.
// The answer is the predicate of a sentence whose subject is the path, as
// common::fs::DescribeWindowsNameFinding gives it.
std::optional<std::string> WhyWindowsReadsPathOtherwise(const platform::Machine& machine,
                                                        std::string_view path,
                                                        common::fs::WindowsNameKind last);

// An operator's text as a message may show it (control characters escaped, cut where asked).
using common::text::ShownInputText;

}  // namespace morvantel::core::input
