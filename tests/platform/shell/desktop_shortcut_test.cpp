// Internet shortcuts on the simulated machine's desktops, found through the environment
// a process on that machine sees.

#include "platform/shell/desktop_shortcut.h"

#include <gtest/gtest.h>

#include "common/errors/argument_error.h"
#include "platform/machine/machine_environment.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
using testing::ReadText;
using testing::SimulatedMachine;
using testing::WriteText;

// Checks how a .url shortcut is written to a per-user or shared desktop, and how that desktop is
// found from environment variables alone. The fixture tests build a lookup from a simulated
// machine, hand it to the create call and read the resulting file back from disk. The tests
// without the fixture go one level lower, trying the URI check directly and resolving the folder
// from short hand-made variable lists. Both groups compare written files with the same expected
// text.
constexpr std::string_view kUrl = "http://localhost:5005/";
// The whole file expected for kUrl, down to the last CR LF. Comparing against all of it makes an
// extra line, a missing line end or a stray leading byte fail the test.
constexpr std::string_view kExpected =
    "[InternetShortcut]\r\nURL=http://localhost:5005/\r\nIconIndex=0\r\n";

class DesktopShortcutTest : public ::testing::Test {
 protected:
  // The interactive user's environment on the machine, and nothing of this process's.
  EnvironmentLookup Environment() const {
    return OverlayEnvironmentLookup(
        MachineEnvironmentVariables(machine_.machine(), "", MachineAccount::InteractiveUser));
  }
  fs::path UserDesktop() const { return machine_.machine().UserProfileFolder() / "Desktop"; }
  fs::path SharedDesktop() const { return machine_.machine().PublicFolder() / "Desktop"; }

  // googletest builds a new fixture for each test, so every test starts with its own machine. The
  // test that deletes the shared desktop therefore cannot disturb the others.
  SimulatedMachine machine_;
};

TEST_F(DesktopShortcutTest, PerUserGoesToTheUsersDesktopAndSharedToThePublicOne) {
  // Shows that the simulated machine comes with a shared desktop, so this test covers the plain
  // case and the missing folder is left to the next test.
  ASSERT_TRUE(fs::is_directory(SharedDesktop()));
  // The third argument chooses the desktop: true for the user's, false for the shared one. Both
  // calls use the same file name, so the returned paths differ only by folder.
  const fs::path user = DesktopShortcut::Create("Morvantel Plant7.url", kUrl, true, Environment());
  EXPECT_EQ(user, UserDesktop() / "Morvantel Plant7.url");
  EXPECT_EQ(ReadText(user), kExpected);

  const fs::path shared =
      DesktopShortcut::Create("Morvantel Plant7.url", kUrl, false, Environment());
  EXPECT_EQ(shared, SharedDesktop() / "Morvantel Plant7.url");
  // Exact bytes: no byte-order mark, CR LF after every line.
  const std::string bytes = ReadText(shared);
  EXPECT_EQ(bytes, kExpected);
  // 0xEF is the first byte of a UTF-8 byte-order mark (EF BB BF). The cast matters where char is
  // signed: there the byte would read as -17 and never equal 239, and the check would pass
  // whatever was written.
  EXPECT_NE(static_cast<unsigned char>(bytes[0]), 0xEF);
}

TEST_F(DesktopShortcutTest, AnExistingFileIsReplacedAndAMissingDesktopIsCreated) {
  const fs::path file = UserDesktop() / "Portal.url";
  // The old content is longer than its replacement and has an IconFile line, so a write that did
  // not truncate, or that merged with the old keys, would leave traces the exact comparison finds.
  WriteText(file,
            "[InternetShortcut]\r\nURL=http://old.example.com:9999/a/long/old/path\r\n"
            "IconFile=x\r\nIconIndex=3\r\n");
  // The ü, the ? and the & must reach the file as given, neither percent-encoded nor refused.
  EXPECT_EQ(DesktopShortcut::Create("Portal.url", "https://portal.example.com/ü?a=b&c=d", true,
                                    Environment()),
            file);
  EXPECT_EQ(ReadText(file),
            "[InternetShortcut]\r\nURL=https://portal.example.com/ü?a=b&c=d\r\nIconIndex=0\r\n");

  fs::remove_all(SharedDesktop());
  const fs::path shared = DesktopShortcut::Create("Portal.url", kUrl, false, Environment());
  EXPECT_TRUE(fs::is_directory(SharedDesktop()));
  EXPECT_EQ(ReadText(shared), kExpected);
  // Nothing but the shortcut is left in the folder (the write's temporary file is gone).
  EXPECT_EQ(std::distance(fs::directory_iterator(SharedDesktop()), fs::directory_iterator()), 1);
}

