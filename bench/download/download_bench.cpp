// The verified resumable download of a 200 MB package from a loopback HTTPS server, side by
// side with curl fetching the same file and sha256sum over it. The downloader hashes while
// it writes, so it should be no slower than curl plus the digest.
//
//   build/bench/download_bench [size in MiB, default 200] [rounds, default 3]
//
// Run by hand on a quiet machine; it prints the best of the rounds of each and the ratio.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>

#include "common/trust/sha256.h"
#include "core/net/downloader.h"
#include "core/net/pinned_http_client_factory.h"
#include "tests/support/fake_peer.h"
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

double Seconds(Clock::duration elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

double TimeDownloader(morvantel::core::net::Downloader& downloader, const std::string& url,
                      const fs::path& destination, const std::string& digest) {
  fs::remove(destination);
  const auto start = Clock::now();
  downloader.DownloadAndVerifyAsync(url, destination, digest);
  return Seconds(Clock::now() - start);
}

double TimeCurlAndDigest(const std::string& url, const fs::path& ca, const fs::path& destination) {
  fs::remove(destination);
  const std::string command = "curl -sS --fail --cacert '" + ca.string() + "' -o '" +
                              destination.string() + "' '" + url + "' && sha256sum '" +
                              destination.string() + "' >/dev/null";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("curl or sha256sum failed");
  return Seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 200;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  morvantel::testing::TempDir folder("morvantel-download-bench");
  morvantel::testing::TestCa ca;
  morvantel::testing::FakePeer server(ca.localhost());
  const std::string body = RandomBytes(mib * 1024 * 1024);
  const std::string digest = morvantel::common::trust::Sha256Hex(
      {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
  server.On("GET", "/package.mvpck", morvantel::testing::PeerAnswer{.body = body});
  const std::string url = server.Url("/package.mvpck");

  std::shared_ptr<morvantel::core::net::HttpClient> client =
      morvantel::core::net::PinnedHttpClientFactory::CreatePinnedClient(ca.localhost().spki_sha256);
  morvantel::core::net::Downloader downloader(client, std::nullopt);

  double best_downloader = 1e9;
  double best_curl = 1e9;
  for (int round = 1; round <= rounds; ++round) {
    const double ours = TimeDownloader(downloader, url, folder / "ours.mvpck", digest);
    const double theirs = TimeCurlAndDigest(url, ca.certificate_path(), folder / "curl.mvpck");
    std::cout << "round " << round << ": downloader " << ours << " s, curl + sha256sum " << theirs
              << " s\n";
    best_downloader = std::min(best_downloader, ours);
    best_curl = std::min(best_curl, theirs);
  }
  std::cout << "file " << mib << " MiB over HTTPS on 127.0.0.1, best of " << rounds << "\n"
            << "verified resumable download: " << best_downloader << " s ("
            << static_cast<double>(mib) / best_downloader << " MiB/s)\n"
            << "curl + sha256sum:            " << best_curl << " s ("
            << static_cast<double>(mib) / best_curl << " MiB/s)\n"
            << "ratio downloader / (curl + sha256sum): " << best_downloader / best_curl << "\n";
  return 0;
}
