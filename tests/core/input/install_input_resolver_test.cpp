#include "core/input/install_input_resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/random/random_source.h"
#include "common/time/fake_clock.h"
#include "platform/ports/port_util.h"
#include "tests/builders/scripted_input_source.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/folder_watch.h"
#include "tests/support/instance_names.h"
#include "tests/support/machine_files.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::core::input {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::CapturingSink;
using orchestration::InstallationOptions;
using platform::testing::SimulatedMachine;
using platform::testing::UnusedLoopbackPort;
using test_builders::ScriptedInputSource;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A MAIN instance check that answers from a table and records the URLs it was asked.
class FakeMainProbe final : public federation::IMainInstanceProbe {
 public:
  federation::MainProbeResult Probe(std::string_view url) override {
    asked.emplace_back(url);
    if (auto found = answers.find(std::string(url)); found != answers.end()) return found->second;
    federation::MainProbeResult refused;
    refused.Code = "MAIN_URL_UNREACHABLE";
    refused.Message = "nothing answers at " + std::string(url);
    return refused;
  }

  static federation::MainProbeResult Verified(std::optional<std::string> service_url = {}) {
    federation::MainProbeResult result;
    result.Ok = true;
    result.ServiceUrl = std::move(service_url);
    result.InstanceName = "Default";
    result.FrameworkVersion = "8.1.0";
    return result;
  }

  std::map<std::string, federation::MainProbeResult> answers;
  std::vector<std::string> asked;
};

class InstallInputResolverTest : public ::testing::Test {
 protected:
  InstallInputResolverTest()
      : random_(7), resolver_(sim_.machine(), sim_.runner(), clock_, random_) {
    // Ports picked free by the system, so the port plan never depends on what this
    // machine happens to run on 5005-5007.
    options_.AppPort = UnusedLoopbackPort();
    options_.WorkflowPort = UnusedLoopbackPort();
    options_.MgmtPort = UnusedLoopbackPort();
  }

  fs::path Drive() const { return sim_.machine().DriveFolder('C'); }

  bool Resolve(ScriptedInputSource& source, bool type_explicit = false) {
    return resolver_.Resolve(&options_, &source, errors_, &log_, type_explicit, &probe_);
  }

  // The errors of the install directory step alone, non-interactive.
  std::vector<InstallInputError> ErrorsOf(const std::string& directory) {
    InstallationOptions options;
    options.InstallDir = directory;
    std::vector<InstallInputError> errors;
    ScriptedInputSource source(false);
    resolver_.ResolveInstallDir(options, source, errors, nullptr);
    return errors;
  }

  std::vector<std::string> ErrorCodes() const {
    std::vector<std::string> codes;
    for (const auto& error : errors_) codes.push_back(error.Field + "/" + error.Code);
    return codes;
  }

  SimulatedMachine sim_;
  common::time::FakeClock clock_;
  common::random::SeededRandomSource random_;
  InstallInputResolver resolver_;
  InstallationOptions options_;
  std::vector<InstallInputError> errors_;
  CapturingSink log_;
  FakeMainProbe probe_;
};

TEST_F(InstallInputResolverTest, CleanMachineWithoutOptionsResolvesToTheDefaults) {
  InstallationOptions options;  // nothing given: C:\Morvantel, MAIN "Default", 5005-5007
  options.Environment = "";
  ScriptedInputSource source(/*can_prompt=*/false);

  ASSERT_TRUE(resolver_.Resolve(&options, &source, errors_, &log_));

  EXPECT_THAT(errors_, IsEmpty());
  EXPECT_EQ(options.InstallDir, (Drive() / "Morvantel").string());
  EXPECT_FALSE(fs::exists(Drive() / "Morvantel")) << "the write probe must leave no directory";
  EXPECT_EQ(options.Environment, "Production");
  EXPECT_EQ(options.InstanceName.Text(), "Default");
  EXPECT_THAT(source.questions, IsEmpty());
  const bool defaults_free = !platform::PortUtil::SinglePortRefusal(5005) &&
                             !platform::PortUtil::SinglePortRefusal(5006) &&
                             !platform::PortUtil::SinglePortRefusal(5007);
  if (defaults_free) {
    EXPECT_EQ(options.AppPort, 5005);
    EXPECT_EQ(options.WorkflowPort, 5006);
    EXPECT_EQ(options.MgmtPort, 5007);
  }
}

TEST_F(InstallInputResolverTest, NonInteractiveSecondaryWithoutNameAndUrlReportsBoth) {
  options_.IsMainInstance = false;
  options_.GivenInstanceName = "";
  ScriptedInputSource source(false);

  EXPECT_FALSE(Resolve(source));

  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_EQ(errors_[0], (InstallInputError{"instanceName", "INSTANCE_NAME_REQUIRED",
                                           "A secondary installation must be given its own "
                                           "instance name (--instance-name)."}));
  EXPECT_EQ(errors_[1],
            (InstallInputError{"mainInstanceUrl", "MAIN_URL_REQUIRED",
                               "A secondary installation must be told the MAIN instance URL "
                               "(--main-url)."}));
  EXPECT_THAT(probe_.asked, IsEmpty());
}

