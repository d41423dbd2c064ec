// Base applications installed from the application store by whole install runs: a
// secondary instance (no main-instance bootstrap wait) registered with the fake store, so
// the run has its instance token when it reaches the base-app step, and packages signed
// with the key the installer pins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "common/json/json_writer.h"
#include "tests/e2e/install_run.h"
#include "tests/support/fake_main_gate.h"
#include "tests/support/fake_store.h"
#include "tests/support/store_app_package.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/test_keys.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::FakeStore;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Part of the names the tests look up: services are "Morvantel.Branch." plus a role, and the pool
// is "Morvantel.Branch.WebPortalPool".
constexpr std::string_view kInstance = "Branch";
// The fake store hands this out when it accepts a registration. The tests then look for it in the
// grant headers and the account binding, and check that the logs do not contain it.
constexpr std::string_view kBranchInstanceToken = "eyJ.branch-instance.sig";

// Joins the parts of a whole install run: the constructor ties payload, signing key and settings
// to the fake store, a test offers applications built by Offered, InstallSecondary runs the
// installer, and the remaining helpers read back what the run printed or left on disk. GoogleTest
// builds a new fixture for each test, so offers, queues and recycle counts do not carry over.
class StoreAppsInstallTest : public ::testing::Test {
 protected:
  StoreAppsInstallTest() {
    // A payload of its own whose signing key is kept: the store signs its application
    // packages with the same key the installer pins for the framework.
    const fs::path pem = install_.machine().root() / "store-key.pem";
    // Building the variant writes the private key to the pem path, so this has to come before the
    // load below.
    payload_ = install_.MakePayloadVariant("keyed", {"--write-store-key", pem.string()});
    key_.emplace(morvantel::testing::TestKey::LoadPrivatePem(pem));
    // Acceptance is the default here; the tests of deferred registrations call RefuseRegistrations
    // before they install.
    store_.AcceptRegistrations(std::string(kBranchInstanceToken));

    common::json::Value sections = common::json::Value::Object();
    common::json::Value store_section = common::json::Value::Object();
    // Points the run's registration at the fake store, whose address is known once store_ has been
    // constructed.
    store_section.Set("RegisterUrl", common::json::Value::String(store_.RegisterUrl()));
    sections.Set("Store", std::move(store_section));
    common::json::Value crypto = common::json::Value::Object();
    // The public half of the key that Offered signs with. If the two differed, packages would be
    // refused at the step 'verify-signature', as the forged Planner is further down.
    crypto.Set("StorePublicKeyBase64", common::json::Value::String(key_->SpkiBase64()));
    sections.Set("SetupCrypto", std::move(crypto));
    install_.WriteSettings(std::move(sections));
  }

  // Builds a signed package and the catalogue entry for it, with name, version and package in
  // agreement. Offered("Ledger", "1.4.0") holds bin/Ledger.dll and has the key "morvantel.Ledger".
  // Tests that need a disagreement or a refused grant change one field of the returned entry
  // before offering it.
  FakeStore::BaseApp Offered(const std::string& folder, const std::string& version) const {
    morvantel::testing::StoreAppPackage package(folder, version);
    package.AppXml("6f1c2a3b-4d5e-4f60-8a71-92b3c4d5e6f7")
        .File("bin/" + folder + ".dll", "MZ " + folder)
        .SignWith(*key_);
    return FakeStore::BaseApp{.name = folder,
                              .app_key = "morvantel." + folder,
                              .latest_version = version,
                              .package = package.Build(scratch_.path())};
  }

  // Runs the install but leaves the exit code to the caller. A free port is asked for on each
  // call. The offers and the store's answer to registrations must be set before it, because the
  // run reads them as it goes.
  ProcessOutcome InstallSecondary() {
    return install_.Install({"--payload", payload_.string(), "--secondary", "--instance-name",
                             std::string(kInstance), "--main-url", gate_.ServiceUrl(),
                             "--skip-federation-register", "--iis", "--web-port",
                             InstallRun::FreePort()});
  }

