// The last lines of an install's report: its two logs, the warnings that call for the
// operator, and what a completed run left for later with the command that finishes it.
#include "frontend/install_closing_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/logging/logger.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/temp_dir.h"

namespace morvantel::frontend {
namespace {

using core::options::InstallRegistrationState;
using core::options::RegistrationStatus;
using ::testing::ElementsAre;

// A registration that waits for a later run. The cases vary the two arguments: the reason is shown
// in parentheses in the closing line, and the queue path decides whether there is such a line.
InstallRegistrationState Deferred(std::string queue_path, std::string reason = "no-identity") {
  return InstallRegistrationState{RegistrationStatus::Deferred, "2026-12-14T07:05:00.000Z",
                                  std::move(reason), std::move(queue_path)};
}

struct ClosingCase {
  std::string name;
  InstallClosing closing;
  // The complete output expected, in order; an empty list means that the run has nothing to say at
  // its end.
  std::vector<std::string> lines;
};

class InstallClosingLinesTest : public ::testing::TestWithParam<ClosingCase> {};

TEST_P(InstallClosingLinesTest, NameWhatIsThereInTheirOrder) {
  // Whole lists are compared, so a line too many, a missing one and a changed order all fail the
  // case.
  EXPECT_EQ(InstallClosingLines(GetParam().closing), GetParam().lines);
}

// No expected line shows this path. It matters by not being empty: with it the deferred step can
// be finished by retry-register, and with an empty one no "Deferred:" line is written.
const std::string kQueue = "/m/C/Morvantel/Setup/register-queue.json";

// The order is the two logs, the warnings, then what is deferred or unfinished; a value that is
// not set leaves its line out, down to no lines for an empty closing. A warning loses its leading
// "[warn]" and the blanks after it, but keeps a second mark such as "[update-svc]". It is cut at
// its first line break before duplicates are dropped, so the two restart warnings, which differ in
// "at x" and "at y", become one line. A warning with no text after its mark gives none.
INSTANTIATE_TEST_SUITE_P(
    Runs, InstallClosingLinesTest,
    ::testing::Values(
        ClosingCase{"CompletedWithADeferredRegistration",
                    {.setup_log = "/x/logs/setup-20261214.log",
                     .install_log = "/m/C/Morvantel/Logs/setup-install-20261214-070435.log",
                     .warnings = {"[warn] Base app install failed (non-fatal): offline"},
                     .registration = Deferred(kQueue),
                     .install_dir = "/m/C/Morvantel",
                     .base_apps_wait_for_registration = true},
                    {"Setup log: /x/logs/setup-20261214.log",
                     "Install log: /m/C/Morvantel/Logs/setup-install-20261214-070435.log",
                     "Needs attention: Base app install failed (non-fatal): offline",
                     "Deferred: store registration (no-identity) and the base applications "
                     "\u2014 run: morvantel-setup retry-register --install-dir \"/m/C/Morvantel\" "
                     "(it sends the registration again; once the Store accepts it, it keeps the "
                     "instance token and installs the base applications)"}},
        // Without base applications to install, the command only finishes the registration.
        ClosingCase{"DeferredWithoutBaseApplications",
                    {.registration = Deferred(kQueue), .install_dir = "/m/C/Morvantel"},
                    {"Deferred: store registration (no-identity) \u2014 run: morvantel-setup "
                     "retry-register --install-dir \"/m/C/Morvantel\" (it sends the registration "
                     "again; once the Store accepts it, it keeps the instance token)"}},
        // Without a register address nothing sends it: the command works once one is set.
        ClosingCase{
            "DeferredForWantOfARegisterAddress",
            {.registration = Deferred(kQueue, "no-register-url"), .install_dir = "/m/C/Morvantel"},
            {"Deferred: store registration (no-register-url) \u2014 once "
             "'Store:RegisterUrl' or 'Framework:StoreBaseUrl' is set in appsettings.json, "
             "run: morvantel-setup retry-register --install-dir \"/m/C/Morvantel\" (it "
             "sends the registration again; once the Store accepts it, it keeps the "
             "instance token)"}},
        ClosingCase{"CompletedAndRegistered",
                    {.setup_log = "/x/setup.log",
                     .install_log = "/m/install.log",
                     .registration = InstallRegistrationState{RegistrationStatus::Registered},
                     .install_dir = "/m/C/Morvantel"},
                    {"Setup log: /x/setup.log", "Install log: /m/install.log"}},
        // A registration the queue could not take is not finished by retry-register: its
        // warning says what to do instead.
        ClosingCase{"CompletedWithARegistrationThatCouldNotBeQueued",
                    {.setup_log = "/x/setup.log",
                     .warnings = {"[warn] Store registration deferred \u2014 the Store could not "
                                  "be reached, and the payload could not be queued."},
                     .registration = Deferred(""),
                     .install_dir = "/m/C/Morvantel"},
                    {"Setup log: /x/setup.log",
                     "Needs attention: Store registration deferred \u2014 the Store could not be "
                     "reached, and the payload could not be queued."}},
        // A failed run has no deferred step to finish: the install itself is run again.
        ClosingCase{"FailedAfterTheRegistration",
                    {.setup_log = "/x/setup.log",
                     .install_log = "/m/install.log",
                     .registration = std::nullopt,
                     .install_dir = "/m/C/Morvantel"},
                    {"Setup log: /x/setup.log", "Install log: /m/install.log"}},
        // A failed run that left its manifest unfinished says both ways on from there.
        ClosingCase{"FailedPartWay",
                    {.setup_log = "/x/setup.log",
                     .install_dir = "/m/C/Morvantel",
                     .unfinished_instance = "Plant",
                     .unfinished_manifest = "/m/C/Morvantel/Setup/instance-Plant.json"},
                    {"Setup log: /x/setup.log",
                     "Unfinished: /m/C/Morvantel/Setup/instance-Plant.json records what this run "
                     "did (status partial). Once the cause is fixed, run the same command with "
                     "--force to finish the install, or run: morvantel-setup uninstall "
                     "--instance Plant --install-dir \"/m/C/Morvantel\" --all to remove what it "
                     "left."}},
        ClosingCase{"FailedBeforeTheInstallLogWithoutASetupLog", {}, {}},
        ClosingCase{
            "WarningsOneLineEachAndEachOnce",
            {.warnings = {"[warn][update-svc] the role could not be recorded",
                          "[warn] Restart of 'A' failed (non-fatal): stop\r\n  at x",
                          "[warn] Restart of 'A' failed (non-fatal): stop\r\n  at y", "[warn]   "}},
            {"Needs attention: [update-svc] the role could not be recorded",
             "Needs attention: Restart of 'A' failed (non-fatal): stop"}}),
    [](const ::testing::TestParamInfo<ClosingCase>& info) { return info.param.name; });

TEST(WarningRecorderTest, PassesEveryLineOnAndKeepsTheWarnings) {
  ::morvantel::testing::CapturingSink inner;
  // No setup log is passed here: the recorder then has just the inner sink to pass lines to and
  // its own list to fill.
  WarningRecorder recorder(inner);
  recorder.Report("Registering instance (Store)");
  recorder.Report("[warn] Store registration failed (non-fatal): x");
  // A warning is told by "[warn]" at the very start and in lower case. A blank before the mark or
  // capitals make it an ordinary line, which is passed on and not kept.
  recorder.Report(" [warn] not a warning line");
  recorder.Report("[WARN] not one either");
  // The inner sink gets the lines unchanged and in their order, the warning with its mark still on
  // it.
  EXPECT_THAT(inner.lines, ElementsAre("Registering instance (Store)",
                                       "[warn] Store registration failed (non-fatal): x",
                                       " [warn] not a warning line", "[WARN] not one either"));
  // The kept warning still has its mark; InstallClosingLines is what takes it off for the
  // operator.
  EXPECT_THAT(recorder.Warnings(), ElementsAre("[warn] Store registration failed (non-fatal): x"));
}

// The setup log's file holds the run's warnings too, once each, without the progress mark;
// every other line stays out of it, and the console, which showed the line, gets no copy.
TEST(WarningRecorderTest, EachWarningIsAWarnLineOfTheSetupLogFile) {
  ::morvantel::testing::CapturingSink inner;
  // A clock that stands still makes the time in the log line known, so the file can be compared as
  // a whole.
  const common::time::FakeClock clock(*common::time::FromCivil({2026, 12, 14, 7, 4, 35, 0}));
  std::ostringstream console;
  ::morvantel::testing::TempDir folder;
  // The logger gets a stream of its own for its console copy, which lets the test see that nothing
  // was written there.
  core::logging::Logger setup_log(clock, console);
  // The log has to be open before the first report, since the recorder writes a warning to it as
  // the warning comes in.
  setup_log.Initialize(folder.path());
  WarningRecorder recorder(inner, &setup_log);
  // An ordinary progress line goes first: the comparison of the whole file below would show it if
  // it had reached the log.
  recorder.Report("Publishing Web.Portal");
  recorder.Report("[warn] IIS:Site: icacls grant for 'IIS AppPool\\Pool' failed (5): Denied.");
  // The mark "[warn]" is gone from the text and the level [WARN] stands in its place, so the log
  // line does not say it twice.
  EXPECT_EQ(common::fs::ReadWholeFile(setup_log.LogFilePath()),
            "2026-12-14T07:04:35.0000000Z [WARN] IIS:Site: icacls grant for 'IIS AppPool\\Pool' "
            "failed (5): Denied.\r\n");
  // The empty stream shows that the warning went to the file alone, although this logger has a
  // console to write to.
  EXPECT_EQ(console.str(), "");
  // Writing to the log does not replace keeping the warning: the closing lines still need it.
  EXPECT_THAT(recorder.Warnings(), ::testing::SizeIs(1));
}

}  // namespace
}  // namespace morvantel::frontend
