/*
 * Asks a release store for the current package of each framework category, downloads the packages
 * side by side, and separately looks up the store's package public key. DownloadAllAsync runs the
 * GetLatestAsync lookups on their own threads, refuses versions that cannot become file names,
 * then starts one DownloadPackageAsync per release; no download starts until the lookups it
 * depends on have succeeded. Failures on this path are raised, whereas the key lookup turns its
 * own into warnings and an empty result unless the caller cancelled. The threads share the HTTP
 * client, the token and the clock.
 */
#include "core/framework/framework_downloader.h"

#include <algorithm>
#include <exception>
#include <future>
#include <system_error>

#include "common/errors/argument_error.h"
#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/fs/windows_names.h"
#include "common/json/json_reader.h"
#include "common/net/url_resolution.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/announced_release.h"
#include "core/logging/serial_progress_sink.h"
#include "core/net/downloader.h"
#include "core/net/http_errors.h"
#include "core/net/http_status.h"
#include "core/net/http_time_limits.h"
#include "core/net/partial_file_transfer.h"
#include "core/net/transfer_failure.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_options.h"

namespace morvantel::core::framework {

namespace {

namespace fs = std::filesystem;
using serialization::FrameworkEnvelope;
using serialization::FrameworkReleaseDto;

// Carried by failed lookups, by refused release versions and by a store that answers a download
// with an error status; a digest mismatch has its own code, so the two kinds can be told apart.
constexpr int kLookupFailureCode = 6;
constexpr int kDigestFailureCode = 4;
constexpr std::string_view kKeyLookupPath = "/api/instance/baseapps";
constexpr std::string_view kKeyMember = "storePackagePublicKeyBase64";
// Has no final full stop, because the warnings that share it end the sentence differently.
constexpr std::string_view kKeyUnsetTail = " — Update:StorePublicKeyBase64 left unset";

// "Framework package <file> could not be downloaded: the release store at <host> answered
// <status> (<reason>). ..." The URL's query is left out: the host is where to look.
std::string UnservedPackageMessage(const std::string& url, const std::string& package, int status) {
  // A URL that cannot be split must not hide the real failure, so the message then says "its
  // address" in place of the host.
  const std::optional<common::net::UrlParts> parts = common::net::SplitHttpUrl(url);
  std::string message = "Framework package " + common::text::EscapeControlCharacters(package) +
                        " could not be downloaded: the release store at " +
                        (parts ? common::net::OriginText(*parts) : std::string("its address")) +
                        " answered " + std::to_string(status);
  if (const std::string_view phrase = net::StandardReasonPhrase(status); !phrase.empty()) {
    message += " (" + std::string(phrase) + ")";
  }
  return message +
         ". Nothing of the release was installed from the store: run the install again once "
         "the store serves the package, or install from a payload archive with --offline "
         "--payload <path>.";
}

std::string WithoutTrailingSlashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// Every byte but the unreserved characters of URIs percent-encoded, so a version with
// build metadata ("1.2+build 7") reaches the store as the text it announced.
std::string EscapeDataString(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : text) {
    // The unsigned cast matters for bytes above 0x7F: as a negative char, the shift below would
    // give a negative index into kHex.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      escaped += c;
    } else {
      escaped += '%';
      // The high four bits give the first digit and the low four the second: "+" is 0x2B, so 2 and
      // 11 pick "2" and "B" and the result is "%2B". A character of several UTF-8 bytes becomes
      // several such triples.
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 15];
    }
  }
  return escaped;
}

