#include "core/net/downloader.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/fs/move_without_replacing.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "common/trust/sha256.h"
#include "core/errors/setup_exceptions.h"
#include "core/net/http_errors.h"
#include "core/net/http_request.h"
#include "core/net/http_status.h"
#include "core/net/retry_after.h"

namespace morvantel::core::net {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr int kPartialContent = 206;

[[noreturn]] void ThrowFileError(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

void ThrowIfCancelled(const std::stop_token& cancellation) {
  if (cancellation.stop_requested()) {
    throw HttpCancelledError("The download was cancelled.");
  }
}

bool IsThrottling(int status_code) {
  return status_code == 429 || status_code == 503;
}

std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  std::ranges::transform(upper, upper.begin(),
                         [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  return upper;
}

std::uintmax_t PartialLength(const fs::path& partial) {
  std::error_code missing;
  const std::uintmax_t length = fs::file_size(partial, missing);
  return missing ? 0 : length;
}

using common::trust::IncrementalSha256;

// A file descriptor that is closed when it goes out of scope.
class FileHandle {
 public:
  FileHandle(const fs::path& path, int flags) : path_(path) {
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      ThrowFileError("cannot open", path);
    }
  }
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  void WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        ThrowFileError("cannot write", path_);
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  // Answers 0 at the end of the file.
  std::size_t Read(char* buffer, std::size_t capacity) {
    for (;;) {
      const ssize_t read = ::read(fd_, buffer, capacity);
      if (read >= 0) return static_cast<std::size_t>(read);
      if (errno != EINTR) ThrowFileError("cannot read", path_);
    }
  }

  void Close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
      ThrowFileError("cannot close", path_);
    }
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// The receiving end of one successful answer: the partial file being appended to and the
// digest of everything in it. Bytes that arrived stay in the file whatever ends the
// transfer, so that the next call can resume after them.
class PartialTransfer {
 public:
  PartialTransfer(fs::path partial, std::uintmax_t resume_offset, const std::stop_token& cancel)
      : partial_(std::move(partial)), resume_offset_(resume_offset), cancellation_(cancel) {
    buffer_.reserve(Downloader::kBufferSize);
  }

  ~PartialTransfer() {
    if (!file_) return;
    try {
      Flush();
    } catch (const std::exception&) {
      // Already failing; what could not be kept is fetched again next time.
    }
  }

  PartialTransfer(const PartialTransfer&) = delete;
  PartialTransfer& operator=(const PartialTransfer&) = delete;

  // Called with the status of a successful answer, before its first body byte.
  void Begin(int status_code) {
    if (file_) return;
    if (resume_offset_ > 0 && status_code != kPartialContent) {
      // The server ignored the range and sends the whole file from its first byte.
      fs::remove(partial_);
      resume_offset_ = 0;
    }
    file_.emplace(partial_, O_WRONLY | O_CREAT | O_APPEND);
    if (resume_offset_ > 0) {
      HashBytesOnDisk();
    }
  }

  void Append(std::string_view piece) {
    ThrowIfCancelled(cancellation_);
    digest_.Update(piece);
    while (!piece.empty()) {
      const std::size_t taken = std::min(piece.size(), Downloader::kBufferSize - buffer_.size());
      buffer_.insert(buffer_.end(), piece.begin(), piece.begin() + taken);
      piece.remove_prefix(taken);
      if (buffer_.size() == Downloader::kBufferSize) Flush();
    }
  }

  // Flushes and closes the partial file once the answer with this status is complete;
  // answers the upper-case hexadecimal digest of the file.
  std::string Finish(int status_code) {
    Begin(status_code);
    ThrowIfCancelled(cancellation_);
    Flush();
    file_->Close();
    file_.reset();
    return digest_.UpperHexFinal();
  }

 private:
  void Flush() {
    file_->WriteAll({buffer_.data(), buffer_.size()});
    buffer_.clear();
  }

  void HashBytesOnDisk() {
    FileHandle existing(partial_, O_RDONLY);
    std::vector<char> piece(Downloader::kBufferSize);
    while (const std::size_t read = existing.Read(piece.data(), piece.size())) {
      digest_.Update({piece.data(), read});
    }
  }

  fs::path partial_;
  std::uintmax_t resume_offset_;
  const std::stop_token& cancellation_;
  std::optional<FileHandle> file_;
  std::vector<char> buffer_;
  IncrementalSha256 digest_;
};

// The head of an answer that is no success, carried out of the body receiver so that the
// transfer ends with the head and nothing of its body is written.
struct UnsuccessfulAnswer {
  HttpResponseHead head;
};

// Sends one attempt. A successful answer's body goes into the transfer; any other answer
// comes back as its head alone.
HttpResponseHead SendAttempt(HttpClient& http, const HttpRequest& request,
                             PartialTransfer& transfer) {
  const HttpBodyReceiver receiver{
      .on_head =
          [&transfer](const HttpResponseHead& head) {
            if (!head.IsSuccess()) throw UnsuccessfulAnswer{head};
            transfer.Begin(head.status_code);
          },
      .on_piece =
          [&transfer](std::string_view piece) {
            transfer.Append(piece);
            return true;
          },
  };
  try {
    return http.SendStreamed(request, receiver);
  } catch (UnsuccessfulAnswer& answer) {
    return std::move(answer.head);
  }
}

// The verified file replaces whatever stood at the destination. The move itself never
// replaces: something that appears there in between is not overwritten.
void MoveIntoPlace(const fs::path& partial, const fs::path& destination) {
  const fs::file_status existing = fs::symlink_status(destination);
  if (fs::exists(existing) && !fs::is_directory(existing)) {
    fs::remove(destination);
  }
  common::fs::MoveWithoutReplacing(partial, destination);
}

milliseconds Clamp(milliseconds delay) {
  return std::clamp(delay, milliseconds{0}, milliseconds{Downloader::kMaxRetryDelay});
}

}  // namespace

Downloader::Downloader(std::shared_ptr<HttpClient> http, std::optional<std::string> bearer_token,
                       common::time::Clock& clock)
    : http_(std::move(http)), bearer_token_(std::move(bearer_token).value_or("")), clock_(clock) {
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
    fs::create_directories(destination.parent_path());
  }
  fs::path partial = destination;
  partial += kPartialSuffix;