  fs::path InstanceDir() const { return install_.InstanceDir(std::string(kInstance)); }
  // Gives one "name version" text per entry, in the order of the file, so that ElementsAre can
  // check the order as well as the content. An entry named Ledger with version 1.4.0 becomes
  // "Ledger 1.4.0". The install must have written instance.json with its Solutions list.
  std::vector<std::string> Solutions() const {
    std::vector<std::string> solutions;
    // Kept in a named local because the loop below walks entries that live inside the parsed
    // document.
    const common::json::Value document =
        common::json::Parse(common::fs::ReadWholeFile(InstanceDir() / "Version" / "instance.json"));
    for (const common::json::Value& entry : document.FindLastExact("Solutions")->items()) {
      solutions.push_back(entry.FindLastExact("SolutionName")->as_string() + " " +
                          entry.FindLastExact("Version")->as_string());
    }
    return solutions;
  }
  // How often appcmd recycled the instance's web portal pool.
  std::int64_t PoolRecycles() {
    const fs::path file = install_.machine().root() / "state" / "iis" / "recycles.json";
    // A missing file counts as zero, as does a missing entry for the pool further down, so a run
    // that recycled nothing needs no special case in the tests.
    if (!fs::exists(file)) return 0;
    const common::json::Value counts = common::json::Parse(common::fs::ReadWholeFile(file));
    const common::json::Value* count =
        counts.FindLastExact("Morvantel." + std::string(kInstance) + ".WebPortalPool");
    return count == nullptr ? 0 : count->as_int64().value_or(0);
  }
  // Keeps the progress lines about service restarts and pool recycles, in the order printed. Both
  // texts are matched at the start of the line, so a "[warn] appcmd recycle apppool" line is left
  // out. A run that loads new applications gives three lines: two services and one pool.
  static std::vector<std::string> Restarts(const ProcessOutcome& run) {
    std::vector<std::string> lines;
    for (const std::string& message : ProgressMessages(run)) {
      if (message.starts_with("Restarting ") ||
          message.starts_with("[exec] appcmd recycle apppool")) {
        lines.push_back(message);
      }
    }
    return lines;
  }
  void ExpectRunning(const std::string& role) {
    const std::string service = "Morvantel." + std::string(kInstance) + "." + role;
    // Asks the test machine's own service query rather than the installer's output, so a restart
    // that stopped the service without starting it again would show here.
    const auto query = install_.machine().Run("sc.exe", "query \"" + service + "\"");
    EXPECT_THAT(query.standard_output, HasSubstr("RUNNING")) << service;
  }

  InstallRun install_;
  morvantel::testing::TempDir scratch_;
  fs::path payload_;
  // Optional because the key exists only after the constructor has built the payload. Offered
  // dereferences it without a check, so the constructor must fill it.
  std::optional<morvantel::testing::TestKey> key_;
  FakeStore store_;
  morvantel::testing::FakeMainGate gate_;
};