TEST_F(InstallInputResolverTest, ABadInputDoesNotStopTheOthers) {
  options_.InstallDir = "Q:\\Nowhere";  // no such drive on this machine
  options_.GivenInstanceName = "Plant 7";
  const int app_port = options_.AppPort;
  ScriptedInputSource source(false);

  EXPECT_FALSE(Resolve(source));

  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].Field, "installDir");
  EXPECT_EQ(errors_[0].Code, "INSTALL_DIR_NOT_WRITABLE");
  EXPECT_THAT(errors_[0].Message, ::testing::StartsWith("Cannot be created ("));
  EXPECT_EQ(options_.InstallDir, "Q:\\Nowhere") << "a failed input keeps its value";
  EXPECT_FALSE(fs::exists(sim_.root() / "Q"));
  EXPECT_EQ(options_.InstanceName.Text(), "Plant7");
  EXPECT_EQ(options_.AppPort, app_port);
  EXPECT_TRUE(log_.Has("[input] Instance name 'Plant 7' normalised to 'Plant7'."));
  EXPECT_TRUE(log_.Has("[input] Install directory 'Q:\\Nowhere': " + errors_[0].Message));
}

TEST_F(InstallInputResolverTest, MissingArgumentsNameTheirParameter) {
  ScriptedInputSource source(false);
  try {
    resolver_.Resolve(nullptr, &source, errors_);
    FAIL() << "no options must be refused";
  } catch (const common::errors::ArgumentError& error) {
    EXPECT_EQ(error.ParamName(), "options");
  }
  try {
    resolver_.Resolve(&options_, nullptr, errors_);
    FAIL() << "no source must be refused";
  } catch (const common::errors::ArgumentError& error) {
    EXPECT_EQ(error.ParamName(), "source");
  }
}

// ---- install directory ----

TEST_F(InstallInputResolverTest, WriteProbeLeavesTheDiskAsItFoundIt) {
  const fs::path existing = Drive() / "Existing";
  fs::create_directories(existing);
  EXPECT_EQ(resolver_.ValidateDirectory(existing.string(), &log_), std::nullopt);
  EXPECT_TRUE(fs::is_directory(existing));
  EXPECT_TRUE(fs::is_empty(existing)) << "the probe file is deleted";

  EXPECT_EQ(resolver_.ValidateDirectory("C:\\Deep\\Er\\Still", &log_), std::nullopt);
  EXPECT_FALSE(fs::exists(Drive() / "Deep")) << "every level the probe created is removed";
  EXPECT_THAT(log_.lines, IsEmpty());
}

// On the machine a folder given in another letter case is the folder that exists: the probe
// writes into it and the levels below it are made there, not beside it in a second spelling.
TEST_F(InstallInputResolverTest, OnTheMachineTheProbeReachesTheFolderThatExistsInAnotherCase) {
  fs::create_directories(Drive() / "Existing");
  const morvantel::testing::MachineFilesInstalled machine(sim_.root());
  morvantel::testing::FolderWatch watch(Drive());

  EXPECT_EQ(resolver_.ValidateDirectory("C:\\EXISTING", &log_), std::nullopt);
  const std::vector<std::string> probe = watch.Changes();
  EXPECT_THAT(probe, ::testing::Contains(::testing::StartsWith("written ")));
  EXPECT_THAT(probe, ::testing::Each(::testing::MatchesRegex(
                         "(made|changed|written|removed) "
                         "Existing/\\.morvantel-write-probe-[0-9a-f]{32}")));

  EXPECT_EQ(resolver_.ValidateDirectory("c:\\existing\\Deep\\Er", &log_), std::nullopt);
  EXPECT_THAT(watch.Changes(), ElementsAre("made Existing/Deep", "removed Existing/Deep"));
  EXPECT_TRUE(fs::is_empty(Drive() / "Existing"));
  EXPECT_THAT(log_.lines, IsEmpty());
}

TEST_F(InstallInputResolverTest, DirectoryReasons) {
  fs::create_directories(Drive() / "Data");
  std::ofstream(Drive() / "Data" / "file.txt") << "x";
  struct Case {
    std::string directory;
    std::string reason_start;
  };
  const std::vector<Case> cases = {
      {"", "Path is empty."},
      {"   ", "Path is empty."},
      {"Q:\\Nowhere", "Cannot be created (Could not find a part of the path 'Q:\\Nowhere'.)."},
      {"C:\\Data\\file.txt", "Cannot be created ("},
      {"C:\\Data\\file.txt\\below", "Cannot be created ("},
      {std::string("C:\\Bad\0Name", 11), "Not a usable path ("},
  };
  for (const auto& c : cases) {
    const auto reason = resolver_.ValidateDirectory(c.directory, &log_);
    ASSERT_TRUE(reason.has_value()) << c.directory;
    EXPECT_THAT(*reason, ::testing::StartsWith(c.reason_start)) << c.directory;
  }
  EXPECT_TRUE(fs::exists(Drive() / "Data" / "file.txt"));
}

