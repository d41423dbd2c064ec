// The installation folder and the instance name as every verb takes them, each run a process
// on a fresh simulated machine: a folder that is no full path on one of the machine's
// drives, a folder Windows could not make, and a name the install refuses are refused by the
// install, the uninstall and the retry-register verbs alike, with exit code 2, before
// anything is read or written, on the machine or in the operator's folders outside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/instance_layout/instance_layout.h"
#include "common/json/json_value.h"
#include "common/time/clock.h"
#include "platform/services/service_registrar.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/support/fake_store.h"
#include "tests/support/installed_instance.h"
#include "tests/support/instance_names.h"
#include "tests/support/setup_log_lines.h"
#include "tests/support/temp_dir.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

enum class InputsVerb { kInstall, kUninstall, kRetryRegister };

std::string InputsVerbName(InputsVerb verb) {
  switch (verb) {
    case InputsVerb::kInstall:
      return "Install";
    case InputsVerb::kUninstall:
      return "Uninstall";
    case InputsVerb::kRetryRegister:
      return "RetryRegister";
  }
  return "?";
}

// A retry queue with one registration due now: a pass that went ahead would send it and
// rewrite the file.
const std::string kDueQueue =
    R"({"pendingWebhooks":[{"payload":{"instanceId":"aaaa","tenantId":"acme",)"
    R"("runtimeVersion":".NET 10.0.12","hostname":"SRV-BERLIN","installPath":"C:\\Morvantel",)"
    R"("platform":"Win32NT","setupVersion":"0.0.0","environment":"Production","edition":"",)"
    R"("installerSignature":"","createdAt":"2026-03-01T08:15:00+00:00"},"attempt":0,)"
    R"("nextAt":"2020-01-01T00:00:00+00:00"}]})";

// What an install of the instance "Default" leaves in a folder, with a registration waiting:
// the removal or the re-send a wrongly taken folder would meet.
void LayOutLookalikeInstall(const fs::path& folder) {
  morvantel::testing::LayOutInstalledInstance(folder, {.name = "Default"});
  platform::testing::WriteText(folder / "Setup" / "register-queue.json", kDueQueue);
}

// The code and message a refused run gave: the result record of the install and the
// uninstall, the "[retry-register] " line of the retry-register verb on standard error.
struct RunRefusal {
  std::string code;
  std::string message;
};

RunRefusal RefusalOfRun(InputsVerb verb, const ProcessOutcome& run) {
  if (verb != InputsVerb::kRetryRegister) {
    const json::Value result = ResultRecord(run);
    return {RecordText(result, "code"), RecordText(result, "error")};
  }
  constexpr std::string_view kPrefix = "[retry-register] installDir: ";
  for (const std::string& line : OutputLines(morvantel::testing::WithoutSetupLog(run.err))) {
    const std::size_t code_at = line.rfind(" [");
    if (!line.starts_with(kPrefix) || !line.ends_with("]") || code_at == std::string::npos) {
      continue;
    }
    return {line.substr(code_at + 2, line.size() - code_at - 3),
            line.substr(kPrefix.size(), code_at - kPrefix.size())};
  }
  return {"<no refusal line>", run.err};
}

// One fresh machine with an install of "Default" in C:\Morvantel, a store that takes every
// registration, and a folder of the operator's outside the machine that the runs start in.
class VerbInputsRun {
 public:
  VerbInputsRun() {
    store_.AcceptRegistrations("inst.jwt");
    json::Value store = json::Value::Object();
    store.Set("RegisterUrl", json::Value::String(store_.RegisterUrl()));
    json::Value sections = json::Value::Object();
    sections.Set("Store", std::move(store));
    install_.WriteSettings(std::move(sections));
    LayOutLookalikeInstall(install_.InstallDir());
  }

  const fs::path& Outside() const { return outside_.path(); }
  InstallRun& Install() { return install_; }
  const fs::path& MachineRoot() const { return install_.machine().root(); }
  std::vector<morvantel::testing::RecordedRequest> Registrations() const {
    return store_.Registrations();
  }