TEST_F(StoreAppsInstallTest, ThreeApplicationsAreInstalledAndTheHostsReloadThem) {
  store_.OfferBaseApps(
      {Offered("Ledger", "1.4.0"), Offered("Planner", "2.1.0"), Offered("Reports", "0.9.1")});

  const ProcessOutcome run = InstallSecondary();

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(RecordText(ResultRecord(run), "code"), "OK");
  const std::vector<std::string> messages = ProgressMessages(run);
  for (const char* line : {"Base app installed: Ledger 1.4.0", "Base app installed: Planner 2.1.0",
                           "Base app installed: Reports 0.9.1"}) {
    // Contains looks for the whole line, so a wrong version in the message fails as surely as a
    // missing application.
    EXPECT_THAT(messages, Contains(line));
  }
  EXPECT_THAT(messages, Not(Contains(StartsWith("[warn] Base app install failed"))));
  for (const auto& [folder, version] : std::vector<std::pair<std::string, std::string>>{
           {"Ledger", "1.4.0"}, {"Planner", "2.1.0"}, {"Reports", "0.9.1"}}) {
    const fs::path installed = InstanceDir() / "Applications" / folder / version;
    EXPECT_TRUE(fs::exists(installed / "app.xml")) << installed;
    EXPECT_TRUE(fs::exists(installed / ".morvantel" / "verified-install.json")) << installed;
  }
  // The seeded applications come first; each store application follows in the order
  // installed, and the seeded site lists it.
  EXPECT_THAT(Solutions(), ElementsAre("Workflow 1.3.0", "Management 0.0.0", "Ledger 1.4.0",
                                       "Planner 2.1.0", "Reports 0.9.1"));
  const std::string site_settings =
      common::fs::ReadWholeFile(InstanceDir() / "Sites" / "localhost" / "settings.xml");
  for (const char* app : {"Ledger", "Planner", "Reports"}) {
    // The closing part of the opening tag and the "</Name>" are part of the match, so the name has
    // to be the full text of a Name element. The same word elsewhere in the settings does not
    // count.
    EXPECT_THAT(site_settings, HasSubstr(std::string("System.String\">") + app + "</Name>"));
  }
  EXPECT_THAT(messages, Not(Contains(HasSubstr("skipping ApplicationItem registration"))));
  for (const morvantel::testing::RecordedRequest& grant : store_.GrantRequests()) {
    // The token comes from the store's answer to the registration, so this also shows that the run
    // registered before it asked for the grants.
    EXPECT_EQ(grant.Header("Authorization"), "Bearer " + std::string(kBranchInstanceToken));
  }

  const std::string prefix = "Morvantel." + std::string(kInstance) + ".";
  const std::vector<std::string> restarts = Restarts(run);
  // Three lines for three applications: the hosts are restarted once after the whole batch.
  // Restarting after each application would give nine. The check is fatal because the lines below
  // index the list.
  ASSERT_EQ(restarts.size(), 3u) << run.out;
  EXPECT_EQ(restarts[0], "Restarting " + prefix + "ApplicationService (base-app install)");
  EXPECT_EQ(restarts[1], "Restarting " + prefix + "WorkflowService (base-app install)");
  EXPECT_THAT(restarts[2], StartsWith("[exec] appcmd recycle apppool \""));
  // Read from the machine's state and not from the run's output, so the printed recycle line is
  // backed by one that took place.
  EXPECT_EQ(PoolRecycles(), 1);
  ExpectRunning("ApplicationService");
  ExpectRunning("WorkflowService");
  EXPECT_EQ(RecordText(install_.Manifest(std::string(kInstance)), "status"), "complete");
}

TEST_F(StoreAppsInstallTest, TheSecondOfThreeFailingKeepsTheFirstAndReportsTheFailure) {
  FakeStore::BaseApp forged = Offered("Planner", "2.1.0");
  // A newly generated key that the settings do not pin, which makes the signature well formed but
  // wrong for this installer.
  const auto other_key = morvantel::testing::TestKey::Generate("P-256");
  morvantel::testing::StoreAppPackage package("Planner", "2.1.0");
  package.File("bin/Planner.dll", "MZ forged").SignWith(other_key);
  // Only the package is swapped. Name and offered version still fit, so the signature is what the
  // run refuses.
  forged.package = package.Build(scratch_.path());
  store_.OfferBaseApps({Offered("Ledger", "1.4.0"), forged, Offered("Reports", "0.9.1")});

  const ProcessOutcome run = InstallSecondary();

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(RecordText(ResultRecord(run), "code"), "OK");
  const std::vector<std::string> messages = ProgressMessages(run);
  EXPECT_THAT(messages, Contains("Base app installed: Ledger 1.4.0"));
  EXPECT_THAT(messages,
              Contains("[warn] Base app install failed (non-fatal): App 'Planner' failed at step "
                       "'verify-signature': Store package signature verification failed: The "
                       "verified-install Store signature is invalid."));
  EXPECT_TRUE(fs::exists(InstanceDir() / "Applications" / "Ledger" / "1.4.0" / "app.xml"));
  // A refused package must leave no folder behind. Reports is absent for another reason: the run
  // stops at the first failure and does not reach it.
  EXPECT_FALSE(fs::exists(InstanceDir() / "Applications" / "Planner"));
  EXPECT_FALSE(fs::exists(InstanceDir() / "Applications" / "Reports"));
  EXPECT_THAT(Solutions(), ElementsAre("Workflow 1.3.0", "Management 0.0.0", "Ledger 1.4.0"));
  // One grant for Ledger and one for Planner; a third would mean that the run went on to Reports
  // after the failure.
  EXPECT_EQ(store_.GrantRequests().size(), 2u);
  // The application that was installed is loaded.
  EXPECT_EQ(Restarts(run).size(), 3u) << run.out;
  EXPECT_EQ(PoolRecycles(), 1);
}