TEST_F(InstallInputResolverTest, DirectoryThatTakesNoFileIsNotWritable) {
  // The kernel's settings folder exists and refuses new files, whoever asks; a folder of
  // drive C that leads there is one of the machine's folders that takes no file.
  fs::create_directory_symlink("/proc/sys", Drive() / "KernelSettings");
  const auto reason = resolver_.ValidateDirectory("C:\\KernelSettings", &log_);
  ASSERT_TRUE(reason.has_value());
  EXPECT_THAT(*reason, ::testing::StartsWith("Not writable ("));
  // The folder itself lies on none of the machine's drives: refused before it is tried.
  EXPECT_THAT(resolver_.ValidateDirectory("/proc/sys", &log_),
              ::testing::Optional(::testing::HasSubstr("lies on none of this machine's drives")));
}

TEST(InstallInputResolverLevels, NonExistentLevelsRunFromTheFullPathUpToTheFirstThatExists) {
  ::morvantel::testing::TempDir scratch;
  const fs::path base = scratch.path();
  EXPECT_THAT(InstallInputResolver::NonExistentLevels(base / "a" / "b"),
              ElementsAre(base / "a" / "b", base / "a"));
  EXPECT_THAT(InstallInputResolver::NonExistentLevels(base), IsEmpty());
}

// An empty directory that this process cannot remove: one in a folder without write
// access, or, for the superuser whom no mode stops, an empty folder of the kernel's sysfs.
std::optional<fs::path> UnremovableEmptyDirectory(const fs::path& scratch) {
  if (::geteuid() != 0) {
    const fs::path locked = scratch / "Locked";
    fs::create_directories(locked / "Inner");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    return locked / "Inner";
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/sys/kernel", error)) {
    std::error_code inner;
    if (entry.is_directory(inner) && fs::is_empty(entry.path(), inner) && !inner) {
      return entry.path();
    }
  }
  return std::nullopt;
}

TEST_F(InstallInputResolverTest, ProbeLevelThatCannotBeRemovedIsLoggedAndTheOthersStillTried) {
  const std::optional<fs::path> stuck = UnremovableEmptyDirectory(Drive());
  if (!stuck) GTEST_SKIP() << "no empty directory that this process cannot remove";
  const fs::path other = Drive() / "Other";
  fs::create_directories(other);

  InstallInputResolver::RemoveProbeLevels({*stuck, other}, &log_);
  if (fs::exists(Drive() / "Locked")) fs::permissions(Drive() / "Locked", fs::perms::owner_all);

  EXPECT_TRUE(fs::exists(*stuck));
  EXPECT_FALSE(fs::exists(other));
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_THAT(log_.lines[0], ::testing::StartsWith("[input] Write-probe directory '" +
                                                   stuck->string() + "' could not be removed ("));
  EXPECT_THAT(log_.lines[0], ::testing::EndsWith("); leaving it in place."));
}

TEST_F(InstallInputResolverTest, InteractiveInstallDirectoryGetsThreeAttempts) {
  ScriptedInputSource source(true, {"Q:\\One", "Q:\\Two", "Q:\\Three"});
  resolver_.ResolveInstallDir(options_, source, errors_, &log_);

  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], (InstallInputError{"installDir", "INSTALL_DIR_NOT_WRITABLE",
                                           "Install directory 'Q:\\Three' is not usable after 3 "
                                           "attempts."}));
  EXPECT_EQ(log_.StartingWith("[input] Install directory '").size(), 3u);
  ASSERT_EQ(source.questions.size(), 3u);
  for (const ScriptedInputSource::Question& question : source.questions) {
    EXPECT_EQ(question.label, "Install directory");
    EXPECT_EQ(question.default_answer, "C:\\Morvantel") << "a refused folder is not offered back";
  }
}

TEST_F(InstallInputResolverTest, EnterAfterARefusedFolderTakesTheFirstDefault) {
  struct Case {
    std::string given;  // the folder of the options: the first default
    std::string expected;
  };
  for (const Case& c : {Case{"", "Morvantel"}, Case{"C:\\Given", "Given"}}) {
    InstallationOptions options;
    options.InstallDir = c.given;
    std::vector<InstallInputError> errors;
    ScriptedInputSource source(true, {"C:\\bad|name", ""});
    resolver_.ResolveInstallDir(options, source, errors, &log_);
    EXPECT_THAT(errors, IsEmpty()) << c.given;
    EXPECT_EQ(options.InstallDir, (Drive() / c.expected).string()) << c.given;
    ASSERT_EQ(source.questions.size(), 2u) << c.given;
    EXPECT_EQ(source.questions[1].default_answer, source.questions[0].default_answer) << c.given;
  }
}

TEST_F(InstallInputResolverTest, InteractiveInstallDirectoryTakesTheFirstUsableAnswer) {
  ScriptedInputSource source(true, {"Q:\\One", "C:\\Chosen"});
  resolver_.ResolveInstallDir(options_, source, errors_, &log_);
  EXPECT_THAT(errors_, IsEmpty());
  EXPECT_EQ(options_.InstallDir, (Drive() / "Chosen").string());
  EXPECT_EQ(source.UnusedAnswers(), 0u);
}

TEST_F(InstallInputResolverTest, ExplicitInstallDirectoryIsNeverAsked) {
  options_.InstallDir = "C:\\Given\\";
  options_.InstallDirExplicit = true;
  ScriptedInputSource source(true);
  resolver_.ResolveInstallDir(options_, source, errors_, &log_);
  EXPECT_THAT(source.questions, IsEmpty());
  EXPECT_EQ(options_.InstallDir, (Drive() / "Given").string());
}

