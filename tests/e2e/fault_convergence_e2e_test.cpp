// Faults of the built program on fresh simulated machines: two runs in one installation
// folder at once (one works, the other is refused and changes nothing), an install killed
// part way and run again with --force (it converges and leaves nothing of the killed run),
// a reinstall killed while it swapped a host folder without a record of the swap (the rerun
// builds the folder from its newest backup, with the operator's files), and inputs that
// cannot work, each refused before anything is written.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/time/clock.h"
#include "common/time/date_time.h"
#include "platform/machine_state/service_store.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/e2e/process_waits.h"
#include "tests/support/time_scale.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using namespace std::chrono_literals;
using platform::testing::WriteText;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

fs::path LockFile(const fs::path& install_dir) {
  return install_dir / "Setup" / "setup-run.lock";
}

bool HoldsTheLock(const fs::path& install_dir, pid_t pid) {
  std::error_code ignored;
  if (!fs::exists(LockFile(install_dir), ignored)) return false;
  return common::fs::ReadWholeFile(LockFile(install_dir))
             .find("pid=" + std::to_string(pid) + "\r\n") != std::string::npos;
}

fs::path ProgramDataFolder(const InstallRun& install) {
  return install.machine().machine().ProgramDataFolder();
}

// The machine-wide lock of an instance name, in the program's folder of ProgramData.
bool HoldsTheNameLock(const InstallRun& install, const std::string& name, pid_t pid) {
  const fs::path file =
      ProgramDataFolder(install) / "morvantel-setup" / "instance-runs" / (name + ".lock");
  std::error_code ignored;
  if (!fs::exists(file, ignored)) return false;
  return common::fs::ReadWholeFile(file).find("pid=" + std::to_string(pid) + "\r\n") !=
         std::string::npos;
}

// The registered command line of one of the instance's services.
std::string ImagePathOf(const InstallRun& install, const std::string& service) {
  const std::optional<platform::ServiceConfig> config =
      platform::ServiceStore(install.machine().machine()).Find(service);
  return config ? config->image_path : "(not registered)";
}

// Every path below the folder whose name starts with one of the prefixes or holds the mark.
std::vector<std::string> Leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  if (!fs::exists(folder, error)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".staging-") || name.find(".tmp-") != std::string::npos) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// The application service's registration waits in the simulated service manager, so the
// first install holds the folder for a while whatever the machine's speed.
void SlowDownServiceRegistration(InstallRun& install) {
  install.machine().EditSettings([](json::Value& settings) {
    json::Value fault = json::Value::Object();
    fault.Set("tool", json::Value::String("sc.exe"));
    fault.Set("verb", json::Value::String("create"));
    fault.Set("argumentsContain", json::Value::String("ApplicationService"));
    fault.Set("delayMs", json::Value::Integer(12000));
    settings.FindLastExact("faults")->PushBack(std::move(fault));
  });
}

void ExpectRefusedAsARunInProgress(const ProcessOutcome& second, pid_t first) {
  EXPECT_EQ(second.exit_code, 1) << second.out << second.err;
  const json::Value result = ResultRecord(second);
  EXPECT_EQ(RecordText(result, "code"), "RUN_IN_PROGRESS");
  EXPECT_THAT(RecordText(result, "error"), HasSubstr("': process " + std::to_string(first) + " ("));
  EXPECT_THAT(RecordText(result, "error"), HasSubstr("changed nothing"));
  // Nothing but the install verb's notice of its assumed installation type.
  EXPECT_THAT(ProgressMessages(second), ::testing::Each(StartsWith("[assumed] ")))
      << "the refused run did no work";
}

void ExpectCompleteInstall(ProcessOutcome first, InstallRun& install) {
  EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_EQ(RecordText(install.Manifest(), "status"), "complete");
  for (const auto& entry : fs::directory_iterator(install.InstallDir())) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(StartsWith(".backup-")));
  }
  EXPECT_FALSE(fs::exists(LockFile(install.InstallDir()))) << "the run lets go of its lock";
}

TEST(FaultConvergenceProcessTest, TwoInstallsOfOneInstanceAtOnceOneCompletesTheOtherIsRefused) {
  InstallRun install;
  SlowDownServiceRegistration(install);
  ProgramCopy::Started first = install.StartInstall({}, "-first");
  ASSERT_TRUE(WaitFor([&] { return HoldsTheLock(install.InstallDir(), first.pid()); }))
      << first.OutSoFar();

  const ProcessOutcome second = install.Install();

  ExpectRefusedAsARunInProgress(second, first.pid());
  ExpectCompleteInstall(first.Wait(), install);
}

