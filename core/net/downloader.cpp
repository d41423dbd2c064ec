#include "core/net/downloader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "common/errors/argument_error.h"
#include "common/fs/file_system.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "common/trust/sha256.h"
#include "core/errors/setup_exceptions.h"
#include "core/net/http_errors.h"
#include "core/net/http_request.h"
#include "core/net/http_status.h"
#include "core/net/partial_file_transfer.h"
#include "core/net/retry_after.h"
#include "core/net/transfer_failure.h"
#include "core/net/transfer_progress.h"

namespace morvantel::core::net {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

bool IsThrottling(int status_code) {
  return status_code == 429 || status_code == 503;
}

// The head of an answer that is no success, carried out of the body receiver so that the
// transfer ends with the head and nothing of its body is written.
struct UnsuccessfulAnswer {
  HttpResponseHead head;
};

// Sends one attempt. A successful answer's body goes into the transfer; any other answer
// comes back as its head alone.
HttpResponseHead SendAttempt(HttpClient& http, const HttpRequest& request,
                             PartialFileTransfer& transfer, TransferProgress& progress,
                             std::uintmax_t resume_offset) {
  const HttpBodyReceiver receiver{
      .on_head =
          [&transfer, &progress, resume_offset](const HttpResponseHead& head) {
            if (!head.IsSuccess()) throw UnsuccessfulAnswer{head};
            transfer.Begin(head);
            progress.Begin(head, resume_offset);
          },
      .on_piece =
          [&transfer, &progress](std::string_view piece) {
            transfer.Append(piece);
            progress.Add(piece.size());
            return true;
          },
  };
  try {
    return http.SendStreamed(request, receiver);
  } catch (UnsuccessfulAnswer& answer) {
    return std::move(answer.head);
  }
}

constexpr int kRangeNotSatisfiable = 416;

// A partial file that the server says holds everything: moved into place when its digest
// is the expected one (true); otherwise removed, so that the next attempt fetches the
// whole file again (false).
bool TakeWholePartialFile(const fs::path& partial, const fs::path& destination,
                          std::string_view expected_sha256_hex) {
  if (common::trust::Sha256HexOfFile(partial) == common::text::ToLowerAscii(expected_sha256_hex)) {
    MoveVerifiedIntoPlace(partial, destination);
    return true;
  }
  RemovePartial(partial);
  return false;
}

milliseconds Clamp(milliseconds delay) {
  return std::clamp(delay, milliseconds{0}, milliseconds{Downloader::kMaxRetryDelay});
}

}  // namespace

Downloader::Downloader(std::shared_ptr<HttpClient> http, std::optional<std::string> bearer_token,
                       common::time::Clock& clock, logging::ProgressSink* progress)
    : http_(std::move(http)),
      bearer_token_(std::move(bearer_token).value_or("")),
      clock_(clock),
      progress_(progress) {
  if (!http_) {
    throw common::errors::ArgumentNullError("http");
  }
}

void Downloader::DownloadAndVerifyAsync(const std::string& url,
                                        const std::filesystem::path& destination_path,
                                        std::optional<std::string_view> expected_sha256_hex,
                                        std::optional<std::string_view> display_name,
                                        std::stop_token cancellation) {
  if (!expected_sha256_hex || common::text::IsBlank(*expected_sha256_hex)) {
    throw common::errors::ArgumentError("expectedSha256Hex",
                                        "Expected SHA-256 hash must not be empty.");
  }
  const std::string file_name = destination_path.filename().string();
  DownloadInternalAsync(url, destination_path, *expected_sha256_hex,
                        display_name.value_or(file_name), cancellation);
}