// ---- inputs judged before anything is created ----

// Each refused on its text alone, with the field named and nothing created on the machine.
TEST_F(InstallInputResolverTest, InstallDirectoriesThatCannotWorkAreRefusedUpFront) {
  const std::string longest =
      "C:\\" + std::string(InstallInputResolver::kMaxInstallDirLength - 3, 'a');
  struct Case {
    std::string directory;
    std::string code;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"..\\outside", "INSTALL_DIR_INVALID", "Install directory '..\\outside' is not a full path."},
      {"../../../../etc", "INSTALL_DIR_INVALID",
       "Install directory '../../../../etc' is not a full path. Give it with its drive (for "
       "example C:\\Morvantel)"},
      {"Morvantel", "INSTALL_DIR_INVALID", "Install directory 'Morvantel' is not a full path."},
      {"C:Morvantel", "INSTALL_DIR_INVALID", "Install directory 'C:Morvantel' is not a full path."},
      {"\\Morvantel", "INSTALL_DIR_INVALID", "Install directory '\\Morvantel' is not a full path."},
      {"C:\\M\xff\xfe", "INSTALL_DIR_INVALID",
       "Install directory 'C:\\M\xef\xbf\xbd\xef\xbf\xbd' is not valid text"},
      {longest + "a", "INSTALL_DIR_TOO_LONG", "Install directory 'C:\\aaaa"},
  };
  for (const Case& c : cases) {
    InstallationOptions options;
    options.InstallDir = c.directory;
    std::vector<InstallInputError> errors;
    ScriptedInputSource source(false);
    resolver_.ResolveInstallDir(options, source, errors, nullptr);
    ASSERT_EQ(errors.size(), 1u) << c.directory;
    EXPECT_EQ(errors[0].Field, "installDir") << c.directory;
    EXPECT_EQ(errors[0].Code, c.code) << c.directory;
    EXPECT_THAT(errors[0].Message, ::testing::StartsWith(c.message_start)) << c.directory;
    EXPECT_EQ(resolver_.LockableInstallDir(c.directory), std::nullopt) << c.directory;
  }
  EXPECT_THAT(ErrorsOf(longest + "a").front().Message,
              ::testing::HasSubstr("is 197 characters long; at most 196 are allowed, so that the "
                                   "host files below it (the longest, Services\\Application "
                                   "Service\\Morvantel.Application.Service.exe, which its service "
                                   "starts) stay within the 259-character path limit of Windows."));
  EXPECT_THAT(ErrorsOf(longest), IsEmpty()) << "the longest folder that leaves room is taken";
  EXPECT_THAT(ErrorsOf("C:\\Full\\Path"), IsEmpty());
  EXPECT_THAT(ErrorsOf((Drive() / "Native").string()), IsEmpty()) << "native paths are full paths";
  EXPECT_FALSE(fs::exists(fs::current_path() / "outside"));
  EXPECT_FALSE(fs::exists(Drive() / ("M\xff\xfe")));
}

TEST_F(InstallInputResolverTest, InstanceNamesThatCannotWorkAreRefusedUpFront) {
  const std::string longest(64, 'n');
  struct Case {
    std::string name;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {longest + "n", "INSTANCE_NAME_TOO_LONG",
       "Instance name '" + std::string(65, 'n').substr(0, 65) +
           "' is 65 letters and digits long; at most 64 are allowed, the most that the "
           "instance's scoped Windows service names (Morvantel.<name>.<role>) carry whole."},
      {"Plant\xff"
       "7",
       "INSTANCE_NAME_INVALID",
       "Instance name 'Plant\xef\xbf\xbd"
       "7' is not valid text: it holds bytes that are no UTF-8 "
       "characters."},
      // Refused as the uninstall refuses it: it says which folder, not which instance.
      {"../../x", "INSTANCE_NAME_INVALID",
       "Instance name '../../x' holds a path separator or a '..' segment; give the instance's "
       "name as the install reported it."},
  };
  for (const Case& c : cases) {
    InstallationOptions options;
    options.GivenInstanceName = c.name;
    std::vector<InstallInputError> errors;
    ScriptedInputSource source(false);
    resolver_.ResolveInstanceName(options, source, errors, &log_);
    EXPECT_THAT(errors, ElementsAre(InstallInputError{"instanceName", c.code, c.message}));
    EXPECT_EQ(options.InstanceName.Text(), "Default") << "a refused name leaves the options' own";
  }
  InstallationOptions options;
  options.GivenInstanceName = longest;
  std::vector<InstallInputError> errors;
  ScriptedInputSource source(false);
  resolver_.ResolveInstanceName(options, source, errors, &log_);
  EXPECT_THAT(errors, IsEmpty());
  EXPECT_EQ(options.InstanceName.Text(), longest);
}

// "a b", "a\"b" and "a'b" all become "ab": the operator is told, never left to find out.
TEST_F(InstallInputResolverTest, ANameThatNormalisationChangesIsReported) {
  for (const std::string name : {"a b", "a\"b", "a'b"}) {
    InstallationOptions options;
    options.GivenInstanceName = name;
    std::vector<InstallInputError> errors;
    ScriptedInputSource source(false);
    CapturingSink log;
    resolver_.ResolveInstanceName(options, source, errors, &log);
    EXPECT_THAT(errors, IsEmpty()) << name;
    const std::string normalised = "ab";
    EXPECT_EQ(options.InstanceName.Text(), normalised);
    EXPECT_THAT(log.lines, ::testing::Contains("[input] Instance name '" + name +
                                               "' normalised to '" + normalised + "'."));
  }
}

