#include "core/net/downloader.h"

#include <exception>
#include <utility>

#include "common/errors/argument_error.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/setup_exceptions.h"
#include "core/net/http_status.h"
#include "core/net/transfer_progress.h"

namespace morvantel::core::net {

namespace {

bool IsThrottling(int status_code, bool /*credential_sent*/) {
  return status_code == 429 || status_code == 503;
}

std::string AnnounceThrottling(const RetryNotice& notice) {
  const HttpResponseHead& answer = notice.answer;
  const std::string_view phrase = ReasonPhraseOf(answer);
  return std::string(notice.name) + ": the server answered " + std::to_string(answer.status_code) +
         (phrase.empty() ? "" : " (" + std::string(phrase) + ")") + ", retrying in " +
         WholeSecondsText(notice.delay) + " (attempt " + std::to_string(notice.next_attempt) +
         " of " + std::to_string(notice.max_attempts) + ").";
}

constexpr FetchPolicy kDownloadPolicy{
    .retry = Downloader::kRetryPolicy, .retryable = &IsThrottling, .announce = &AnnounceThrottling};

}  // namespace

Downloader::Downloader(std::shared_ptr<HttpClient> http, std::optional<std::string> bearer_token,
                       common::time::Clock& clock, logging::ProgressSink* progress,
                       TransferFloor floor)
    : http_(std::move(http)),
      bearer_token_(std::move(bearer_token).value_or("")),
      clock_(clock),
      progress_(progress),
      floor_(floor) {
  if (!http_) {
    throw common::errors::ArgumentNullError("http");
  }
}

void Downloader::DownloadAndVerifyAsync(const std::string& url,
                                        const std::filesystem::path& destination_path,
                                        std::optional<std::string_view> expected_sha256_hex,
                                        std::optional<std::string_view> display_name,
                                        std::stop_token cancellation) {
  RefuseBlankDigest(expected_sha256_hex);
  VerifiedFetchRequest fetch{
      .url = url,
      .destination = destination_path,
      .expected_sha256_hex = std::string(*expected_sha256_hex),
      .name = std::string(display_name.value_or(destination_path.filename().string())),
      .time_limits = kTransferTimeLimits,
      .floor = floor_,
      .cancellation = std::move(cancellation),
  };
  if (!common::text::IsBlank(bearer_token_)) {
    fetch.credential = HttpHeader{"Authorization", "Bearer " + bearer_token_};
  }
  const VerifiedFetchOutcome outcome = FetchVerified(
      fetch, kDownloadPolicy, {.http = http_.get(), .clock = &clock_, .progress = progress_});
  switch (outcome.kind) {
    case VerifiedFetchOutcome::Kind::kVerified:
      return;
    case VerifiedFetchOutcome::Kind::kTurnedAway:
      EnsureSuccessStatus(outcome.answer);
      return;
    case VerifiedFetchOutcome::Kind::kNoAnswer:
      std::rethrow_exception(outcome.failure);
    case VerifiedFetchOutcome::Kind::kDigestMismatch:
      throw errors::PayloadCorruptException(
          fetch.name, common::text::ToUpperAscii(fetch.expected_sha256_hex), outcome.sha256);
  }
}

}  // namespace morvantel::core::net