// The version the catalogue names and the version signed into the package, which differ in both
// cases below.
struct OfferedVersion {
  const char* offered;
  const char* packaged;
};

// Adds the version pair to the fixture, so the parameterised test keeps Offered, InstallSecondary
// and the readers.
class OfferedVersionTest : public StoreAppsInstallTest,
                           public ::testing::WithParamInterface<OfferedVersion> {};

// The catalogue offers Alpha at one version and the grant is asked for it; the correctly
// signed package holds another, newer or older. It is refused before anything of it is
// unpacked, nothing of it is kept, and the install goes on without it.
TEST_P(OfferedVersionTest, ASignedPackageOfAnotherVersionIsRefused) {
  const OfferedVersion& versions = GetParam();
  FakeStore::BaseApp alpha = Offered("Alpha", versions.packaged);
  // Set after the package is built, so the signature stays valid while the catalogue disagrees
  // with it. For the pair 1.0.0 and 2.0.0, the store offers 1.0.0 and serves a package of 2.0.0.
  alpha.latest_version = versions.offered;
  store_.OfferBaseApps({alpha});

  const ProcessOutcome run = InstallSecondary();

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::vector<std::string> messages = ProgressMessages(run);
  EXPECT_THAT(messages,
              Contains("[warn] Base app install failed (non-fatal): App 'Alpha' failed at step "
                       "'verify-version': The Store offered version " +
                       std::string(versions.offered) +
                       " of 'Alpha', but its signed package holds version " +
                       std::string(versions.packaged) +
                       ". A package of another version than the one offered is refused: nothing "
                       "of it was unpacked, and the downloaded file was removed."));
  EXPECT_THAT(messages, Not(Contains(StartsWith("Base app installed: Alpha"))));
  // The extraction line would appear if the version were checked only after unpacking, even if the
  // files were cleaned up later.
  EXPECT_THAT(messages, Not(Contains(HasSubstr("[Alpha] Extracting package"))));
  EXPECT_FALSE(fs::exists(InstanceDir() / "Applications" / "Alpha"));
  EXPECT_FALSE(fs::exists(InstanceDir() / "downloads" / "Alpha.mvpck"));
  // The space after the name matches the "name version" form that Solutions builds.
  EXPECT_THAT(Solutions(), Not(Contains(StartsWith("Alpha "))));
}

// Both directions are needed: a check that refused only older packages would pass one case and
// fail the other.
INSTANTIATE_TEST_SUITE_P(Versions, OfferedVersionTest,
                         ::testing::Values(OfferedVersion{"1.0.0", "2.0.0"},
                                           OfferedVersion{"2.0.0", "1.0.0"}),
                         [](const ::testing::TestParamInfo<OfferedVersion>& info) {
                           // The name is chosen by position, so the order of the values above must
                           // stay in step with it.
                           return info.index == 0 ? std::string("OfferedOlderThanServed")
                                                  : std::string("OfferedNewerThanServed");
                         });

