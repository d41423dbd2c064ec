// An offline install of generated payloads through the whole program, as an operator runs
// it, on a fresh simulated machine each time. Two payloads, since what an install costs grows
// with its bytes and with its files apart:
//   - "large files": about 1 GB of library data in 32 packages of one file each;
//   - "many files": 350 MiB of library data cut into 3,000 files in 30 packages (a payload
//     of about 220 MB), as a real framework pool holds thousands of small files. What each
//     file costs (resolving its path, checking its folder, setting its time) shows here,
//     and hides in the first.
// For each payload:
//   - with "--skip-services" (the framework acquisition alone), side by side with a plain
//     script that does the same work with unzip, sha256sum and a nested unzip of every
//     package. Aim: at most half the script's time, with a peak memory under 64 MB
//     (entries are streamed; no package is ever held in memory). Its floor is the time to
//     place the files alone: "cp -a" of the tree that install left, from a warm cache;
//   - without it, to a ready main instance: the management UI's first answer, and the
//     program's end once the UI has proven stable (the product's 20-second wait).
//
//   build/bench/offline_install_bench [MiB, default 1024] [rounds, default 2] [options]
//     MiB                  the large-file payload's library data
//     --payload NAME       large, many-files or both (default both)
//     --many-files-mib N   the many-files payload's library data (default 350)
//     --files N            its library files (default 3000)
//     --packages N         the packages they come in (default 30)
//     --no-ready-main      leave out the install to a ready main instance
//     --against BUILD      instead: the "--skip-services" install of this build's program and
//                          of BUILD's (another tree's build folder, with its own winsim),
//                          alternated (each side first in turn), --runs times each, on the
//                          same payload: each run's times, the medians and their ratio
//     --runs N             runs of each side with --against (default 5)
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
using morvantel::platform::testing::SimulatedMachine;
using morvantel::platform::testing::UnusedLoopbackPort;

struct Measurement {
  double seconds = 0;
  double user_seconds = 0;
  double system_seconds = 0;
  long peak_kib = 0;
  std::optional<double> console_seconds;     // the management UI's first answer
  std::optional<double> copy_floor_seconds;  // "cp -a" of the installed tree
  std::uintmax_t tree_bytes = 0;
};

// A payload of the bench: its name and how its library data is cut.
struct PayloadShape {
  std::string name;
  std::uint64_t mib = 0;
  int packages = 0;
  int files = 0;  // 0: one per package
};

struct Settings {
  std::vector<PayloadShape> shapes;
  int rounds = 2;
  bool ready_main = true;
  std::optional<fs::path> against;
  int runs = 5;
};

// A build of the program: the installer and the winsim its machines are made with.
struct Build {
  fs::path folder;
  fs::path program() const { return folder / "morvantel-setup"; }
  fs::path winsim() const { return folder / "winsim"; }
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

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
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
  measured.user_seconds = Seconds(usage.ru_utime);
  measured.system_seconds = Seconds(usage.ru_stime);
  measured.peak_kib = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the install failed; its output is in " + work.string());
  }
  return measured;
}