// A prompt's answer is echoed back with its control characters escaped, so that the line
// that carries it shows the ESC rather than handing it to the terminal.
TEST_F(InstallInputResolverTest, AnswersAreEchoedWithTheirControlCharactersEscaped) {
  ScriptedInputSource types(true, {"pr\x1b[2Jod",
                                   "\xC2\x9B"
                                   "2",
                                   "1"});
  InstallInputResolver::ResolveEnvironment(options_, types, false, &log_);
  options_.IsMainInstance = false;
  options_.GivenInstanceName = "";
  ScriptedInputSource names(true, {"-\x7f-", "Al\x1b[31mpha"});
  resolver_.ResolveInstanceName(options_, names, errors_, &log_);

  EXPECT_THAT(errors_, IsEmpty());
  EXPECT_EQ(options_.InstanceName.Text(), "Al31mpha");
  EXPECT_THAT(log_.lines,
              ElementsAre("[input] 'pr\\x1B[2Jod' is not an installation type. Answer 1, 2 or 3.",
                          "[input] '\\x9B2' is not an installation type. Answer 1, 2 or 3.",
                          "[input] Instance name '-\\x7F-' contains no usable letters or digits.",
                          "[input] Instance name 'Al\\x1B[31mpha' normalised to 'Al31mpha'."));
}

// ---- role and installation type ----

TEST_F(InstallInputResolverTest, RoleIsAskedOnlyWhenPrompting) {
  ScriptedInputSource quiet(false);
  InstallInputResolver::ResolveIsMain(options_, quiet);
  EXPECT_TRUE(options_.IsMainInstance);
  EXPECT_THAT(quiet.confirmed, IsEmpty());

  ScriptedInputSource asked(true, {}, {false});
  InstallInputResolver::ResolveIsMain(options_, asked);
  EXPECT_FALSE(options_.IsMainInstance);
  EXPECT_THAT(asked.confirmed, ElementsAre("Is this the MAIN installation?"));
}

TEST(InstallInputResolverEnvironment, NormalizeEnvironmentMapsTheAnswers) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, "Production"},
      {"", "Production"},
      {" 1 ", "Production"},
      {"PROD", "Production"},
      {"production", "Production"},
      {"2", "Test"},
      {"Test", "Test"},
      {"3", "Development"},
      {"dev", "Development"},
      {"development", "Development"},
      {"4", std::nullopt},
      {"staging", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(InstallInputResolver::NormalizeEnvironment(text), expected)
        << text.value_or("<none>");
  }
}

TEST_F(InstallInputResolverTest, InstallationTypeQuestion) {
  ScriptedInputSource source(true, {"banana", "development"});
  InstallInputResolver::ResolveEnvironment(options_, source, false, &log_);
  EXPECT_EQ(options_.Environment, "Development");
  ASSERT_EQ(source.questions.size(), 2u);
  EXPECT_EQ(source.questions[0].label,
            "Installation type  [1] Production (default)  [2] Test  [3] Development");
  EXPECT_EQ(source.questions[0].default_answer, "1");
  EXPECT_THAT(log_.lines,
              ElementsAre("[input] 'banana' is not an installation type. Answer 1, 2 or 3."));
}

TEST_F(InstallInputResolverTest, ThreeUnmappedInstallationTypesAssumeProductionWithoutError) {
  options_.Environment = "Test";
  ScriptedInputSource source(true, {"a", "b", "c"});
  InstallInputResolver::ResolveEnvironment(options_, source, false, &log_);
  EXPECT_EQ(options_.Environment, "Production");
  EXPECT_THAT(log_.lines,
              ElementsAre("[input] 'a' is not an installation type. Answer 1, 2 or 3.",
                          "[input] 'b' is not an installation type. Answer 1, 2 or 3.",
                          "[input] 'c' is not an installation type. Answer 1, 2 or 3.",
                          "[input] Installation type not answered after 3 attempts; assuming "
                          "Production."));
}

TEST_F(InstallInputResolverTest, ExplicitOrNonInteractiveInstallationType) {
  ScriptedInputSource prompting(true);
  options_.Environment = "";
  InstallInputResolver::ResolveEnvironment(options_, prompting, /*explicitly_given=*/true, &log_);
  EXPECT_EQ(options_.Environment, "") << "an explicit type is left as given";
  EXPECT_THAT(prompting.questions, IsEmpty());

  ScriptedInputSource quiet(false);
  InstallInputResolver::ResolveEnvironment(options_, quiet, false, &log_);
  EXPECT_EQ(options_.Environment, "Production");
  options_.Environment = "Test";
  InstallInputResolver::ResolveEnvironment(options_, quiet, false, &log_);
  EXPECT_EQ(options_.Environment, "Test");
}

// ---- instance name ----

