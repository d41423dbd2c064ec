#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_peer.h"
#include "tools/sample_payload/sample_payload.h"

namespace morvantel::testing {

// A release store and a NuGet feed on one scripted peer on 127.0.0.1, plain or HTTPS:
//   - the framework API at "/api/framework" (or another path): "?handler=Latest&category=C"
//     answers a release envelope per category, "?handler=Download&version=V&category=C" the
//     package per version (as sent, escapes kept) and category; anything not scripted is 404;
//   - the private feed's flat container at "/flat2/<id>/<version>/<id>.<version>.nupkg"
//     (lower case), so that FeedBaseUrl() is a feed base the installer appends "/flat2/" to.
// Scripts may change between requests; every request is recorded.
class FakeReleaseStore {
 public:
  static constexpr std::string_view kApiPath = "/api/framework";

  FakeReleaseStore();
  explicit FakeReleaseStore(const TestCertificate& identity);
  FakeReleaseStore(const FakeReleaseStore&) = delete;
  FakeReleaseStore& operator=(const FakeReleaseStore&) = delete;

  // Serves the framework API at this path too.
  void ServeApiAt(std::string api_path);

  void Latest(std::string category, PeerAnswer answer);
  void Package(std::string escaped_version, std::string category, PeerAnswer answer);
  // A release of the category whose package is these bytes; the "Latest" answer announces
  // their SHA-256.
  void Release(std::string_view category, std::string_view version, std::string package_bytes);
  // Every category package of a sample release, and its recipe packages on the feed.
  void ServeRelease(const tools::sample_payload::StoreRelease& release);
  // A package on the feed, as its ".nupkg" file or as a scripted answer.
  void FeedPackage(std::string_view id, std::string_view version, std::string bytes);
  void FeedAnswer(std::string_view id, std::string_view version, PeerAnswer answer);

  // The "Latest" envelope of a release: {"Success":true,"Data":{...},"Message":"ok"}.
  static std::string LatestBody(std::string_view version, std::string_view category,
                                std::string_view sha256);
  // The value of one query parameter exactly as sent (escapes kept), or nothing.
  static std::optional<std::string> QueryValue(std::string_view query, std::string_view name);
  static bool IsLatest(const RecordedRequest& request);
  static bool IsDownload(const RecordedRequest& request);
  static bool IsFeed(const RecordedRequest& request);

  std::vector<RecordedRequest> Requests(bool (*which)(const RecordedRequest&)) const;
  FakePeer& peer() { return peer_; }
  // The store's base URL (no trailing "/"), and the feed's base on the same peer.
  std::string BaseUrl() const { return peer_.Url(""); }
  std::string FeedBaseUrl() const { return peer_.Url(""); }

 private:
  PeerAnswer Answer(const RecordedRequest& request) const;
  static std::string FeedPath(std::string_view id, std::string_view version);

  mutable std::mutex mutex_;
  std::map<std::string, PeerAnswer> latest_;
  std::map<std::string, PeerAnswer> packages_;
  FakePeer peer_;
};

}  // namespace morvantel::testing
