// An offline install of a generated payload of about 1 GB through the whole program, as an
// operator runs it, on a fresh simulated machine each time:
//   - with "--skip-services" (the framework acquisition alone), side by side with a plain
//     script that does the same work with unzip, sha256sum and a nested unzip of every
//     package. Aim: at most half the script's time, with a peak memory under 64 MB
//     (entries are streamed; no package is ever held in memory). Its floor is the time to
//     place the files alone: "cp -a" of the tree that install left, from a warm cache;
//   - without it, to a ready main instance: the management UI's first answer, and the
//     program's end once the UI has proven stable (the product's 20-second wait).
//
//   build/bench/offline_install_bench [payload MiB, default 1024] [rounds, default 2]
//
// Run by hand on a quiet machine. Each run is a child process of its own, so that its peak
// resident memory is measured apart from the payload generation.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/instance_layout/install_defaults.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_request.h"
#include "platform/machine/machine_environment.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/temp_dir.h"
#include "tools/package_builders/signing_key.h"
#include "tools/sample_payload/sample_payload.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using morvantel::platform::testing::BuildFolder;
using morvantel::platform::testing::UnusedLoopbackPort;
using morvantel::platform::testing::SimulatedMachine;

struct Measurement {
  double seconds = 0;
  long peak_kib = 0;
  std::optional<double> console_seconds;     // the management UI's first answer
  std::optional<double> copy_floor_seconds;  // "cp -a" of the installed tree
  std::uintmax_t tree_bytes = 0;
};

bool ConsoleAnswers(int port) {
  try {
    morvantel::core::net::CurlHttpClient client;
    const auto page = client.Send(
        morvantel::core::net::HttpRequest::Get("http://127.0.0.1:" + std::to_string(port) + "/"));
    return page.status_code == 200 && page.body.size() >= 4096;
  } catch (const std::exception&) {
    return false;
  }
}

// Runs the program with the arguments and the machine's environment, its output into the
// work folder; waits for it, watching the management port when one is given.
Measurement RunProgram(const fs::path& program, const std::vector<std::string>& args,
                       const SimulatedMachine& machine, const fs::path& work,
                       std::optional<int> management_port) {
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) env_text.emplace_back(*entry);
  for (const auto& variable : morvantel::platform::MachineEnvironmentVariables(
           machine.machine(), "/usr/bin:/bin",
           morvantel::platform::MachineAccount::InteractiveUser)) {
    env_text.push_back(variable.name + "=" + variable.value);
  }
  std::vector<char*> envp;
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (work / "out.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (work / "err.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  Measurement measured;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("cannot start " + program.string());
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, management_port ? WNOHANG : 0, &usage) == 0) {
    if (!measured.console_seconds && ConsoleAnswers(*management_port)) {
      measured.console_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    ::usleep(100 * 1000);
  }
  measured.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  measured.peak_kib = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the install failed; its output is in " + work.string());
  }
  return measured;
}

// The installer as an operator unpacks it, with its settings file beside it.
fs::path UnpackInstaller(const fs::path& work, const std::string& store_key) {
  const fs::path setup = work / "setup";
  fs::create_directories(setup);
  fs::copy_file(BuildFolder() / "morvantel-setup", setup / "morvantel-setup");
  std::ofstream(setup / "appsettings.json")
      << "{\"SetupCrypto\": {\"StorePublicKeyBase64\": \"" << store_key << "\"}}\n";
  return setup / "morvantel-setup";
}