TEST_F(InstallInputResolverTest, NonInteractiveInstanceNames) {
  struct Case {
    bool is_main;
    std::string name;
    std::string stored;  // "" when an error is expected
    std::string code;
  };
  const std::vector<Case> cases = {
      {true, "", "Default", ""},
      {true, "  Plant 7 ", "Plant7", ""},
      {true, "--", "", "INSTANCE_NAME_INVALID"},
      {false, "Plant7", "Plant7", ""},
      {false, "default", "", "INSTANCE_NAME_REQUIRED"},
      {false, "", "", "INSTANCE_NAME_REQUIRED"},
  };
  for (const auto& c : cases) {
    InstallationOptions options;
    options.IsMainInstance = c.is_main;
    options.GivenInstanceName = c.name;
    std::vector<InstallInputError> errors;
    ScriptedInputSource source(false);
    resolver_.ResolveInstanceName(options, source, errors, nullptr);
    if (c.code.empty()) {
      EXPECT_THAT(errors, IsEmpty()) << c.name;
      EXPECT_EQ(options.InstanceName.Text(), c.stored) << c.name;
    } else {
      ASSERT_EQ(errors.size(), 1u) << c.name;
      EXPECT_EQ(errors[0].Code, c.code) << c.name;
      EXPECT_EQ(options.InstanceName.Text(), "Default") << "a refused name leaves the options' own";
    }
  }
}

TEST_F(InstallInputResolverTest, InvalidNameMessage) {
  options_.GivenInstanceName = "--";
  ScriptedInputSource source(false);
  resolver_.ResolveInstanceName(options_, source, errors_, &log_);
  EXPECT_THAT(errors_, ElementsAre(InstallInputError{
                           "instanceName", "INSTANCE_NAME_INVALID",
                           "Instance name '--' contains no ASCII letters or digits."}));
}

TEST_F(InstallInputResolverTest, InteractiveSecondaryNameIsAskedUntilUsable) {
  options_.IsMainInstance = false;
  options_.GivenInstanceName = "Default";
  ScriptedInputSource source(true, {"", "--", "North Hall"});
  resolver_.ResolveInstanceName(options_, source, errors_, &log_);

  EXPECT_THAT(errors_, IsEmpty());
  EXPECT_EQ(options_.InstanceName.Text(), "NorthHall");
  ASSERT_EQ(source.questions.size(), 3u);
  EXPECT_EQ(source.questions[0].label, "Instance name");
  EXPECT_EQ(source.questions[0].default_answer, std::nullopt)
      << "a secondary is never offered the MAIN's name";
  EXPECT_THAT(log_.lines,
              ElementsAre("[input] Instance name is required for a secondary installation.",
                          "[input] Instance name '--' contains no usable letters or digits.",
                          "[input] Instance name 'North Hall' normalised to 'NorthHall'."));
}

TEST_F(InstallInputResolverTest, InteractiveNameFailsAfterThreeAttempts) {
  options_.IsMainInstance = false;
  options_.GivenInstanceName = "";
  ScriptedInputSource source(true, {"", " ", "!!"});
  resolver_.ResolveInstanceName(options_, source, errors_, &log_);
  EXPECT_THAT(errors_,
              ElementsAre(InstallInputError{"instanceName", "INSTANCE_NAME_REQUIRED",
                                            "Instance name was not supplied after 3 attempts."}));
}

TEST_F(InstallInputResolverTest, InteractiveMainIsOfferedItsNameAndSecondaryMayTypeDefault) {
  ScriptedInputSource main_source(true, {""});
  options_.GivenInstanceName = "";
  resolver_.ResolveInstanceName(options_, main_source, errors_, &log_);
  EXPECT_EQ(main_source.questions.at(0).default_answer, "Default");
  EXPECT_EQ(options_.InstanceName.Text(), "Default");

  options_.IsMainInstance = false;
  options_.GivenInstanceName = "Plant7";
  ScriptedInputSource secondary(true, {"Default"});
  resolver_.ResolveInstanceName(options_, secondary, errors_, &log_);
  EXPECT_EQ(secondary.questions.at(0).default_answer, "Plant7");
  EXPECT_EQ(options_.InstanceName.Text(), "Default") << "typed at the prompt, the name is taken";
  EXPECT_THAT(errors_, IsEmpty());
}

TEST_F(InstallInputResolverTest, ExistingInstallOfTheInstanceIsReportedNotRefused) {
  const fs::path install_dir = Drive() / "Morvantel";
  fs::create_directories(install_dir / "Apps" / "Instance" / "Plant7");
  options_.InstallDir = install_dir.string();
  options_.GivenInstanceName = "Plant7";
  ScriptedInputSource source(false);

  EXPECT_TRUE(Resolve(source));
  EXPECT_TRUE(log_.Has("[input] Existing install 'Plant7': dir=" +
                       (install_dir / "Apps" / "Instance" / "Plant7").string()));
}

// ---- MAIN URL ----