TEST(FaultConvergenceProcessTest, AnUninstallDuringAnInstallIsRefusedAndTheInstallCompletes) {
  InstallRun install;
  SlowDownServiceRegistration(install);
  ProgramCopy::Started first = install.StartInstall({}, "-first");
  ASSERT_TRUE(WaitFor([&] { return HoldsTheLock(install.InstallDir(), first.pid()); }))
      << first.OutSoFar();

  const ProcessOutcome second =
      install.Run({"uninstall", "--instance", "Default", "--all", "--yes", "--json"});

  ExpectRefusedAsARunInProgress(second, first.pid());
  ExpectCompleteInstall(first.Wait(), install);
}

TEST(FaultConvergenceProcessTest, AnInstallDuringAnUninstallIsRefusedAndTheUninstallCompletes) {
  InstallRun install;
  ASSERT_EQ(install.Install().exit_code, 0);
  install.machine().EditSettings([](json::Value& settings) {
    json::Value fault = json::Value::Object();
    fault.Set("tool", json::Value::String("sc.exe"));
    fault.Set("verb", json::Value::String("stop"));
    fault.Set("argumentsContain", json::Value::String("ApplicationService"));
    fault.Set("delayMs", json::Value::Integer(12000));
    settings.FindLastExact("faults")->PushBack(std::move(fault));
  });
  ProgramCopy::Started first =
      install.Start({"uninstall", "--instance", "Default", "--all", "--yes", "--json"}, "-first");
  ASSERT_TRUE(WaitFor([&] { return HoldsTheLock(install.InstallDir(), first.pid()); }))
      << first.OutSoFar();

  const ProcessOutcome second = install.Install({"--force"});

  ExpectRefusedAsARunInProgress(second, first.pid());
  const ProcessOutcome uninstalled = first.Wait();
  EXPECT_EQ(uninstalled.exit_code, 0) << uninstalled.out << uninstalled.err;
  EXPECT_EQ(RecordText(ResultRecord(uninstalled), "code"), "OK");
  // The refused install wrote no manifest over the removed one, and left no lock behind.
  EXPECT_FALSE(fs::exists(install.ManifestPath()));
  EXPECT_FALSE(fs::exists(LockFile(install.InstallDir())));
  EXPECT_FALSE(fs::exists(install.InstanceDir()));
}

// Service names are the machine's, not the folder's: while an install of "Default" works
// in one folder, an install of the same name into another folder and an uninstall of it
// there are refused and change nothing, and the first install's services point into its
// own folder. Once it is done, another install of the name elsewhere is told where the
// instance is installed.
TEST(FaultConvergenceProcessTest, OneRunPerInstanceNameOnTheMachineWhateverTheFolder) {
  InstallRun install;
  SlowDownServiceRegistration(install);
  const fs::path branch = install.InstallDir("C:\\Branch");
  ProgramCopy::Started first = install.StartInstall({}, "-first");
  ASSERT_TRUE(WaitFor([&] { return HoldsTheNameLock(install, "default", first.pid()); }))
      << first.OutSoFar();

  const ProcessOutcome second = install.Install({"--install-dir", "C:\\Branch"});
  ExpectRefusedAsARunInProgress(second, first.pid());
  EXPECT_THAT(RecordText(ResultRecord(second), "error"),
              HasSubstr("Another setup run is working on instance 'Default': process " +
                        std::to_string(first.pid())));
  EXPECT_THAT(RecordText(ResultRecord(second), "error"),
              HasSubstr("running install in '" + install.InstallDir().string() + "'"));
  const ProcessOutcome uninstall =
      install.Run({"uninstall", "--instance", "DEFAULT", "--install-dir", "C:\\Branch", "--all",
                   "--yes", "--json"});
  ExpectRefusedAsARunInProgress(uninstall, first.pid());
  EXPECT_FALSE(fs::exists(branch)) << "the refused runs made nothing";

  ExpectCompleteInstall(first.Wait(), install);
  const std::string services = (install.InstallDir() / "Services").string();
  for (const std::string service :
       {"Morvantel.Default.ApplicationService", "Morvantel.Default.WorkflowService"}) {
    EXPECT_THAT(ImagePathOf(install, service), HasSubstr(services)) << service;
  }
  EXPECT_FALSE(fs::exists(ProgramDataFolder(install) / "morvantel-setup"))
      << "the name's lock leaves nothing behind";

  const ProcessOutcome elsewhere = install.Install({"--install-dir", "C:\\Branch"});
  EXPECT_EQ(elsewhere.exit_code, 2) << elsewhere.out << elsewhere.err;
  const json::Value refused = ResultRecord(elsewhere);
  EXPECT_EQ(RecordText(refused, "code"), "ALREADY_INSTALLED");
  EXPECT_EQ(RecordText(refused, "error"),
            "An instance named 'Default' is already installed in C:\\Morvantel: its services run "
            "from there. Its services are the machine's, so it is not reinstalled into another "
            "folder, --force or not: reinstall it into C:\\Morvantel, or run `uninstall "
            "--instance Default --install-dir \"C:\\Morvantel\"` first.");
  EXPECT_FALSE(fs::exists(branch));

  // --force reinstalls it where it is: the first folder's services stay its own.
  const ProcessOutcome forced = install.Install({"--install-dir", "C:\\Branch", "--force"});
  EXPECT_EQ(forced.exit_code, 2) << forced.out << forced.err;
  EXPECT_EQ(RecordText(ResultRecord(forced), "code"), "ALREADY_INSTALLED");
  EXPECT_FALSE(fs::exists(branch));
  for (const std::string service :
       {"Morvantel.Default.ApplicationService", "Morvantel.Default.WorkflowService"}) {
    EXPECT_THAT(ImagePathOf(install, service), HasSubstr(services)) << service;
  }
}

