/*
 * Runs the bootstrap of the main instance on a simulated machine, with a fake HTTP peer in the
 * place of the management console, and tests the port search and the shortcut name separately. A
 * successful run writes the service settings, restarts the service, waits for the console, probes
 * it again 20 seconds later and then creates the desktop shortcut. Tests adjust the fixture's
 * options, framework result, peer or machine before they start the run, because these are its
 * inputs. The waits go through the machine's fake clock, and progress lines and tool calls are
 * recorded for checking.
 */
#include "core/orchestration/main_instance_bootstrap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <vector>

#include "common/json/json_reader.h"
#include "core/errors/setup_exceptions.h"
#include "platform/ports/port_util.h"
#include "tests/support/fake_peer.h"
#include "tests/support/install_test_machine.h"
#include "tests/support/instance_names.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using ::morvantel::testing::FakePeer;
using ::morvantel::testing::PeerAnswer;
using testing::Answer;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// What the management console serves once it is up: a page far larger than the placeholder.
PeerAnswer BootstrapConsolePage() {
  return PeerAnswer{.body = "<html>" + std::string(5000, 'c') + "</html>",
                    .content_type = "text/html"};
}
// Sent with status 200 as well, so the status does not tell it from the console. The short body
// does, and the probe has to count this page as a failure.
PeerAnswer PendingPage() {
  return PeerAnswer{.body = "<html>Application service pending</html>",
                    .content_type = "text/html"};
}

class MainInstanceBootstrapTest : public ::testing::Test {
 protected:
  MainInstanceBootstrapTest() {
    options_.InstallDir = machine_.InstallDir().string();
    options_.InstanceName = morvantel::testing::ParsedName("Default");
    // The remainder puts the port between 20000 and 39999; an unused port 51234, for example,
    // becomes 31234. That leaves room above it for the upgrade port, which is searched up to 109
    // higher.
    options_.AppPort = platform::testing::UnusedLoopbackPort() % 20000 + 20000;
    options_.MgmtPort = console_.port();
    // The file already has a Settings object, so the run has to add Mode to existing content and
    // not start from an empty document.
    morvantel::testing::WriteFile(AppSettings(), R"({"Settings": {"Token": "t"}})");
    framework_.Version = "1.4.0";
    // This entry tells the run that there is an application service and where its settings lie.
    // Without it the whole bootstrap is skipped.
    framework_.Directories[framework::FrameworkCategoryKind::ApplicationService] =
        HostDir().string();
    // The layout step is replaced by a recorder, so these tests see which version is passed on
    // without an instance.json being written. A missing version is noted as "(none)".
    services_.EnsureInstanceVersionLayout =
        [this](const InstallationOptions&, std::optional<std::string> version,
               logging::ProgressSink*) { layout_versions_.push_back(version.value_or("(none)")); };
  }

  fs::path HostDir() const { return machine_.InstallDir() / "Services" / "Application Service"; }
  fs::path AppSettings() const { return HostDir() / "appsettings.json"; }
  // Gives the text of the exception, or "(no error)" when the run completes, so success and
  // failure can be checked with one comparison.
  std::string Bootstrap() {
    return morvantel::testing::ThrownMessage([&] {
      BootstrapMainInstanceAsync(options_, options_.Deploy, framework_, &machine_.sink,
                                 machine_.Platform(), services_, {});
    });
  }
  bool Reported(std::string_view line) const { return machine_.sink.Has(line); }

  testing::InstallTestMachine machine_;
  FakePeer console_;
  InstallationOptions options_;
  framework::FrameworkInstallResult framework_;
  InstallStepServices services_;
  std::vector<std::string> layout_versions_;
};

