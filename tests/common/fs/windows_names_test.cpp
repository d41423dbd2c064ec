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

// The short-name form, which the rule for names the product makes refuses beside every other
// finding: a name that may be another file's 8.3 name on a volume that keeps them.
struct ShortNameCase {
  std::string name;
  bool short_form;
};

class WindowsShortNameRuleTest : public ::testing::TestWithParam<ShortNameCase> {};

TEST_P(WindowsShortNameRuleTest, RefusesTheShortFormOnlyForNamesTheProductMakes) {
  const ShortNameCase& c = GetParam();
  EXPECT_EQ(IsWindowsShortNameForm(c.name), c.short_form);
  const std::optional<WindowsNameFinding> made = JudgeWindowsNameToMake(c.name);
  if (c.short_form) {
    ASSERT_TRUE(made);
    EXPECT_EQ(made->fault, WindowsNameFault::kShortName);
  } else {
    EXPECT_FALSE(made) << "refused as " << static_cast<int>(made->fault);
  }
  // Where Windows resolves a name (an operator's folder, the machine's paths) it stays.
  EXPECT_FALSE(JudgeWindowsName(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Names, WindowsShortNameRuleTest,
    ::testing::Values(
        // Short names as Windows makes them, in any letter case.
        ShortNameCase{"MORVAN~1.EXE", true}, ShortNameCase{"APPSET~1.JSO", true},
        ShortNameCase{"PROGRA~1", true}, ShortNameCase{"morvan~1.exe", true},
        ShortNameCase{"MO1A2B~1.DLL", true}, ShortNameCase{"AB~12345.TXT", true},
        ShortNameCase{"A~1", true}, ShortNameCase{"~1", true}, ShortNameCase{"WEB~2.C", true},
        ShortNameCase{"\u00C9T\u00C9~1.TXT", true},
        // Names no short name can be: a base past eight characters, an extension past three,
        // a second dot, no digit after the '~', something after the digits.
        ShortNameCase{"Morvantel~1.exe", false}, ShortNameCase{"MORVAN~1.EXE2", false},
        ShortNameCase{"MORVAN~1.TAR.GZ", false}, ShortNameCase{"MORVAN~.EXE", false},
        ShortNameCase{"MORVAN~1A.EXE", false}, ShortNameCase{"MOR~1VAN", false},
        ShortNameCase{"~", false}, ShortNameCase{"a.b~1", false},
        ShortNameCase{"Morvantel.Application.Service.exe", false},
        ShortNameCase{"appsettings.json", false}, ShortNameCase{"backup~", false}),
    [](const ::testing::TestParamInfo<ShortNameCase>& info) {
      return "Case" + std::to_string(info.index);
    });

TEST(WindowsShortNameRuleTest, TheRefusalSaysWhatWindowsWouldOpen) {
  const std::optional<WindowsNameFinding> file = JudgeWindowsNameToMake("MORVAN~1.EXE");
  ASSERT_TRUE(file);
  EXPECT_EQ(DescribeWindowsNameFinding(*file, "MORVAN~1.EXE", WindowsNameKind::kFile),
            "has the file name 'MORVAN~1.EXE', which has the form of a Windows short (8.3) "
            "name; on a volume that keeps short names Windows opens the file whose short name "
            "it is, not a file of this name.");
  const std::optional<WindowsNameFinding> folder = JudgeWindowsNameToMake("PROGRA~1");
  ASSERT_TRUE(folder);
  EXPECT_EQ(DescribeWindowsNameFinding(*folder, "PROGRA~1", WindowsNameKind::kFolder),
            "has the folder name 'PROGRA~1', which has the form of a Windows short (8.3) "
            "name; on a volume that keeps short names Windows opens the folder whose short "
            "name it is, not a folder of this name.");
  // Every other finding comes first, as JudgeWindowsName gives it.
  EXPECT_EQ(JudgeWindowsNameToMake("CON~1")->fault, WindowsNameFault::kShortName);
  EXPECT_EQ(JudgeWindowsNameToMake("A\x01~1")->fault, WindowsNameFault::kControlCharacter);
  EXPECT_EQ(JudgeWindowsNameToMake("nul.txt")->fault, WindowsNameFault::kDeviceName);
}

}  // namespace
}  // namespace morvantel::common::fs
