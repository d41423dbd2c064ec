// An offline framework install of a generated payload of about 1 GB, side by side with a
// plain script that does the same work with unzip, sha256sum and a nested unzip of every
// package. Aim: at most half the script's time, with a peak memory under 64 MB (entries
// are streamed; no package is ever held in memory).
//
//   build/bench/offline_install_bench [payload MiB, default 1024] [rounds, default 2]
//
// Run by hand on a quiet machine. Each install runs in a child process of its own, so that
// its peak resident memory is measured apart from the payload generation.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "core/framework/offline_framework_loader.h"
#include "tests/support/temp_dir.h"
#include "tools/package_builders/signing_key.h"
#include "tools/sample_payload/sample_payload.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Measurement {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs the work in a child process and measures its wall time and peak resident memory.
template <class Work>
Measurement InChild(Work work) {
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the run failed");
  return {seconds, usage.ru_maxrss};
}

// TODO(orchestrator): once the install road reaches the framework acquisition, time the
// program itself instead: morvantel-setup --offline --skip-services --payload <zip> ...
Measurement InstallWithTheLoader(const fs::path& payload, const fs::path& work) {
  return InChild([&] {
    morvantel::core::framework::FrameworkInstallServices services;
    services.temp_folder = [&] { return work / "temp"; };
    try {
      morvantel::core::framework::OfflineFrameworkLoader(services).LoadFromPayloadAsync(
          payload, work / "root", "Bench", nullptr);
    } catch (const std::exception& error) {
      std::cerr << "install failed: " << error.what() << "\n";
      return false;
    }
    return true;
  });
}

// The same work, as an operator would script it.
Measurement InstallWithTheScript(const fs::path& payload, const fs::path& work) {
  const fs::path script = work / "install.sh";
  std::ofstream(script) << "set -e\ncd '" << work.string() << "'\n"
                        << "unzip -q '" << payload.string() << "' -d staging\n"
                        << "sha256sum staging/Framework/NuGetPackages/*.nupkg >/dev/null\n"
                        << "mkdir -p pool\n"
                        << "for p in staging/*/NuGetPackages/*.nupkg; do\n"
                        << "  unzip -q -o \"$p\" -d \"pool/$(basename \"$p\")\"\n"
                        << "done\n";
  return InChild([&] { return std::system(("bash '" + script.string() + "'").c_str()) == 0; });
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 2;
  morvantel::testing::TempDir folder("morvantel-offline-bench");
  const fs::path payload = folder / "payload.zip";
  morvantel::tools::sample_payload::SamplePayloadOptions options;
  options.filler_bytes = mib * 1024 * 1024;
  options.filler_packages = 32;
  options.compression_level = 1;
  std::cout << "generating a payload with " << mib << " MiB of library data ...\n" << std::flush;
  morvantel::tools::sample_payload::SamplePayloadBuilder(
      options, morvantel::tools::package_builders::SigningKey::Generate("P-256"))
      .WritePayload(payload);
  std::cout << "payload.zip: " << fs::file_size(payload) / (1024 * 1024) << " MiB\n";

  Measurement best_loader{1e9, 0};
  Measurement best_script{1e9, 0};
  for (int round = 1; round <= rounds; ++round) {
    for (const char* who : {"loader", "script"}) {
      const fs::path work = folder / (std::string(who) + std::to_string(round));
      fs::create_directories(work);
      const Measurement m = std::string(who) == "loader" ? InstallWithTheLoader(payload, work)
                                                         : InstallWithTheScript(payload, work);
      std::cout << "round " << round << " " << who << ": " << m.seconds << " s, peak "
                << m.peak_kib / 1024 << " MiB\n";
      Measurement& best = std::string(who) == "loader" ? best_loader : best_script;
      if (m.seconds < best.seconds) best.seconds = m.seconds;
      best.peak_kib = std::max(best.peak_kib, m.peak_kib);
      fs::remove_all(work);
    }
  }
  std::cout << "offline install (loader in process): " << best_loader.seconds << " s, peak "
            << best_loader.peak_kib / 1024 << " MiB\n"
            << "unzip + sha256sum + nested unzip:    " << best_script.seconds << " s\n"
            << "ratio install / script: " << best_loader.seconds / best_script.seconds << "\n";
  return 0;
}
