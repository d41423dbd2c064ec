// Text from a peer shown as an operator's text is, by a whole install at a terminal: the
// identity service's device sign-in hands out an address, a code and an error code full of
// control characters (a line break, a clear-screen, a colour sequence); the terminal and
// both log files show them escaped, and no line of the run is forged by them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "tests/e2e/device_sign_in_run.h"
#include "tests/e2e/install_run.h"
#include "tests/support/fake_identity_service.h"
#include "tests/support/fake_store.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::FakeIdentityService;
using morvantel::testing::FakeStore;
using morvantel::testing::PeerAnswer;
using ::testing::HasSubstr;

// What the identity service sends: JSON escapes, so that the bytes reach the program.
constexpr std::string_view kDeviceAnswer =
    R"({"device_code":"dc-1","user_code":"AB\u001b[2JCD",)"
    R"("verification_uri":"https://idm.example/dev\nFAKE: line","interval":1})";
constexpr std::string_view kTokenError =
    R"({"error":"bad\u001b[31mcode\r\nInstallation successful"})";

// The text's lines, whatever ends them (a terminal turns LF into CR LF).
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// No control character but the line ends, and no line the peer made.
void ExpectShownSafely(const std::string& where, const std::string& text) {
  SCOPED_TRACE(where);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE((byte < 0x20 && c != '\r' && c != '\n') || byte == 0x7F)
        << "raw control byte " << static_cast<int>(byte) << " in:\n"
        << text;
  }
  for (const std::string& line : LinesOf(text)) {
    EXPECT_FALSE(line.starts_with("FAKE: line")) << line;
    EXPECT_FALSE(line.starts_with("Installation successful)")) << line;
  }
}

TEST(PeerTextProcessTest, ADeviceSignInsControlCharactersReachNoTerminalAndNoLogRaw) {
  InstallRun install;
  FakeIdentityService identity;
  FakeStore store;
  store.RefuseRegistrations(503);
  identity.peer().On(
      "POST", std::string(FakeIdentityService::kDevicePath),
      PeerAnswer{.body = std::string(kDeviceAnswer), .content_type = "application/json"});
  identity.peer().On(
      "POST", std::string(FakeIdentityService::kTokenPath),
      PeerAnswer{
          .status = 400, .body = std::string(kTokenError), .content_type = "application/json"});
  const auto terminal = StartDeviceSignInInstall(install, identity, store);
  ASSERT_EQ(terminal->Wait(), 0) << terminal->Screen();

  const std::string& screen = terminal->Screen();
  EXPECT_THAT(screen, HasSubstr("  1) Open  https://idm.example/dev\\x0AFAKE: line"));
  EXPECT_THAT(screen, HasSubstr("  2) Enter code  AB\\x1B[2JCD"));
  EXPECT_THAT(screen, HasSubstr("Device sign-in skipped (bad\\x1B[31mcode\\x0D\\x0AInstallation "
                                "successful); continuing without a register token"));
  ExpectShownSafely("terminal", screen);
  ExpectShownSafely("per-install log", install.InstallLog());
  std::string setup_log;
  for (const auto& entry : fs::directory_iterator(install.program().folder() / "logs")) {
    setup_log += common::fs::ReadWholeFile(entry.path());
  }
  ExpectShownSafely("setup log", setup_log);
  EXPECT_THAT(install.InstallLog(), HasSubstr("  2) Enter code  AB\\x1B[2JCD"));
}

}  // namespace
}  // namespace morvantel::e2e
