// A registration the store accepts on a re-send, after the install deferred it: recorded for
// the instance of the installation folder whose id it names (account binding, manifest),
// and, for the install's own retry queue, taken from the timer's passes when the run ends.
#include "core/orchestration/delivered_registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/time/fake_clock.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/orchestration/instance_identity.h"
#include "tests/core/registration/store_registration_test_support.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/file_protection.h"
#include "tests/support/instance_names.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using registration::DeliveredRegistration;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::string_view kAlphaId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kBetaId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::string_view kDeferredAt = "2026-03-01T08:15:00.000Z";

class DeliveredRegistrationTest : public ::testing::Test {
 protected:
  DeliveredRegistrationTest() {
    Install("Alpha", kAlphaId);
    Install("Beta", kBetaId);
  }

  // An instance of the folder as an install leaves it: its deferred manifest (with a
  // member of someone else's) and its own fingerprint copy.
  void Install(const std::string& name, std::string_view id) const {
    serialization::InstallManifest manifest;
    manifest.InstanceName = name;
    manifest.InstallDir = Root().string();
    manifest.Registration = serialization::InstallManifestRegistration{
        "deferred", std::string(kDeferredAt), "timeout", QueueFile().string(), std::nullopt};
    const fs::path file = Layout(name).ManifestPath();
    fs::create_directories(file.parent_path());
    manifest::InstallManifestWriter::WriteAtomic(file, manifest);
    json::Value document = json::Parse(common::fs::ReadWholeFile(file));
    document.Set("note", json::Value::String("kept"));
    morvantel::testing::WriteFile(file, json::Write(document));
    WriteInstanceFingerprint(Layout(name).FingerprintPath().string(), id);
  }

  fs::path Root() const { return scratch_.path() / "C" / "Morvantel"; }
  fs::path QueueFile() const { return Root() / "Setup" / "register-queue.json"; }
  common::instance_layout::InstanceLayout Layout(const std::string& name) const {
    return common::instance_layout::InstanceLayout(Root(), morvantel::testing::ParsedName(name));
  }
  json::Value Manifest(const std::string& name) const {
    return json::Parse(common::fs::ReadWholeFile(Layout(name).ManifestPath()));
  }
  fs::path Binding(const std::string& name) const {
    return Layout(name).InstanceDir() / "Cache" / "account-binding.json";
  }
  static DeliveredRegistration Delivered(std::string_view id, std::string jwt) {
    serialization::InstanceRegistrationPayload payload =
        registration::store_test::Payload(std::string(id));
    return DeliveredRegistration{
        .InstanceId = payload.InstanceId, .InstanceJwt = std::move(jwt), .Payload = payload};
  }
  static std::string Text(const json::Value& object, std::string_view name) {
    const json::Value* value = object.FindFirstExact(name);
    return value == nullptr ? "(absent)" : value->is_null() ? "(null)" : value->as_string();
  }

  morvantel::testing::TempDir scratch_;
  common::time::FakeClock clock_{registration::store_test::kStart};
  morvantel::testing::CapturingSink log_;
};

TEST_F(DeliveredRegistrationTest, TheInstanceWithTheIdIsBoundAndItsManifestSaysRegistered) {
  // The id as the store may spell it: the instance copy decides, letter case aside.
  std::string upper(kBetaId);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  clock_.Advance(std::chrono::seconds(90));
  const std::vector<DeliveredRecord> records =
      RecordDeliveredRegistration(Root(), Delivered(upper, "beta.instance.jwt"), &log_, clock_);

  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].instance.Text(), "Beta");
  EXPECT_TRUE(records[0].binding_written);
  EXPECT_TRUE(records[0].manifest_written);
  const json::Value binding = json::Parse(common::fs::ReadWholeFile(Binding("Beta")));
  EXPECT_EQ(Text(binding, "instanceJwt"), "beta.instance.jwt");
  EXPECT_EQ(Text(binding, "tenantId"), "acme");
  EXPECT_EQ(morvantel::testing::WhyNotOwnerOnly(Binding("Beta")), "");

  const json::Value manifest = Manifest("Beta");
  const json::Value& registration = *manifest.FindFirstExact("registration");
  EXPECT_EQ(Text(registration, "status"), "registered");
  // The attempt the store accepted is the re-send's.
  EXPECT_EQ(Text(registration, "attemptedAt"), "2026-03-01T08:16:30.000Z");
  EXPECT_EQ(Text(registration, "failureCode"), "");
  EXPECT_EQ(Text(registration, "queuePath"), "(null)");
  EXPECT_EQ(Text(registration, "instanceId"), upper);
  // Every other member of the manifest stays as it was.
  EXPECT_EQ(Text(manifest, "note"), "kept");
  EXPECT_EQ(Text(manifest, "instanceName"), "Beta");

  // The neighbour of the same folder is not touched.
  EXPECT_EQ(Text(*Manifest("Alpha").FindFirstExact("registration"), "status"), "deferred");
  EXPECT_FALSE(fs::exists(Binding("Alpha")));
  EXPECT_THAT(log_.lines, Contains("Instance registered with Store (instanceId=" + upper + ")."));
  for (const std::string& line : log_.lines) EXPECT_THAT(line, Not(HasSubstr("beta.instance")));
}

