#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvantel::common::fs {

// The one rule for the names the product writes on Windows or takes from an operator:
// a folder or file name is one Windows keeps as given, or Windows would read it otherwise.
// The installation folder of every verb, the instance name, every entry of every archive
// the product unpacks and every name of a template tree are judged by it, so no module
// keeps a list of its own.
//
// Refused, in this order (the first that applies is the one reported):
//  - a control character (C0, DEL, C1): Windows allows none in a name, and a terminal acts
//    on it when a line shows it;
//  - one of < > " | ? * (or a separator inside what should be one name): Windows makes no
//    file or folder of such a name;
//  - a ':' (a name never holds the drive's): NTFS takes the rest of the name for a stream
//    of the file or folder before it;
//  - a trailing dot or blank: Windows drops it, so the file made has another name, maybe
//    that of a file already there;
//  - a device name: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 and COM or LPT with a
//    superscript digit (¹ ² ³), in any letter case, also with blanks before an extension
//    and with any extension ("nul.txt", "aux.tar.gz"): Windows opens the device.
// A name the product makes (an archive's entry, a template's file, a package's folder) is
// also refused when it has the form of a short (8.3) name (JudgeWindowsNameToMake below).
// Names that stay valid: "CONSOLE", "con_1", "a.b", "com10". "." and ".." are path syntax,
// not names; they are the callers' to handle and are not judged here.
//
// Judging a name allocates nothing, so it is cheap enough for every entry of an archive.

enum class WindowsNameFault {
  kControlCharacter,
  kReservedCharacter,
  kColon,
  kTrailingDot,
  kTrailingBlank,
  kDeviceName,
  kShortName,
};

struct WindowsNameFinding {
  WindowsNameFault fault;
  // The character found, for a control or reserved character.
  char32_t character = 0;
  friend bool operator==(const WindowsNameFinding&, const WindowsNameFinding&) = default;
};

// What Windows would do with the name, or nothing when it keeps it as given. An empty name
// and "." and ".." give nothing.
std::optional<WindowsNameFinding> JudgeWindowsName(std::string_view name);

// Whether the name is a device name as above: the part before its first dot, without its
// trailing blanks, is one, ignoring letter case.
bool IsWindowsDeviceName(std::string_view name);

// Whether the name has the form Windows gives the short (8.3) names it keeps beside long
// ones on a volume that keeps them (the system drive, by default): at most one dot, a base
// of at most eight characters that ends in '~' and one or more digits, an extension of at
// most three ("MORVAN~1.EXE", "APPSET~1.JSO", "PROGRA~1"). Windows opens a name by its
// short name too, so such a name written into a folder may reach another file there
// ("MORVAN~1.EXE" is "Morvantel.Application.Service.exe"). A longer name can be no
// short name, so "Morvantel~1.exe" keeps its own.
bool IsWindowsShortNameForm(std::string_view name);

// The rule for a name the product makes in a folder, as a file or a folder: JudgeWindowsName,
// then the short-name form (kShortName). The names an operator gives for a folder that may
// be there (an installation folder, "C:\PROGRA~1\X") and the paths the machine reads are
// judged by JudgeWindowsName alone: there Windows resolves a short name to the folder it
// names, as the operator means.
std::optional<WindowsNameFinding> JudgeWindowsNameToMake(std::string_view name);

// Whether the name is a folder's or a file's, for the words of a refusal.
enum class WindowsNameKind { kFolder, kFile };

// What the finding means, as the predicate of a sentence whose subject is the path or entry
// that holds the name, with the name shown with its control characters escaped:
//   "holds '<' in the file name 'a<b>.txt'; Windows allows none of < > \" | ? * in a file
//    name."
//   "holds ':' in the file name 'appsettings.json:ads'; Windows allows ':' only right after
//    the drive letter. Past it, NTFS takes the rest of the name for a stream of
//    'appsettings.json'."
//   "has the folder name 'Scripts ', which ends in a blank; Windows drops a trailing dot or
//    blank, so the folder made would have another name."
//   "has the file name 'nul.txt', which is the name of a Windows device (CON, PRN, AUX,
//    NUL, COM0-COM9, LPT0-LPT9, with or without an extension); Windows opens the device,
//    not a file."
//   "holds the control character U+001B in the folder name 'a\x1Bb'; Windows allows none
//    in a folder name."
//   "has the file name 'MORVAN~1.EXE', which has the form of a Windows short (8.3) name; on
//    a volume that keeps short names Windows opens the file whose short name it is, not a
//    file of this name."
std::string DescribeWindowsNameFinding(const WindowsNameFinding& finding, std::string_view name,
                                       WindowsNameKind kind);

// The longest path Windows opens or creates without the long-path prefix ("\\?\"):
// MAX_PATH, 260, less its terminator. Lengths are counted in UTF-16 units
// (common::text::Utf16Length), as Windows counts them.
inline constexpr std::size_t kMaxWindowsPathLength = 259;

// The longest name one folder or file may have on Windows (NTFS, and most other file
// systems): 255 UTF-16 units.
inline constexpr std::size_t kMaxWindowsNameLength = 255;

}  // namespace morvantel::common::fs