// The version comes from the store and becomes part of a file name in the download
// directory; anything that is path syntax on the product's machine could place the
// package elsewhere.
bool CanNamePackageFile(std::string_view version) {
  // The cast keeps UTF-8 bytes above 0x7F out of the control range, where a signed char would put
  // them, so a version with non-ASCII letters passes.
  return std::ranges::none_of(version, [](char c) {
    return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

// The longest name a download of the package writes into the download directory: the
// partial file's resume validator, "<version>-<category>.mvpck.part.validator".
std::string LongestDownloadFileName(const std::string& package_file_name) {
  return net::ValidatorPath(net::PartialPathOf(common::fs::PathFromUtf8(package_file_name)))
      .string();
}

// A version the store announces names the package's files; one too long for a file name
// is refused before any download is asked for, not found out when the first file fails.
void RequirePackageFileNameLength(const std::string& category, const std::string& version) {
  // Must be built the same way as the package path in DownloadAllAsync, or the length tested is
  // not that of the file written.
  const std::string file_name = version + "-" + category + ".mvpck";
  // Counts UTF-16 units, not bytes, as Windows does for file names. For version "1.4.2" and a
  // category of four letters this is 5 + 1 + 4 for the stem and 21 for ".mvpck.part.validator", 31
  // in all.
  const std::size_t longest = common::text::Utf16Length(LongestDownloadFileName(file_name));
  if (longest <= common::fs::kMaxWindowsNameLength) return;
  throw errors::InstallationAbortedException(
      kLookupFailureCode,
      "Framework Latest response for " + category + " gave a release version of " +
          std::to_string(common::text::Utf16Length(version)) + " characters ('" +
          ShownReleaseVersion(version) + "'): the longest file its download writes, '" +
          ShownReleaseVersion(LongestDownloadFileName(file_name)) + "', would have a name of " +
          std::to_string(longest) + " characters, and a file name can hold " +
          std::to_string(common::fs::kMaxWindowsNameLength) +
          ". The release was refused before any package was downloaded.");
}

// Rethrowing is the way to learn the type held by an exception_ptr; the exception is caught again
// here, so nothing leaves the function.
bool IsCancellation(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const net::HttpCancelledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Waits for every operation, then raises the first failure in their order; a cancellation
// only when nothing failed otherwise.
template <class T>
std::vector<T> AwaitAll(std::vector<std::future<T>>& operations) {
  // Waiting for all before reading any means no operation is still running when a failure is
  // raised, so a caller that handles it does not race with a sibling still writing its file.
  for (std::future<T>& operation : operations) operation.wait();
  std::exception_ptr failure;
  std::exception_ptr cancellation;
  std::vector<T> values;
  for (std::future<T>& operation : operations) {
    try {
      values.push_back(operation.get());
    } catch (...) {
      std::exception_ptr caught = std::current_exception();
      // Cancellations are kept apart so that they cannot hide a real error: with the first
      // operation cancelled and the second failed, the second one's exception is raised. Within
      // each slot the earliest in list order stays, whichever finished first.
      std::exception_ptr& slot = IsCancellation(caught) ? cancellation : failure;
      if (!slot) slot = caught;
    }
  }
  if (failure) std::rethrow_exception(failure);
  if (cancellation) std::rethrow_exception(cancellation);
  // Reached only when each operation gave a value, so the values line up with the operations by
  // index; DownloadAllAsync relies on this to pair releases with categories.
  return values;
}

using logging::ReportTo;

}  // namespace

FrameworkDownloader::FrameworkDownloader(std::shared_ptr<net::HttpClient> http,
                                         std::optional<std::string> bearer_token,
                                         common::time::Clock& clock,
                                         std::chrono::milliseconds key_lookup_time_limit)
    : http_(std::move(http)),
      bearer_token_(bearer_token.value_or("")),
      clock_(clock),
      key_lookup_time_limit_(key_lookup_time_limit) {
  // Tests the member, since the parameter has been moved from by now and would be null even for a
  // valid client.
  if (!http_) throw common::errors::ArgumentNullError("http");
}

// Builds the requests for the release lookup and the key lookup; package downloads get the token
// through net::Downloader instead.
net::HttpRequest FrameworkDownloader::BuildGet(const std::string& url) const {
  net::HttpRequest request = net::HttpRequest::Get(url);
  request.AddHeader("User-Agent", kUserAgent);
  // A missing token was stored as an empty text by the constructor, so this one test covers both
  // absent and blank, and the store is then asked anonymously.
  if (!common::text::IsBlank(bearer_token_)) {
    request.AddCredentialHeader("Authorization", "Bearer " + bearer_token_);
  }
  return request;
}

// Blocks until the answer is in, despite its name; DownloadAllAsync supplies the threads. A
// transport failure, an error status, a body that cannot be read and an envelope without a release
// each leave as an exception, so a returned release came from an envelope marked successful.
FrameworkReleaseDto FrameworkDownloader::GetLatestAsync(std::string_view store_base_url,
                                                        std::string_view api_path,
                                                        FrameworkCategoryKind category,
                                                        std::stop_token cancellation) const {
  const std::string name(FrameworkCategoryName(category));
  const std::string url = WithoutTrailingSlashes(store_base_url) + std::string(api_path) +
                          "?handler=Latest&category=" + name + "&variant=obfuscated";
  net::HttpRequest request = BuildGet(url);
  request.SetCancellation(std::move(cancellation));
  net::HttpResponse response;
  try {
    response = http_->Send(request);
  } catch (const net::HttpError&) {
    // Takes no exception argument and works on the one being handled, so it has to be called from
    // inside this catch block.
    net::RethrowNamingTheTransfer("Framework Latest lookup for category " + name, url);
  }
  if (!response.IsSuccess()) {
    // The status rides along as the inner failure, so that the install can tell a store
    // that answered with an error from one that refused the release.
    std::exception_ptr status;
    try {
      net::EnsureSuccessStatus(response);
    } catch (const net::HttpStatusError&) {
      status = std::current_exception();
    }
    throw errors::InstallationAbortedException(
        kLookupFailureCode,
        "Framework Latest lookup for category " + name + " failed: HTTP " +
            std::to_string(response.status_code) + " at " + url,
        status);
  }

  std::optional<FrameworkEnvelope<FrameworkReleaseDto>> envelope;
  try {
    envelope = serialization::Deserialize<FrameworkEnvelope<FrameworkReleaseDto>>(
        response.body, serialization::OwnerJsonOptions::ReleaseStoreRead(), clock_);
  } catch (const std::exception& error) {
    throw errors::InstallationAbortedException(
        kLookupFailureCode,
        "Framework Latest response for " + name + " was not valid JSON: " + error.what(),
        std::current_exception());
  }
  // A well-formed body can still carry no release: JSON null gives no envelope, and the store can
  // report failure or leave the data out. The three cases are refused alike.
  if (!envelope || !envelope->Success || !envelope->Data) {
    throw errors::InstallationAbortedException(
        kLookupFailureCode,
        "Framework Latest response for " + name + " did not include a release payload.");
  }
  return *std::move(envelope->Data);
}

// Downloads one package and translates two kinds of failure into InstallationAbortedException: a
// digest mismatch and an HTTP error status. Others, such as a cancellation or a lost connection,
// pass through unchanged, and AwaitAll depends on that to recognise a cancellation.
void FrameworkDownloader::DownloadPackageAsync(std::string_view store_base_url,
                                               std::string_view api_path,
                                               const FrameworkReleaseDto& release,
                                               const fs::path& destination_path,
                                               std::stop_token cancellation,
                                               logging::ProgressSink* log) const {
  const std::string version = release.Version.value_or("");
  const std::string category = release.Category.value_or("");
  // Version and category are escaped because they come from the store's answer: an "&" in either
  // would otherwise begin a new query parameter.
  const std::string url = WithoutTrailingSlashes(store_base_url) + std::string(api_path) +
                          "?handler=Download&version=" + EscapeDataString(version) +
                          "&category=" + EscapeDataString(category) + "&variant=obfuscated";
  // A view into the release's own string, so the release must stay alive and unchanged until the
  // download returns.
  std::optional<std::string_view> expected;
  if (release.ManifestSha256) expected = *release.ManifestSha256;

  // Created for each call, so parallel downloads share no downloader object, only the client, the
  // clock and the log handed to it.
  net::Downloader downloader(http_, bearer_token_, clock_, log);
  try {
    downloader.DownloadAndVerifyAsync(url, destination_path, expected,
                                      version + "-" + category + ".mvpck", std::move(cancellation));
  } catch (const errors::PayloadCorruptException& mismatch) {
    throw errors::InstallationAbortedException(kDigestFailureCode,
                                               "Framework package " + version + "-" + category +
                                                   " failed SHA-256 verify: " + mismatch.what(),
                                               std::current_exception());
  } catch (const net::HttpStatusError& refused) {
    // The store answered: which store, for which package, and what it said, with the
    // status as the inner failure (a store that answers is still one to fall back from).
    throw errors::InstallationAbortedException(
        kLookupFailureCode,
        UnservedPackageMessage(url, version + "-" + category + ".mvpck", refused.status_code()),
        std::current_exception());
  }
}

// Works in two rounds, lookups and then downloads, and blocks until both are over. The result
// holds one entry per distinct category, in the order of first appearance. If a download fails,
// the exception is raised after the others have ended, and packages they completed are not removed
// here.
FrameworkDownloads FrameworkDownloader::DownloadAllAsync(
    std::string_view store_base_url, std::string_view api_path,
    const std::vector<FrameworkCategoryKind>& categories, const fs::path& download_directory,
    std::stop_token cancellation, logging::ProgressSink* log) const {
  common::fs::Files().CreateFolders(download_directory);
  // The tasks hold these copies by reference. They are declared before the vectors of futures, so
  // they are destroyed after them; a future from std::async waits for its task when destroyed, and
  // no task can outlive what it refers to, even when an exception leaves the function.
  const std::string base(store_base_url);
  const std::string api(api_path);

  // A repeated category asks again and keeps the newer answer at its first position; the
  // older lookup still runs to its end (the future waits for it) and is not looked at.
  std::vector<FrameworkCategoryKind> order;
  std::vector<std::future<FrameworkReleaseDto>> lookups;
  std::vector<std::future<FrameworkReleaseDto>> superseded;
  for (const FrameworkCategoryKind category : categories) {
    std::future<FrameworkReleaseDto> lookup =
        std::async(std::launch::async, [this, &base, &api, category, cancellation] {
          return GetLatestAsync(base, api, category, cancellation);
        });
    const auto known = std::ranges::find(order, category);
    if (known == order.end()) {
      order.push_back(category);
      lookups.push_back(std::move(lookup));
    } else {
      std::future<FrameworkReleaseDto>& slot = lookups[known - order.begin()];
      // The older future is moved aside first, since assigning over it would block right here
      // until its lookup ended. For the categories A, B, A, the order stays A, B, the first slot
      // holds the third lookup, and the first lookup moves to the superseded list, where its
      // failure is not reported.
      superseded.push_back(std::move(slot));
      slot = std::move(lookup);
    }
  }
  std::vector<FrameworkReleaseDto> releases = AwaitAll(lookups);

  FrameworkDownloads result;
  // Checks the versions for the whole set before any download starts, so one unusable version
  // stops the install without a package having been fetched.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string name(FrameworkCategoryName(order[i]));
    // Copied before the release is moved into the result below, because the file name is built
    // from it in the same expression.
    const std::string version = releases[i].Version.value_or("");
    if (!CanNamePackageFile(version)) {
      throw errors::InstallationAbortedException(
          kLookupFailureCode, "Framework Latest response for " + name +
                                  " gave a release version that cannot name a package file.");
    }
    RequirePackageFileNameLength(name, version);
    result.emplace_back(
        order[i],
        FrameworkPackageDownload{
            std::move(releases[i]),
            download_directory / common::fs::PathFromUtf8(version + "-" + name + ".mvpck")});
  }

  // The downloads report from several threads at once, so they go through this one wrapper rather
  // than straight to the caller's sink. It is declared before the futures and so outlives the
  // tasks using it.
  logging::SerialProgressSink serial_log(log);
  logging::ProgressSink* const download_log = serial_log.OrNull();
  // The tasks return a bool only because AwaitAll collects values into a vector, which cannot hold
  // void; the value itself is not used.
  std::vector<std::future<bool>> downloads;
  for (const auto& entry : result) {
    // Named here: clang before 16 cannot capture a structured binding in a lambda.
    const FrameworkPackageDownload& download = entry.second;
    downloads.push_back(
        std::async(std::launch::async, [this, &base, &api, &download, cancellation, download_log] {
          DownloadPackageAsync(base, api, download.Release, download.PackagePath, cancellation,
                               download_log);
          return true;
        }));
  }
  AwaitAll(downloads);
  return result;
}

// Optional by design: a caller gets no key, and a warning in the log, when the store fails, is too
// slow or has none to give. Only a cancellation asked for by the caller is raised. Without a store
// address it returns at once with no request and no warning.
std::optional<std::string> FrameworkDownloader::TryGetStorePackagePublicKeyAsync(
    std::optional<std::string_view> store_base_url, logging::ProgressSink* log,
    std::stop_token cancellation) const {
  const std::string base = WithoutTrailingSlashes(store_base_url.value_or(""));
  if (base.empty()) return std::nullopt;
  const std::string url = base + std::string(kKeyLookupPath);

  try {
    net::HttpRequest request = BuildGet(url);
    request.SetTimeLimits(net::HttpTimeLimits{
        .connect = std::min(net::kDefaultConnectTimeLimit, key_lookup_time_limit_),
        .overall = key_lookup_time_limit_});
    request.SetCancellation(cancellation);
    const net::HttpResponse response = http_->Send(request);
    if (!response.IsSuccess()) {
      ReportTo(log, "[warn] Store package public key lookup returned HTTP " +
                        std::to_string(response.status_code) + " at " + url +
                        std::string(kKeyUnsetTail) + ".");
      return std::nullopt;
    }
    // A body that is not valid JSON makes the parser throw, which lands in the general handler
    // below as a non-fatal warning.
    std::optional<std::string> key = ReadStorePublicKey(response.body);
    if (!key || common::text::IsBlank(*key)) {
      ReportTo(log, "[warn] Store at " + url + " advertised no package public key" +
                        std::string(kKeyUnsetTail) +
                        " (marketplace Install will need it set manually).");
      return std::nullopt;
    }
    return key;
  } catch (const net::HttpCancelledError&) {
    // A cancellation or time-out that the caller did not ask for leaves the try block and reaches
    // the time-out warning below; one that the caller asked for goes on up. These handlers must
    // stand before the general one, since handlers are tried in order.
    if (cancellation.stop_requested()) throw;
  } catch (const net::HttpTimeoutError&) {
    if (cancellation.stop_requested()) throw;
  } catch (const std::exception& error) {
    ReportTo(log, std::string("[warn] Store package public key lookup failed (non-fatal): ") +
                      error.what());
    return std::nullopt;
  }
  // The cast drops fractions, so a limit of 2500 ms is reported as 2 s.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(key_lookup_time_limit_);
  ReportTo(log, "[warn] Store package public key lookup timed out after " +
                    std::to_string(seconds.count()) + " s at " + url + std::string(kKeyUnsetTail) +
                    ".");
  return std::nullopt;
}

// Accepts the key at the top level or one level down in "data", and prefers the top level. A blank
// top-level key counts as none, so the one in "data" still gets its turn.
std::optional<std::string> FrameworkDownloader::ReadStorePublicKey(std::string_view body) {
  if (common::text::IsBlank(body)) return std::nullopt;
  const common::json::Value root = common::json::Parse(body);
  if (!root.is_object()) return std::nullopt;
  if (std::optional<std::string> key = FindStringProperty(root, kKeyMember)) return key;
  if (const common::json::Value* data = FindObjectProperty(root, "data")) {
    return FindStringProperty(*data, kKeyMember);
  }
  return std::nullopt;
}

// Returns a trimmed copy, so the text does not depend on the parsed document, which ends with
// ReadStorePublicKey.
std::optional<std::string> FrameworkDownloader::FindStringProperty(
    const common::json::Value& object, std::string_view name) {
  for (const common::json::Member& member : object.members()) {
    // A member with the right name but another type, such as null, is passed over, and a later
    // string of that name can still match.
    if (!member.value.is_string() || !common::text::EqualsIgnoreCase(member.name, name)) {
      continue;
    }
    const std::string_view text = common::text::TrimWhiteSpace(member.value.as_string());
    // A blank string ends the search instead of being skipped: the first string member of that
    // name decides.
    if (text.empty()) return std::nullopt;
    return std::string(text);
  }
  return std::nullopt;
}

// The pointer leads into the given value and is valid only while that value lives. A "data" member
// that is null, a text or an array is passed over, so the caller may search the result as an
// object without testing it again.
const common::json::Value* FrameworkDownloader::FindObjectProperty(
    const common::json::Value& object, std::string_view name) {
  for (const common::json::Member& member : object.members()) {
    if (member.value.is_object() && common::text::EqualsIgnoreCase(member.name, name)) {
      return &member.value;
    }
  }
  return nullptr;
}

}  // namespace morvantel::core::framework