TEST_F(StoreAppsInstallTest, NoApplicationInstalledLeavesTheHostsAndThePoolAlone) {
  FakeStore::BaseApp refused = Offered("Ledger", "1.4.0");
  // The message in this body is expected at the end of the run's warning. Ledger is offered first,
  // so its refusal ends the step before Reports is tried, and nothing gets installed.
  refused.grant_answer =
      morvantel::testing::JsonAnswer(403, R"({"success":false,"message":"Not entitled."})");
  store_.OfferBaseApps({refused, Offered("Reports", "0.9.1")});

  const ProcessOutcome run = InstallSecondary();

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(ProgressMessages(run),
              Contains("[warn] Base app install failed (non-fatal): App 'Ledger' failed at step "
                       "'install-request': HTTP 403 at " +
                       store_.BaseUrl() + "/api/instance/install: Not entitled."));
  // With no new application there is nothing to load, so restarting the hosts would only interrupt
  // them.
  EXPECT_THAT(Restarts(run), IsEmpty());
  EXPECT_EQ(PoolRecycles(), 0);
  EXPECT_FALSE(fs::exists(InstanceDir() / "Applications" / "Ledger"));
  // The service is up from the install itself, without a base-app restart.
  ExpectRunning("ApplicationService");
}

// The portal's pool that cannot be recycled runs without the applications it was to load:
// a warning of the run, in its lines and its closing "Needs attention" lines.
TEST_F(StoreAppsInstallTest, APoolRecycleThatFailsIsAWarningOfTheRun) {
  // The code 5 and the tool's text both return in the warning as "failed (5): ERROR (
  // message:Access is denied. )". The line break at the end of the output is expected to be gone,
  // leaving a single space before the next sentence.
  install_.machine().FailTool("appcmd.exe", "recycle", 5,
                              "ERROR ( message:Access is denied. )\r\n");
  store_.OfferBaseApps({Offered("Ledger", "1.4.0")});

  const ProcessOutcome run = InstallSecondary();

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string warning =
      "appcmd recycle apppool \"Morvantel." + std::string(kInstance) +
      ".WebPortalPool\" failed (5): ERROR ( message:Access is denied. ) The web portal loads the "
      "new base applications once its pool is recycled.";
  EXPECT_THAT(ProgressMessages(run), Contains("[warn] " + warning));
  EXPECT_THAT(ClosingMessages(run), Contains("Needs attention: " + warning));
  // The failed call is not counted as a recycle.
  EXPECT_EQ(PoolRecycles(), 0);
}

// ---- A registration the install deferred, finished by retry-register -------------------

// Everything the run wrote to be read: its output and every log file.
std::string EveryLog(const InstallRun& install, const std::vector<ProcessOutcome>& runs) {
  // Gathers everything into one text so that a single search can show that the token was not
  // written anywhere in it. The logs folder has to exist, as the iterator throws otherwise, and
  // its subfolders are not descended into.
  std::string text = install.InstallLog();
  for (const auto& entry : fs::directory_iterator(install.program().folder() / "logs")) {
    text += common::fs::ReadWholeFile(entry.path());
  }
  for (const ProcessOutcome& run : runs) text += run.out + run.err;
  return text;
}

