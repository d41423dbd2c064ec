/*
 * Checks how text given by a user becomes a typed input or a refusal with field, code and message.
 * Instance names are parsed from text alone. Installation folders are parsed against a small
 * machine on disk, because drives, letter case and links decide what a path means. The tables pair
 * each input with its outcome, and the tests then check that refusing a folder has created
 * nothing. The last tests cover paths that are only read, which are judged by the name rule for
 * Windows, and the escaping that makes input fit to show in a message.
 */
#include "core/input/input_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "tests/support/temp_dir.h"

namespace morvantel::core::input {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---- instance name ----

struct NameCase {
  // Becomes part of the test's name, so it holds only letters and digits.
  const char* label;
  std::string given;
  // Made: the normalised name; refused: empty.
  std::string text;
  // Refused: the code and the message.
  std::string code;
  // Compared whole, so the table fixes the exact wording, including how the refused name is shown.
  std::string message;
};

class InstanceNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(InstanceNameTest, IsTheNameTheInstallKnowsTheInstanceByOrRefused) {
  const NameCase& c = GetParam();
  const ParsedInput<InstanceName> name = ParseInstanceName(c.given);
  // An empty text marks a case that must be refused. No accepted name is empty, so the marker
  // cannot clash with a real result.
  if (c.text.empty()) {
    ASSERT_FALSE(name) << "made " << name->Text();
    EXPECT_EQ(name.Refusal(), (InstallInputError{"instanceName", c.code, c.message}));
    return;
  }
  ASSERT_TRUE(name) << name.Refusal().Message;
  EXPECT_EQ(name->Text(), c.text);
  // Works out the name without its outer blanks, independently of the parser. For "  Plant 7 " the
  // first non-blank is at 2 and the last at 8, so 8 - 2 + 1 = 7 characters remain: "Plant 7".
  // Names of blanks alone never get here; they are refused above.
  const std::string trimmed =
      c.given.substr(c.given.find_first_not_of(' '),
                     c.given.find_last_not_of(' ') - c.given.find_first_not_of(' ') + 1);
  EXPECT_EQ(name->Given(), trimmed);
  // Dropping outer blanks does not count as normalising; only a change to what is left does.
  // "Plant7" gives false, "Plant 7" gives true.
  EXPECT_EQ(name->WasNormalised(), c.text != trimmed);
  // The sentence is checked for unchanged names too: "Plant7" reads as normalised to "Plant7".
  // Whether it is worth telling is WasNormalised's answer.
  EXPECT_EQ(name->DescribeNormalisation(),
            "Instance name '" + trimmed + "' normalised to '" + c.text + "'.");
}

// Starts with the closing quote, so that a case can put the name in its shown form directly before
// it.
const std::string kNoLetters = "' contains no ASCII letters or digits.";
// Also starts with the closing quote of the name.
const std::string kPathLike =
    "' holds a path separator or a '..' segment; give the instance's name as the install "
    "reported it.";

// Path-like names are refused before characters are dropped; otherwise "../Alpha" would quietly
// become "Alpha", another instance. That check also comes before the one for letters, so ".." gets
// the path message while "--" gets the other. Control characters are shown by code point: the
// bytes C2 9B appear as \x9B. The limit lies between 64 and 65 characters. "\xff" and "7" are
// separate literals because a hex escape would otherwise take the 7 as one more digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstanceNameTest,
    ::testing::Values(
        NameCase{"Plain", "Plant7", "Plant7", "", ""},
        NameCase{"BlankAroundAndInside", "  Plant 7 ", "Plant7", "", ""},
        NameCase{"Dash", "Plant-7", "Plant7", "", ""},
        NameCase{"LettersOfAnyScript", "Café", "Café", "", ""},
        NameCase{"SixtyFourLetters", std::string(64, 'n'), std::string(64, 'n'), "", ""},
        NameCase{"NotUtf8",
                 "Plant\xff"
                 "7",
                 "", "INSTANCE_NAME_INVALID",
                 "Instance name 'Plant\xEF\xBF\xBD"
                 "7' is not valid text: it holds bytes that "
                 "are no UTF-8 characters."},
        NameCase{"TwoDashes", "--", "", "INSTANCE_NAME_INVALID", "Instance name '--" + kNoLetters},
        NameCase{"Blank", "   ", "", "INSTANCE_NAME_INVALID", "Instance name '" + kNoLetters},
        NameCase{"AControlCharacterIsShownEscaped", "\x1b", "", "INSTANCE_NAME_INVALID",
                 "Instance name '\\x1B" + kNoLetters},
        NameCase{"DeleteAndC1AreShownEscaped",
                 "\x7f\xC2\x9B"
                 "-",
                 "", "INSTANCE_NAME_INVALID", "Instance name '\\x7F\\x9B-" + kNoLetters},
        NameCase{"PathLikeWithAnEscape", "Al\x1b/pha", "", "INSTANCE_NAME_INVALID",
                 "Instance name 'Al\\x1B/pha" + kPathLike},
        NameCase{"ParentFolder", "..", "", "INSTANCE_NAME_INVALID",
                 "Instance name '.." + kPathLike},
        NameCase{"UpAndIntoAnother", "../Alpha", "", "INSTANCE_NAME_INVALID",
                 "Instance name '../Alpha" + kPathLike},
        NameCase{"Backslash", "Apps\\Beta", "", "INSTANCE_NAME_INVALID",
                 "Instance name 'Apps\\Beta" + kPathLike},
        NameCase{"SixtyFiveLetters", std::string(65, 'n'), "", "INSTANCE_NAME_TOO_LONG",
                 "Instance name '" + std::string(65, 'n') +
                     "' is 65 letters and digits long; at most 64 are allowed, the most that the "
                     "instance's scoped Windows service names (Morvantel.<name>.<role>) carry "
                     "whole."}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(InstanceNameTest, ANameNormalisedFromControlCharactersIsToldWithThemEscaped) {
  struct Case {
    std::string given;
    std::string text;
    std::string told;
  };
  // Dropping a control character does not drop the rest of a terminal sequence: from ESC "[31m"
  // the escape and the bracket go, while "31m" stays and gives "Al31mpha".
  const std::vector<Case> cases = {
      {"Al\x1b[31mpha", "Al31mpha", "Instance name 'Al\\x1B[31mpha' normalised to 'Al31mpha'."},
      {"Al\x7fpha", "Alpha", "Instance name 'Al\\x7Fpha' normalised to 'Alpha'."},
      {"Al\xC2\x9Bpha", "Alpha", "Instance name 'Al\\x9Bpha' normalised to 'Alpha'."},
      {"Al\tpha", "Alpha", "Instance name 'Al\\x09pha' normalised to 'Alpha'."},
  };
  for (const Case& c : cases) {
    const ParsedInput<InstanceName> name = ParseInstanceName(c.given);
    ASSERT_TRUE(name) << name.Refusal().Message;
    EXPECT_EQ(name->Text(), c.text);
    // The raw characters survive in Given, so code that shows it must escape it, as
    // DescribeNormalisation does.
    EXPECT_EQ(name->Given(), c.given) << "the name as given is kept as it is";
    EXPECT_TRUE(name->WasNormalised());
    EXPECT_EQ(name->DescribeNormalisation(), c.told);
  }
}

// ---- installation folder ----

// A machine with drives C and D, and a folder beside it that is on none of its drives.
class InstallFolderTest : public ::testing::Test {
 protected:
  // Lays out the machine before anything opens it: one folder for each drive and a machine.json.
  // There is no Q, which the refusal cases rely on. Outside is a sibling of the machine's root, so
  // it is reachable on disk but lies on no drive.
  InstallFolderTest() {
    fs::create_directories(Root() / "C");
    fs::create_directories(Root() / "D");
    // The temporary stream closes at the end of this statement, so the file is complete when
    // Machine() opens the root.
    std::ofstream(Root() / "machine.json") << "{}";
    fs::create_directories(Outside());
  }
  fs::path Root() const { return scratch_.path() / "machine"; }
  fs::path Outside() const { return scratch_.path() / "outside"; }
  // Opens the machine anew at each call, so no object is kept from before a test added folders or
  // links.
  platform::Machine Machine() const { return platform::Machine::Open(Root()); }

 private:
  ::morvantel::testing::TempDir scratch_;
};

struct TakenCase {
  // Either a Windows path or a native path below the machine's root; both must lead to the same
  // kind of result.
  std::string given;
  std::string windows_path;
};

TEST_F(InstallFolderTest, FullPathsOnTheMachinesDrivesAreTakenAsWindowsSeesThem) {
  // Empty text gives the default folder. Outer blanks go, but a blank that begins a folder name
  // stays. Slashes, doubled separators and dot segments are folded: "C:\Morvantel\..\Other\."
  // becomes "C:\Other". A native path is translated back to its drive, so C/X/../Y/ below the root
  // becomes "C:\Y" and the D folder itself becomes "D:\".
  const std::vector<TakenCase> cases = {
      {"", "C:\\Morvantel"},
      {"  C:\\Morvantel  ", "C:\\Morvantel"},
      {"c:/Morvantel/", "C:\\Morvantel"},
      {"C:\\\\Morvantel\\\\Data", "C:\\Morvantel\\Data"},
      {"C:\\Morvantel\\..\\Other\\.", "C:\\Other"},
      {"C:\\", "C:\\"},
      {"D:\\Program Files\\Morvantel", "D:\\Program Files\\Morvantel"},
      {"C:\\ Leading blank", "C:\\ Leading blank"},
      {"C:\\Morvantel.old", "C:\\Morvantel.old"},
      // Names that only begin like a device's.
      {"C:\\CONSOLE\\COM10\\LPT\\NULL.txt\\AUXILIARY",
       "C:\\CONSOLE\\COM10\\LPT\\NULL.txt\\AUXILIARY"},
      {(Root() / "C" / "Morvantel").string(), "C:\\Morvantel"},
      {(Root() / "C" / "X" / ".." / "Y").string() + "/", "C:\\Y"},
      {(Root() / "D").string(), "D:\\"},
  };
  for (const TakenCase& c : cases) {
    const ParsedInput<InstallFolder> folder = InstallFolder::Parse(Machine(), c.given);
    ASSERT_TRUE(folder) << c.given << ": " << folder.Refusal().Message;
    EXPECT_EQ(folder->WindowsPath(), c.windows_path) << c.given;
    // Both forms of one folder must agree: translating the expected Windows path has to give the
    // native path that was parsed.
    EXPECT_EQ(folder->Native(), Machine().ToNativePath(c.windows_path).lexically_normal())
        << c.given;
    // A path that ends in a separator has an empty file name, so this catches a separator left
    // over from "C:\" or from a trailing slash.
    EXPECT_TRUE(folder->Native().has_filename()) << "no trailing separator: " << folder->Native();
  }
}

// Windows reaches the folder that exists whatever case the text gives it in: every verb
// given it in another case works on that one folder, named as it is spelled there.
TEST_F(InstallFolderTest, AFolderInAnotherLetterCaseIsTheOneThatExists) {
  fs::create_directories(Root() / "C" / "A" / "Data");
  // Covers letters beyond ASCII: Ä (C3 84) on disk must be found when ä (C3 A4) is given.
  fs::create_directories(Root() / "C" / "\xC3\x84x");  // Äx
  // Segments that exist take their spelling from the disk, and those that do not keep the one
  // given: in "C:\a\New\sub" only "a" changes, which gives "C:\A\New\sub".
  const std::vector<TakenCase> cases = {
      {"c:\\a", "C:\\A"},
      {"C:\\a\\", "C:\\A"},
      {"c:/A/DATA/.", "C:\\A\\Data"},
      {"C:\\a\\New\\sub", "C:\\A\\New\\sub"},
      {"C:\\\xC3\xA4X", "C:\\\xC3\x84x"},  // äX
      {(Root() / "C" / "a" / "data").string(), "C:\\A\\Data"},
  };
  for (const TakenCase& c : cases) {
    const ParsedInput<InstallFolder> folder = InstallFolder::Parse(Machine(), c.given);
    ASSERT_TRUE(folder) << c.given << ": " << folder.Refusal().Message;
    EXPECT_EQ(folder->WindowsPath(), c.windows_path) << c.given;
    EXPECT_EQ(folder->Native(), Machine().ToNativePath(c.windows_path)) << c.given;
  }
  // On a disk that tells case apart, a folder "a" beside "A" could only have come from the parsing
  // above.
  EXPECT_FALSE(fs::exists(Root() / "C" / "a")) << "judging a folder makes nothing";
  // Segments match whole: the existing "A" must not be taken for the start of "AB".
  EXPECT_EQ(InstallFolder::Parse(Machine(), "C:\\AB")->Native(), Root() / "C" / "AB");
}

// A folder given through a link is the folder the link leads to, for every verb alike; a link
// that leads off the machine's drives leads to no folder of the machine.
TEST_F(InstallFolderTest, AFolderGivenThroughALinkIsTheFolderItLeadsTo) {
  fs::create_directories(Root() / "C" / "A" / "Data");
  fs::create_directories(Root() / "D" / "Far");
  fs::create_directory_symlink(Root() / "C" / "A", Root() / "C" / "L");
  // A relative target is resolved from the folder that holds the link, so this one leads to
  // C/A/Data.
  fs::create_directory_symlink("A/Data", Root() / "C" / "Rel");
  // The second half of a chain that changes drive: "C:\L\ToD\x" goes through L to C:\A, then
  // through ToD to D:\Far, and the missing "x" is kept, giving "D:\Far\x".
  fs::create_directory_symlink(Root() / "D" / "Far", Root() / "C" / "A" / "ToD");
  const std::vector<TakenCase> cases = {
      {"C:\\L", "C:\\A"},
      {"c:\\l\\data\\New", "C:\\A\\Data\\New"},
      {"C:\\Rel", "C:\\A\\Data"},
      {"C:\\L\\ToD\\x", "D:\\Far\\x"},
      {(Root() / "C" / "L").string(), "C:\\A"},
  };
  for (const TakenCase& c : cases) {
    const ParsedInput<InstallFolder> folder = InstallFolder::Parse(Machine(), c.given);
    ASSERT_TRUE(folder) << c.given << ": " << folder.Refusal().Message;
    EXPECT_EQ(folder->WindowsPath(), c.windows_path) << c.given;
    EXPECT_EQ(folder->Native(), Machine().ToNativePath(c.windows_path)) << c.given;
  }

  // Off the machine a link leads to no folder of Windows: the folder is the one given.
  fs::create_directory_symlink(Outside(), Root() / "C" / "Off");
  // The link is not followed here: the folder is accepted under its own path on C, without
  // resolving it to the outside one.
  EXPECT_EQ(InstallFolder::Parse(Machine(), "C:\\Off\\x")->Native(), Root() / "C" / "Off" / "x");
  // Into the machine, yet onto none of its drives: no folder of Windows either.
  fs::create_directories(Root() / "state");
  // The target lies below the machine's root but beside the drive folders, so it has no Windows
  // path. Unlike the link to the outside, this one is refused.
  fs::create_directory_symlink(Root() / "state", Root() / "C" / "State");
  const ParsedInput<InstallFolder> state = InstallFolder::Parse(Machine(), "C:\\State\\x");
  ASSERT_FALSE(state);
  // The message names the folder as it was given, not where the link ends.
  EXPECT_EQ(state.Refusal(),
            (InstallInputError{"installDir", "INSTALL_DIR_INVALID",
                               "Install directory 'C:\\State\\x' leads through a link to a "
                               "folder on none of this machine's drives. Give it with its drive "
                               "(for example C:\\Morvantel): a folder outside them is no folder "
                               "of the Windows machine the install is for."}));
}

struct RefusedInputCase {
  std::string given;
  std::string code;
  // Only the beginning is compared, so a case may stop once its rule and the offending name are
  // clear; texts spelled out in an earlier case need no repeating.
  std::string message_start;
};

TEST_F(InstallFolderTest, EverythingElseIsRefusedWithTheRuleItBreaks) {
  const std::string invalid = "INSTALL_DIR_INVALID";
  // Starts with the closing quote. The rule covers drive-relative forms as well: "C:Morvantel" and
  // "C:" name a drive, yet without a separator they depend on the current folder of that drive.
  const std::string not_full =
      "' is not a full path. Give it with its drive (for example "
      "C:\\Morvantel): a relative folder would be taken from wherever "
      "this command is run.";
  // Follows the quoted folder name in the cases below. The match ignores letter case and anything
  // from the first dot on, so "nul.txt" and "Aux.tar.gz" count as devices.
  const std::string devices =
      ", which is the name of a Windows device (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, with "
      "or without an extension); Windows opens the device, not a folder.";
  const std::string outside = Outside().string();
  // Outer blanks go before names are judged, so "C:\Morvantel. " is refused for its dot, not its
  // blank. A superscript one (C2 B9) after COM counts as a digit, and "NUL .txt" is still NUL. In
  // a native path a backslash is an ordinary character of the name, so it is refused instead of
  // splitting it. The length 11 keeps the null inside the text. A drive the machine lacks is well
  // formed and gets a code of its own, INSTALL_DIR_NOT_WRITABLE.
  const std::vector<RefusedInputCase> cases = {
      {"Morvantel", invalid, "Install directory 'Morvantel" + not_full},
      {"..\\outside", invalid, "Install directory '..\\outside" + not_full},
      {"./Morvantel", invalid, "Install directory './Morvantel" + not_full},
      {"C:Morvantel", invalid, "Install directory 'C:Morvantel" + not_full},
      {"C:", invalid, "Install directory 'C:" + not_full},
      {"\\Morvantel", invalid, "Install directory '\\Morvantel" + not_full},
      {outside + "/Morvantel", invalid,
       "Install directory '" + outside +
           "/Morvantel' lies on none of this machine's drives. Give it with its drive (for "
           "example C:\\Morvantel): a folder outside them is no folder of the Windows machine the "
           "install is for."},
      {(Root() / "state").string(), invalid,
       "Install directory '" + (Root() / "state").string() +
           "' lies on none of this machine's drives."},
      {(Root() / "C" / ".." / ".." / "outside").string(), invalid,
       "Install directory '" + (Root() / "C" / ".." / ".." / "outside").string() +
           "' lies on none of this machine's drives."},
      {"\\\\server\\share\\Morvantel", invalid,
       "Install directory '\\\\server\\share\\Morvantel' is a network path; network paths are "
       "not supported. Give it with its drive (for example C:\\Morvantel): the install's "
       "services run from a folder on one of this machine's drives."},
      {"//server/share/Morvantel", invalid,
       "Install directory '//server/share/Morvantel' is a network path; network paths are not "
       "supported."},
      {"\\\\?\\C:\\Morvantel", invalid,
       "Install directory '\\\\?\\C:\\Morvantel' is a Windows device path (\\\\?\\ or \\\\.\\). "
       "Give it with its drive (for example C:\\Morvantel) as a plain full path."},
      {"C:\\Mor<>|?*vantel", invalid,
       "Install directory 'C:\\Mor<>|?*vantel' holds '<' in the folder name 'Mor<>|?*vantel'; "
       "Windows allows none of < > \" | ? * in a folder name."},
      {"C:\\Mor\"vantel", invalid, "Install directory 'C:\\Mor\"vantel' holds '\"' in"},
      {"C:\\Mor|vantel", invalid, "Install directory 'C:\\Mor|vantel' holds '|' in"},
      {"C:\\Mor:vantel", invalid,
       "Install directory 'C:\\Mor:vantel' holds ':' in the folder name 'Mor:vantel'; Windows "
       "allows ':' only right after the drive letter."},
      {"C:\\Morvantel\\CON", invalid,
       "Install directory 'C:\\Morvantel\\CON' has the folder name 'CON'" + devices},
      {"C:\\Morvantel\\nul.txt", invalid,
       "Install directory 'C:\\Morvantel\\nul.txt' has the folder name 'nul.txt'" + devices},
      {"C:\\prn\\Morvantel", invalid,
       "Install directory 'C:\\prn\\Morvantel' has the folder name 'prn'"},
      {"C:\\Aux.tar.gz", invalid,
       "Install directory 'C:\\Aux.tar.gz' has the folder name 'Aux.tar.gz'"},
      {"C:\\Com1", invalid, "Install directory 'C:\\Com1' has the folder name 'Com1'"},
      {"C:\\LPT9.log", invalid, "Install directory 'C:\\LPT9.log' has the folder name 'LPT9.log'"},
      {"C:\\COM\xC2\xB9", invalid, "Install directory 'C:\\COM\xC2\xB9' has the folder name"},
      {"C:\\NUL .txt", invalid, "Install directory 'C:\\NUL .txt' has the folder name 'NUL .txt'"},
      {"C:\\Morvantel. ", invalid,
       "Install directory 'C:\\Morvantel.' has the folder name 'Morvantel.', which ends in a "
       "dot; Windows drops a trailing dot or blank, so the folder made would have another name."},
      {"C:\\Morvantel \\Data", invalid,
       "Install directory 'C:\\Morvantel \\Data' has the folder name 'Morvantel ', which ends in "
       "a blank;"},
      {"C:\\...", invalid,
       "Install directory 'C:\\...' has the folder name '...', which ends in a dot"},
      {"C:\\Mor\tvantel", invalid,
       "Install directory 'C:\\Mor\\x09vantel' holds the control character U+0009 in the "
       "folder name 'Mor\\x09vantel'; Windows allows none in a folder name."},
      {"C:\\Mor\x1b[2Jvantel", invalid,
       "Install directory 'C:\\Mor\\x1B[2Jvantel' holds the control character U+001B in the "
       "folder name 'Mor\\x1B[2Jvantel'"},
      {"C:\\Morvantel\\Al\x7fpha", invalid,
       "Install directory 'C:\\Morvantel\\Al\\x7Fpha' holds the control character U+007F in the "
       "folder name 'Al\\x7Fpha'; Windows allows none in a folder name."},
      {"C:\\Mor\xC2\x9B"
       "2Jvantel",
       invalid,
       "Install directory 'C:\\Mor\\x9B2Jvantel' holds the control character U+009B in the "
       "folder name 'Mor\\x9B2Jvantel'"},
      {"C:\\Mor\xC2\x85vantel", invalid,
       "Install directory 'C:\\Mor\\x85vantel' holds the control character U+0085"},
      {(Root() / "C" / "Al\x7fpha").string(), invalid,
       "Install directory '" + (Root() / "C").string() +
           "/Al\\x7Fpha' holds the control character U+007F in the folder name 'Al\\x7Fpha'"},
      {std::string("C:\\Bad\0Name", 11), invalid, "Not a usable path (Null character in path.)."},
      {"C:\\M\xff\xfe", invalid,
       "Install directory 'C:\\M\xEF\xBF\xBD\xEF\xBF\xBD' is not valid text: it holds bytes that "
       "are no UTF-8 characters, so Windows could not name the folders and services below it."},
      {(Root() / "C" / "a:b").string(), invalid,
       "Install directory '" + (Root() / "C" / "a:b").string() +
           "' holds ':' in the folder name "
           "'a:b'"},
      {(Root() / "C" / "a\\b").string(), invalid,
       "Install directory '" + (Root() / "C" / "a\\b").string() +
           "' holds '\\' in the folder name 'a\\b'"},
      {"C:\\" + std::string(InstallFolder::kMaxLength - 2, 'd'), "INSTALL_DIR_TOO_LONG",
       "Install directory 'C:\\ddd"},
      {"Q:\\Nowhere", "INSTALL_DIR_NOT_WRITABLE",
       "Cannot be created (Could not find a part of the path 'Q:\\Nowhere'.)."},
      {(Root() / "Q" / "Nowhere").string(), "INSTALL_DIR_NOT_WRITABLE",
       "Cannot be created (Could not find a part of the path '"},
  };
  for (const RefusedInputCase& c : cases) {
    const ParsedInput<InstallFolder> folder = InstallFolder::Parse(Machine(), c.given);
    // Stops at the first case that is taken, since there is no refusal to read from it.
    ASSERT_FALSE(folder) << c.given << " was taken as " << folder->WindowsPath();
    EXPECT_EQ(folder.Refusal().Field, "installDir") << c.given;
    EXPECT_EQ(folder.Refusal().Code, c.code) << c.given;
    EXPECT_THAT(folder.Refusal().Message, StartsWith(c.message_start)) << c.given;
  }
  // Naming the missing drive Q must not create its folder.
  EXPECT_FALSE(fs::exists(Root() / "Q")) << "a refused folder makes nothing";
  // Some refused paths above point into this folder; it must still be empty.
  EXPECT_TRUE(fs::is_empty(Outside()));
}

TEST_F(InstallFolderTest, TheLongestFolderThatLeavesRoomForTheHostFilesIsTaken) {
  // "C:\" takes 3 characters, so 193 more reach the limit of 196 exactly.
  const std::string longest = "C:\\" + std::string(InstallFolder::kMaxLength - 3, 'd');
  EXPECT_TRUE(InstallFolder::Parse(Machine(), longest));
  // One more character makes 197, the first length that is refused.
  const ParsedInput<InstallFolder> longer = InstallFolder::Parse(Machine(), longest + "d");
  ASSERT_FALSE(longer);
  // The limit follows from the longest host file: its path below the folder has 62 characters, the
  // separator before it makes 63, and 259 - 63 = 196. A longer host file name would have to lower
  // the limit.
  EXPECT_THAT(longer.Refusal().Message,
              HasSubstr("is 197 characters long; at most 196 are allowed, so that the host files "
                        "below it (the longest, Services\\Application "
                        "Service\\Morvantel.Application.Service.exe, which its service starts) "
                        "stay within the 259-character path limit of Windows."));
}

// ---- paths the install reads ----

struct ReadPathCase {
  std::string given;
  // Says what the last segment is, a file or a folder. Segments before it are judged as folders
  // whatever this says, so "nul" in "c:/media/nul/payload.zip" is reported as a folder name.
  common::fs::WindowsNameKind last;
  // Empty: Windows reads the path as given.
  std::string why;
};

// A drive path, a native path on a drive and a relative path are judged below the drive,
// by the one name rule; a path off the machine's drives names no Windows folder.
TEST_F(InstallFolderTest, APathTheInstallReadsIsJudgedByTheWindowsNameRule) {
  using common::fs::WindowsNameKind;
  // Ends before the noun, which each case adds to match the segment at fault.
  const std::string device =
      ", which is the name of a Windows device (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, with "
      "or without an extension); Windows opens the device, not a ";
  // Unlike an installation folder, a path to read may be relative: "./payload.zip" passes and
  // "media/AUX/payload.zip" is refused only for its name. The reasons carry no path, so the caller
  // has to put it in front. A colon in a file name gets an extra sentence, because NTFS would open
  // a stream of "p.zip" instead of a file called "p.zip:x".
  const std::vector<ReadPathCase> cases = {
      {"C:\\Media\\payload.zip", WindowsNameKind::kFile, ""},
      {" D:\\Ref\\Instance ", WindowsNameKind::kFolder, ""},
      {"C:\\Media\\CON.zip", WindowsNameKind::kFile,
       "has the file name 'CON.zip'" + device + "file."},
      {"c:/media/nul/payload.zip", WindowsNameKind::kFile,
       "has the folder name 'nul'" + device + "folder."},
      {"D:\\Ref\\Instance.", WindowsNameKind::kFolder,
       "has the folder name 'Instance.', which ends in a dot; Windows drops a trailing dot or "
       "blank, so the folder made would have another name."},
      {(Root() / "C" / "Media" / "a|b.zip").string(), WindowsNameKind::kFile,
       "holds '|' in the file name 'a|b.zip'; Windows allows none of < > \" | ? * in a file "
       "name."},
      {"media/AUX/payload.zip", WindowsNameKind::kFile,
       "has the folder name 'AUX'" + device + "folder."},
      {"media\\p.zip:x", WindowsNameKind::kFile,
       "holds ':' in the file name 'p.zip:x'; Windows allows ':' only right after the drive "
       "letter. Past it, NTFS takes the rest of the name for a stream of 'p.zip'."},
      {"./payload.zip", WindowsNameKind::kFile, ""},
      // Off the machine's drives: no folder of Windows, not judged.
      {(Outside() / "CON").string(), WindowsNameKind::kFolder, ""},
  };
  for (const ReadPathCase& c : cases) {
    const std::optional<std::string> why = WhyWindowsReadsPathOtherwise(Machine(), c.given, c.last);
    // No reason and an empty reason look the same here, which lets the table write "" for a path
    // that passes.
    EXPECT_EQ(why.value_or(""), c.why) << c.given;
  }
}

TEST(ShownInputTextTest, EscapesControlCharactersShowsNoInvalidByteAndCutsWhereAsked) {
  EXPECT_EQ(ShownInputText("C:\\Morvantel"), "C:\\Morvantel");
  // The tab and the escape become readable codes, while the byte FF, which is no UTF-8, becomes
  // the replacement character U+FFFD.
  EXPECT_EQ(ShownInputText("a\tb\x1b\xff"), "a\\x09b\\x1B\xEF\xBF\xBD");
  // The limit counts characters, not bytes: é takes two bytes but counts once, so all of "Café" is
  // kept and dots mark the cut.
  EXPECT_EQ(ShownInputText("Café-Plant", 4), "Café...");
  // A text exactly as long as the limit is not cut and gets no dots.
  EXPECT_EQ(ShownInputText("Café", 4), "Café");
  // The cut counts the characters as given and never splits an escape.
  EXPECT_EQ(ShownInputText("ab\x1b"
                           "cd",
                           3),
            "ab\\x1B...");
  // Nothing follows the third character, so no dots are added although the shown text is longer
  // than 3.
  EXPECT_EQ(ShownInputText("ab\x1b", 3), "ab\\x1B");
}

}  // namespace
}  // namespace morvantel::core::input