  for (int attempt = 1;; ++attempt) {
    // Measured afresh each time: a throttled attempt writes nothing, but the file is the
    // only resume state there is.
    const std::uintmax_t resume_offset = PartialLength(partial);
    const HttpRequest request = BuildRequest(url, resume_offset, cancellation);
    PartialTransfer transfer(partial, resume_offset, cancellation);
    const HttpResponseHead head = SendAttempt(*http_, request, transfer);
    if (!head.IsSuccess()) {
      if (IsThrottling(head.status_code) && attempt < kMaxAttempts) {
        WaitBeforeRetry(RetryDelay(head, attempt), cancellation);
        continue;
      }
      EnsureSuccessStatus(head);
    }

    const std::string actual = transfer.Finish(head.status_code);
    const std::string expected = AsciiUpper(expected_sha256_hex);
    if (actual != expected) {
      // Resuming from these bytes could never succeed: the next range request would start
      // after the end of the file, or append to bytes that are known to be wrong.
      fs::remove(partial);
      throw errors::PayloadCorruptException(display_name, expected, actual);
    }
    MoveIntoPlace(partial, destination);
    return;
  }
}

HttpRequest Downloader::BuildRequest(const std::string& url, std::uintmax_t resume_offset,
                                     const std::stop_token& cancellation) const {
  HttpRequest request = HttpRequest::Get(url);
  if (resume_offset > 0) {
    request.AddHeader("Range", "bytes=" + std::to_string(resume_offset) + "-");
  }
  if (!common::text::IsBlank(bearer_token_)) {
    request.AddCredentialHeader("Authorization", "Bearer " + bearer_token_);
  }
  request.SetTimeLimits(kTransferTimeLimits);
  request.SetCancellation(cancellation);
  return request;
}

void Downloader::WaitBeforeRetry(milliseconds delay, const std::stop_token& cancellation) {
  ThrowIfCancelled(cancellation);
  clock_.Sleep(delay);
  ThrowIfCancelled(cancellation);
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
