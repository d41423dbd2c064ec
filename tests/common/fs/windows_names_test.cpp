#include "common/fs/windows_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace morvantel::common::fs {
namespace {

struct NameCase {
  std::string name;
  std::optional<WindowsNameFault> fault;  // none: Windows keeps the name as given
  char32_t character = 0;

  friend void PrintTo(const NameCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.name);
  }
};

class WindowsNameRuleTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(WindowsNameRuleTest, SaysWhatWindowsWouldDoWithTheName) {
  const NameCase& c = GetParam();
  const std::optional<WindowsNameFinding> finding = JudgeWindowsName(c.name);
  if (!c.fault) {
    EXPECT_FALSE(finding) << "refused as " << static_cast<int>(finding->fault);
    return;
  }
  ASSERT_TRUE(finding) << "taken";
  EXPECT_EQ(finding->fault, *c.fault);
  EXPECT_EQ(finding->character, c.character);
}

using F = WindowsNameFault;
constexpr std::optional<WindowsNameFault> kKept = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Names, WindowsNameRuleTest,
    ::testing::Values(
        // A trailing dot or blank: Windows drops it and writes the other name.
        NameCase{"Morvantel.Application.Service.exe.", F::kTrailingDot},
        NameCase{"Morvantel.Application.Service.exe ", F::kTrailingBlank},
        NameCase{"appsettings.json.", F::kTrailingDot}, NameCase{"Scripts ", F::kTrailingBlank},
        NameCase{"...", F::kTrailingDot}, NameCase{"a. ", F::kTrailingBlank},
        // Device names, in any letter case, with any extension, with superscript digits.
        NameCase{"CON", F::kDeviceName}, NameCase{"con", F::kDeviceName},
        NameCase{"Con", F::kDeviceName}, NameCase{"PRN", F::kDeviceName},
        NameCase{"prn", F::kDeviceName}, NameCase{"AUX", F::kDeviceName},
        NameCase{"aux.tar.gz", F::kDeviceName}, NameCase{"AUX.TAR.GZ", F::kDeviceName},
        NameCase{"NUL", F::kDeviceName}, NameCase{"nul.txt", F::kDeviceName},
        NameCase{"NUL .txt", F::kDeviceName}, NameCase{"COM0", F::kDeviceName},
        NameCase{"COM1", F::kDeviceName}, NameCase{"com1.log", F::kDeviceName},
        NameCase{"COM9", F::kDeviceName}, NameCase{"lpt1", F::kDeviceName},
        NameCase{"LPT1", F::kDeviceName}, NameCase{"Lpt9.x", F::kDeviceName},
        NameCase{"LPT0", F::kDeviceName}, NameCase{"COM\u00B9", F::kDeviceName},
        NameCase{"com\u00B2", F::kDeviceName}, NameCase{"LPT\u00B3.txt", F::kDeviceName},
        NameCase{"lpt\u00B9", F::kDeviceName},
        // ":" names a stream of the name before it.
        NameCase{"appsettings.json:ads", F::kColon, U':'}, NameCase{"C:evil.txt", F::kColon, U':'},
        NameCase{"a:", F::kColon, U':'},
        // Characters Windows allows in no name, the first one found.
        NameCase{"a<b>.txt", F::kReservedCharacter, U'<'},
        NameCase{"q?.txt", F::kReservedCharacter, U'?'},
        NameCase{"a>b", F::kReservedCharacter, U'>'},
        NameCase{"say\"so\"", F::kReservedCharacter, U'"'},
        NameCase{"a|b", F::kReservedCharacter, U'|'},
        NameCase{"*.dll", F::kReservedCharacter, U'*'},
        NameCase{"a\\b", F::kReservedCharacter, U'\\'},
        NameCase{"a/b", F::kReservedCharacter, U'/'}, NameCase{"x:<", F::kColon, U':'},
        // Control characters, before anything else.
        NameCase{"a\tb", F::kControlCharacter, U'\t'},
        NameCase{"a\x1b[2J<", F::kControlCharacter, U'\x1b'},
        NameCase{"del\x7f", F::kControlCharacter, U'\x7f'},
        NameCase{"c1\xC2\x85.txt", F::kControlCharacter, U'\x85'},
        NameCase{std::string("nul\0", 4), F::kControlCharacter, U'\0'},
        // Names that stay valid.
        NameCase{"CONSOLE", kKept}, NameCase{"console.log", kKept}, NameCase{"con_1", kKept},
        NameCase{"CON_1", kKept}, NameCase{"a.b", kKept}, NameCase{"com10", kKept},
        NameCase{"COM10", kKept}, NameCase{"lpt10.txt", kKept}, NameCase{"COM", kKept},
        NameCase{"LPT", kKept}, NameCase{"NULL", kKept}, NameCase{"auxiliary", kKept},
        NameCase{"COM\u00B90", kKept}, NameCase{"COM\u2074", kKept}, NameCase{".hidden", kKept},
        NameCase{" leading", kKept}, NameCase{"a b", kKept}, NameCase{"Z\u00FCrich", kKept},
        NameCase{".con", kKept}, NameCase{"web.config", kKept},
        // Path syntax is the caller's, not a name.
        NameCase{"", kKept}, NameCase{".", kKept}, NameCase{"..", kKept}),
    [](const ::testing::TestParamInfo<NameCase>& info) {
      return "Case" + std::to_string(info.index);
    });

TEST(WindowsNameRuleTest, EachFindingSaysWhatWindowsWouldDo) {
  const struct {
    std::string name;
    WindowsNameKind kind;
    std::string description;
  } cases[] = {
      {"a<b>.txt", WindowsNameKind::kFile,
       "holds '<' in the file name 'a<b>.txt'; Windows allows none of < > \" | ? * in a file "
       "name."},
      {"appsettings.json:ads", WindowsNameKind::kFile,
       "holds ':' in the file name 'appsettings.json:ads'; Windows allows ':' only right after "
       "the drive letter. Past it, NTFS takes the rest of the name for a stream of "
       "'appsettings.json'."},
      {"Scripts ", WindowsNameKind::kFolder,
       "has the folder name 'Scripts ', which ends in a blank; Windows drops a trailing dot or "
       "blank, so the folder made would have another name."},
      {"x.exe.", WindowsNameKind::kFile,
       "has the file name 'x.exe.', which ends in a dot; Windows drops a trailing dot or blank, "
       "so the file made would have another name."},
      {"nul.txt", WindowsNameKind::kFile,
       "has the file name 'nul.txt', which is the name of a Windows device (CON, PRN, AUX, NUL, "
       "COM0-COM9, LPT0-LPT9, with or without an extension); Windows opens the device, not a "
       "file."},
      {"a\x1b"
       "b",
       WindowsNameKind::kFolder,
       "holds the control character U+001B in the folder name 'a\\x1Bb'; Windows allows none in "
       "a folder name."},
  };
  for (const auto& c : cases) {
    const std::optional<WindowsNameFinding> finding = JudgeWindowsName(c.name);
    ASSERT_TRUE(finding) << c.name;
    EXPECT_EQ(DescribeWindowsNameFinding(*finding, c.name, c.kind), c.description);
  }
}

}  // namespace
}  // namespace morvantel::common::fs
