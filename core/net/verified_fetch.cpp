#include "core/net/verified_fetch.h"

#include <cstdint>
#include <utility>

#include "common/errors/argument_error.h"
#include "common/fs/file_system.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/trust/sha256.h"
#include "core/net/http_errors.h"
#include "core/net/http_request.h"
#include "core/net/http_status.h"
#include "core/net/partial_file_transfer.h"
#include "core/net/transfer_failure.h"
#include "core/net/transfer_floor.h"
#include "core/net/transfer_progress.h"

namespace morvantel::core::net {

namespace {

namespace fs = std::filesystem;
using Kind = VerifiedFetchOutcome::Kind;

constexpr std::string_view kFetchCancelled = "The download was cancelled.";

[[noreturn]] void ThrowFetchCancelled() {
  throw HttpCancelledError(std::string(kFetchCancelled));
}

// The head of an answer that is no success, carried out of the body receiver so that the
// transfer ends with the head and nothing of its body is written.
struct TurnedAwayHead {
  HttpResponseHead head;
};

// What one request came to: an answer's head, or no answer at all.
struct SentAttempt {
  HttpResponseHead head{};
  std::optional<VerifiedFetchOutcome> no_answer{};
};

// The failure being handled, named after the file and its server, to be raised by whoever
// decides that no answer is an error.
std::exception_ptr NamedFailure(const VerifiedFetchRequest& request) {
  try {
    RethrowNamingTheTransfer("Download of '" + request.name + "'", request.url);
  } catch (...) {
    return std::current_exception();
  }
}

VerifiedFetchOutcome NoAnswer(const VerifiedFetchRequest& request, const HttpError& failure,
                              bool timed_out) {
  return {.kind = Kind::kNoAnswer,
          .failure = NamedFailure(request),
          .timed_out = timed_out,
          .reason = failure.what()};
}

HttpRequest BuildAttemptRequest(const VerifiedFetchRequest& fetch, const fs::path& partial,
                                std::uintmax_t resume_offset) {
  HttpRequest request = HttpRequest::Get(fetch.url);
  AddResumeHeaders(request, partial, resume_offset);
  if (fetch.credential)
    request.AddCredentialHeader(fetch.credential->name, fetch.credential->value);
  request.SetTimeLimits(fetch.time_limits);
  request.SetCancellation(fetch.cancellation);
  return request;
}

// Sends one attempt. A successful answer's body goes into the transfer; any other answer
// comes back as its head alone. A failure before the body began is no answer; one after it
// escapes, naming the transfer, and leaves what arrived in the partial file.
// The bytes the answer's body holds, when the answer tells: a 206 brings what its range
// leaves after the bytes on disk, any other success the whole file.
std::optional<std::uintmax_t> BodyLength(const HttpResponseHead& head,
                                         std::uintmax_t resume_offset) {
  const std::uintmax_t before = head.status_code == kPartialContent ? resume_offset : 0;
  const std::optional<std::uintmax_t> total = TransferProgress::TotalLength(head, resume_offset);
  if (!total || *total < before) return std::nullopt;
  return *total - before;
}

SentAttempt SendAttempt(HttpClient& http, const VerifiedFetchRequest& fetch,
                        const HttpRequest& request, PartialFileTransfer& transfer,
                        TransferProgress& progress, TransferFloorWatch& floor,
                        std::uintmax_t resume_offset) {
  bool body_begun = false;
  const HttpBodyReceiver receiver{
      .on_head =
          [&](const HttpResponseHead& head) {
            if (!head.IsSuccess()) throw TurnedAwayHead{head};
            transfer.Begin(head);
            progress.Begin(head, resume_offset);
            floor.Begin(BodyLength(head, resume_offset));
            body_begun = true;
          },
      .on_piece =
          [&transfer, &progress, &floor](std::string_view piece) {
            transfer.Append(piece);
            progress.Add(piece.size());
            floor.Check(piece.size());
            return true;
          },
      .on_tick =
          [&progress, &floor] {
            progress.Tick();
            floor.Check(0);
          },
  };
  try {
    return {.head = http.SendStreamed(request, receiver)};
  } catch (TurnedAwayHead& answer) {
    return {.head = std::move(answer.head)};
  } catch (const HttpTimeoutError& failure) {
    if (body_begun) RethrowNamingTheTransfer("Download of '" + fetch.name + "'", fetch.url);
    // A time-out that overlaps a cancellation is the cancellation.
    if (fetch.cancellation.stop_requested()) ThrowFetchCancelled();
    return {.no_answer = NoAnswer(fetch, failure, true)};
  } catch (const HttpTransportError& failure) {
    if (body_begun) RethrowNamingTheTransfer("Download of '" + fetch.name + "'", fetch.url);
    return {.no_answer = NoAnswer(fetch, failure, false)};
  }
}

VerifiedFetchOutcome Verified(std::string sha256, int attempts) {
  return {.kind = Kind::kVerified, .sha256 = std::move(sha256), .attempts = attempts};
}

// A partial file that the server says holds everything: moved into place when its digest
// is the expected one; otherwise removed, so that the next attempt fetches the whole file.
std::optional<std::string> TakeWholePartialFile(const fs::path& partial,
                                                const VerifiedFetchRequest& fetch) {
  std::string digest = common::text::ToUpperAscii(common::trust::Sha256HexOfFile(partial));
  if (common::text::EqualsIgnoreCase(digest, fetch.expected_sha256_hex)) {
    MoveVerifiedIntoPlace(partial, fetch.destination);
    return digest;
  }
  RemovePartial(partial);
  return std::nullopt;
}

VerifiedFetchOutcome VerifyAndPlace(std::string digest, const fs::path& partial,
                                    const VerifiedFetchRequest& fetch, int attempts) {
  if (!common::text::EqualsIgnoreCase(digest, fetch.expected_sha256_hex)) {
    // Resuming from these bytes could never succeed: the next range request would start
    // after the end of the file, or append to bytes that are known to be wrong.
    RemovePartial(partial);
    return {.kind = Kind::kDigestMismatch, .sha256 = std::move(digest), .attempts = attempts};
  }
  MoveVerifiedIntoPlace(partial, fetch.destination);
  return Verified(std::move(digest), attempts);
}

void WaitBeforeRetry(const VerifiedFetchRequest& fetch, const FetchPolicy& policy,
                     const FetchServices& services, const HttpResponseHead& answer, int attempt) {
  const std::chrono::milliseconds delay =
      RetryDelay(policy.retry, answer, attempt, *services.clock, services.jitter);
  const std::string announcement =
      policy.announce({fetch.name, answer, delay, attempt + 1, policy.retry.max_attempts});
  if (!WaitBeforeRetryTelling(*services.clock, delay, fetch.cancellation, services.progress,
                              fetch.name, announcement)) {
    ThrowFetchCancelled();
  }
}

void RefuseIncompleteServices(const FetchPolicy& policy, const FetchServices& services) {
  if (services.http == nullptr) throw common::errors::ArgumentNullError("http");
  if (services.clock == nullptr) throw common::errors::ArgumentNullError("clock");
  if (policy.retryable == nullptr || policy.announce == nullptr) {
    throw common::errors::ArgumentNullError("policy");
  }
}

}  // namespace

void RefuseBlankDigest(std::optional<std::string_view> expected_sha256_hex) {
  if (!expected_sha256_hex || common::text::IsBlank(*expected_sha256_hex)) {
    throw common::errors::ArgumentError("expectedSha256Hex",
                                        "Expected SHA-256 hash must not be empty.");
  }
}

VerifiedFetchOutcome FetchVerified(const VerifiedFetchRequest& fetch, const FetchPolicy& policy,
                                   const FetchServices& services) {
  RefuseBlankDigest(fetch.expected_sha256_hex);
  RefuseIncompleteServices(policy, services);
  if (fetch.destination.has_parent_path()) {
    common::fs::Files().CreateFolders(fetch.destination.parent_path());
  }
  const fs::path partial = PartialPathOf(fetch.destination);
  const bool credential_sent = fetch.credential.has_value();

  for (int attempt = 1;; ++attempt) {
    if (fetch.cancellation.stop_requested()) ThrowFetchCancelled();
    // Measured afresh each time: a turned-away attempt writes nothing, but the file is the
    // only resume state there is.
    const std::uintmax_t resume_offset = PartialLength(partial);
    PartialFileTransfer transfer(partial, resume_offset, fetch.cancellation,
                                 std::string(kFetchCancelled));
    TransferProgress progress(services.progress, *services.clock, fetch.name);
    TransferFloorWatch floor(fetch.floor, *services.clock);
    SentAttempt sent =
        SendAttempt(*services.http, fetch, BuildAttemptRequest(fetch, partial, resume_offset),
                    transfer, progress, floor, resume_offset);
    if (sent.no_answer) {
      sent.no_answer->attempts = attempt;
      return std::move(*sent.no_answer);
    }
    const HttpResponseHead& head = sent.head;
    if (head.status_code == kRangeNotSatisfiable && resume_offset > 0) {
      // Nothing lies after the bytes on disk: they are the whole file, or no beginning of
      // it. Asking again from the same offset would be refused on every call; the next
      // attempt has no partial file, so this happens once.
      if (std::optional<std::string> digest = TakeWholePartialFile(partial, fetch)) {
        return Verified(std::move(*digest), attempt);
      }
      continue;
    }
    if (!head.IsSuccess()) {
      if (attempt < policy.retry.max_attempts &&
          policy.retryable(head.status_code, credential_sent)) {
        WaitBeforeRetry(fetch, policy, services, head, attempt);
        continue;
      }
      return {.kind = Kind::kTurnedAway, .answer = head, .attempts = attempt};
    }
    return VerifyAndPlace(transfer.Finish(head), partial, fetch, attempt);
  }
}

}  // namespace morvantel::core::net
