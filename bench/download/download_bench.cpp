// The verified resumable download of a 200 MiB package from a loopback HTTPS server that
// serves it from memory, side by side with curl fetching the same file from the same server
// (alone, and followed by sha256sum over it). The downloader hashes while it writes, so it
// should be no slower than curl plus the digest, and close to curl alone. The server's own
// ceiling (a client that reads and discards) comes first, to show it is not what is measured.
//
//   build/bench/download_bench [size in MiB, default 200] [rounds, default 5]
//
// Run by hand on a quiet machine; it prints the best of the rounds of each and the ratios.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/download/memory_https_peer.h"
#include "bench/download/tls_drain.h"
#include "common/time/clock.h"
#include "common/trust/sha256.h"
#include "core/net/downloader.h"
#include "core/net/pinned_http_client_factory.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string RandomBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t word = random();
    for (int b = 0; b < 8; ++b) bytes[i + b] = static_cast<char>(word >> (8 * b));
  }
  return bytes;
}

double SecondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void RunShell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

struct Contender {
  std::string name;
  std::function<void()> run;
  double best = 1e9;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 200;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  morvantel::testing::TempDir folder("morvantel-download-bench");
  morvantel::testing::TestCa ca;
  const std::string body = RandomBytes(mib * 1024 * 1024);
  const std::string digest = morvantel::common::trust::Sha256Hex(
      {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
  morvantel::bench::MemoryHttpsPeer server(ca.localhost(), body);
  const std::string url = server.Url("/package.mvpck");

  std::shared_ptr<morvantel::core::net::HttpClient> client =
      morvantel::core::net::PinnedHttpClientFactory::CreatePinnedClient(ca.localhost().spki_sha256);
  morvantel::core::net::Downloader downloader(client, std::nullopt,
                                              morvantel::common::time::SystemClockInstance());
  const fs::path ours = folder / "ours.mvpck";
  const fs::path theirs = folder / "curl.mvpck";
  const std::string curl = "curl -sS --fail --cacert " + Quoted(ca.certificate_path()) + " -o " +
                           Quoted(theirs) + " '" + url + "'";

  std::vector<Contender> contenders = {
      {"server ceiling (read, discard)",
       [&] { morvantel::bench::DrainOverTls(server.port(), "/"); }},
      {"verified resumable download   ",
       [&] {
         fs::remove(ours);
         downloader.DownloadAndVerifyAsync(url, ours, digest);
       }},
      {"curl + sha256sum              ",
       [&] {
         fs::remove(theirs);
         RunShell(curl + " && sha256sum " + Quoted(theirs) + " >/dev/null");
       }},
      {"curl alone                    ",
       [&] {
         fs::remove(theirs);
         RunShell(curl);
       }},
  };
  for (int round = 1; round <= rounds; ++round) {
    std::cout << "round " << round << ":";
    for (Contender& contender : contenders) {
      const double seconds = SecondsOf(contender.run);
      contender.best = std::min(contender.best, seconds);
      std::cout << " " << seconds << " s";
    }
    std::cout << "\n" << std::flush;
  }
  std::cout << "file " << mib << " MiB over HTTPS on 127.0.0.1, best of " << rounds << "\n";
  for (const Contender& contender : contenders) {
    std::cout << contender.name << ": " << contender.best << " s ("
              << static_cast<double>(mib) / contender.best << " MiB/s)\n";
  }
  const double downloader_seconds = contenders[1].best;
  std::cout << "time ratio downloader / (curl + sha256sum): "
            << downloader_seconds / contenders[2].best << "\n"
            << "time ratio downloader / curl alone:         "
            << downloader_seconds / contenders[3].best << "\n";
  return 0;
}
