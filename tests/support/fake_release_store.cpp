#include "tests/support/fake_release_store.h"

#include <cctype>

#include "tools/package_builders/digest.h"
#include "tools/package_builders/file_bytes.h"

namespace morvantel::testing {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

FakeReleaseStore::FakeReleaseStore() {
  ServeApiAt(std::string(kApiPath));
}

FakeReleaseStore::FakeReleaseStore(const TestCertificate& identity) : peer_(identity) {
  ServeApiAt(std::string(kApiPath));
}

void FakeReleaseStore::ServeApiAt(std::string api_path) {
  peer_.On("GET", std::move(api_path),
           [this](const RecordedRequest& request) { return Answer(request); });
}

PeerAnswer FakeReleaseStore::Answer(const RecordedRequest& request) const {
  const std::string category = QueryValue(request.query, "category").value_or("");
  const std::lock_guard lock(mutex_);
  const std::map<std::string, PeerAnswer>& script = IsLatest(request) ? latest_ : packages_;
  const std::string key = IsLatest(request)
                              ? category
                              : QueryValue(request.query, "version").value_or("") + "|" + category;
  const auto found = script.find(key);
  return found == script.end() ? PeerAnswer{.status = 404} : found->second;
}

void FakeReleaseStore::Latest(std::string category, PeerAnswer answer) {
  const std::lock_guard lock(mutex_);
  latest_[std::move(category)] = std::move(answer);
}

void FakeReleaseStore::Package(std::string escaped_version, std::string category,
                               PeerAnswer answer) {
  const std::lock_guard lock(mutex_);
  packages_[escaped_version + "|" + category] = std::move(answer);
}

void FakeReleaseStore::Release(std::string_view category, std::string_view version,
                               std::string package_bytes) {
  const std::string digest = tools::package_builders::Sha256Hex(package_bytes);
  Latest(std::string(category), PeerAnswer{.body = LatestBody(version, category, digest),
                                           .content_type = "application/json"});
  Package(std::string(version), std::string(category),
          PeerAnswer{.body = std::move(package_bytes)});
}

void FakeReleaseStore::ServeRelease(const tools::sample_payload::StoreRelease& release) {
  for (const auto& package : release.packages) {
    Release(package.category, release.version, tools::package_builders::ReadText(package.file));
  }
  for (const auto& file : release.feed_packages) {
    // "<id>.<version>.nupkg" where the version is the last three dotted parts.
    std::string name = file.stem().string();
    std::size_t at = name.size();
    for (int dots = 0; dots < 3 && at != std::string::npos; ++dots) at = name.rfind('.', at - 1);
    FeedPackage(name.substr(0, at), name.substr(at + 1), tools::package_builders::ReadText(file));
  }
}

std::string FakeReleaseStore::FeedPath(std::string_view id, std::string_view version) {
  const std::string lower_id = Lower(id);
  const std::string lower_version = Lower(version);
  return "/flat2/" + lower_id + "/" + lower_version + "/" + lower_id + "." + lower_version +
         ".nupkg";
}

void FakeReleaseStore::FeedPackage(std::string_view id, std::string_view version,
                                   std::string bytes) {
  FeedAnswer(id, version, PeerAnswer{.body = std::move(bytes)});
}

void FakeReleaseStore::FeedAnswer(std::string_view id, std::string_view version,
                                  PeerAnswer answer) {
  peer_.On("GET", FeedPath(id, version), std::move(answer));
}

std::string FakeReleaseStore::LatestBody(std::string_view version, std::string_view category,
                                         std::string_view sha256) {
  return R"({"Success":true,"Data":{"Version":")" + std::string(version) + R"(","Category":")" +
         std::string(category) + R"(","ManifestSha256":")" + std::string(sha256) +
         R"("},"Message":"ok"})";
}

std::optional<std::string> FakeReleaseStore::QueryValue(std::string_view query,
                                                        std::string_view name) {
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    if (pair.starts_with(std::string(name) + "=")) {
      return std::string(pair.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

bool FakeReleaseStore::IsLatest(const RecordedRequest& request) {
  return QueryValue(request.query, "handler") == "Latest";
}

bool FakeReleaseStore::IsDownload(const RecordedRequest& request) {
  return QueryValue(request.query, "handler") == "Download";
}

bool FakeReleaseStore::IsFeed(const RecordedRequest& request) {
  return request.path.starts_with("/flat2/");
}

std::vector<RecordedRequest> FakeReleaseStore::Requests(
    bool (*which)(const RecordedRequest&)) const {
  std::vector<RecordedRequest> found;
  for (const RecordedRequest& request : peer_.Requests()) {
    if (which(request)) found.push_back(request);
  }
  return found;
}

}  // namespace morvantel::testing
