/*
 * Checks how a service's stored command line is split into the program to start and its arguments,
 * and how percent variables in it are expanded. The fixture lays out a few programs on a simulated
 * machine, and the tables then give spellings of image paths with the reading each should get. A
 * reading has a Windows name, a native file if the name leads to one, a flag for whether that file
 * is there, and the raw argument text. The results depend on what exists on the simulated drives,
 * so a change to the fixture's files can change which program an unquoted path names.
 */
#include "platform/process/service_image_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/windows_command_line.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
using testing::SimulatedMachine;
using testing::WriteText;

// A machine with the programs the spellings below name, and a folder named as a program.
class ServiceImagePathTest : public ::testing::Test {
 protected:
  // Runs before each test, so the lookups meet the same files every time. Several folder names
  // contain a space, which makes an unquoted path ambiguous.
  ServiceImagePathTest() {
    for (const char* file : {R"(C:\A\Services\Update Service\Morvantel.Application.Service.exe)",
                             R"(C:\Program Files\M\host.exe)", R"(C:\Tools\Update Service\u.exe)",
                             R"(C:\Tools\Run.exe)", R"(C:\Tools\plain)"}) {
      WriteText(Native(file), "program");
    }
    // A prefix Windows tries that names a folder, not a program.
    fs::create_directories(Native(R"(C:\Tools\Update.exe)"));
  }

  // Turns a Windows path into the place on this computer where the simulated machine keeps it.
  fs::path Native(std::string_view windows) const {
    return machine_.machine().ToNativePath(windows);
  }

  SimulatedMachine machine_;
};

struct SpellingCase {
  const char* label;
  std::string image_path;
  // Keeps the letter case of the image path, even where the file on the machine is spelled
  // differently.
  std::string program;              // as Windows names it
  // Empty when the name leads to no place on the machine, as with an unknown variable or a name
  // without a folder. A missing program in a known folder still has a path here, so found has to
  // be checked separately.
  std::optional<std::string> file;  // Windows form of the file on the machine
  bool found;
  std::vector<std::string> arguments;  // after the Windows split
};