TEST(InstallInputResolverUrl, TryNormalizeUrl) {
  struct Case {
    std::string text;
    std::string normalized;  // "" when refused
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://main:5005/app/?tenant=1#top", "http://main:5005/app", ""},
      {"HTTP://Main.Example:5005", "http://main.example:5005", ""},
      {"https://main.example:443/", "https://main.example", ""},
      {"http://main.example:80//", "http://main.example", ""},
      {"http://[::1]:5005/x", "http://[::1]:5005/x", ""},
      {"http://operator:secret@main:5005", "http://main:5005", ""},
      {"ftp://main:5005", "", "'ftp://main:5005' must use http or https (got 'ftp')."},
      {"main:5005", "", "'main:5005' must use http or https (got 'main')."},
      {"main.example/app", "",
       "'main.example/app' is not an absolute URL (expected e.g. http://main-server:5005)."},
      {"http://", "", "'http://' is not an absolute URL (expected e.g. http://main-server:5005)."},
      {"", "", "'' is not an absolute URL (expected e.g. http://main-server:5005)."},
  };
  for (const auto& c : cases) {
    const ParsedInput<std::string> normalized = InstallInputResolver::TryNormalizeUrl(c.text);
    const bool ok = static_cast<bool>(normalized);
    EXPECT_EQ(ok, c.error.empty()) << c.text;
    if (ok) {
      EXPECT_EQ(*normalized, c.normalized) << c.text;
    } else {
      EXPECT_EQ(normalized.Refusal().Message, c.error) << c.text;
      EXPECT_EQ(normalized.Refusal().Code, "MAIN_URL_INVALID") << c.text;
    }
  }
}

TEST_F(InstallInputResolverTest, NonInteractiveMainUrlOutcomes) {
  federation::MainProbeResult not_main;
  not_main.Code = "MAIN_URL_NOT_MAIN";
  not_main.Message = "That instance is a secondary.";
  probe_.answers["http://secondary:5005"] = not_main;
  probe_.answers["http://silent:5005"] = federation::MainProbeResult{};
  probe_.answers["http://main:5005"] = FakeMainProbe::Verified();
  probe_.answers["http://proxy:8080"] = FakeMainProbe::Verified("http://main.internal:5005");

  struct Case {
    std::string url;
    std::string stored;  // "" when refused
    InstallInputError error;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"http://main:5005/",
       "http://main:5005",
       {},
       "[input] MAIN verified: http://main:5005 (instance=Default, framework=8.1.0)"},
      {"http://proxy:8080/?x",
       "http://main.internal:5005",
       {},
       "[input] MAIN resolved: http://proxy:8080 -> http://main.internal:5005 (instance=Default, "
       "framework=8.1.0)"},
      {"ftp://main",
       "",
       {"mainInstanceUrl", "MAIN_URL_INVALID", "'ftp://main' must use http or https (got 'ftp')."},
       ""},
      {"http://secondary:5005",
       "",
       {"mainInstanceUrl", "MAIN_URL_NOT_MAIN", "That instance is a secondary."},
       ""},
      {"http://silent:5005",
       "",
       {"mainInstanceUrl", "MAIN_URL_UNREACHABLE",
        "MAIN instance http://silent:5005 could not be verified."},
       ""},
  };
  for (const auto& c : cases) {
    InstallationOptions options;
    options.IsMainInstance = false;
    options.MainInstanceUrl = "  " + c.url + " ";
    std::vector<InstallInputError> errors;
    CapturingSink log;
    ScriptedInputSource source(false);
    InstallInputResolver::ResolveMainInstanceUrl(options, source, errors, &log, &probe_);
    if (c.stored.empty()) {
      EXPECT_THAT(errors, ElementsAre(c.error)) << c.url;
      EXPECT_EQ(options.MainInstanceUrl, "  " + c.url + " ") << "a refused URL keeps its value";
    } else {
      EXPECT_THAT(errors, IsEmpty()) << c.url;
      EXPECT_EQ(options.MainInstanceUrl, c.stored) << c.url;
      EXPECT_THAT(log.lines, ElementsAre(c.log)) << c.url;
    }
  }
}

// The URL as given, the URL the MAIN names and what it says of itself reach the lines and
// the errors escaped. A URL parses with C1 characters in it (the one-character CSI,
// U+009B, among them); C0 and DEL end it before it is probed.
TEST_F(InstallInputResolverTest, MainUrlTextsAreShownWithTheirControlCharactersEscaped) {
  const std::string csi = "\xC2\x9B";
  federation::MainProbeResult verified = FakeMainProbe::Verified("http://main:5005/" + csi + "2J");
  verified.InstanceName = "Ma\x1bin";
  probe_.answers["http://main:5005"] = verified;
  options_.IsMainInstance = false;
  ScriptedInputSource source(true,
                             {"x\x1b://main", "http://down:1/" + csi + "2J", "http://main:5005"});

  InstallInputResolver::ResolveMainInstanceUrl(options_, source, errors_, &log_, &probe_);

  EXPECT_THAT(errors_, IsEmpty());
  EXPECT_EQ(options_.MainInstanceUrl, "http://main:5005/" + csi + "2J") << "only the lines escape";
  EXPECT_THAT(log_.lines,
              ElementsAre("[input] 'x\\x1B://main' is not an absolute URL (expected e.g. "
                          "http://main-server:5005).",
                          "[input] http://down:1/\\x9B2J rejected [MAIN_URL_UNREACHABLE]: nothing "
                          "answers at http://down:1/\\x9B2J",
                          "[input] MAIN resolved: http://main:5005 -> http://main:5005/\\x9B2J "
                          "(instance=Ma\\x1Bin, framework=8.1.0)"));

  errors_.clear();
  InstallationOptions quiet;
  quiet.IsMainInstance = false;
  ScriptedInputSource cannot_ask(false);
  for (const std::string& url :
       std::vector<std::string>{"ht\x7ftp://main", "http://silent:1/" + csi}) {
    quiet.MainInstanceUrl = url;
    InstallInputResolver::ResolveMainInstanceUrl(quiet, cannot_ask, errors_, &log_, &probe_);
  }
  probe_.answers["http://silent:1/" + csi] = federation::MainProbeResult{};
  InstallInputResolver::ResolveMainInstanceUrl(quiet, cannot_ask, errors_, &log_, &probe_);
  EXPECT_THAT(
      errors_,
      ElementsAre(InstallInputError{"mainInstanceUrl", "MAIN_URL_INVALID",
                                    "'ht\\x7Ftp://main' is not an absolute URL (expected e.g. "
                                    "http://main-server:5005)."},
                  InstallInputError{"mainInstanceUrl", "MAIN_URL_UNREACHABLE",
                                    "nothing answers at http://silent:1/\\x9B"},
                  InstallInputError{"mainInstanceUrl", "MAIN_URL_UNREACHABLE",
                                    "MAIN instance http://silent:1/\\x9B could not be verified."}));
}