TEST_F(DeliveredRegistrationTest, AnIdNoInstanceOfTheFolderCarriesRecordsNothing) {
  // The folder's own fingerprint copy holds it, but no instance's: no proof of whose it is.
  WriteInstanceFingerprint(InstanceFingerprintPath(Root().string()),
                           "11111111-2222-3333-4444-555555555555");
  for (const std::string id : {"11111111-2222-3333-4444-555555555555", "", "  "}) {
    EXPECT_THAT(RecordDeliveredRegistration(Root(), Delivered(id, "jwt"), &log_, clock_), IsEmpty())
        << id;
  }
  EXPECT_FALSE(fs::exists(Binding("Alpha")));
  EXPECT_FALSE(fs::exists(Binding("Beta")));
  EXPECT_TRUE(log_.lines.empty());
}

// An instance installed into a folder after another takes the folder's id: the store knows
// the two as one instance, so the one registration it accepts is recorded for both, and
// neither is left saying it waits for a queue that no longer holds it.
TEST_F(DeliveredRegistrationTest, EveryInstanceThatCarriesTheIdIsRecorded) {
  Install("Gamma", kBetaId);

  const std::vector<DeliveredRecord> records =
      RecordDeliveredRegistration(Root(), Delivered(kBetaId, "shared.instance.jwt"), &log_, clock_);

  ASSERT_EQ(records.size(), 2u);
  for (const DeliveredRecord& record : records) {
    const std::string name = record.instance.Text();
    EXPECT_TRUE(record.binding_written) << name;
    EXPECT_TRUE(record.manifest_written) << name;
    EXPECT_EQ(Text(*Manifest(name).FindFirstExact("registration"), "status"), "registered");
    EXPECT_EQ(Text(json::Parse(common::fs::ReadWholeFile(Binding(name))), "instanceJwt"),
              "shared.instance.jwt");
  }
  EXPECT_THAT((std::vector<std::string>{records[0].instance.Text(), records[1].instance.Text()}),
              ::testing::UnorderedElementsAre("Beta", "Gamma"));
  EXPECT_EQ(Text(*Manifest("Alpha").FindFirstExact("registration"), "status"), "deferred");
}

// The install's own retry queue: its timer delivered two registrations of the queue file
// while the run went on; the run's own is handed back, the other instance's goes back into
// the queue, due at once, for the retry-register verb, and a warning says so.
TEST_F(DeliveredRegistrationTest, TheRunTakesItsOwnTimerDeliveryAndQueuesAnotherInstancesAgain) {
  registration::store_test::FakeTimers timers;
  registration::store_test::FakePeer store;
  store.On("POST", std::string(registration::store_test::kRegisterPath),
           registration::store_test::Ready("a.jwt"));
  RetryQueueKeeper keeper(clock_, timers);
  registration::RetryQueue& queue =
      keeper.Keep(std::make_unique<registration::InstanceRegisterWebhook>(
                      store.Url(std::string(registration::store_test::kRegisterPath)), "",
                      std::span<const std::uint8_t>()),
                  QueueFile());
  queue.EnqueueAsync(registration::store_test::Payload(std::string(kAlphaId)));
  queue.AppendAndSave(serialization::PendingWebhook{
      .Payload = registration::store_test::Payload(std::string(kBetaId)),
      .NextAt = common::time::OffsetAtUtc(registration::store_test::kStart)});
  clock_.Advance(std::chrono::seconds(30));
  ASSERT_TRUE(timers.FireLatest());

  InstallationOptions options;
  options.InstallDir = Root().string();
  const std::optional<DeliveredRegistration> own =
      TakeOwnTimerDelivery(keeper, options, kAlphaId, &log_, clock_);

  ASSERT_TRUE(own);
  EXPECT_EQ(own->InstanceId, kAlphaId);
  EXPECT_EQ(own->InstanceJwt, "a.jwt");
  const json::Value file = json::Parse(common::fs::ReadWholeFile(QueueFile()));
  const std::vector<json::Value>& entries = file.FindFirstExact("pendingWebhooks")->items();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(Text(*entries[0].FindFirstExact("payload"), "instanceId"), kBetaId);
  EXPECT_EQ(entries[0].FindFirstExact("attempt")->number_text(), "0");
  EXPECT_EQ(Text(entries[0], "nextAt"), "2026-03-01T08:15:30+00:00");
  EXPECT_THAT(log_.lines,
              Contains("[warn] The Store accepted the queued registration of instance " +
                       std::string(kBetaId) + " while this run went on; it waits in '" +
                       QueueFile().string() + "' again to be finished: run " +
                       RetryRegisterCommand(Root().string())));
  // The re-sends have ended: no timer is left to deliver after the run.
  EXPECT_EQ(timers.Pending(), 0);
}

}  // namespace
}  // namespace morvantel::core::orchestration
