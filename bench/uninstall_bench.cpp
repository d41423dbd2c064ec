// The uninstaller's file step against rm -rf, side by side in one run, on the same tree:
// one instance of 10,000 files alone in its install root, on a bare simulated machine (no
// services, no IIS), so that what is measured is the removal with its snapshot, its
// manifest lookup, its pruning and its after-check. BM_InstanceUninstaller runs on the plain
// file interface, BM_InstanceUninstallerOnMachineFiles on the machine's (installed as the
// program installs it at start-up), which keeps the files-in-use rule.
//
//   build/bench/uninstall_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fs/file_system.h"
#include "common/time/clock.h"
#include "core/framework/instance_pool_router.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/options/installation_options.h"
#include "core/uninstall/instance_uninstaller.h"
#include "platform/machine/environment.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_environment.h"
#include "platform/machine_files/machine_file_system.h"
#include "platform/process/tool_runner.h"
#include "tests/support/instance_names.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace morvantel;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;  // 10,000 files in all
constexpr std::string_view kInstance = "Bench";

void WriteFile(const fs::path& file, std::string_view content) {
  std::ofstream out(file, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A bare machine in a temporary folder, and the instance's tree in it as an install leaves
// it: 60 folders of files in the instance folder, 20 in the Application Service, 20 in
// Web, the pool ledger that names the files placed in the host folders, and the manifest
// that records them.
class BenchMachine {
 public:
  BenchMachine() {
    std::string pattern = (fs::temp_directory_path() / "morvantel-uninstall-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    WriteFile(folder_ / "machine.json", "{}");
    fs::create_directories(folder_ / "C");
    machine_.emplace(platform::Machine::Open(folder_));
  }
  ~BenchMachine() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path Root() const { return folder_ / "C" / "Morvantel"; }
  const platform::Machine& machine() const { return *machine_; }

  void LayOutInstance() const {
    const fs::path root = Root();
    const std::string payload(512, 'x');
    std::vector<core::framework::PoolPlacement> placements;
    for (int folder = 0; folder < kFolders; ++folder) {
      fs::path dir;
      if (folder < 60) {
        dir = root / "Apps" / "Instance" / std::string(kInstance) / "Applications" /
              ("app-" + std::to_string(folder));
      } else if (folder < 80) {
        dir = root / "Services" / "Application Service" / ("lib-" + std::to_string(folder));
      } else {
        dir = root / "Web" / ("assets-" + std::to_string(folder));
      }
      fs::create_directories(dir);
      for (int file = 0; file < kFilesPerFolder; ++file) {
        const fs::path placed = dir / ("file-" + std::to_string(file) + ".dll");
        WriteFile(placed, payload);
        if (folder >= 60) {
          placements.push_back({.CollidedWith = std::nullopt,
                                .File = placed.filename().string(),
                                .Target = placed.string(),
                                .Category = folder < 80 ? "ApplicationService" : "Web",
                                .Release = "v1.04.2",
                                .Flag = std::nullopt});
        }
      }
    }
    const fs::path ledger = root / "Apps" / "Instance" / std::string(kInstance) / "Version" /
                            "Current" / "pool-manifest.json";
    fs::create_directories(ledger.parent_path());
    WriteFile(ledger, core::framework::InstancePoolRouter::BuildLedgerText(placements, 0));
    core::orchestration::InstallationOptions options;
    options.InstallDir = root.string();
    options.InstanceName = morvantel::testing::ParsedName(std::string(kInstance));
    options.Deploy.InstanceName = morvantel::testing::ParsedName(std::string(kInstance));
    if (!core::manifest::InstallManifestWriter::Write(
            &options, nullptr, true, std::nullopt, nullptr, common::time::SystemClockInstance())) {
      throw std::runtime_error("the manifest was not written");
    }
  }

 private:
  fs::path folder_;
  std::optional<platform::Machine> machine_;
};

// Nothing on this bare machine is a tool the file step needs.
class NoTools final : public platform::ToolRunner {
 public:
  platform::ToolResult Run(const platform::ToolRequest& request) override {
    throw platform::ToolStartError(request.file, "no tools on the bench machine");
  }
};

void RemoveWithRm(const fs::path& root) {
  std::vector<std::string> text = {"/bin/rm", "-rf", root.string()};
  std::vector<char*> argv;
  for (std::string& part : text) argv.push_back(part.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start rm");
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("rm failed");
}

void RunInstanceUninstaller(benchmark::State& state, const BenchMachine& bench) {
  NoTools tools;
  const core::uninstall::InstanceUninstaller uninstaller(
      core::uninstall::InstanceUninstallerServices{
          .machine = bench.machine(),
          .runner = tools,
          .clock = common::time::SystemClockInstance(),
          .environment = platform::OverlayEnvironmentLookup(platform::MachineEnvironmentVariables(
              bench.machine(), "", platform::MachineAccount::InteractiveUser)),
          .temp_folder = [&bench] { return bench.machine().UserTempFolder(); },
      });
  for (auto _ : state) {
    state.PauseTiming();
    bench.LayOutInstance();
    state.ResumeTiming();
    const bool ok = uninstaller
                        .UninstallAsync(kInstance, bench.Root().string(), true,
                                        core::uninstall::UninstallScope::All, nullptr)
                        .Ok;
    state.PauseTiming();
    if (!ok || fs::exists(bench.Root())) state.SkipWithError("the instance was not removed");
    state.ResumeTiming();
  }
  state.counters["files"] = kFolders * kFilesPerFolder;
}

void BM_InstanceUninstaller(benchmark::State& state) {
  const BenchMachine bench;
  RunInstanceUninstaller(state, bench);
}

void BM_InstanceUninstallerOnMachineFiles(benchmark::State& state) {
  const BenchMachine bench;
  std::unique_ptr<common::fs::FileSystem> plain =
      common::fs::InstallFiles(std::make_unique<platform::MachineFileSystem>(bench.machine()));
  RunInstanceUninstaller(state, bench);
  common::fs::InstallFiles(std::move(plain));
}

void BM_RmRf(benchmark::State& state) {
  const BenchMachine bench;
  for (auto _ : state) {
    state.PauseTiming();
    bench.LayOutInstance();
    state.ResumeTiming();
    RemoveWithRm(bench.Root());
  }
  state.counters["files"] = kFolders * kFilesPerFolder;
}

BENCHMARK(BM_InstanceUninstaller)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_InstanceUninstallerOnMachineFiles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK(BM_RmRf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