// A first install into a folder that already holds the operator's files, and a reinstall
// after killed runs: only the temporaries beside the files the program writes atomically
// go; the operator's files that merely look like them stay wherever they are.
TEST(FaultConvergenceProcessTest, AnInstallRemovesItsOwnTemporariesAndNeverTheOperatorsLookAlikes) {
  InstallRun install;
  const fs::path dir = install.InstallDir();
  const std::string digits = "0123456789abcdef";
  const auto temporary = [&](const fs::path& file) {
    return fs::path(file.string() + ".tmp-" + digits);
  };
  const std::vector<fs::path> operators = {
      dir / "Docs" / ("plan.txt.tmp-" + digits),
      dir / ("notes.txt.tmp-" + digits),
      dir / "Apps" / "Instance" / "Other" / "Cache" / ("instance.fingerprint.tmp-" + digits),
      dir / "Apps" / "Instance" / "Other" / "Version" / ("framework.version.tmp-" + digits),
      dir / "Setup" / ("instance-Other.json.tmp-" + digits),
  };
  for (const fs::path& file : operators) WriteText(file, "the operator's");
  const auto plant = [&](const std::vector<fs::path>& files) {
    for (const fs::path& file : files) WriteText(file, "left by a killed write");
    return files;
  };
  const std::vector<fs::path> before_first = plant({
      temporary(install.ManifestPath()),
      temporary(dir / "Cache" / "instance.fingerprint"),
      temporary(dir / "Setup" / "register-queue.json"),
      temporary(dir / "Web" / "appsettings.json"),
  });

  const ProcessOutcome first = install.Install();
  EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
  const std::vector<fs::path> before_second = plant({
      temporary(install.ManifestPath()),
      temporary(install.InstanceDir() / "Cache" / "instance.fingerprint"),
      temporary(install.InstanceDir() / "Version" / "framework.version"),
      temporary(install.InstanceDir() / "Version" / "Current" / "pool-manifest.json"),
      temporary(dir / "Services" / "Application Service" / "appsettings.json"),
  });
  const ProcessOutcome second = install.Install({"--force"});
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;

  for (const fs::path& file : operators) {
    EXPECT_EQ(common::fs::TryReadWholeFile(file).value_or("(gone)"), "the operator's") << file;
  }
  const auto removed = [](const ProcessOutcome& run) {
    std::vector<std::string> paths;
    for (const std::string& message : ProgressMessages(run)) {
      const std::string prefix = "Removed what an earlier, interrupted run left: ";
      if (message.starts_with(prefix)) paths.push_back(message.substr(prefix.size()));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  const auto names = [](std::vector<fs::path> files) {
    std::vector<std::string> paths;
    for (const fs::path& file : files) {
      EXPECT_FALSE(fs::exists(file)) << file;
      paths.push_back(file.string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  EXPECT_EQ(removed(first), names(before_first));
  EXPECT_EQ(removed(second), names(before_second));
}

TEST(FaultConvergenceProcessTest, AnInstallKilledDuringExtractionConvergesWhenRunAgainWithForce) {
  InstallRun install;
  const fs::path payload = install.MakePayloadVariant("filler", {"--filler-mb", "96"});
  const fs::path temp = install.environment().at("TEMP");
  const fs::path version = install.InstanceDir() / "Version";
  const auto staging_pool = [&] {
    std::error_code error;
    if (!fs::exists(version, error)) return false;
    for (const auto& entry : fs::directory_iterator(version, error)) {
      if (entry.path().filename().string().starts_with(".staging-pool-")) return true;
    }
    return false;
  };

  ProgramCopy::Started killed = install.StartInstall({"--payload", payload.string()}, "-killed");
  ASSERT_TRUE(WaitFor(staging_pool)) << killed.OutSoFar();
  ::kill(killed.pid(), SIGKILL);
  EXPECT_EQ(killed.Wait().exit_code, -1);
  // A kill in the middle of a marker's atomic write leaves its temporary file.
  std::ofstream(version / "active-framework.txt.tmp-0123456789abcdef") << "v1";
  ASSERT_THAT(Leftovers(install.InstallDir()), ::testing::Not(IsEmpty()));
  ASSERT_FALSE(fs::is_empty(temp / "morvantel-setup" / "offline-staging"));

  const ProcessOutcome rerun = install.Install({"--payload", payload.string(), "--force"});

  EXPECT_EQ(rerun.exit_code, 0) << rerun.out << rerun.err;
  EXPECT_EQ(RecordText(install.Manifest(), "status"), "complete");
  EXPECT_THAT(Leftovers(install.InstallDir()), IsEmpty());
  // The program's folders in the temporary folder held nothing but the killed run's
  // staging, and go with it; so do the lock files the killed run could not remove.
  EXPECT_FALSE(fs::exists(temp / "morvantel-setup")) << "emptied staging parents are gone";
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(ProgramDataFolder(install) / "morvantel-setup"));
  EXPECT_FALSE(fs::exists(LockFile(install.InstallDir())));
  EXPECT_THAT(ProgressMessages(rerun),
              ::testing::Contains(StartsWith("Removed what an earlier, interrupted run left: ")));
}

// A --force reinstall killed while it swapped the Application Service's folder, in the form
// an operator can make by hand and an earlier version of the program left without a record
// of its swap: the real tree moved to a backup of this program's name form, stamped now,
// and the live folder only begun (an empty "BaseSites") or not made at all, while the host
// still runs from the backup. The next run stops that host and builds the folder from the
// backup, so the operator's files are back and the instance comes up at the first try.
void ExpectAReinstallOverAHandMadeKilledSwapConverges(bool live_folder_begun) {
  InstallRun install;
  const std::vector<std::string> ports = {"--app-port",        InstallRun::FreePort(),
                                          "--workflow-port",   InstallRun::FreePort(),
                                          "--management-port", InstallRun::FreePort()};
  ASSERT_EQ(install.Install(ports).exit_code, 0);
  const fs::path host = install.InstallDir() / "Services" / "Application Service";
  const std::vector<std::pair<std::string, std::string>> operators_files = {
      {"Custom.config", "<configuration><custom operator=\"yes\" /></configuration>"},
      {"appsettings.Production.json", "{\"Operator\": {\"Tuned\": true}}"},
      {"notes.txt", "Tuned by the operator.\r\n"},
  };
  for (const auto& [name, content] : operators_files) std::ofstream(host / name) << content;
  const fs::path backup =
      install.InstallDir() /
      (".backup-Application_Service-" +
       common::time::FormatFolderStamp(common::time::SystemClockInstance().UtcNowTicks()));
  fs::rename(host, backup);
  if (live_folder_begun) fs::create_directories(host / "BaseSites");

  std::vector<std::string> rerun_args = ports;
  rerun_args.push_back("--force");
  const ProcessOutcome rerun = install.Install(rerun_args);

  EXPECT_EQ(rerun.exit_code, 0) << rerun.out << rerun.err;
  EXPECT_EQ(RecordText(ResultRecord(rerun), "code"), "OK");
  EXPECT_EQ(RecordText(install.Manifest(), "status"), "complete");
  for (const auto& [name, content] : operators_files) {
    ASSERT_TRUE(fs::exists(host / name)) << name;
    EXPECT_EQ(common::fs::ReadWholeFile(host / name), content) << name;
  }
  EXPECT_TRUE(fs::exists(host / "Morvantel.Application.Service.exe"));
  const std::vector<std::string> messages = ProgressMessages(rerun);
  EXPECT_THAT(
      messages,
      ::testing::Contains(
          "deploy[ApplicationService]: the previous install is taken from " + backup.string() +
          ", the newest backup of " + host.string() + ": the host directory " +
          (live_folder_begun ? "holds no Morvantel.Application.Service.exe" : "is missing")));
  EXPECT_THAT(
      messages,
      ::testing::Contains("Stopping Morvantel.Default.ApplicationService before " + host.string() +
                          " is built from a backup: its program is not in that folder, so it "
                          "may still run from the backup"));
  EXPECT_THAT(messages,
              ::testing::Contains(::testing::AllOf(StartsWith("deploy[ApplicationService]: "),
                                                   HasSubstr(", 3 config file(s) preserved, "))));
  // The management UI of the main instance is up: the console, not the pending page.
  const std::string console = HttpGet(Loopback(std::stoi(ports[5])) + "/").value_or("");
  EXPECT_THAT(console, HasSubstr("Morvantel Management Console"));
  // Nothing was deleted on the way: the backup the run built from is still there as it was.
  for (const auto& [name, content] : operators_files) {
    EXPECT_EQ(common::fs::ReadWholeFile(backup / name), content) << name;
  }
}

TEST(FaultConvergenceProcessTest,
     AReinstallKilledDuringTheHostFolderSwapConvergesWithTheOperatorsFiles) {
  ExpectAReinstallOverAHandMadeKilledSwapConverges(/*live_folder_begun=*/true);
}

TEST(FaultConvergenceProcessTest,
     AReinstallKilledBetweenTheMoveAndTheNewFolderConvergesWithTheHostStoppedFirst) {
  ExpectAReinstallOverAHandMadeKilledSwapConverges(/*live_folder_begun=*/false);
}

// Each refused with exit code 2 and its field or option named, before anything is written.
TEST(FaultConvergenceProcessTest, InputsThatCannotWorkAreRefusedUpFront) {
  struct Case {
    std::vector<std::string> args;
    std::string code;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {{"--install-dir", "..\\outside"}, "INSTALL_DIR_INVALID", "is not a full path"},
      {{"--install-dir", "../../../../etc"}, "INSTALL_DIR_INVALID", "is not a full path"},
      {{"--install-dir", "C:\\M\xff"}, "INSTALL_DIR_INVALID", "is not valid text"},
      {{"--install-dir", "C:\\" + std::string(250, 'd')},
       "INSTALL_DIR_TOO_LONG",
       "at most 196 are allowed"},
      {{"--instance-name", std::string(5000, 'n')},
       "INSTANCE_NAME_TOO_LONG",
       "at most 64 are allowed"},
      {{"--instance-name", "Plant\xff"}, "INSTANCE_NAME_INVALID", "is not valid text"},
      {{"--app-port", ""}, "INVALID_PORT", "--app-port was given an empty value."},
      {{"--workflow-port"}, "INVALID_PORT", "--workflow-port was given an empty value."},
  };
  const auto top_folders = [](const fs::path& drive) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(drive)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const Case& c : cases) {
    InstallRun install;
    const fs::path drive = install.machine().machine().SystemDrive();
    const std::vector<std::string> before = top_folders(drive);
    std::vector<std::string> args = c.args;
    if (args.front() != "--app-port" && args.front() != "--workflow-port") {
      args.insert(args.end(), {"--app-port", InstallRun::FreePort()});
    }
    // The flag without its value goes last, as an unset variable leaves it.
    const ProcessOutcome run = c.args.size() == 1 ? install.Run([&] {
      std::vector<std::string> all = {
          "--base-url", "http://localhost:5055",   "--accept-eula", "--json", "--offline",
          "--payload",  install.payload().string()};
      all.push_back(c.args.front());
      return all;
    }())
                                                  : install.Install(args);
    EXPECT_EQ(run.exit_code, 2) << c.code << run.out << run.err;
    const json::Value result = ResultRecord(run);
    EXPECT_EQ(RecordText(result, "code"), c.code) << run.out;
    EXPECT_THAT(RecordText(result, "error"), HasSubstr(c.error_part));
    EXPECT_EQ(top_folders(drive), before) << c.code << ": nothing was written";
    EXPECT_FALSE(fs::exists(fs::current_path() / ".." / "outside"));
  }
}

TEST(FaultConvergenceProcessTest, ANameThatNormalisationChangesIsShownAndLogged) {
  InstallRun install;
  // The install directory is refused as well; the name is still judged, and said.
  const ProcessOutcome run =
      install.Install({"--instance-name", "a b", "--install-dir", "C:\\" + std::string(250, 'd')});
  EXPECT_EQ(run.exit_code, 2);
  const std::string line = "[input] Instance name 'a b' normalised to 'ab'.";
  EXPECT_THAT(ProgressMessages(run), ::testing::Contains(line)) << run.out;
  EXPECT_THAT(install.program().LogText(), HasSubstr(line));
}

}  // namespace
}  // namespace morvantel::e2e
