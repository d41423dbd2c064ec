/*
 * Decides whether a framework release on offer may replace what an instance has, by comparing
 * version texts and parsed version tags. RequireAnnouncedVersion compares the texts alone, while
 * RefuseOlderRelease parses the offered text, compares it with the installed tag, and asks
 * NamesRelease whether the operator's request lifts the refusal. A check passes by returning and
 * refuses by throwing, so callers must run it before they change the instance. Nothing here writes
 * files or keeps state between calls.
 */
#include "core/framework/announced_release.h"

#include "common/fs/path_text.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/version_markers.h"

namespace morvantel::core::framework {

namespace {

using errors::InstallationAbortedException;
using errors::setup_error_codes::kInstallFailed;

constexpr std::size_t kShownVersionCharacters = 64;

// Turns TryParse's flag and out-parameter into one optional, so a text that does not parse is
// never compared as if it were a version.
std::optional<FrameworkVersionTag> KnownTag(std::string_view text) {
  FrameworkVersionTag tag = FrameworkVersionTag::Unknown();
  if (!FrameworkVersionSource::TryParse(text, FrameworkVersionTag::kOriginUnknown, tag)) {
    return std::nullopt;
  }
  return tag;
}

std::string_view OfferedBy(ReleaseOrigin origin) {
  return origin == ReleaseOrigin::kOfflinePayload ? "the offline payload's release"
                                                  : "the release store's latest release";
}

// An offline payload carries no store signature; the store's packages do.
std::string_view OldReleaseKind(ReleaseOrigin origin) {
  return origin == ReleaseOrigin::kOfflinePayload ? "an old release" : "an old signed release";
}

}  // namespace

std::string ShownReleaseVersion(std::string_view version) {
  return common::text::ShownInputText(version, kShownVersionCharacters);
}

// Compares letters, not numbers: "V1.4.2" equals "v1.4.2", but "1.4.2" and "v1.04.2" differ here
// and match only in NamesRelease.
bool IsSameReleaseVersion(std::string_view first, std::string_view second) {
  return common::text::EqualsIgnoreCase(first, second);
}

void RequireAnnouncedVersion(std::string_view category, std::string_view announced,
                             std::string_view declared) {
  // This function only compares, yet the message says that nothing was unpacked and the file was
  // removed; the caller has to make both true when this throws.
  if (IsSameReleaseVersion(announced, declared)) return;
  throw InstallationAbortedException(
      kInstallFailed,
      "Framework package " + std::string(category) + ": the release store announced version " +
          ShownReleaseVersion(announced) + ", but the package's signed manifest declares version " +
          ShownReleaseVersion(declared) +
          ". A package of another release than the one announced is refused: nothing of it "
          "was unpacked, and the downloaded file was removed.");
}

FrameworkVersionTag InstalledReleaseTag(const std::filesystem::path& version_dir,
                                        const std::optional<std::string>& marker_version) {
  // A marker that is present but does not parse falls through to the folder's file, just as an
  // absent one does.
  if (marker_version) {
    if (std::optional<FrameworkVersionTag> tag = KnownTag(*marker_version)) return *tag;
  }
  return FrameworkVersionSource::ReadActiveFrameworkFile(version_dir /
                                                         VersionMarkers::kActiveFrameworkFileName);
}

bool NamesRelease(std::string_view requested, std::string_view release) {
  // Without this test a blank request would equal a blank release text below and count as a
  // request by name.
  if (common::text::IsBlank(requested)) return false;
  if (IsSameReleaseVersion(common::text::TrimWhiteSpace(requested), release)) return true;
  const std::optional<FrameworkVersionTag> asked = KnownTag(requested);
  const std::optional<FrameworkVersionTag> offered = KnownTag(release);
  return asked && offered && asked->CompareTo(*offered) == 0;
}

void RefuseOlderRelease(const FrameworkVersionTag& installed, std::string_view release,
                        std::string_view requested, logging::ProgressSink* log,
                        ReleaseOrigin origin) {
  const std::optional<FrameworkVersionTag> offered = KnownTag(release);
  // Only a strictly older release goes on: with 1.4.2 installed, an offered 1.4.2 compares as 0
  // and returns, while 1.4.1 compares below 0 and reaches the request test.
  if (!installed.IsKnown() || !offered || offered->CompareTo(installed) >= 0) return;
  if (NamesRelease(requested, release)) {
    logging::ReportTo(log, "Installing framework " + ShownReleaseVersion(release) +
                               " over the newer " + installed.Text() +
                               ": asked for by name (--version " +
                               ShownReleaseVersion(common::text::TrimWhiteSpace(requested)) + ").");
    return;
  }
  std::string message =
      "Framework release " + ShownReleaseVersion(release) + " is older than the installed " +
      installed.Text() + ": " + std::string(OfferedBy(origin)) +
      " would take this instance back to an earlier version, which is refused, since " +
      std::string(OldReleaseKind(origin)) +
      " can bring back what a later one fixed. Nothing of it was unpacked, and the installed "
      "release stays in place.";
  // Reached when a request was made but names something else, such as 1.3.0 asked for, 1.4.1
  // offered and 1.4.2 installed.
  if (!common::text::IsBlank(requested)) {
    message += " The version asked for (--version " +
               ShownReleaseVersion(common::text::TrimWhiteSpace(requested)) +
               ") is not this release.";
  }
  message += " To install " + ShownReleaseVersion(release) + " over " + installed.Text() +
             " on purpose, run the same command with --version " + ShownReleaseVersion(release) +
             ".";
  throw InstallationAbortedException(kInstallFailed, message);
}

}  // namespace morvantel::core::framework