  // The verb on the folder, started in the operator's folder; the uninstall removes
  // everything it may, the install asks for nothing else.
  ProcessOutcome Run(InputsVerb verb, const std::string& install_dir) {
    switch (verb) {
      case InputsVerb::kInstall:
        return install_.InstallFrom(Outside(), {"--install-dir", install_dir});
      case InputsVerb::kUninstall:
        return install_.Run({"uninstall", "--instance", "Default", "--install-dir", install_dir,
                             "--all", "--yes", "--json"},
                            Outside());
      case InputsVerb::kRetryRegister:
        return install_.Run({"retry-register", "--install-dir", install_dir}, Outside());
    }
    return {};
  }

 private:
  InstallRun install_;
  morvantel::testing::FakeStore store_;
  morvantel::testing::TempDir outside_;
};

// Runs the verb on the folder and checks the refusal and that nothing changed: the machine,
// the operator's folder, the store.
void ExpectRefusedWithNothingTouched(VerbInputsRun& machine, InputsVerb verb,
                                     const std::string& install_dir, const std::string& code,
                                     const std::string& message_part) {
  const std::map<std::string, std::string> machine_before = TreeContent(machine.MachineRoot());
  const std::map<std::string, std::string> outside_before = TreeContent(machine.Outside());

  const ProcessOutcome run = machine.Run(verb, install_dir);

  EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
  const RunRefusal refusal = RefusalOfRun(verb, run);
  EXPECT_EQ(refusal.code, code) << run.out << run.err;
  EXPECT_THAT(refusal.message, HasSubstr(message_part));
  EXPECT_EQ(TreeContent(machine.MachineRoot()), machine_before) << "the machine is as it was";
  EXPECT_EQ(TreeContent(machine.Outside()), outside_before) << "the operator's folder too";
  EXPECT_THAT(machine.Registrations(), IsEmpty());
  if (verb == InputsVerb::kUninstall) {
    EXPECT_THAT(ProgressMessages(run), IsEmpty());
  }
  if (verb == InputsVerb::kRetryRegister) {
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("[retry-register] Queue:")));
  }
}

// ---- the form of the folder ----

struct FolderFormCase {
  const char* label;
  // "<outside>" stands for the operator's folder outside the machine.
  std::string install_dir;
  std::string message_part;
};

class FolderFormProcessTest
    : public ::testing::TestWithParam<std::tuple<InputsVerb, FolderFormCase>> {};

// Each text names, taken from the working folder or as a host path, the operator's folder
// outside the machine, where an install lies: a verb that took it would read, write or
// remove there.
TEST_P(FolderFormProcessTest, IsRefusedByEveryVerbBeforeAnythingIsReadOrWritten) {
  const auto& [verb, c] = GetParam();
  VerbInputsRun machine;
  std::string install_dir = c.install_dir;
  if (install_dir.starts_with("<outside>")) {
    install_dir = machine.Outside().string() + install_dir.substr(std::string("<outside>").size());
  }
  LayOutLookalikeInstall(fs::path(install_dir).is_absolute() ? fs::path(install_dir)
                                                             : machine.Outside() / install_dir);

  ExpectRefusedWithNothingTouched(machine, verb, install_dir, "INSTALL_DIR_INVALID",
                                  c.message_part);
}

const std::string kNotAFullPath = "is not a full path. Give it with its drive";

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderFormProcessTest,
    ::testing::Combine(
        ::testing::Values(InputsVerb::kInstall, InputsVerb::kUninstall, InputsVerb::kRetryRegister),
        ::testing::Values(FolderFormCase{"Relative", "Morvantel", kNotAFullPath},
                          FolderFormCase{"RelativeBelow", "Operator/Morvantel", kNotAFullPath},
                          FolderFormCase{"DriveRelative", "C:Morvantel", kNotAFullPath},
                          FolderFormCase{"RootedWithoutDrive", "\\Morvantel", kNotAFullPath},
                          FolderFormCase{"OffEveryDrive", "<outside>/Operator/Morvantel",
                                         "lies on none of this machine's drives"},
                          FolderFormCase{"Network", "\\\\server\\share\\Morvantel",
                                         "is a network path; network paths are not supported."})),
    [](const auto& info) {
      return InputsVerbName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).label;
    });