TEST_F(ServiceImagePathTest, ReadsEachSpellingAsTheServiceManagerStartsIt) {
  const std::string update = R"(C:\A\Services\Update Service\Morvantel.Application.Service.exe)";
  const std::vector<SpellingCase> cases{
      {"Quoted", "\"" + update + "\" --run 5", update, update, true, {"--run", "5"}},
      {"UnquotedWithSpaces", update, update, update, true, {}},
      {"UnquotedWithSpacesAndArguments",
       update + " --run \"a b\"",
       update,
       update,
       true,
       {"--run", "a b"}},
      {"SystemDrive",
       R"("%SystemDrive%\A\Services\Update Service\Morvantel.Application.Service.exe")",
       update,
       update,
       true,
       {}},
      {"VariableNameInAnotherCase",
       R"(%programfiles%\M\host.exe --x)",
       R"(C:\Program Files\M\host.exe)",
       R"(C:\Program Files\M\host.exe)",
       true,
       {"--x"}},
      {"LongPathPrefix", "\\\\?\\" + update, update, update, true, {}},
      {"LongPathPrefixQuoted", "\"\\\\?\\" + update + "\"", update, update, true, {}},
      {"OtherLetterCase",
       R"("c:\a\services\update service\morvantel.application.service.exe")",
       R"(c:\a\services\update service\morvantel.application.service.exe)",
       update,
       true,
       {}},
      {"UnknownVariableStaysAsWritten",
       R"("%NoSuchVariable%\A\x.exe")",
       R"(%NoSuchVariable%\A\x.exe)",
       std::nullopt,
       false,
       {}},
      {"PrefixThatIsAFolder",
       R"(C:\Tools\Update Service\u.exe)",
       R"(C:\Tools\Update Service\u.exe)",
       R"(C:\Tools\Update Service\u.exe)",
       true,
       {}},
      {"ExeAppended",
       R"(C:\Tools\Run --flag x)",
       R"(C:\Tools\Run.exe)",
       R"(C:\Tools\Run.exe)",
       true,
       {"--flag", "x"}},
      {"ThisMachinesProgramWithoutExtension",
       R"("C:\Tools\plain" -v)",
       R"(C:\Tools\plain)",
       R"(C:\Tools\plain)",
       true,
       {"-v"}},
      // Nothing to start: the program the text names by its ".exe", else its first word.
      {"MissingNamedByItsExe",
       R"(C:\Gone\Services\Update Service\u.exe --x)",
       R"(C:\Gone\Services\Update Service\u.exe)",
       R"(C:\Gone\Services\Update Service\u.exe)",
       false,
       {"--x"}},
      {"MissingWithoutExe",
       R"(C:\Gone\host --x)",
       R"(C:\Gone\host)",
       R"(C:\Gone\host)",
       false,
       {"--x"}},
      {"LeadingBlanksAndATab",
       "  C:\\Gone\\host.exe\t--port 5005",
       R"(C:\Gone\host.exe)",
       R"(C:\Gone\host.exe)",
       false,
       {"--port", "5005"}},
      {"NamedWithoutFolder", "x.exe -k", "x.exe", std::nullopt, false, {"-k"}},
      {"UnclosedQuote",
       R"("C:\Gone\a b.exe)",
       R"(C:\Gone\a b.exe)",
       R"(C:\Gone\a b.exe)",
       false,
       {}},
      {"Blank", "   ", "", std::nullopt, false, {}},
      {"Empty", "", "", std::nullopt, false, {}},
  };
  for (const SpellingCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ServiceProgram read = ReadServiceImagePath(machine_.machine(), c.image_path);
    EXPECT_EQ(read.program, c.program);
    EXPECT_EQ(read.found, c.found);
    std::optional<std::string> file;
    // Converted back to the Windows form, so the table need not know where the simulated drives
    // lie. In OtherLetterCase this shows the spelling on disk, not the one asked for.
    if (read.file) file = machine_.machine().ToWindowsPath(*read.file);
    EXPECT_EQ(file, c.file);
    // The reading keeps the arguments as one raw text, and splitting it here shows that quotes
    // survived: --run "a b" gives two arguments, not three.
    EXPECT_EQ(SplitWindowsCommandLine(read.arguments), c.arguments);
  }
}

// A native path off the machine's drives (a test's own program) is read as it is written.
TEST_F(ServiceImagePathTest, ANativeProgramIsReadAsWritten) {
  // The quotes keep the path whole should its folder contain blanks.
  const ServiceProgram read =
      ReadServiceImagePath(machine_.machine(), "\"" + testing::ListenerProgram().string() + "\"");
  EXPECT_TRUE(read.found);
  EXPECT_EQ(read.file, testing::ListenerProgram());
}

// Names match in any letter case. Text between percent signs that names no variable of the machine
// stays, percent signs included, and the scan goes on after it: %Unknown%x%SystemDrive% becomes
// %Unknown%xC:.
TEST_F(ServiceImagePathTest, ExpandsTheMachinesVariablesAndLeavesOthersAsWritten) {
  // %PATH% stays although a process usually has such a variable, because the values come from the
  // machine and not from the test's own environment. A lone percent sign and an empty pair are
  // plain text.
  const struct {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"%SystemDrive%", "C:"},
      {"%SYSTEMROOT%\\x", "C:\\Windows\\x"},
      {"%windir%;%ProgramData%", "C:\\Windows;C:\\ProgramData"},
      {"%Unknown%x%SystemDrive%", "%Unknown%xC:"},
      {"100% sure", "100% sure"},
      {"%%", "%%"},
      {"%PATH%", "%PATH%"},
      {"no variables", "no variables"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandMachineVariables(machine_.machine(), c.text), c.expanded) << c.text;
  }
}

}  // namespace
}  // namespace morvantel::platform