double SecondsOfShell(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::uintmax_t TreeBytes(const fs::path& tree) {
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

// The floor of any install: copying the finished tree with "cp -a". The first copy only
// warms the cache (and is thrown away); the second is the figure.
double CopyFloorSeconds(const fs::path& tree, const fs::path& work) {
  const std::string source = "'" + tree.string() + "'";
  SecondsOfShell("cp -a " + source + " '" + (work / "warm-copy").string() + "'");
  fs::remove_all(work / "warm-copy");
  const fs::path copy = work / "floor-copy";
  const double seconds = SecondsOfShell("cp -a " + source + " '" + copy.string() + "'");
  fs::remove_all(copy);
  return seconds;
}

Measurement InstallWithTheProgram(const fs::path& payload, const std::string& store_key,
                                  const fs::path& work, bool skip_services) {
  const SimulatedMachine machine;  // stops the instance's hosts when it goes
  const int management = UnusedLoopbackPort();
  std::vector<std::string> args = {"--base-url",
                                   "http://localhost:5055",
                                   "--accept-eula",
                                   "--json",
                                   "--offline",
                                   "--payload",
                                   payload.string(),
                                   "--app-port",
                                   std::to_string(UnusedLoopbackPort()),
                                   "--workflow-port",
                                   std::to_string(UnusedLoopbackPort()),
                                   "--management-port",
                                   std::to_string(management)};
  if (skip_services) args.push_back("--skip-services");
  Measurement measured = RunProgram(UnpackInstaller(work, store_key), args, machine, work,
                                    skip_services ? std::nullopt : std::optional<int>(management));
  if (skip_services) {
    const fs::path tree =
        machine.machine().ToNativePath(morvantel::common::instance_layout::kDefaultInstallDir);
    measured.tree_bytes = TreeBytes(tree);
    measured.copy_floor_seconds = CopyFloorSeconds(tree, work);
  }
  return measured;
}

// The same work as the acquisition, as an operator would script it.
Measurement InstallWithTheScript(const fs::path& payload, const fs::path& work) {
  const fs::path script = work / "install.sh";
  std::ofstream(script) << "set -e\ncd '" << work.string() << "'\n"
                        << "unzip -q '" << payload.string() << "' -d staging\n"
                        << "sha256sum staging/Framework/NuGetPackages/*.nupkg >/dev/null\n"
                        << "mkdir -p pool\n"
                        << "for p in staging/*/NuGetPackages/*.nupkg; do\n"
                        << "  unzip -q -o \"$p\" -d \"pool/$(basename \"$p\")\"\n"
                        << "done\n";
  const auto start = Clock::now();
  if (std::system(("bash '" + script.string() + "'").c_str()) != 0) {
    throw std::runtime_error("the script failed");
  }
  Measurement measured;
  measured.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return measured;
}

void Print(const std::string& label, const Measurement& m) {
  std::cout << label << ": " << m.seconds << " s";
  if (m.peak_kib > 0) std::cout << ", peak " << m.peak_kib / 1024 << " MiB";
  if (m.console_seconds)
    std::cout << ", management UI first answered at " << *m.console_seconds << " s";
  if (m.copy_floor_seconds)
    std::cout << "; cp -a of its " << m.tree_bytes / (1024 * 1024) << " MiB tree "
              << *m.copy_floor_seconds << " s";
  std::cout << "\n" << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 2;
  morvantel::testing::TempDir folder("morvantel-offline-bench");
  const fs::path payload = folder / "payload.zip";
  morvantel::tools::sample_payload::SamplePayloadOptions options;
  options.host_binary = BuildFolder() / "sample-host";
  options.filler_bytes = mib * 1024 * 1024;
  options.filler_packages = 32;
  options.compression_level = 1;
  const auto key = morvantel::tools::package_builders::SigningKey::Generate("P-256");
  std::cout << "generating a payload with " << mib << " MiB of library data ...\n" << std::flush;
  morvantel::tools::sample_payload::SamplePayloadBuilder(options, key).WritePayload(payload);
  std::cout << "payload.zip: " << fs::file_size(payload) / (1024 * 1024) << " MiB\n";

  std::map<std::string, Measurement> best;
  const auto keep_best = [&](const std::string& who, const Measurement& m) {
    auto [at, inserted] = best.emplace(who, m);
    if (inserted) return;
    const long peak = std::max(at->second.peak_kib, m.peak_kib);
    const auto floor = std::min(at->second.copy_floor_seconds, m.copy_floor_seconds);
    if (m.seconds < at->second.seconds) at->second = m;
    at->second.peak_kib = peak;
    at->second.copy_floor_seconds = floor;
  };
  const std::vector<std::string> runs = {"program --skip-services", "script",
                                         "program to a ready main"};
  for (int round = 1; round <= rounds; ++round) {
    for (std::size_t run = 0; run < runs.size(); ++run) {
      const std::string& name = runs[run];
      const fs::path work =
          folder / ("round" + std::to_string(round) + "-" + std::to_string(run + 1));
      fs::create_directories(work);
      const Measurement m = name == "script"
                                ? InstallWithTheScript(payload, work)
                                : InstallWithTheProgram(payload, key.SpkiBase64(), work,
                                                        name == "program --skip-services");
      Print("round " + std::to_string(round) + " " + name, m);
      keep_best(name, m);
      fs::remove_all(work);
    }
  }
  const Measurement& program = best.at("program --skip-services");
  const Measurement& script = best.at("script");
  Print("offline install, --skip-services (program)", program);
  Print("unzip + sha256sum + nested unzip (script) ", script);
  std::cout << "ratio program / script: " << program.seconds / script.seconds << "\n"
            << "copy floor (cp -a of the installed tree, warm cache): "
            << *program.copy_floor_seconds << " s\n"
            << "ratio program / copy floor: " << program.seconds / *program.copy_floor_seconds
            << "\n";
  Print("offline install to a ready main instance   ", best.at("program to a ready main"));
  return 0;
}