TEST_F(MainInstanceBootstrapTest, AConsoleThatComesUpAndStaysUpEndsWithTheShortcut) {
  // The same page answers each request, so both the first probe and the one after the stability
  // wait succeed.
  console_.On("GET", "/", BootstrapConsolePage());
  const std::string port = std::to_string(options_.MgmtPort);

  EXPECT_EQ(Bootstrap(), "(no error)");

  const common::json::Value settings =
      common::json::Parse(morvantel::testing::ReadText(AppSettings()));
  const common::json::Value& mode = *settings.FindFirstExact("Settings")->FindFirstExact("Mode");
  EXPECT_TRUE(mode.FindFirstExact("Main")->as_bool());
  EXPECT_EQ(mode.FindFirstExact("Type")->as_string(), "Production");
  const common::json::Value& management = *mode.FindFirstExact("Management");
  // Member names are looked up in their exact spelling, so the letter case of UIPOrt is part of
  // what is checked.
  EXPECT_EQ(*management.FindFirstExact("UIPOrt")->as_int64(), options_.MgmtPort);
  const std::int64_t upgrade_port = *management.FindFirstExact("ServicePort")->as_int64();
  // The search for the upgrade port begins 100 above AppPort and covers ten ports. With AppPort
  // 25000 it may end anywhere from 25100 to 25109, depending on what is in use, hence a range and
  // not a fixed number.
  EXPECT_GE(upgrade_port, options_.AppPort + 100);
  EXPECT_LE(upgrade_port, options_.AppPort + 109);
  EXPECT_EQ(settings.FindFirstExact("Kestrel")
                ->FindFirstExact("EndPoints")
                ->FindFirstExact("Http")
                ->FindFirstExact("Url")
                ->as_string(),
            "http://127.0.0.1:" + std::to_string(options_.AppPort));
  // The layout step runs once, with the version of the installed framework.
  EXPECT_THAT(layout_versions_, ::testing::ElementsAre("1.4.0"));

  const std::vector<std::string>& lines = machine_.sink.lines;
  // Gives the position of the first equal line. A missing line counts as standing after the last
  // one, so a comparison fails when its earlier line was not reported.
  const auto at = [&](std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  // The settings have to be on disk before the restart, since the service can pick them up only
  // when it starts. Probing comes after the restart, so that an answer belongs to the restarted
  // service.
  EXPECT_LT(at("Writing MAIN instance configuration"),
            at("Restarting Morvantel.Default.ApplicationService"));
  EXPECT_LT(at("[host] restart: Morvantel.Default.ApplicationService"),
            at("Waiting for management UI (port " + port + ")"));
  EXPECT_LT(
      at("Management UI answered; re-probing after 20s to confirm it stays up (a first answer "
         "alone does not prove the console survived startup)"),
      at("Management UI still responding after 20s (stable)"));
  const fs::path shortcut = machine_.Desktop() / "Default.url";
  EXPECT_TRUE(Reported("Desktop shortcut created for 'Default': " + shortcut.string()));
  EXPECT_THAT(
      morvantel::testing::ReadText(shortcut),
      HasSubstr("URL=http://localhost:" + port + "/Applications/Management/Applications\r\n"));

  // The restart's pause and the stability wait went through the clock.
  EXPECT_THAT(machine_.clock.Sleeps(), Contains(std::chrono::milliseconds(20'000)));
  EXPECT_THAT(machine_.clock.Sleeps(), Contains(std::chrono::milliseconds(2'000)));
  // The query between stop and start matters because sc.exe stop may return while the service is
  // still stopping.
  std::vector<std::string> sc_calls;
  for (const auto& request : machine_.RequestsTo("sc.exe")) sc_calls.push_back(request.arguments);
  EXPECT_THAT(sc_calls, ::testing::ElementsAre("stop \"Morvantel.Default.ApplicationService\"",
                                               "query \"Morvantel.Default.ApplicationService\"",
                                               "start \"Morvantel.Default.ApplicationService\""));
}

TEST_F(MainInstanceBootstrapTest, AConsoleThatNeverAnswersStopsWithTheDiagnostics) {
  // Moves the run to a port where nothing listens. The peer keeps its own port and is not asked.
  options_.MgmtPort = platform::testing::UnusedLoopbackPort();
  const std::string port = std::to_string(options_.MgmtPort);

  const std::string message = Bootstrap();

  // The number of probes and the text of the last error vary between machines, so the pattern
  // leaves them open and fixes the wording, the port and the start of the diagnostics.
  EXPECT_TRUE(std::regex_search(
      message,
      std::regex("^SETUP-E009: Management UI did not respond on port " + port +
                 " within 60 seconds \\([0-9]+ probes over 60s; last error: [^\r\n]+\\)\\.\r\n"
                 "=== INSTALL DIAGNOSTICS \\(SETUP-E009\\) ===\r\n")))
      << message;
  // The diagnostics travel inside the exception text, where the install path is replaced by a
  // placeholder. The next check makes sure that the real path does not appear elsewhere in the
  // message.
  EXPECT_THAT(message, HasSubstr("Install directory: <installdir>\r\n"));
  EXPECT_THAT(message, Not(HasSubstr(options_.InstallDir)));
  EXPECT_TRUE(Reported("=== Management readiness diagnostics ==="));
  // The same diagnostics block also goes to the progress sink, so it can be found there as well as
  // in the exception.
  EXPECT_TRUE(Reported("=== INSTALL DIAGNOSTICS (SETUP-E009) ==="));
  EXPECT_TRUE(Reported("=== end diagnostics ==="));
  // The shortcut belongs to the end of a successful run, so a failed wait must leave none behind.
  EXPECT_FALSE(fs::exists(machine_.Desktop() / "Default.url"));
  // Sixty seconds of probing took no real minute: the clock's sleeps stood in for it.
  EXPECT_THAT(machine_.clock.Sleeps(), Contains(std::chrono::milliseconds(2'000)));
}

TEST_F(MainInstanceBootstrapTest, AConsoleThatDiesAfterItsFirstAnswerIsACrashNotASlowStart) {
  // Counts the requests across calls of the handler. The first raises the count from 0 to 1 and
  // gets the console page; the second makes it 2 and gets the pending page, as does each later
  // one.
  auto answered = std::make_shared<std::atomic<int>>(0);
  console_.On("GET", "/", [answered](const ::morvantel::testing::RecordedRequest&) {
    return ++*answered == 1 ? BootstrapConsolePage() : PendingPage();
  });

  EXPECT_THAT(
      Bootstrap(),
      StartsWith("SETUP-E009: Management UI answered on port " + std::to_string(options_.MgmtPort) +
                 " but STOPPED responding 20s later - it started and then died, which is "
                 "why the first probe passed. Treat this as a crash after startup, not a "
                 "slow start (last error: HTTP 200 with a "));
  EXPECT_FALSE(Reported("Management UI still responding after 20s (stable)"));
}

TEST_F(MainInstanceBootstrapTest, WithoutAnApplicationServiceThereIsNothingToBootstrap) {
  // Without a directory for the service the run returns early. It reports one line, calls no tool
  // and does not reach the layout step.
  framework_.Directories.clear();
  EXPECT_EQ(Bootstrap(), "(no error)");
  EXPECT_THAT(machine_.sink.lines,
              ::testing::ElementsAre("MAIN bootstrap skipped (no Application.Service category)"));
  EXPECT_TRUE(machine_.tools.requests.empty());
  EXPECT_TRUE(layout_versions_.empty());
}

TEST_F(MainInstanceBootstrapTest, ARestartThatFailsStopsWithCodeNineAndItsCause) {
  // This hook is asked before the machine's own answers. It fails the stop request and returns
  // nullopt for the others, which leaves them to the simulation.
  machine_.answer_first =
      [](const platform::ToolRequest& request) -> std::optional<platform::ToolResult> {
    if (request.arguments.starts_with("stop")) return Answer(5, "", "Access is denied.");
    return std::nullopt;
  };
  // Bootstrap would keep just the message, so the run is called directly to reach the error code
  // and the inner exception too.
  try {
    BootstrapMainInstanceAsync(options_, options_.Deploy, framework_, &machine_.sink,
                               machine_.Platform(), services_, {});
    FAIL() << "no failure";
  } catch (const errors::InstallationAbortedException& failure) {
    EXPECT_EQ(failure.ErrorCode(), 9);
    EXPECT_THAT(failure.what(), StartsWith("SETUP-E009: Application.Service restart failed: "));
    EXPECT_THAT(failure.what(), HasSubstr("Access is denied."));
    EXPECT_TRUE(failure.InnerException() != nullptr);
  }
}

TEST_F(MainInstanceBootstrapTest, AShortcutThatCannotBeWrittenOnlyWarns) {
  console_.On("GET", "/", BootstrapConsolePage());
  // Without USERPROFILE the desktop folder cannot be found. The console is already confirmed at
  // that point, so the run ends normally with a warning.
  machine_.environment.erase("USERPROFILE");
  options_.InstanceName = morvantel::testing::ParsedName("a:b");
  EXPECT_EQ(Bootstrap(), "(no error)");
  EXPECT_TRUE(
      Reported("[warn] Desktop shortcut for 'ab' could not be created (non-fatal): "
               "Desktop folder could not be resolved."));
}

// The run's instance name is the parsed one ("a:b" is the instance "ab"); what a file name
// may not hold is replaced all the same.
TEST_F(MainInstanceBootstrapTest, TheShortcutIsNamedAfterTheInstanceAsAFileNameMayHoldIt) {
  console_.On("GET", "/", BootstrapConsolePage());
  options_.InstanceName = morvantel::testing::ParsedName("a:b");
  EXPECT_EQ(Bootstrap(), "(no error)");
  EXPECT_TRUE(
      Reported("Desktop shortcut created for 'ab': " + (machine_.Desktop() / "ab.url").string()));
  // Called with the raw text, the function sees the colon that name parsing had removed above, and
  // puts an underscore in its place.
  EXPECT_EQ(ShortcutFileName("a:b"), "a_b.url");
  // An empty name would leave just the extension, so a fixed name is used.
  EXPECT_EQ(ShortcutFileName(""), "Morvantel Instance.url");
  // Nine characters stand between x and y, the tab among them, and each becomes one underscore;
  // neighbouring ones are not merged.
  EXPECT_EQ(ShortcutFileName("x<>|\"*?/\\\ty"), "x_________y.url");
}

TEST(UpgradeServicePortTest, HeldPortsAreSkipped) {
  // The function adds 100 to its argument, so passing first - 100 makes the search begin at first.
  // If first is 40000, ports 40000 and 40001 are held and the answer is 40002, or the next free
  // port after it.
  const int first = platform::testing::UnusedLoopbackPort();
  const platform::testing::HeldPort a(first, /*listen=*/true);
  const platform::testing::HeldPort b(first + 1, /*listen=*/true);
  int expected = first + 2;
  while (!platform::PortUtil::IsPortAvailable(expected)) ++expected;
  // The range ends at first + 9. Beyond that the search would fail and not return a port, so a
  // busy machine skips the test.
  if (expected > first + 9) GTEST_SKIP() << "the ports after " << first << " are busy";
  EXPECT_EQ(ResolveUpgradeServicePort(first - 100), expected);
}

TEST(UpgradeServicePortTest, TheSearchStopsAtTheLastPortButTheMessageNamesTheWholeRange) {
  // Each holder keeps its port taken for as long as it lives, so they are collected here and stay
  // alive until the test ends.
  std::vector<std::unique_ptr<platform::testing::HeldPort>> held;
  for (int port = 65530; port <= 65535; ++port) {
    held.push_back(std::make_unique<platform::testing::HeldPort>(port, /*listen=*/true));
  }
  // The search has to find all six ports taken. If one still counts as available the expected
  // failure cannot occur, and the test is skipped.
  for (int port = 65530; port <= 65535; ++port) {
    if (platform::PortUtil::IsPortAvailable(port)) GTEST_SKIP() << port << " could not be held";
  }
  // 65430 + 100 gives 65530, and ten ports would reach 65539. Port numbers end at 65535, so six
  // are tried, yet the message states the full range of ten.
  EXPECT_EQ(morvantel::testing::ThrownMessage([] { ResolveUpgradeServicePort(65430); }),
            "SETUP-E005: No free upgrade-mode service port found in [65530, 65539].");
}

}  // namespace
}  // namespace morvantel::core::orchestration