void Downloader::DownloadInternalAsync(const std::string& url, const fs::path& destination,
                                       std::string_view expected_sha256_hex,
                                       std::string_view display_name,
                                       const std::stop_token& cancellation) {
  if (destination.has_parent_path()) {
    common::fs::Files().CreateFolders(destination.parent_path());
  }
  fs::path partial = destination;
  partial += kPartialSuffix;

  for (int attempt = 1;; ++attempt) {
    // Measured afresh each time: a throttled attempt writes nothing, but the file is the
    // only resume state there is.
    const std::uintmax_t resume_offset = PartialLength(partial);
    const HttpRequest request = BuildRequest(url, partial, resume_offset, cancellation);
    PartialFileTransfer transfer(partial, resume_offset, cancellation,
                                 "The download was cancelled.");
    TransferProgress progress(progress_, clock_, std::string(display_name));
    HttpResponseHead head;
    try {
      head = SendAttempt(*http_, request, transfer, progress, resume_offset);
    } catch (const HttpError&) {
      RethrowNamingTheTransfer("Download of '" + std::string(display_name) + "'", url);
    }
    if (head.status_code == kRangeNotSatisfiable && resume_offset > 0) {
      // Nothing lies after the bytes on disk: they are the whole file, or no beginning of
      // it. Asking again from the same offset would be refused on every call.
      if (TakeWholePartialFile(partial, destination, expected_sha256_hex)) return;
      continue;
    }
    if (!head.IsSuccess()) {
      if (IsThrottling(head.status_code) && attempt < kMaxAttempts) {
        WaitBeforeRetry(head, attempt, display_name, cancellation);
        continue;
      }
      EnsureSuccessStatus(head);
    }

    const std::string actual = transfer.Finish(head);
    const std::string expected = common::text::ToUpperAscii(expected_sha256_hex);
    if (actual != expected) {
      // Resuming from these bytes could never succeed: the next range request would start
      // after the end of the file, or append to bytes that are known to be wrong.
      RemovePartial(partial);
      throw errors::PayloadCorruptException(display_name, expected, actual);
    }
    MoveVerifiedIntoPlace(partial, destination);
    return;
  }
}

HttpRequest Downloader::BuildRequest(const std::string& url, const fs::path& partial,
                                     std::uintmax_t resume_offset,
                                     const std::stop_token& cancellation) const {
  HttpRequest request = HttpRequest::Get(url);
  AddResumeHeaders(request, partial, resume_offset);
  if (!common::text::IsBlank(bearer_token_)) {
    request.AddCredentialHeader("Authorization", "Bearer " + bearer_token_);
  }
  request.SetTimeLimits(kTransferTimeLimits);
  request.SetCancellation(cancellation);
  return request;
}

void Downloader::WaitBeforeRetry(const HttpResponseHead& answer, int attempt,
                                 std::string_view display_name,
                                 const std::stop_token& cancellation) {
  const milliseconds delay = RetryDelay(answer, attempt);
  const std::string_view phrase = answer.reason_phrase.empty()
                                      ? StandardReasonPhrase(answer.status_code)
                                      : std::string_view(answer.reason_phrase);
  const std::string announcement =
      std::string(display_name) + ": the server answered " + std::to_string(answer.status_code) +
      (phrase.empty() ? "" : " (" + std::string(phrase) + ")") + ", retrying in " +
      WholeSecondsText(delay) + " (attempt " + std::to_string(attempt + 1) + " of " +
      std::to_string(kMaxAttempts) + ").";
  if (!WaitBeforeRetryTelling(clock_, delay, cancellation, progress_, display_name, announcement)) {
    throw HttpCancelledError("The download was cancelled.");
  }
}

milliseconds Downloader::RetryDelay(const HttpResponseHead& answer, int attempt) const {
  if (const std::optional<RetryAfter> retry_after = RetryAfterOf(answer)) {
    if (retry_after->is_delay()) {
      // Clamped in seconds: a delay of many years does not fit in milliseconds.
      return milliseconds{std::min(retry_after->delay(), kMaxRetryDelay)};
    }
    const milliseconds now{(clock_.UtcNowTicks() - common::time::kUnixEpochTicks) /
                           common::time::kTicksPerMillisecond};
    return Clamp(retry_after->date().time_since_epoch() - now);
  }
  const double seconds = std::pow(2.0, attempt);
  return seconds >= static_cast<double>(kMaxRetryDelay.count())
             ? milliseconds{kMaxRetryDelay}
             : Clamp(milliseconds{std::llround(seconds * 1000)});
}

}  // namespace morvantel::core::net
