// A stop request while the offline payload is unpacked, as processes on fresh simulated
// machines: Ctrl-C and SIGTERM 0.3 s into the extraction of a large payload end the run at
// once, before anything more changes. A first install's run leaves nothing of itself; a
// --force over an installed instance with running hosts stops no host and moves no folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/archive/zip_archive.h"
#include "platform/machine_state/service_store.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/e2e/process_waits.h"
#include "tests/support/time_scale.h"
#include "tests/support/zip_builder.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::string_view kExtracting = "Extracting offline payload.zip";
// How long after its start the extraction is asked to stop.
constexpr std::chrono::milliseconds kIntoTheExtraction{300};
// How long the run may take from the request to its end: the payload's extraction alone
// takes several times this on a loaded machine (tens of thousands of files, some 9 s at a
// load of 30 on 15 cores), and the run after the request a tenth of a second there; the rest
// of the framework step, undone or not, far more. Whether the stop came before the next
// change is told by what the run left, not by this bound.
constexpr std::chrono::seconds kEndsWithin{3};
constexpr int kExtraFiles = 36000;
constexpr std::size_t kExtraFileBytes = 2048;

// The sample payload with many more files beside its categories (a folder the install
// passes over), stored: a payload of tens of thousands of files and some 70 MB, whose
// extraction takes seconds, built in about one.
fs::path LargePayload(const fs::path& sample, const fs::path& out) {
  const common::archive::ZipArchive source = common::archive::ZipArchive::Open(sample);
  morvantel::testing::ZipBuilder builder;
  for (const common::archive::ZipEntryInfo& entry : source.Entries()) {
    if (entry.kind == common::archive::ZipEntryKind::Folder) {
      builder.AddDirectory(entry.name);
    } else {
      builder.Add(entry.name, source.ReadAll(entry)).Stored();
    }
  }
  const std::string bytes(kExtraFileBytes, 'x');
  for (int i = 0; i < kExtraFiles; ++i) {
    builder
        .Add("Extras/part-" + std::to_string(i / 500) + "/file-" + std::to_string(i) + ".bin",
             bytes)
        .Stored();
  }
  fs::create_directories(out.parent_path());
  return builder.WriteTo(out);
}

struct PayloadStopCase {
  const char* name;
  int signal;
  std::string words;  // the stop request as the message names it
  bool services;      // a --force over an installed instance whose hosts run
};

class PayloadStopProcessTest : public ::testing::TestWithParam<PayloadStopCase> {
 protected:
  std::vector<std::string> Command(bool force) const {
    std::vector<std::string> more = {"--app-port",        app_,       "--workflow-port", workflow_,
                                     "--management-port", management_};
    if (!GetParam().services) more.push_back("--skip-services");
    if (force) more.push_back("--force");
    return more;
  }

  // The pid of each of the instance's services that runs.
  std::map<std::string, int> RunningHosts() {
    std::map<std::string, int> pids;
    for (const char* role : {"ApplicationService", "WorkflowService"}) {
      const std::string service = std::string("Morvantel.Default.") + role;
      const std::optional<platform::ServiceProcess> process =
          platform::ServiceStore(install_.machine().machine()).LiveProcess(service);
      if (process) pids[service] = process->pid;
    }
    return pids;
  }

  // The installation folder as it stands, without what every run writes (its log and the
  // manifest it starts with).
  std::map<std::string, std::string> InstallFolder() const {
    return TreeContent(install_.InstallDir(), {"Logs", "Setup"});
  }

  InstallRun install_;
  const std::string app_ = InstallRun::FreePort();
  const std::string workflow_ = InstallRun::FreePort();
  const std::string management_ = InstallRun::FreePort();
};

TEST_P(PayloadStopProcessTest, EndsAtOnceWithNoHostStoppedAndNoFolderMoved) {
  const PayloadStopCase& c = GetParam();
  if (c.services) {
    const ProcessOutcome installed = install_.Install(Command(false));
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  }
  const std::map<std::string, int> hosts_before = RunningHosts();
  ASSERT_EQ(hosts_before.size(), c.services ? 2u : 0u);
  const std::map<std::string, std::string> folder_before = InstallFolder();
  std::vector<std::string> command = Command(c.services);
  const fs::path payload = LargePayload(
      install_.payload(), install_.machine().root() / "payloads" / "large" / "payload.zip");
  command.insert(command.end(), {"--payload", payload.string()});

  ProgramCopy::Started started = install_.StartInstall(command, "-stopped");
  ASSERT_TRUE(WaitFor([&] { return started.OutSoFar().find(kExtracting) != std::string::npos; }))
      << started.OutSoFar();
  std::this_thread::sleep_for(kIntoTheExtraction);
  const auto requested = std::chrono::steady_clock::now();
  ::kill(started.pid(), c.signal);
  const ProcessOutcome stopped = started.Wait();
  const auto took = std::chrono::steady_clock::now() - requested;

  RecordProperty(
      "ms_from_the_request_to_the_end",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(stopped.exit_code, 130) << stopped.out << stopped.err;
  EXPECT_LT(took, morvantel::testing::Scaled(std::chrono::milliseconds(kEndsWithin)))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  const common::json::Value result = ResultRecord(stopped);  // the last line, and one only
  EXPECT_EQ(RecordText(result, "code"), "CANCELLED");
  EXPECT_THAT(RecordText(result, "error"),
              HasSubstr("The install was cancelled by " + c.words + " before it finished."));
  // The extraction was the run's last work: nothing after it was begun.
  const std::vector<std::string> progress = InstallProgressMessages(stopped);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), kExtracting) << stopped.out;
  EXPECT_THAT(progress, Not(Contains(HasSubstr("Deploying offline category"))));
  EXPECT_THAT(install_.InstallLog(),
              HasSubstr("Install cancelled: The framework install was cancelled."));
  // No host stopped (the same processes run, and answer), no folder moved or made, no lock.
  EXPECT_EQ(RunningHosts(), hosts_before);
  if (c.services) {
    EXPECT_THAT(HttpGet(Loopback(std::stoi(management_)) + "/").value_or(""),
                HasSubstr("Morvantel Management Console"));
  }
  EXPECT_EQ(InstallFolder(), folder_before);
  EXPECT_THAT(FoldersStartingWith(install_.InstallDir(), ".backup-"), IsEmpty());
  EXPECT_FALSE(fs::exists(install_.InstallDir() / "Setup" / "setup-run.lock"));
  EXPECT_FALSE(fs::exists(install_.machine().root() / "C" / "ProgramData" / "morvantel-setup"));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PayloadStopProcessTest,
    ::testing::Values(PayloadStopCase{"CtrlCInAFirstInstall", SIGINT, "Ctrl-C", false},
                      PayloadStopCase{"SigtermInAFirstInstall", SIGTERM,
                                      "a termination request (SIGTERM)", false},
                      PayloadStopCase{"CtrlCInAForceOverRunningHosts", SIGINT, "Ctrl-C", true},
                      PayloadStopCase{"SigtermInAForceOverRunningHosts", SIGTERM,
                                      "a termination request (SIGTERM)", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvantel::e2e