TEST_F(InstallInputResolverTest, MainInstallationHasNoMainUrl) {
  ScriptedInputSource source(true);
  InstallInputResolver::ResolveMainInstanceUrl(options_, source, errors_, &log_, &probe_);
  EXPECT_THAT(source.questions, IsEmpty());
  EXPECT_THAT(probe_.asked, IsEmpty());
  EXPECT_THAT(errors_, IsEmpty());
}

TEST_F(InstallInputResolverTest, InteractiveMainUrlRetriesWithTheFirstDefault) {
  options_.IsMainInstance = false;
  probe_.answers["http://main:5005"] = FakeMainProbe::Verified();
  ScriptedInputSource source(true, {"ftp://main", "http://Other:5005/", "http://main:5005"});

  InstallInputResolver::ResolveMainInstanceUrl(options_, source, errors_, &log_, &probe_);

  EXPECT_THAT(errors_, IsEmpty());
  EXPECT_EQ(options_.MainInstanceUrl, "http://main:5005");
  ASSERT_EQ(source.questions.size(), 3u);
  for (const ScriptedInputSource::Question& question : source.questions) {
    EXPECT_EQ(question.label, "MAIN instance URL");
    EXPECT_EQ(question.default_answer, std::nullopt) << "a refused URL is not offered back";
  }
  EXPECT_THAT(log_.lines,
              ElementsAre("[input] 'ftp://main' must use http or https (got 'ftp').",
                          "[input] http://other:5005 rejected [MAIN_URL_UNREACHABLE]: nothing "
                          "answers at http://other:5005",
                          "[input] MAIN verified: http://main:5005 (instance=Default, "
                          "framework=8.1.0)"));
}

TEST_F(InstallInputResolverTest, EnterAfterARefusedMainUrlTakesTheGivenOne) {
  options_.IsMainInstance = false;
  options_.MainInstanceUrl = "http://main:5005/";
  probe_.answers["http://main:5005"] = FakeMainProbe::Verified();
  ScriptedInputSource source(true, {"ftp://main", ""});

  InstallInputResolver::ResolveMainInstanceUrl(options_, source, errors_, &log_, &probe_);

  EXPECT_THAT(errors_, IsEmpty());
  EXPECT_EQ(options_.MainInstanceUrl, "http://main:5005");
  ASSERT_EQ(source.questions.size(), 2u);
  EXPECT_EQ(source.questions[0].default_answer, "http://main:5005/");
  EXPECT_EQ(source.questions[1].default_answer, "http://main:5005/");
}

TEST_F(InstallInputResolverTest, InteractiveMainUrlReportsTheLastFailure) {
  options_.IsMainInstance = false;
  ScriptedInputSource blank(true, {"", "", ""});
  InstallInputResolver::ResolveMainInstanceUrl(options_, blank, errors_, &log_, &probe_);
  EXPECT_THAT(errors_, ElementsAre(InstallInputError{
                           "mainInstanceUrl", "MAIN_URL_REQUIRED",
                           "A secondary installation must be told the MAIN instance URL."}));

  errors_.clear();
  ScriptedInputSource unreachable(true, {"", "http://down:1", "http://down:1"});
  InstallInputResolver::ResolveMainInstanceUrl(options_, unreachable, errors_, &log_, &probe_);
  EXPECT_THAT(probe_.asked, ElementsAre("http://down:1", "http://down:1"));
  EXPECT_THAT(errors_, ElementsAre(InstallInputError{"mainInstanceUrl", "MAIN_URL_UNREACHABLE",
                                                     "nothing answers at http://down:1"}));

  // A blank answer after a refused URL is the first default (none here), not that URL.
  errors_.clear();
  ScriptedInputSource blank_last(true, {"http://down:1", "http://down:1", ""});
  InstallInputResolver::ResolveMainInstanceUrl(options_, blank_last, errors_, &log_, &probe_);
  EXPECT_THAT(errors_, ElementsAre(InstallInputError{
                           "mainInstanceUrl", "MAIN_URL_REQUIRED",
                           "A secondary installation must be told the MAIN instance URL."}));
}

}  // namespace
}  // namespace morvantel::core::input