// The installer as an operator unpacks it, with its settings file beside it.
fs::path UnpackInstaller(const fs::path& program, const fs::path& work,
                         const std::string& store_key) {
  const fs::path setup = work / "setup";
  fs::create_directories(setup);
  fs::copy_file(program, setup / "morvantel-setup");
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

Measurement InstallWithTheProgram(const Build& build, const fs::path& payload,
                                  const std::string& store_key, const fs::path& work,
                                  bool skip_services, bool measure_floor) {
  const SimulatedMachine machine(build.winsim());  // stops the instance's hosts when it goes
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
  Measurement measured =
      RunProgram(UnpackInstaller(build.program(), work, store_key), args, machine, work,
                 skip_services ? std::nullopt : std::optional<int>(management));
  if (measure_floor) {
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
  if (m.user_seconds > 0 || m.system_seconds > 0) {
    std::cout << " (user " << m.user_seconds << " s, sys " << m.system_seconds << " s)";
  }
  if (m.peak_kib > 0) std::cout << ", peak " << m.peak_kib / 1024 << " MiB";
  if (m.console_seconds)
    std::cout << ", management UI first answered at " << *m.console_seconds << " s";
  if (m.copy_floor_seconds)
    std::cout << "; cp -a of its " << m.tree_bytes / (1024 * 1024) << " MiB tree "
              << *m.copy_floor_seconds << " s";
  std::cout << "\n" << std::flush;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Payload {
  fs::path file;
  std::string store_key;
};

Payload GeneratePayload(const PayloadShape& shape, const fs::path& folder) {
  const fs::path file = folder / (shape.name + ".zip");
  morvantel::tools::sample_payload::SamplePayloadOptions options;
  options.host_binary = BuildFolder() / "sample-host";
  options.filler_bytes = shape.mib * 1024 * 1024;
  options.filler_packages = shape.packages;
  options.filler_files = shape.files;
  options.compression_level = 1;
  const auto key = morvantel::tools::package_builders::SigningKey::Generate("P-256");
  std::cout << shape.name << ": generating a payload with " << shape.mib
            << " MiB of library data in " << std::max(shape.files, shape.packages) << " files of "
            << shape.packages << " packages ...\n"
            << std::flush;
  morvantel::tools::sample_payload::SamplePayloadBuilder(options, key).WritePayload(file);
  std::cout << shape.name << ": payload.zip " << fs::file_size(file) / (1024 * 1024) << " MiB\n";
  return {file, key.SpkiBase64()};
}

// The program, the script and the program to a ready main, round after round; the best of
// each.
void RunAgainstTheTools(const PayloadShape& shape, const Payload& payload, const Settings& settings,
                        const fs::path& folder) {
  const Build build{BuildFolder()};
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
  std::vector<std::string> runs = {"program --skip-services", "script"};
  if (settings.ready_main) runs.push_back("program to a ready main");
  for (int round = 1; round <= settings.rounds; ++round) {
    for (std::size_t run = 0; run < runs.size(); ++run) {
      const std::string& name = runs[run];
      const fs::path work =
          folder / (shape.name + "-round" + std::to_string(round) + "-" + std::to_string(run + 1));
      fs::create_directories(work);
      const bool skip = name == "program --skip-services";
      const Measurement m =
          name == "script"
              ? InstallWithTheScript(payload.file, work)
              : InstallWithTheProgram(build, payload.file, payload.store_key, work, skip, skip);
      Print(shape.name + " round " + std::to_string(round) + " " + name, m);
      keep_best(name, m);
      fs::remove_all(work);
    }
  }
  const Measurement& program = best.at("program --skip-services");
  const Measurement& script = best.at("script");
  std::cout << "== " << shape.name << " payload, best of " << settings.rounds << "\n";
  Print("offline install, --skip-services (program)", program);
  Print("unzip + sha256sum + nested unzip (script) ", script);
  std::cout << "ratio program / script: " << program.seconds / script.seconds << "\n"
            << "copy floor (cp -a of the installed tree, warm cache): "
            << *program.copy_floor_seconds << " s\n"
            << "ratio program / copy floor: " << program.seconds / *program.copy_floor_seconds
            << "\n";
  if (settings.ready_main) {
    Print("offline install to a ready main instance   ", best.at("program to a ready main"));
  }
}

// This build's program and the other's, alternated on the same payload; their medians.
void RunAgainstAnotherBuild(const PayloadShape& shape, const Payload& payload,
                            const Settings& settings, const fs::path& folder) {
  const std::vector<std::pair<std::string, Build>> sides = {{"this", Build{BuildFolder()}},
                                                            {"other", Build{*settings.against}}};
  std::map<std::string, std::vector<Measurement>> measured;
  for (int run = 1; run <= settings.runs; ++run) {
    // In turn first, so that neither side always follows the other's clean-up.
    std::vector<std::pair<std::string, Build>> order = sides;
    if (run % 2 == 0) std::reverse(order.begin(), order.end());
    for (const auto& [name, build] : order) {
      const fs::path work = folder / (shape.name + "-" + name + "-" + std::to_string(run));
      fs::create_directories(work);
      const Measurement m =
          InstallWithTheProgram(build, payload.file, payload.store_key, work, true, false);
      Print(shape.name + " run " + std::to_string(run) + " " + name, m);
      measured[name].push_back(m);
      fs::remove_all(work);
    }
  }
  const auto median_of = [&](const std::string& name, double Measurement::*figure) {
    std::vector<double> values;
    for (const Measurement& m : measured.at(name)) values.push_back(m.*figure);
    return Median(values);
  };
  std::vector<double> pair_ratios;
  for (int run = 0; run < settings.runs; ++run) {
    pair_ratios.push_back(measured.at("this")[run].seconds / measured.at("other")[run].seconds);
  }
  std::cout << "== " << shape.name << " payload, --skip-services, " << settings.runs
            << " alternated runs each (other: " << settings.against->string() << ")\n";
  for (const auto& [name, build] : sides) {
    std::cout << "median " << name << ": " << median_of(name, &Measurement::seconds) << " s (user "
              << median_of(name, &Measurement::user_seconds) << " s, sys "
              << median_of(name, &Measurement::system_seconds) << " s)\n";
  }
  std::cout << "ratio of the medians this / other: "
            << median_of("this", &Measurement::seconds) / median_of("other", &Measurement::seconds)
            << "; median of the pairs' ratios: " << Median(pair_ratios) << "\n"
            << std::flush;
}

[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "offline_install_bench: " << problem
            << "\nusage: offline_install_bench [MiB] [rounds] [--payload large|many-files|both]"
               " [--many-files-mib N] [--files N] [--packages N] [--no-ready-main]"
               " [--against BUILD] [--runs N]\n";
  std::exit(2);
}

Settings ParseSettings(int argc, char** argv) {
  Settings settings;
  PayloadShape large{"large-files", 1024, 32, 0};
  PayloadShape many{"many-files", 350, 30, 3000};
  std::string which = "both";
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--payload") {
      which = value();
    } else if (arg == "--many-files-mib") {
      many.mib = std::stoull(value());
    } else if (arg == "--files") {
      many.files = std::stoi(value());
    } else if (arg == "--packages") {
      many.packages = std::stoi(value());
    } else if (arg == "--no-ready-main") {
      settings.ready_main = false;
    } else if (arg == "--against") {
      settings.against = fs::absolute(value());
    } else if (arg == "--runs") {
      settings.runs = std::stoi(value());
    } else if (!arg.starts_with("--")) {
      positional.push_back(arg);
    } else {
      Usage("unknown option " + arg);
    }
  }
  if (!positional.empty()) large.mib = std::stoull(positional[0]);
  if (positional.size() > 1) settings.rounds = std::stoi(positional[1]);
  if (positional.size() > 2) Usage("too many arguments");
  if (which == "large" || which == "both") settings.shapes.push_back(large);
  if (which == "many-files" || which == "both") settings.shapes.push_back(many);
  if (settings.shapes.empty()) Usage("--payload is large, many-files or both");
  if (settings.runs < 1 || settings.rounds < 1) Usage("rounds and runs are at least 1");
  if (settings.against && !fs::exists(Build{*settings.against}.program())) {
    Usage("no morvantel-setup in " + settings.against->string());
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = ParseSettings(argc, argv);
  morvantel::testing::TempDir folder("morvantel-offline-bench");
  for (const PayloadShape& shape : settings.shapes) {
    const Payload payload = GeneratePayload(shape, folder.path());
    if (settings.against) {
      RunAgainstAnotherBuild(shape, payload, settings, folder.path());
    } else {
      RunAgainstTheTools(shape, payload, settings, folder.path());
    }
    fs::remove(payload.file);
  }
  return 0;
}
