#include "tests/support/fake_store.h"

#include <mutex>
#include <utility>

#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "tools/package_builders/digest.h"

namespace morvantel::testing {

// The current script, swapped whole while the server's threads read it.
struct FakeStore::RegistrationScript {
  std::mutex mutex;
  std::shared_ptr<AnswerScript> script;

  PeerAnswer Next() {
    std::shared_ptr<AnswerScript> current;
    {
      std::lock_guard lock(mutex);
      current = script;
    }
    return current->Next();
  }
};

FakeStore::FakeStore() : peer_(std::make_unique<FakePeer>()) {
  Install();
}

FakeStore::FakeStore(const TestCertificate& identity)
    : peer_(std::make_unique<FakePeer>(identity)) {
  Install();
}

FakeStore::~FakeStore() = default;

void FakeStore::Install() {
  registrations_ = std::make_shared<RegistrationScript>();
  RefuseRegistrations(401);
  AdvertisePackageKey("");
  peer_->On(
      "POST", std::string(kRegisterPath),
      [registrations = registrations_](const RecordedRequest&) { return registrations->Next(); });
}

std::string FakeStore::BaseUrl() const {
  return peer_->Url("");
}

std::string FakeStore::RegisterUrl() const {
  return peer_->Url(kRegisterPath);
}

void FakeStore::ScriptRegistrations(std::vector<PeerAnswer> answers) {
  auto script = std::make_shared<AnswerScript>(std::move(answers));
  std::lock_guard lock(registrations_->mutex);
  registrations_->script = std::move(script);
}

void FakeStore::AcceptRegistrations(std::string instance_jwt) {
  ScriptRegistrations({Ready(instance_jwt)});
}

void FakeStore::RefuseRegistrations(int status) {
  ScriptRegistrations({Refused(status)});
}

namespace {

std::string CatalogueEntry(const FakeStore::BaseApp& app) {
  std::string entry =
      R"({"name":)" + JsonQuoted(app.name) + R"(,"appKey":)" + JsonQuoted(app.app_key);
  if (app.latest_version) entry += R"(,"latestVersion":)" + JsonQuoted(*app.latest_version);
  return entry + "}";
}

PeerAnswer GrantOf(const FakeStore::BaseApp& app) {
  if (app.grant_answer) return *app.grant_answer;
  const std::string url = app.download_url.value_or(FakeStore::PackagePath(app.app_key));
  const std::string digest =
      app.granted_sha256.value_or(tools::package_builders::Sha256Hex(app.package));
  return JsonAnswer(200, R"({"success":true,"data":{"downloadUrl":)" + JsonQuoted(url) +
                             R"(,"manifestSha256":)" + JsonQuoted(digest) + R"(},"message":null})");
}

// The "AppId" of an install request; empty when the body names none.
std::string RequestedAppId(const RecordedRequest& request) {
  try {
    const common::json::Value body = common::json::Parse(request.body);
    const common::json::Value* app_id = body.FindLastExact("AppId");
    return app_id != nullptr && app_id->is_string() ? app_id->as_string() : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

void FakeStore::AdvertisePackageKey(std::string key_base64) {
  advertised_key_ = std::move(key_base64);
  AnswerCatalogue();
}

void FakeStore::AnswerCatalogue() {
  const std::string key = advertised_key_.empty() ? "null" : JsonQuoted(advertised_key_);
  std::string apps;
  for (const BaseApp& app : apps_) apps += (apps.empty() ? "" : ",") + CatalogueEntry(app);
  peer_->On("GET", std::string(kBaseAppsPath),
            JsonAnswer(200, R"({"data":{"apps":[)" + apps + R"(],"storePackagePublicKeyBase64":)" +
                                key + "}}"));
}

void FakeStore::OfferBaseApps(std::vector<BaseApp> apps) {
  apps_ = std::move(apps);
  AnswerCatalogue();
  peer_->On("POST", std::string(kInstallPath), [apps = apps_](const RecordedRequest& request) {
    const std::string app_id = RequestedAppId(request);
    for (const BaseApp& app : apps) {
      if (app.app_key == app_id) return GrantOf(app);
    }
    return JsonAnswer(404, R"({"success":false,"message":"No such app."})");
  });
  for (const BaseApp& app : apps_) {
    peer_->On("GET", PackagePath(app.app_key), PeerAnswer{.body = app.package});
  }
}

std::string FakeStore::PackagePath(std::string_view app_key) {
  return "/packages/" + std::string(app_key) + ".mvpck";
}

std::vector<RecordedRequest> FakeStore::RequestsTo(std::string_view path) const {
  std::vector<RecordedRequest> found;
  for (RecordedRequest& request : peer_->Requests()) {
    if (request.path == path) found.push_back(std::move(request));
  }
  return found;
}

std::vector<RecordedRequest> FakeStore::Registrations() const {
  return RequestsTo(kRegisterPath);
}

std::vector<RecordedRequest> FakeStore::CatalogueRequests() const {
  return RequestsTo(kBaseAppsPath);
}

std::vector<RecordedRequest> FakeStore::GrantRequests() const {
  return RequestsTo(kInstallPath);
}

std::vector<RecordedRequest> FakeStore::PackageDownloads() const {
  std::vector<RecordedRequest> found;
  for (RecordedRequest& request : peer_->Requests()) {
    if (request.path.starts_with("/packages/")) found.push_back(std::move(request));
  }
  return found;
}

PeerAnswer FakeStore::Ready(std::string_view instance_jwt) {
  return JsonAnswer(
      200, R"({"data":{"status":"ready","instanceJwt":)" + JsonQuoted(instance_jwt) + "}}");
}

PeerAnswer FakeStore::Refused(int status) {
  return JsonAnswer(status, R"({"error":"refused"})");
}

PeerAnswer FakeStore::Slow(std::chrono::milliseconds delay) {
  PeerAnswer answer = Ready("late.jwt");
  answer.delay = delay;
  return answer;
}

}  // namespace morvantel::testing