// Each verb says it in its own form: the uninstall's fatal block outside "--json", the
// retry-register verb's plain line also with "--json".
TEST(VerbInputsReportTest, ARefusedFolderIsReportedInEachVerbsOwnForm) {
  VerbInputsRun machine;
  InstallRun& install = machine.Install();

  const ProcessOutcome uninstalled = install.Run(
      {"uninstall", "--instance", "Default", "--install-dir", "Morvantel"}, machine.Outside());
  EXPECT_EQ(uninstalled.exit_code, 2);
  EXPECT_THAT(uninstalled.err,
              HasSubstr("  reason : Install directory 'Morvantel' is not a full path. Give it "
                        "with its drive (for example C:\\Morvantel): a relative folder would be "
                        "taken from wherever this command is run.\r\n  code   : "
                        "INSTALL_DIR_INVALID\r\n"));

  const ProcessOutcome retried = install.Run(
      {"retry-register", "--install-dir", "\\\\server\\share", "--json"}, machine.Outside());
  EXPECT_EQ(retried.exit_code, 2);
  EXPECT_THAT(OutputLines(morvantel::testing::WithoutSetupLog(retried.err)),
              ::testing::Contains("[retry-register] installDir: Install directory "
                                  "'\\\\server\\share' is a network path; network paths are "
                                  "not supported. Give it with its drive (for example "
                                  "C:\\Morvantel): the install's services run from a folder on "
                                  "one of this machine's drives. [INSTALL_DIR_INVALID]"));
  EXPECT_THAT(retried.out, ::testing::Not(HasSubstr("{")));
}

// ---- folder names Windows refuses ----

struct WindowsRefusedCase {
  const char* label;
  std::string install_dir;
  std::string message_part;
};

class WindowsRefusedFolderProcessTest
    : public ::testing::TestWithParam<std::tuple<InputsVerb, WindowsRefusedCase>> {};

TEST_P(WindowsRefusedFolderProcessTest, IsRefusedWithTheRuleItBreaksAndNothingWritten) {
  const auto& [verb, c] = GetParam();
  VerbInputsRun machine;
  ExpectRefusedWithNothingTouched(machine, verb, c.install_dir, "INSTALL_DIR_INVALID",
                                  c.message_part);
}

const std::string kDevice = ", which is the name of a Windows device";

INSTANTIATE_TEST_SUITE_P(
    Names, WindowsRefusedFolderProcessTest,
    ::testing::Combine(
        ::testing::Values(InputsVerb::kInstall, InputsVerb::kUninstall, InputsVerb::kRetryRegister),
        ::testing::Values(
            WindowsRefusedCase{"ReservedCharacters", "C:\\Mor<>|?*vantel",
                               "holds '<' in the folder name 'Mor<>|?*vantel'"},
            WindowsRefusedCase{"Quote", "C:\\Mor\"vantel", "holds '\"' in the folder name"},
            WindowsRefusedCase{"Con", "C:\\Morvantel\\CON", "folder name 'CON'" + kDevice},
            WindowsRefusedCase{"NulWithExtension", "C:\\Morvantel\\nul.txt",
                               "folder name 'nul.txt'" + kDevice},
            WindowsRefusedCase{"Prn", "C:\\prn", "folder name 'prn'" + kDevice},
            WindowsRefusedCase{"Aux", "C:\\Morvantel\\Aux", "folder name 'Aux'" + kDevice},
            WindowsRefusedCase{"Com1", "C:\\Morvantel\\com1", "folder name 'com1'" + kDevice},
            WindowsRefusedCase{"Lpt9", "C:\\LPT9.log", "folder name 'LPT9.log'" + kDevice},
            WindowsRefusedCase{"TrailingDotAndBlank", "C:\\Morvantel. ",
                               "folder name 'Morvantel.', which ends in a dot"},
            WindowsRefusedCase{"TrailingBlank", "C:\\Morvantel \\Data",
                               "folder name 'Morvantel ', which ends in a blank"},
            WindowsRefusedCase{"ColonPastTheDrive", "C:\\Mor:vantel",
                               "holds ':' in the folder name 'Mor:vantel'"},
            WindowsRefusedCase{"Tab", "C:\\Mor\tvantel", "holds the control character U+0009"},
            WindowsRefusedCase{"Bell", "C:\\Morvantel\\\x07",
                               "holds the control character U+0007"})),
    [](const auto& info) {
      return InputsVerbName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).label;
    });

// ---- instance names ----

struct RefusedNameCase {
  const char* label;
  std::string name;
  std::string code;
  std::string message_part;
};

class RefusedNameProcessTest : public ::testing::TestWithParam<RefusedNameCase> {};