TEST_F(DesktopShortcutTest, BadArgumentsAreRefusedWithTheirParameterNames) {
  struct Case {
    std::string file_name;
    std::string url;
    std::string parameter;
    std::string message;
  };
  // The row with both values empty expects fileName, which fixes the order of the checks: the file
  // name is judged before the URL. In the last row the line break would start a second key in the
  // shortcut file, so the URL is refused whole.
  const std::vector<Case> cases{
      {"", std::string(kUrl), "fileName", "fileName is required."},
      {" \t", std::string(kUrl), "fileName", "fileName is required."},
      {"", "", "fileName", "fileName is required."},
      {"a.url", "", "url", "url is required."},
      {"a.url", "   ", "url", "url is required."},
      {"a.url", "portal/index.html", "url", "Invalid URL: portal/index.html"},
      {"a.url", "/index.html", "url", "Invalid URL: /index.html"},
      {"a.url", "//host/x", "url", "Invalid URL: //host/x"},
      {"a.url", "://host", "url", "Invalid URL: ://host"},
      {"a.url", "1http://host", "url", "Invalid URL: 1http://host"},
      {"a.url", "ht tp://host", "url", "Invalid URL: ht tp://host"},
      {"a.url", "http://host/\r\nIconFile=evil", "url",
       "Invalid URL: http://host/\r\nIconFile=evil"},
  };
  for (const auto& c : cases) {
    try {
      // A call that returns falls through to ADD_FAILURE, and an exception of another type leaves
      // the loop and fails the test.
      DesktopShortcut::Create(c.file_name, c.url, true, Environment());
      ADD_FAILURE() << c.url;
    } catch (const common::errors::ArgumentError& error) {
      EXPECT_EQ(error.ParamName(), c.parameter) << c.url;
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // Refusal has to come before any writing: after all the rows neither a shortcut nor a temporary
  // file may be on the desktop.
  EXPECT_TRUE(fs::is_empty(UserDesktop()));
}

TEST(DesktopShortcutUriTest, AnAbsoluteUriHasASchemeAndAColon) {
  // A scheme is a letter followed by letters, digits, plus, minus or dot, in either case. "news:"
  // shows that nothing need follow the colon.
  for (const std::string_view url :
       {"http://localhost:5005/", "HTTPS://x", "ftp://h/f", "mailto:ops@example.com",
        "urn:isbn:0451450523", "svn+ssh://h/r", "x-my.app-1:go", "file:///C:/x", "news:"}) {
    EXPECT_TRUE(DesktopShortcut::IsAbsoluteUri(url)) << url;
  }
  // Refused for having no colon, an empty scheme (":x"), a leading digit, or an underscore or
  // space in the scheme. The last two have a good scheme but a control character (tab, 0x7F)
  // further on.
  for (const std::string_view url : {"", "relative/path", "?q", "#f", ":x", "1a:b", "a_b:c",
                                     "a b:c", "http://h/\tx", "http://h/\x7F"}) {
    EXPECT_FALSE(DesktopShortcut::IsAbsoluteUri(url)) << url;
  }
  // "localhost" is a well-formed scheme: a host and port without one read as a URI.
  EXPECT_TRUE(DesktopShortcut::IsAbsoluteUri("localhost:5005/"));
}

TEST(DesktopShortcutFolderTest, TheDesktopComesFromTheEnvironmentOrCannotBeResolved) {
  ::morvantel::testing::TempDir scratch;
  const std::string home = (scratch.path() / "home").string();
  // The list has to be the entire environment. If this process's own HOME showed through, the
  // empty list at the end of the test would resolve to a folder instead of failing.
  const auto lookup = [](std::vector<EnvironmentVariable> variables) {
    return OverlayEnvironmentLookup(std::move(variables));
  };
  // Without USERPROFILE the user's desktop is under HOME; the shared one needs PUBLIC.
  EXPECT_EQ(DesktopShortcut::DesktopFolder(true, lookup({{"HOME", home}})),
            fs::path(home) / "Desktop");
  // USERPROFILE wins when both variables are set.
  EXPECT_EQ(DesktopShortcut::DesktopFolder(true, lookup({{"USERPROFILE", "/u"}, {"HOME", home}})),
            fs::path("/u/Desktop"));
  // The shared desktop does not fall back to the user's folders, and the next check shows that a
  // blank PUBLIC counts as unset.
  EXPECT_EQ(DesktopShortcut::DesktopFolder(false, lookup({{"HOME", home}, {"USERPROFILE", "/u"}})),
            std::nullopt);
  EXPECT_EQ(DesktopShortcut::DesktopFolder(false, lookup({{"PUBLIC", " "}})), std::nullopt);
  // A drive-letter value with no machine to map it is no folder of this system.
  EXPECT_EQ(DesktopShortcut::DesktopFolder(false, lookup({{"PUBLIC", "C:\\Users\\Public"}})),
            std::nullopt);

  // The test never makes the home folder itself, so the call has to create both it and the Desktop
  // below it.
  const auto created = DesktopShortcut::Create("a.url", kUrl, true, lookup({{"HOME", home}}));
  EXPECT_EQ(ReadText(created), kExpected);

  // An unresolved folder has its own error type, apart from the ArgumentError for bad arguments,
  // with the same text for both desktops.
  for (const bool per_user : {true, false}) {
    try {
      DesktopShortcut::Create("a.url", kUrl, per_user, lookup({}));
      ADD_FAILURE();
    } catch (const DesktopShortcutError& error) {
      EXPECT_EQ(std::string(error.what()), "Desktop folder could not be resolved.");
    }
  }
}

TEST(DesktopShortcutFolderTest, ADriveLetterValueIsMappedThroughTheMachine) {
  SimulatedMachine machine;
  // The same PUBLIC value resolved to nothing in the test above. Adding the machine's root is what
  // makes the drive letter mappable.
  const auto environment =
      OverlayEnvironmentLookup({{std::string(kMachineRootVariable), machine.root().string()},
                                {"PUBLIC", "C:\\Users\\Public"}});
  EXPECT_EQ(DesktopShortcut::Create("b.url", kUrl, false, environment),
            machine.machine().PublicFolder() / "Desktop" / "b.url");
}

}  // namespace
}  // namespace morvantel::platform
