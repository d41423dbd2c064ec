#include "tests/support/fake_store.h"

#include <mutex>
#include <utility>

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

void FakeStore::AdvertisePackageKey(std::string key_base64) {
  const std::string key = key_base64.empty() ? "null" : JsonQuoted(key_base64);
  peer_->On("GET", std::string(kBaseAppsPath),
            JsonAnswer(200, R"({"data":{"apps":[],"storePackagePublicKeyBase64":)" + key + "}}"));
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