TEST_F(StoreAppsInstallTest, RetryRegisterFinishesADeferredRegistrationWithItsBaseApplications) {
  // The 503 leaves the install without an instance token. It still exits with 0, but queues the
  // registration and skips the base applications, which need the token for their grants.
  store_.RefuseRegistrations(503);
  store_.OfferBaseApps({Offered("Ledger", "1.4.0")});
  const ProcessOutcome install = InstallSecondary();
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  const fs::path queue = install_.InstallDir() / "Setup" / "register-queue.json";
  ASSERT_TRUE(fs::exists(queue));
  EXPECT_THAT(
      ClosingMessages(install),
      Contains("Deferred: store registration (no-identity) and the base applications \u2014 "
               "run: morvantel-setup retry-register --install-dir \"" +
               install_.InstallDir().string() +
               "\" (it sends the registration again; once the Store accepts it, it keeps "
               "the instance token and installs the base applications)"));
  EXPECT_FALSE(fs::exists(InstanceDir() / "Applications" / "Ledger"));

  // The store has to accept before the command runs, or the pass would meet the same refusal
  // again.
  store_.AcceptRegistrations(std::string(kBranchInstanceToken));
  MakeQueueDue(queue);
  const ProcessOutcome retry =
      install_.Run({"retry-register", "--install-dir", install_.InstallDir().string()});

  ASSERT_EQ(retry.exit_code, 0) << retry.out << retry.err;
  // This one id must appear unchanged in the manifest and the binding. It is compared with the
  // whole file content, so even a trailing line break in the fingerprint file would fail the test.
  const std::string id =
      common::fs::ReadWholeFile(InstanceDir() / "Cache" / "instance.fingerprint");
  // Held in a named local because registration below refers into it.
  const common::json::Value manifest = install_.Manifest(std::string(kInstance));
  const common::json::Value& registration = *manifest.FindFirstExact("registration");
  EXPECT_EQ(RecordText(registration, "status"), "registered");
  EXPECT_EQ(RecordText(registration, "instanceId"), id);
  EXPECT_EQ(RecordText(registration, "failureCode"), "");
  EXPECT_EQ(RecordText(registration, "queuePath"), "(null)");
  // The binding keeps the instance token, for the owner alone.
  const fs::path binding = InstanceDir() / "Cache" / "account-binding.json";
  const common::json::Value bound = common::json::Parse(common::fs::ReadWholeFile(binding));
  EXPECT_EQ(RecordText(bound, "instanceId"), id);
  EXPECT_EQ(RecordText(bound, "instanceJwt"), kBranchInstanceToken);
  // The mask keeps the nine read, write and execute bits, and the comparison is exact: mode 0600
  // passes, while 0640 or 0700 fails.
  EXPECT_EQ(fs::status(binding).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The base application the install skipped, installed with the token, and the hosts
  // restarted to load it.
  EXPECT_TRUE(fs::exists(InstanceDir() / "Applications" / "Ledger" / "1.4.0" / "app.xml"));
  EXPECT_THAT(Solutions(), Contains("Ledger 1.4.0"));
  EXPECT_THAT(retry.out, HasSubstr("[retry-register] Base app installed: Ledger 1.4.0"));
  EXPECT_THAT(retry.out,
              HasSubstr("[retry-register] Restarting Morvantel." + std::string(kInstance) +
                        ".ApplicationService (base-app install)"));
  ExpectRunning("ApplicationService");
  for (const morvantel::testing::RecordedRequest& grant : store_.GrantRequests()) {
    EXPECT_EQ(grant.Header("Authorization"), "Bearer " + std::string(kBranchInstanceToken));
  }
  // The pass delivered the only registration: the queue it emptied is gone.
  EXPECT_FALSE(fs::exists(queue));
  // Covers both runs and the log files, since the install was refused the token and the retry is
  // the run that receives it.
  EXPECT_THAT(EveryLog(install_, {install, retry}), Not(HasSubstr(kBranchInstanceToken)));

  // Nothing is left: a second pass has nothing to send.
  const ProcessOutcome again =
      install_.Run({"retry-register", "--install-dir", install_.InstallDir().string()});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  // One grant over all three runs: the install had no token to ask with, the first retry asked for
  // Ledger, and this pass asked for nothing.
  EXPECT_EQ(store_.GrantRequests().size(), 1u);
}

// What cannot be finished now is said, and the registration waits in the queue again, so
// that the same command finishes it once the cause is gone.
TEST_F(StoreAppsInstallTest, RetryRegisterQueuesAgainWhatItCouldNotFinish) {
  store_.RefuseRegistrations(503);
  FakeStore::BaseApp refused = Offered("Ledger", "1.4.0");
  // Splits the two halves of the work: the registration will go through, while the grant for the
  // base application still fails.
  refused.grant_answer = morvantel::testing::PeerAnswer{.status = 503};
  store_.OfferBaseApps({refused});
  ASSERT_EQ(InstallSecondary().exit_code, 0);
  const fs::path queue = install_.InstallDir() / "Setup" / "register-queue.json";
  store_.AcceptRegistrations(std::string(kBranchInstanceToken));
  MakeQueueDue(queue);

  const ProcessOutcome retry =
      install_.Run({"retry-register", "--install-dir", install_.InstallDir().string()});

  // Unlike an install, where a failed base application is non-fatal, the retry reports unfinished
  // work through its exit code.
  EXPECT_EQ(retry.exit_code, 1) << retry.out << retry.err;
  EXPECT_THAT(retry.out,
              HasSubstr("[retry-register] [warn] Instance " + std::string(kInstance) +
                        " is registered with the Store, but its base applications could not be "
                        "finished; its registration waits in the queue again: run morvantel-setup "
                        "retry-register --install-dir \"" +
                        install_.InstallDir().string() + "\" to finish it."));
  // The registration itself is done and recorded, although its entry is back in the queue for the
  // sake of the applications.
  EXPECT_EQ(RecordText(*install_.Manifest(std::string(kInstance)).FindFirstExact("registration"),
                       "status"),
            "registered");
  // Exactly one entry: the pass neither dropped the registration nor queued it twice.
  ASSERT_EQ(common::json::Parse(common::fs::ReadWholeFile(queue))
                .FindFirstExact("pendingWebhooks")
                ->items()
                .size(),
            1u);

  // Replaces the refused offer with one whose grant succeeds. The queue is not made due again
  // here, so the registration that was put back can be retried at once.
  store_.OfferBaseApps({Offered("Ledger", "1.4.0")});
  const ProcessOutcome finished =
      install_.Run({"retry-register", "--install-dir", install_.InstallDir().string()});
  EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
  EXPECT_TRUE(fs::exists(InstanceDir() / "Applications" / "Ledger" / "1.4.0" / "app.xml"));
}

// A second instance installed into the folder takes the folder's instance id, so its
// deferred registration replaces the first one's in the queue: the store knows the two as
// one instance. Once it accepts the re-send, both are registered, each with its binding and
// its base applications, as the closing line of each install told.
TEST_F(StoreAppsInstallTest, RetryRegisterFinishesEveryInstanceOfTheFolderThatSharesTheId) {
  store_.RefuseRegistrations(503);
  store_.OfferBaseApps({Offered("Ledger", "1.4.0")});
  const std::vector<std::string> names = {"Alpha", "Beta"};
  // Both installs go to the same folder and differ only in the instance name. They are main
  // installs without services, so no restart is checked in this test.
  for (const std::string& name : names) {
    const ProcessOutcome install = install_.Install(
        {"--payload", payload_.string(), "--instance-name", name, "--skip-services"});
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  }
  // The queue belongs to the install folder and not to an instance, so one file and one pass serve
  // both.
  const fs::path queue = install_.InstallDir() / "Setup" / "register-queue.json";
  store_.AcceptRegistrations(std::string(kBranchInstanceToken));
  MakeQueueDue(queue);

  const ProcessOutcome retry =
      install_.Run({"retry-register", "--install-dir", install_.InstallDir().string()});

  ASSERT_EQ(retry.exit_code, 0) << retry.out << retry.err;
  for (const std::string& name : names) {
    // Each instance is checked through its own manifest, binding and Applications folder.
    // Finishing only Beta, whose registration is the one left in the queue, would fail on Alpha.
    const common::json::Value manifest = install_.Manifest(name);
    EXPECT_EQ(RecordText(*manifest.FindFirstExact("registration"), "status"), "registered") << name;
    const fs::path binding = install_.InstanceDir(name) / "Cache" / "account-binding.json";
    ASSERT_TRUE(fs::exists(binding)) << name;
    EXPECT_EQ(RecordText(common::json::Parse(common::fs::ReadWholeFile(binding)), "instanceJwt"),
              kBranchInstanceToken);
    EXPECT_TRUE(
        fs::exists(install_.InstanceDir(name) / "Applications" / "Ledger" / "1.4.0" / "app.xml"))
        << name;
  }
  // Gone only when both instances are finished; unfinished applications would have put the
  // registration back.
  EXPECT_FALSE(fs::exists(queue));
  EXPECT_THAT(retry.out + retry.err, Not(HasSubstr(kBranchInstanceToken)));
}

}  // namespace
}  // namespace morvantel::e2e
