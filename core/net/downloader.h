#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/time/clock.h"
#include "core/logging/progress_sink.h"
#include "core/net/http_client.h"
#include "core/net/http_response.h"
#include "core/net/http_time_limits.h"
#include "core/net/partial_file_transfer.h"
#include "core/net/retry_policy.h"
#include "core/net/transfer_floor.h"
#include "core/net/verified_fetch.h"

namespace morvantel::core::net {

// Fetches one file over HTTP and proves it by its SHA-256 digest before it stands at its
// destination, through the one resumable, verified fetch (FetchVerified): the transfer goes
// into "<destination>.part", which an interrupted download resumes from on the next call;
// throttled answers (429, 503) are waited out and retried, and a wait ends at once when the
// run is cancelled. The framework packages and the store applications are downloaded
// through it. A bearer token goes only over HTTPS or to a loopback address; for any other
// peer the request is refused (net::CredentialTransportError) before anything is sent.
//
// An object keeps nothing between calls; calls for different destinations may run on
// several threads at once, as far as the shared client allows.
class Downloader {
 public:
  static constexpr std::string_view kPartialSuffix = net::kPartialSuffix;
  // Requests in all: the first and at most five retries, 2^n seconds after the n-th
  // throttled one unless the server names its wait.
  static constexpr RetryPolicy kRetryPolicy{.max_attempts = 6,
                                            .first_backoff = std::chrono::seconds{2},
                                            .longest_backoff = std::chrono::seconds{60}};
  static constexpr HttpTimeLimits kTransferTimeLimits = kDownloadTimeLimits;
  // The average a transfer must keep once its grace has passed (kDownloadFloor).
  static constexpr TransferFloor kTransferFloor = kDownloadFloor;

  // The client is shared with the caller, who may hand in a pinned one. A missing token
  // counts as "". The progress sink, when there is one, hears of waits and slow or stalled
  // transfers at least every kProgressInterval (transfer_progress.h): before a retry wait,
  // "<display name>: the server answered <status> (<phrase>), retrying in <n> s (attempt
  // <next> of 6)." and then, for a long one, "<display name>: retrying in <n> s." after
  // each slice of it; during a body, "Downloading <display name>: <bytes> of <total> bytes
  // (<percent>%)." Lines may come from the calling thread of each download at once; the
  // sink must take them so. Each answer's body is held to `floor` on the clock's steady
  // time. Throws common::errors::ArgumentNullError ("http") for a null client.
  Downloader(std::shared_ptr<HttpClient> http, std::optional<std::string> bearer_token,
             common::time::Clock& clock, logging::ProgressSink* progress = nullptr,
             TransferFloor floor = kTransferFloor);

  // Downloads the URL to the destination and returns once the verified file stands there;
  // runs on the calling thread (FetchVerified). The expected digest is hexadecimal text of
  // any letter case; the display name (else the destination's file name) names the file in
  // the lines and the failures.
  //
  // Throws common::errors::ArgumentError ("expectedSha256Hex") for a missing or blank
  // digest before anything is sent; HttpStatusError for an answer outside 200-299 (a 429
  // or 503 only once the attempts are used up); errors::PayloadCorruptException when the
  // digest differs, after removing the partial file; the client's HttpError kinds
  // (HttpCancelledError also for a cancelled wait) and the file system's errors unchanged,
  // with the bytes received so far kept in the partial file for the next call; a transport
  // failure or time-out keeps its kind with the message "Download of '<display name>' from
  // <scheme://host:port> failed: <the client's reason>"; so does HttpTooSlowError, a body
  // whose average fell below the floor, its reason naming the rate and the floor.
  void DownloadAndVerifyAsync(const std::string& url, const std::filesystem::path& destination_path,
                              std::optional<std::string_view> expected_sha256_hex,
                              std::optional<std::string_view> display_name = std::nullopt,
                              std::stop_token cancellation = {});

 private:
  std::shared_ptr<HttpClient> http_;
  std::string bearer_token_;
  common::time::Clock& clock_;
  logging::ProgressSink* progress_;
  TransferFloor floor_;
};

}  // namespace morvantel::core::net
