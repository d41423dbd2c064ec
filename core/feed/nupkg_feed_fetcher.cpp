#include "core/feed/nupkg_feed_fetcher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/net/http_errors.h"
#include "core/net/http_request.h"
#include "core/net/http_status.h"
#include "core/net/retry_after.h"
#include "core/net/url_resolution.h"

namespace morvantel::core::feed {

namespace {

namespace fs = std::filesystem;
using common::text::IsBlank;
using common::text::ToLowerInvariant;
using common::text::TrimWhiteSpace;
using std::chrono::milliseconds;

constexpr int kPartialContent = 206;
constexpr int kNotFound = 404;
constexpr int kForbidden = 403;
constexpr int kRangeNotSatisfiable = 416;

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view TrimTrailingSlashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

bool IsAbsoluteHttpUrl(std::string_view url) {
  const std::optional<net::UrlParts> parts = net::SplitHttpUrl(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https");
}

// "<container><id>/<version>/<id>.<version>.nupkg", all in lower case as the flat
// container serves it.
std::optional<std::string> PackageUrlInContainer(std::string_view container,
                                                 std::string_view package_id,
                                                 std::string_view version) {
  const std::string id = ToLowerInvariant(package_id);
  const std::string lower_version = ToLowerInvariant(version);
  std::string url = std::string(container) + id + "/" + lower_version + "/" +
                    ToLowerInvariant(id + "." + lower_version + ".nupkg");
  if (!IsAbsoluteHttpUrl(url)) return std::nullopt;
  return url;
}

bool SegmentsUsable(std::string_view package_id, std::string_view version) {
  return !IsBlank(package_id) && !IsBlank(version) &&
         NupkgFeedFetcher::IsPlainPathSegment(package_id) &&
         NupkgFeedFetcher::IsPlainPathSegment(version);
}

void Report(logging::ProgressSink* sink, std::string_view line) {
  if (sink != nullptr) sink->Report(line);
}

void ThrowIfCancelled(const std::stop_token& cancellation) {
  if (cancellation.stop_requested()) {
    throw net::HttpCancelledError("The package download was cancelled.");
  }
}

// Seconds with one decimal, rounded half up, as the retry line shows them.
std::string SecondsWithOneDecimal(milliseconds delay) {
  const long long tenths = (std::max<long long>(delay.count(), 0) + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::uintmax_t PartialLength(const fs::path& partial) {
  std::error_code missing;
  const std::uintmax_t length = fs::file_size(partial, missing);
  return missing ? 0 : length;
}

[[noreturn]] void ThrowFileError(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

class IncrementalSha256 {
 public:
  IncrementalSha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("SHA-256 could not start.");
    }
  }

  void Update(std::string_view bytes) {
    if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
      throw std::runtime_error("SHA-256 could not take more data.");
    }
  }

  std::string UpperHexFinal() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) {
      throw std::runtime_error("SHA-256 could not finish.");
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
      text += kHex[digest[i] >> 4];
      text += kHex[digest[i] & 15];
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

class FileHandle {
 public:
  FileHandle(const fs::path& path, int flags) : path_(path) {
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd_ < 0) ThrowFileError("cannot open", path);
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

  std::size_t Read(char* buffer, std::size_t capacity) {
    for (;;) {
      const ssize_t read = ::read(fd_, buffer, capacity);
      if (read >= 0) return static_cast<std::size_t>(read);
      if (errno != EINTR) ThrowFileError("cannot read", path_);
    }
  }

  void Close() {
    if (::close(std::exchange(fd_, -1)) != 0) ThrowFileError("cannot close", path_);
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// The body of one successful answer appended to the partial file, and the digest of the
// whole file: the bytes already there from an earlier run, then the new ones. What arrived
// stays in the file whatever ends the transfer, so the next run resumes after it.
class PartFileStream {
 public:
  PartFileStream(fs::path partial, std::uintmax_t resume_offset,
                 const std::stop_token& cancellation)
      : partial_(std::move(partial)), resume_offset_(resume_offset), cancellation_(cancellation) {
    buffer_.reserve(NupkgFeedFetcher::kCopyBufferSize);
  }

  ~PartFileStream() {
    if (!file_) return;
    try {
      Flush();
    } catch (const std::exception&) {
      // Already failing; what could not be kept is fetched again next time.
    }
  }

  PartFileStream(const PartFileStream&) = delete;
  PartFileStream& operator=(const PartFileStream&) = delete;

  // Called with the status of a successful answer before its first body byte.
  void Open(int status_code) {
    if (file_) return;
    if (resume_offset_ > 0 && status_code != kPartialContent) {
      // The feed ignored the range and sends the whole package from its first byte.
      fs::remove(partial_);
      resume_offset_ = 0;
    }
    file_.emplace(partial_, O_WRONLY | O_CREAT | O_APPEND);
    if (resume_offset_ > 0) HashBytesAlreadyThere();
  }

  void Append(std::string_view piece) {
    ThrowIfCancelled(cancellation_);
    digest_.Update(piece);
    while (!piece.empty()) {
      const std::size_t taken =
          std::min(piece.size(), NupkgFeedFetcher::kCopyBufferSize - buffer_.size());
      buffer_.insert(buffer_.end(), piece.begin(), piece.begin() + taken);
      piece.remove_prefix(taken);
      if (buffer_.size() == NupkgFeedFetcher::kCopyBufferSize) Flush();
    }
  }

  // Flushes and closes the file; answers the upper-case hexadecimal digest of all of it.
  std::string Finish(int status_code) {
    Open(status_code);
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

  void HashBytesAlreadyThere() {
    FileHandle existing(partial_, O_RDONLY);
    std::vector<char> piece(NupkgFeedFetcher::kCopyBufferSize);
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

// Carries the head of an unsuccessful answer out of the receiver, so that nothing of its
// body is read or written.
struct UnsuccessfulAnswer {
  net::HttpResponseHead head;
};

// The verified package replaces whatever file stood at the destination; the move itself
// never replaces, so something that appears there in between is not overwritten.
void MoveIntoPlace(const fs::path& partial, const fs::path& destination) {
  const fs::file_status existing = fs::symlink_status(destination);
  if (fs::exists(existing) && !fs::is_directory(existing)) fs::remove(destination);
  if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) ==
      0) {
    return;
  }
  std::error_code failure(errno, std::generic_category());
  // Some file systems cannot promise "no replace" in one step.
  if (failure == std::errc::invalid_argument) {
    if (!fs::exists(fs::symlink_status(destination))) {
      fs::rename(partial, destination);
      return;
    }
    failure = std::make_error_code(std::errc::file_exists);
  }
  throw fs::filesystem_error("cannot move", partial, destination, failure);
}

std::string DefaultGalleryHost(std::string_view default_container) {
  const std::optional<net::UrlParts> parts = net::SplitHttpUrl(default_container);
  return parts ? parts->host : std::string(default_container);
}

}  // namespace

NupkgFeedFetcher::NupkgFeedFetcher(FeedServices services) : services_(std::move(services)) {}

NupkgFetchResult NupkgFeedFetcher::FetchAsync(
    net::HttpClient* http, std::string_view package_id, std::string_view version,
    const std::filesystem::path& destination_path, std::string_view private_feed_base,
    std::string_view anonymous_mount, std::string_view feed_key, std::string_view expected_sha256,
    logging::ProgressSink* sink, std::stop_token cancellation) const {
  if (http == nullptr) throw common::errors::ArgumentNullError("http");
  if (IsBlank(destination_path.native())) {
    throw common::errors::ArgumentError("destinationPath", "A destination path is required.");
  }
  const std::string identity = "'" + std::string(package_id) + "' " + std::string(version);
  // An id or version from a manifest must not steer the request to another path of the feed.
  if ((!IsBlank(package_id) && !IsPlainPathSegment(package_id)) ||
      (!IsBlank(version) && !IsPlainPathSegment(version))) {
    return NupkgFetchResult::Unreachable(
        "No download URL could be built for " + identity +
        " (the package id and the version must each be a single path segment).");
  }

  const bool private_id = IsPrivateFeedId(package_id);
  if (!private_id || !feed_key.empty()) {
    const std::optional<std::string> url = BuildDownloadUrl(package_id, version, private_feed_base);
    if (!url) {
      std::string reason = ".";
      if (private_id) {
        reason = " (the private feed base URL is missing or malformed).";
      } else if (!ResolvePublicFlatContainer()) {
        reason =
            " (the configured public flat container is not an absolute http(s) URL — see "
            "MORVANTEL_NUGET_PUBLIC_FEED; no fallback to " +
            DefaultGalleryHost(services_.default_public_container) +
            " is applied for a public container that was configured on purpose).";
      }
      return NupkgFetchResult::Unreachable("No download URL could be built for " + identity +
                                           reason);
    }
    // The key is for the maker's feeds: a public id carries it only to a feed the operator
    // put in place of the gallery.
    const std::string_view key = private_id || IsPublicFeedRedirected() ? feed_key : "";
    return DownloadAsync(*http, *url, destination_path, key, expected_sha256, sink, cancellation);
  }

  if (IsLibraryFeedId(package_id)) {
    return NupkgFetchResult::Failed(
        NupkgFetchStatus::NotConfigured,
        "'" + std::string(package_id) +
            "' is a Library package: it is read only from the credentialed private feed, and no "
            "read-scope feed key was supplied.");
  }
  const std::string mount = ResolvePrivateFeedBase(anonymous_mount);
  if (mount.empty()) {
    return NupkgFetchResult::Failed(
        NupkgFetchStatus::NotConfigured,
        "'" + std::string(package_id) +
            "' lives on the private feed, no read-scope feed key was supplied, and no anonymous "
            "mount was configured to try instead.");
  }
  const std::optional<std::string> url = BuildPrivateDownloadUrl(package_id, version, mount);
  if (!url) {
    return NupkgFetchResult::Unreachable("No download URL could be built for " + identity +
                                         " from the configured anonymous mount '" + mount +
                                         "' (it must be an absolute http(s) URL).");
  }
  Report(sink, std::string(package_id) + " " + std::string(version) +
                   ": no feed key — reading from the anonymous mount " + mount + ".");
  return DownloadAsync(*http, *url, destination_path, "", expected_sha256, sink, cancellation);
}

NupkgFetchResult NupkgFeedFetcher::DownloadAsync(net::HttpClient& http, const std::string& url,
                                                 const std::filesystem::path& destination,
                                                 std::string_view feed_key,
                                                 std::string_view expected_sha256,
                                                 logging::ProgressSink* sink,
                                                 std::stop_token cancellation) const {
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
  fs::path partial = destination;
  partial += kPartialSuffix;
  const std::string file = destination.filename().string();

  for (int attempt = 1;; ++attempt) {
    ThrowIfCancelled(cancellation);
    const std::uintmax_t resume_offset = PartialLength(partial);
    net::HttpRequest request = net::HttpRequest::Get(url);
    if (resume_offset >= 1) {
      request.AddHeader("Range", "bytes=" + std::to_string(resume_offset) + "-");
    }
    if (!feed_key.empty()) request.AddCredentialHeader(kFeedKeyHeader, feed_key);
    request.SetTimeLimits(services_.transfer_time_limits);
    request.SetCancellation(cancellation);

    PartFileStream part(partial, resume_offset, cancellation);
    bool body_opened = false;
    const net::HttpBodyReceiver receiver{
        .on_head =
            [&](const net::HttpResponseHead& head) {
              if (!head.IsSuccess()) throw UnsuccessfulAnswer{head};
              part.Open(head.status_code);
              body_opened = true;
            },
        .on_piece =
            [&part](std::string_view piece) {
              part.Append(piece);
              return true;
            },
    };
    net::HttpResponseHead head;
    try {
      head = http.SendStreamed(request, receiver);
    } catch (UnsuccessfulAnswer& answer) {
      head = std::move(answer.head);
    } catch (const net::HttpTimeoutError&) {
      if (body_opened) throw;
      ThrowIfCancelled(cancellation);
      return NupkgFetchResult::Unreachable(url + " timed out.");
    } catch (const net::HttpTransportError& error) {
      if (body_opened) throw;
      return NupkgFetchResult::Unreachable(url + " could not be reached: " + error.what());
    }

    if (head.status_code == kNotFound) {
      return NupkgFetchResult::Failed(NupkgFetchStatus::NotFound, url + " returned 404.");
    }
    if (!head.IsSuccess()) {
      if (head.status_code == kRangeNotSatisfiable && resume_offset >= 1 &&
          attempt < kMaxAttempts) {
        // The partial file is no beginning of the package (already whole, or longer than
        // it); resuming from it would fail the same way on every run.
        TryDelete(partial);
        continue;
      }
      const bool retryable = IsRetryableStatus(head.status_code) ||
                             (head.status_code == kForbidden && feed_key.empty());
      if (retryable && attempt < kMaxAttempts) {
        const milliseconds delay = ComputeDelay(head.headers.Find("Retry-After"), attempt);
        Report(sink, file + ": feed answered " + std::to_string(head.status_code) +
                         ", retrying in " + SecondsWithOneDecimal(delay) + "s (attempt " +
                         std::to_string(attempt + 1) + "/" + std::to_string(kMaxAttempts) + ").");
        ThrowIfCancelled(cancellation);
        services_.clock->Sleep(delay);
        ThrowIfCancelled(cancellation);
        continue;
      }
      const std::string phrase = head.reason_phrase.empty()
                                     ? std::string(net::StandardReasonPhrase(head.status_code))
                                     : head.reason_phrase;
      return NupkgFetchResult::Unreachable(url + " returned " + std::to_string(head.status_code) +
                                           " " + phrase + " after " + std::to_string(attempt) +
                                           " attempt(s).");
    }

    const std::string digest = part.Finish(head.status_code);
    if (!IsBlank(expected_sha256) &&
        !EqualsIgnoringCase(Normalize(expected_sha256), Normalize(digest))) {
      // Resuming from bytes known to be wrong could never succeed.
      TryDelete(partial);
      throw NupkgIntegrityException(
          "'" + file + "' failed integrity verification: expected sha256=" +
          Normalize(expected_sha256) + " but the downloaded bytes hashed to " + digest +
          ". The partial file was deleted and nothing was written to the destination.");
    }
    MoveIntoPlace(partial, destination);
    Report(sink, "downloaded '" + file + "' sha256=" + digest);
    return NupkgFetchResult::Downloaded(destination.string(), digest);
  }
}

std::optional<std::string> NupkgFeedFetcher::BuildDownloadUrl(
    std::string_view package_id, std::string_view version,
    std::string_view private_feed_base) const {
  if (!SegmentsUsable(package_id, version)) return std::nullopt;
  if (IsPrivateFeedId(package_id)) {
    return BuildPrivateDownloadUrl(package_id, version, private_feed_base);
  }
  const std::optional<std::string> container = ResolvePublicFlatContainer();
  if (!container) return std::nullopt;
  return PackageUrlInContainer(*container, package_id, version);
}

std::optional<std::string> NupkgFeedFetcher::ResolvePublicFlatContainer() const {
  std::optional<std::string> configured;
  if (services_.environment) configured = services_.environment(kPublicFeedVariable);
  if (!configured || IsBlank(*configured)) return services_.default_public_container;
  const std::string_view container = TrimTrailingSlashes(TrimWhiteSpace(*configured));
  if (!IsAbsoluteHttpUrl(container)) return std::nullopt;
  if (EndsWithIgnoringCase(container, "/flat2") ||
      EndsWithIgnoringCase(container, "/v3-flatcontainer")) {
    return std::string(container) + "/";
  }
  return std::string(container) + std::string(kPrivateContainerSuffix);
}

bool NupkgFeedFetcher::IsPublicFeedRedirected() const {
  const std::optional<std::string> container = ResolvePublicFlatContainer();
  return container && !EqualsIgnoringCase(*container, services_.default_public_container);
}

std::chrono::milliseconds NupkgFeedFetcher::ComputeDelay(
    std::optional<std::string_view> retry_after, int attempt) const {
  if (retry_after) {
    if (const std::optional<net::RetryAfter> parsed = net::ParseRetryAfter(*retry_after)) {
      if (parsed->is_delay() && parsed->delay() > std::chrono::seconds{0}) {
        // Compared in seconds: a delay of many years does not fit in milliseconds.
        return milliseconds{std::min(parsed->delay(), kRetryAfterCap)};
      }
      if (parsed->is_date()) {
        const long long now_ms = (services_.clock->UtcNowTicks() - common::time::kUnixEpochTicks) /
                                 common::time::kTicksPerMillisecond;
        const long long until_ms =
            static_cast<long long>(parsed->date().time_since_epoch().count()) * 1000 - now_ms;
        if (until_ms > 0) return std::min(milliseconds{until_ms}, milliseconds{kRetryAfterCap});
      }
    }
  }
  const int doublings = std::max(attempt, 1) - 1;
  const milliseconds base =
      doublings >= 5
          ? milliseconds{kBackoffCap}
          : std::min<milliseconds>(milliseconds{kBackoffBase} * (1LL << doublings), kBackoffCap);
  constexpr std::uint64_t kUnitSteps = 1ULL << 53;
  const double r =
      static_cast<double>(services_.random->Below(kUnitSteps)) / static_cast<double>(kUnitSteps);
  return milliseconds{std::llround(static_cast<double>(base.count()) * (0.75 + 0.5 * r))};
}

std::optional<std::string> NupkgFeedFetcher::BuildPrivateDownloadUrl(std::string_view package_id,
                                                                     std::string_view version,
                                                                     std::string_view feed_base) {
  if (!SegmentsUsable(package_id, version) || IsBlank(feed_base)) return std::nullopt;
  const std::string container = std::string(TrimTrailingSlashes(TrimWhiteSpace(feed_base))) +
                                std::string(kPrivateContainerSuffix);
  return PackageUrlInContainer(container, package_id, version);
}

std::string NupkgFeedFetcher::ResolvePrivateFeedBase(std::string_view feed_url) {
  if (IsBlank(feed_url)) return "";
  std::string_view base = TrimTrailingSlashes(TrimWhiteSpace(feed_url));
  constexpr std::string_view kServiceIndex = "/index.json";
  if (base.size() > 10 && EndsWithIgnoringCase(base, kServiceIndex)) {
    base = TrimTrailingSlashes(base.substr(0, base.size() - kServiceIndex.size()));
  }
  return std::string(base);
}

bool NupkgFeedFetcher::IsPrivateFeedId(std::string_view package_id) {
  if (package_id.empty()) return false;
  if (EqualsIgnoringCase(package_id, kPrivateId)) return true;
  return std::ranges::any_of(kPrivateIdPrefixes, [package_id](std::string_view prefix) {
    return !prefix.empty() && StartsWithIgnoringCase(package_id, prefix);
  });
}

bool NupkgFeedFetcher::IsLibraryFeedId(std::string_view package_id) {
  return package_id.size() > 3 && StartsWithIgnoringCase(package_id, kLibraryPrefix);
}

bool NupkgFeedFetcher::IsRetryableStatus(int status_code) {
  switch (status_code) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

std::string NupkgFeedFetcher::Normalize(std::string_view digest) {
  std::string_view text = TrimWhiteSpace(digest);
  if (text.size() >= 7 && StartsWithIgnoringCase(text, "sha256:")) {
    text = TrimWhiteSpace(text.substr(7));
  }
  return std::string(text);
}

void NupkgFeedFetcher::TryDelete(const std::filesystem::path& path) {
  std::error_code ignored;
  if (fs::is_regular_file(fs::symlink_status(path, ignored)) ||
      fs::is_symlink(fs::symlink_status(path, ignored))) {
    fs::remove(path, ignored);
  }
}

bool NupkgFeedFetcher::IsPlainPathSegment(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  return std::ranges::none_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || c == '?' || c == '#' || c == '%' || byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace morvantel::core::feed