// The uninstall refuses a name exactly as the install does, and the instance whose name it
// would have been normalised to stays as it was: files, manifest, services.
TEST_P(RefusedNameProcessTest, TheUninstallRefusesWhatTheInstallRefusesAndTheInstanceStays) {
  const RefusedNameCase& c = GetParam();
  InstallRun install;
  morvantel::testing::LayOutInstalledInstance(install.InstallDir(), {.name = "Plant7"});
  platform::ServiceRegistrar registrar(install.machine().runner(),
                                       common::time::SystemClockInstance());
  for (const std::string& service :
       common::instance_layout::InstanceLayout(fs::path(), morvantel::testing::ParsedName("Plant7"))
           .ServiceNames()) {
    platform::ServiceSpec spec;
    spec.Name = service;
    spec.DisplayName = service;
    spec.BinaryPath = (install.InstallDir() / "Services" / "Application Service" /
                       "Morvantel.Application.Service.exe")
                          .string();
    registrar.Install(spec);
  }
  const std::map<std::string, std::string> before = TreeContent(install.machine().root());

  // With "=", so that a name that begins with "--" is the option's value.
  const ProcessOutcome installed = install.Install({"--instance-name=" + c.name});
  const ProcessOutcome uninstalled =
      install.Run({"uninstall", "--instance=" + c.name, "--all", "--yes", "--json"});

  EXPECT_EQ(installed.exit_code, 2) << installed.out << installed.err;
  EXPECT_EQ(uninstalled.exit_code, 2) << uninstalled.out << uninstalled.err;
  const RunRefusal install_refusal = RefusalOfRun(InputsVerb::kInstall, installed);
  const RunRefusal uninstall_refusal = RefusalOfRun(InputsVerb::kUninstall, uninstalled);
  EXPECT_EQ(install_refusal.code, c.code);
  EXPECT_THAT(install_refusal.message, HasSubstr(c.message_part));
  EXPECT_EQ(uninstall_refusal.code, install_refusal.code);
  EXPECT_EQ(uninstall_refusal.message, install_refusal.message);
  EXPECT_THAT(ProgressMessages(uninstalled), IsEmpty());
  EXPECT_EQ(TreeContent(install.machine().root()), before) << "Plant7 is as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNameProcessTest,
    ::testing::Values(RefusedNameCase{"NotUtf8",
                                      "Plant\xff"
                                      "7",
                                      "INSTANCE_NAME_INVALID",
                                      "Instance name 'Plant\xEF\xBF\xBD"
                                      "7' is not valid text"},
                      RefusedNameCase{"NoLetterOrDigit", "--", "INSTANCE_NAME_INVALID",
                                      "contains no ASCII letters or digits"},
                      RefusedNameCase{"APath", "../Plant7", "INSTANCE_NAME_INVALID",
                                      "holds a path separator or a '..' segment"},
                      RefusedNameCase{"TooLong", "Plant7" + std::string(59, 'x'),
                                      "INSTANCE_NAME_TOO_LONG",
                                      "is 65 letters and digits long; at most 64 are allowed"},
                      // Its folder and its run lock ("con.lock") would be the device.
                      RefusedNameCase{"Con", "CON", "INSTANCE_NAME_INVALID",
                                      "Instance name 'CON' is refused: the instance's folder has "
                                      "the folder name 'CON', which is the name of a Windows "
                                      "device"},
                      RefusedNameCase{"Nul", "nul", "INSTANCE_NAME_INVALID",
                                      "the folder name 'nul', which is the name of a Windows "
                                      "device"},
                      RefusedNameCase{"Aux", "Aux", "INSTANCE_NAME_INVALID",
                                      "the folder name 'Aux', which is the name of a Windows "
                                      "device"},
                      RefusedNameCase{"Com1", "COM1", "INSTANCE_NAME_INVALID",
                                      "the folder name 'COM1', which is the name of a Windows "
                                      "device"},
                      RefusedNameCase{"Lpt9", "lpt9", "INSTANCE_NAME_INVALID",
                                      "the folder name 'lpt9', which is the name of a Windows "
                                      "device"},
                      RefusedNameCase{"NormalisedToADevice", "C.O.N", "INSTANCE_NAME_INVALID",
                                      "Instance name 'C.O.N' is refused: the instance's folder "
                                      "has the folder name 'CON'"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace morvantel::e2e
