// Deregistration of a secondary instance at its MAIN instance's gate.
#include <algorithm>
#include <filesystem>

#include "common/fs/path_text.h"
#include "common/instance_layout/instance_fingerprint.h"
#include "common/json/json_reader.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/install_folder/setup_manifests.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_client_options.h"
#include "core/net/http_errors.h"
#include "core/net/http_request.h"
#include "core/uninstall/instance_uninstaller.h"
#include "core/uninstall/uninstall_report.h"

namespace morvantel::core::uninstall {

using install_folder::RecordedInstance;

namespace {

namespace fs = std::filesystem;
using common::instance_layout::InstallFolderLayout;
using common::instance_layout::InstanceLayout;
using serialization::InstallManifest;
namespace layout_names = common::instance_layout::layout_names;

// Tells a secondary's MAIN instance, in one POST, that the node is leaving. The manifest is
// screened first, then the request body is built around a fingerprint read from disk, and a client
// is made only once that body exists. The fingerprint file must therefore still be in place, so
// this has to run before the instance's files are deleted. A refusal or a failed send becomes a
// progress line and a false result, which leaves the caller free to go on.
constexpr std::string_view kContentType = "application/json; charset=utf-8";

// Strips every trailing slash because the path brings its own leading one: "host/app//" becomes
// "host/app/gate/runtimeservice/Federation.Deregister". A path prefix such as "/app" is kept.
std::string DeregisterEndpoint(std::string_view main_url) {
  while (main_url.ends_with('/')) main_url.remove_suffix(1);
  return std::string(main_url) + std::string(InstanceUninstaller::kDeregisterPath);
}

}  // namespace

// Works in a single pass, so a backslash added before a quote is not itself doubled: the four
// characters a\"b become the six characters a\\\"b. Control characters are copied unchanged, so
// callers must pass text without them.
std::string InstanceUninstaller::JsonStringEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

std::string InstanceUninstaller::TryReadNodeFingerprint(const InstallManifest& manifest,
                                                        const fs::path& install_dir) {
  // The folder the manifest records, as it records it; the run's own without one.
  const fs::path root = common::text::IsBlank(Text(manifest.InstallDir))
                            ? install_dir
                            : common::fs::PathFromUtf8(Text(manifest.InstallDir));
  // A recorded instance folder wins. A missing paths part or a blank entry falls back to the
  // folder derived from the root and the recorded instance name; if no name can be had either,
  // only the root's file is tried.
  std::string instanceDir(Text(manifest.Paths ? manifest.Paths->InstanceDir : std::nullopt));
  if (common::text::IsBlank(instanceDir)) {
    if (const std::optional<common::instance_layout::InstanceName> recorded =
            RecordedInstance(manifest)) {
      instanceDir = InstanceLayout(root, *recorded).InstanceDir().string();
    }
  }
  std::vector<fs::path> candidates;
  if (!common::text::IsBlank(instanceDir)) {
    candidates.push_back(common::fs::PathFromUtf8(instanceDir) / layout_names::kCacheFolder /
                         layout_names::kFingerprintFileName);
  }
  // Added last, so the root's fingerprint counts only when the instance's own cache yields none.
  if (!root.empty()) candidates.push_back(InstallFolderLayout(root).RootFingerprintPath());
  for (const fs::path& candidate : candidates) {
    if (std::optional<std::string> fingerprint =
            common::instance_layout::TryReadInstanceFingerprint(candidate.string())) {
      return *fingerprint;
    }
  }
  return {};
}

std::unique_ptr<net::HttpClient> InstanceUninstaller::CreateDeregisterClient() const {
  if (services_.http_client_factory) return services_.http_client_factory(kDeregisterTimeLimit);
  net::HttpClientOptions options;
  // Both limits get the full 10 seconds; an injected factory receives the same value.
  options.time_limits = net::HttpTimeLimits{kDeregisterTimeLimit, kDeregisterTimeLimit};
  return std::make_unique<net::CurlHttpClient>(std::move(options));
}

std::optional<std::string> InstanceUninstaller::BuildDeregisterBody(
    const InstallManifest& manifest, const fs::path& install_dir,
    logging::ProgressSink* progress) const {
  // An empty result ends the attempt here, before any client is made.
  const std::string fingerprint = TryReadNodeFingerprint(manifest, install_dir);
  if (fingerprint.empty()) {
    ReportTo(progress,
             "[warn] Federation: no instance fingerprint found on disk - MAIN could not identify "
             "this node, so deregister was skipped. Revoke the node in the MAIN console.");
    return std::nullopt;
  }
  const std::string timestamp = common::time::FormatConsoleRecordTime(services_.clock.UtcNow());
  // Only the fingerprint is escaped. The timestamp goes in as formatted, so its format must stay
  // free of quotes and backslashes.
  return "{\"NodeId\":\"\",\"NodeFingerprint\":\"" + JsonStringEscape(fingerprint) +
         "\",\"Timestamp\":\"" + timestamp + "\",\"Signature\":\"\"}";
}

bool InstanceUninstaller::DeregisterFromMainAsync(const InstallManifest* manifest,
                                                  const fs::path& install_dir,
                                                  logging::ProgressSink* progress,
                                                  std::stop_token ct) const {
  // Without a manifest there is no address to call, and a MAIN instance has no MAIN of its own;
  // both cases return without a progress line.
  if (manifest == nullptr || manifest->IsMainInstance) return false;
  // A URL made only of white space trims to empty and counts as not recorded.
  const std::string_view url = common::text::TrimWhiteSpace(Text(manifest->MainInstanceUrl));
  if (url.empty()) {
    ReportTo(progress,
             "Federation: this secondary instance records no MAIN URL - nothing to deregister "
             "from. If it appears in a MAIN console, revoke it there.");
    return false;
  }
  const std::optional<std::string> body = BuildDeregisterBody(*manifest, install_dir, progress);
  if (!body) return false;
  const std::string endpoint = DeregisterEndpoint(url);
  ReportTo(progress, "Federation: deregistering from MAIN \u2192 " + endpoint);
  // Building the request and making the client sit inside the try as well, so a standard exception
  // from either is reported like a failed send.
  try {
    net::HttpRequest request = net::HttpRequest::Post(endpoint, *body, kContentType);
    request.SetTimeLimits(net::HttpTimeLimits{kDeregisterTimeLimit, kDeregisterTimeLimit});
    request.SetCancellation(ct);
    // The client is a temporary destroyed at the end of this statement; the answer is read after
    // it is gone.
    const net::HttpResponse answer = CreateDeregisterClient()->Send(request);
    if (answer.IsSuccess()) {
      ReportTo(progress, "Federation: MAIN accepted the deregister.");
      return true;
    }
    ReportTo(progress, "[warn] Federation: MAIN answered HTTP " +
                           std::to_string(answer.status_code) +
                           " to the deregister (an unsigned deregister is refused by design once a "
                           "node has been approved). The uninstall continues; revoke the node in "
                           "the MAIN console.");
  } catch (const net::HttpCancelledError&) {
    // Cancellation is not rethrown here. The token stays triggered, so later steps that check it
    // still see the request to stop.
    ReportTo(progress, "[warn] Federation: deregister cancelled. The uninstall continues.");
  } catch (const std::exception& failure) {
    ReportTo(progress, "[warn] Federation: could not reach MAIN to deregister (" +
                           std::string(failure.what()) +
                           "). The uninstall continues; revoke the node in the MAIN console.");
  }
  return false;
}

}  // namespace morvantel::core::uninstall
