// Checks of the shared test harness itself: the certificates it makes are what outside tools
// say they are, and its peers answer in the order scripted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "core/net/curl_http_client.h"
#include "tests/support/fake_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace morvantel::testing {
namespace {

struct PipeCloser {
  void operator()(FILE* pipe) const { pclose(pipe); }
};

std::string RunShell(const std::string& command) {
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  std::string output;
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
    output += buffer;
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

TEST(HttpTestCaTest, LeafKeyDigestAgreesWithTheOpensslCommand) {
  TestCa ca;
  const std::string leaf = ca.localhost().certificate_path.string();

  const std::string digest = RunShell("openssl x509 -in '" + leaf +
                                      "' -pubkey -noout | openssl pkey -pubin -outform DER | "
                                      "openssl dgst -sha256 -binary | openssl base64 -A");

  EXPECT_EQ(digest, ca.localhost().spki_sha256_base64);
}

TEST(HttpTestCaTest, LeafVerifiesAgainstItsCaForLocalhostAndLoopback) {
  TestCa ca;
  const std::string verify =
      "openssl verify -purpose sslserver -CAfile '" + ca.certificate_path().string() + "' ";
  const std::string leaf = "'" + ca.localhost().certificate_path.string() + "' 2>&1";

  EXPECT_EQ(RunShell(verify + "-verify_hostname localhost " + leaf),
            ca.localhost().certificate_path.string() + ": OK");
  EXPECT_EQ(RunShell(verify + "-verify_ip 127.0.0.1 " + leaf),
            ca.localhost().certificate_path.string() + ": OK");
}

TEST(HttpTestCaTest, EveryIssuedCertificateHasAKeyOfItsOwn) {
  TestCa ca;
  const TestCertificate second = ca.IssueLocalhostCertificate();

  EXPECT_NE(second.spki_sha256, ca.localhost().spki_sha256);
  EXPECT_NE(second.certificate_path, ca.localhost().certificate_path);
}

TEST(HttpTempDirTest, FolderIsFreshAndGoesAwayWithEverythingInIt) {
  std::filesystem::path kept;
  {
    TempDir first;
    TempDir second;
    EXPECT_NE(first.path(), second.path());
    EXPECT_TRUE(std::filesystem::is_directory(first.path()));
    std::filesystem::create_directories(first / "nested" / "deeper");
    kept = first.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(HttpTempDirTest, ReadOnlyFoldersATestLeavesBehindGoAwayToo) {
  if (::geteuid() == 0) GTEST_SKIP() << "no folder mode stops the superuser";
  namespace fs = std::filesystem;
  fs::path kept;
  {
    TempDir folder;
    fs::create_directories(folder / "locked" / "inner");
    std::ofstream(folder / "locked" / "inner" / "file.txt") << "x";
    fs::permissions(folder / "locked" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    kept = folder.path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(HttpTempDirTest, StandsWhereAFolderPathIsTakenAndMovesItsFolderAlong) {
  TempDir first;
  const std::filesystem::path& as_path = first;
  EXPECT_EQ(as_path, first.path());
  const std::filesystem::path kept = first.path();
  TempDir second = std::move(first);
  EXPECT_EQ(second.path(), kept);
  EXPECT_TRUE(std::filesystem::is_directory(kept));
}

TEST(HttpFakePeerTest, QueuedAnswersAreUsedInOrderAndRoutesWin) {
  FakePeer peer;
  peer.Enqueue(PeerAnswer{.status = 503});
  peer.Enqueue(PeerAnswer{.status = 200, .body = "finally"});
  peer.On("GET", "/routed", PeerAnswer{.status = 204});
  core::net::CurlHttpClient client;
  auto status_of = [&](const char* path) {
    return client.Send(core::net::HttpRequest::Get(peer.Url(path))).status_code;
  };

  EXPECT_EQ(status_of("/queued"), 503);
  EXPECT_EQ(status_of("/routed"), 204);
  EXPECT_EQ(status_of("/queued"), 200);
  EXPECT_EQ(peer.RequestCount(), 3u);
}

}  // namespace
}  // namespace morvantel::testing
