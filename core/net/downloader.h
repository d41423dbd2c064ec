#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

namespace morvantel::core::net {

// Fetches one file over HTTP and proves it by its SHA-256 digest before it stands at its
// destination. The transfer goes into "<destination>.part", which is also what an
// interrupted download resumes from (with a Range request, guarded by If-Range with the
// first answer's validator so that a file changed in between is fetched whole at once) on
// the next call; throttled
// answers (429, 503) are waited out and retried, and a wait ends at once when the run is
// cancelled. A server that refuses the range (416) because the partial file already holds
// everything gets that file checked: it is moved into place when its digest matches, and
// otherwise dropped and fetched whole. The framework packages and the store applications
// are downloaded through it. A bearer token goes only over HTTPS or to a loopback address;
// for any other peer the request is refused (net::CredentialTransportError) before anything
// is sent.
//
// An object keeps nothing between calls; calls for different destinations may run on
// several threads at once, as far as the shared client allows.
class Downloader {
 public:
  static constexpr std::string_view kPartialSuffix = ".part";
  // The copy and hash buffer, also the partial file's write buffer.
  static constexpr std::size_t kBufferSize = 81'920;
  // Requests in all: the first and at most five retries.
  static constexpr int kMaxAttempts = 6;
  static constexpr std::chrono::seconds kMaxRetryDelay{60};
  // A package may take far longer than a minute to arrive; what is given up on is a server
  // that connects slowly or goes silent, not a long transfer.
  static constexpr HttpTimeLimits kTransferTimeLimits{.connect = kDefaultConnectTimeLimit,
                                                      .overall = std::chrono::milliseconds{0},
                                                      .stall = std::chrono::seconds{60}};

  // The client is shared with the caller, who may hand in a pinned one. A missing token
  // counts as "". The progress sink, when there is one, hears of long waits and slow
  // transfers at least every kProgressInterval (transfer_progress.h): before a retry wait
  // longer than that, "<display name>: the server answered <status> (<phrase>), retrying
  // in <n> s (attempt <next> of 6)." and then "<display name>: retrying in <n> s." after
  // each slice of it; during a body, "Downloading <display name>: <bytes> of <total> bytes
  // (<percent>%)." Lines may come from the calling thread of each download at once; the
  // sink must take them so. Throws common::errors::ArgumentNullError ("http") for a null
  // client.
  Downloader(std::shared_ptr<HttpClient> http, std::optional<std::string> bearer_token,
             common::time::Clock& clock, logging::ProgressSink* progress = nullptr);

  // Downloads the URL to the destination and returns once the verified file stands there;
  // runs on the calling thread. The expected digest is hexadecimal text of any letter
  // case; the display name (else the destination's file name) only names the file in the
  // mismatch error.
  //
  // Throws common::errors::ArgumentError ("expectedSha256Hex") for a missing or blank
  // digest before anything is sent; HttpStatusError for an answer outside 200-299 (a 429
  // or 503 only once the attempts are used up); errors::PayloadCorruptException when the
  // digest differs, after removing the partial file; the client's HttpError kinds
  // (HttpCancelledError also for a cancelled wait) and the file system's errors unchanged,
  // with the bytes received so far kept in the partial file for the next call; a transport
  // failure or time-out keeps its kind with the message "Download of '<display name>' from
  // <scheme://host:port> failed: <the client's reason>".
  void DownloadAndVerifyAsync(const std::string& url, const std::filesystem::path& destination_path,
                              std::optional<std::string_view> expected_sha256_hex,
                              std::optional<std::string_view> display_name = std::nullopt,
                              std::stop_token cancellation = {});

  // The wait before the attempt after `attempt` (1 to 5) was throttled: the answer's
  // Retry-After (seconds, or the time until its date), else 2^attempt seconds; never less
  // than zero nor more than kMaxRetryDelay.
  std::chrono::milliseconds RetryDelay(const HttpResponseHead& answer, int attempt) const;

 private:
  void DownloadInternalAsync(const std::string& url, const std::filesystem::path& destination,
                             std::string_view expected_sha256_hex, std::string_view display_name,
                             const std::stop_token& cancellation);
  HttpRequest BuildRequest(const std::string& url, const std::filesystem::path& partial,
                           std::uintmax_t resume_offset, const std::stop_token& cancellation) const;
  void WaitBeforeRetry(const HttpResponseHead& answer, int attempt, std::string_view display_name,
                       const std::stop_token& cancellation);

  std::shared_ptr<HttpClient> http_;
  std::string bearer_token_;
  common::time::Clock& clock_;
  logging::ProgressSink* progress_;
};

}  // namespace morvantel::core::net
