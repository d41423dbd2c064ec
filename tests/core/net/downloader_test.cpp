#include "core/net/downloader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/fs/disk_space.h"
#include "common/fs/file_system_errors.h"
#include "common/text/ascii_text.h"
#include "common/time/fake_clock.h"
#include "core/errors/setup_exceptions.h"
#include "core/net/credential_transport.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_errors.h"
#include "tests/support/fake_peer.h"
#include "tests/support/machine_files.h"
#include "tests/support/running_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tools/package_builders/digest.h"

namespace morvantel::core::net {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::FakePeer;
using morvantel::testing::ListFiles;
using morvantel::testing::MachineFilesInstalled;
using morvantel::testing::PeerAnswer;
using morvantel::testing::ReadText;
using morvantel::testing::RecordedRequest;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;

constexpr std::string_view kPackagePath = "/packages/Framework-1.0.mvpck";

// Larger than the copy buffer, so the body arrives and is written in several pieces.
std::string PackageBytes() {
  std::string body(200'000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>((i * 31 + i / 977) % 251);
  }
  return body;
}

std::string LowerHexSha256(std::string_view bytes) {
  return tools::package_builders::Sha256Hex(bytes);
}

// A server that honours "Range: bytes=N-" with a 206 carrying the rest of the file, and
// refuses a range that starts at its end or after it (416).
PeerAnswer AnswerHonouringRange(const std::string& body, const RecordedRequest& request) {
  const std::optional<std::string> range = request.Header("Range");
  if (!range) {
    return PeerAnswer{.body = body};
  }
  const std::size_t from = std::stoul(range->substr(std::string_view("bytes=").size()));
  if (from >= body.size()) return PeerAnswer{.status = 416};
  return PeerAnswer{.status = 206,
                    .headers = {{"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                      std::to_string(body.size() - 1) + "/" +
                                                      std::to_string(body.size())}},
                    .body = body.substr(from)};
}

class DownloaderTest : public ::testing::Test {
 protected:
  Downloader MakeDownloader(std::optional<std::string> token = std::nullopt) {
    return Downloader(client_, std::move(token), clock_);
  }

  void ServeHonouringRanges() {
    peer_.On("GET", std::string(kPackagePath), [this](const RecordedRequest& request) {
      return AnswerHonouringRange(body_, request);
    });
  }

  void Download(std::optional<std::string_view> expected, std::stop_token cancellation = {}) {
    MakeDownloader().DownloadAndVerifyAsync(peer_.Url(kPackagePath), destination_, expected,
                                            std::nullopt, cancellation);
  }

  std::optional<std::string> RangeOfLastRequest() const {
    return peer_.Requests().back().Header("Range");
  }

  const std::string body_ = PackageBytes();
  const std::string digest_ = LowerHexSha256(body_);
  TempDir scratch_{"morvantel-download"};
  // A folder that does not exist yet: the download makes it.
  const fs::path destination_ = scratch_ / "downloads" / "fw" / "Framework-1.0.mvpck";
  const fs::path partial_ = fs::path(destination_.string() + ".part");
  common::time::FakeClock clock_;
  std::shared_ptr<HttpClient> client_ = std::make_shared<CurlHttpClient>();
  FakePeer peer_;
};

TEST_F(DownloaderTest, VerifiedFileIsMovedIntoPlaceWhateverTheDigestsLetterCase) {
  ServeHonouringRanges();
  for (const std::string& expected : {digest_, common::text::ToUpperAscii(digest_)}) {
    SCOPED_TRACE(expected);
    fs::remove(destination_);

    Download(expected);

    EXPECT_EQ(ReadText(destination_), body_);
    EXPECT_FALSE(fs::exists(partial_));
    EXPECT_FALSE(RangeOfLastRequest().has_value());
  }
}

TEST_F(DownloaderTest, OldFileAtTheDestinationIsReplaced) {
  ServeHonouringRanges();
  WriteFile(destination_, "an older package");

  Download(digest_);

  EXPECT_EQ(ReadText(destination_), body_);
}

// A folder standing at the destination is not taken away; the verified bytes wait in the
// partial file.
TEST_F(DownloaderTest, FailedMoveKeepsTheVerifiedPartialFile) {
  ServeHonouringRanges();
  WriteFile(destination_ / "kept.txt", "someone else's folder");

  EXPECT_THROW(Download(digest_), fs::filesystem_error);
  EXPECT_EQ(ReadText(partial_), body_);
  EXPECT_EQ(ReadText(destination_ / "kept.txt"), "someone else's folder");
}

// The mismatch names the file and shows both digests in upper case. The partial file goes
// too: resuming from a full-length file of wrong bytes could never succeed.
TEST_F(DownloaderTest, DigestMismatchLeavesNeitherDestinationNorPartialFile) {
  ServeHonouringRanges();
  const std::string wrong = std::string(64, 'a');
  const std::string got = common::text::ToUpperAscii(digest_);
  struct Case {
    const char* name;
    std::optional<std::string_view> display_name;
    std::string shown_name;
  };
  const std::vector<Case> cases = {
      {"display name given", "1.0-Framework.mvpck", "1.0-Framework.mvpck"},
      {"no display name", std::nullopt, "Framework-1.0.mvpck"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      MakeDownloader().DownloadAndVerifyAsync(peer_.Url(kPackagePath), destination_, wrong,
                                              c.display_name);
      FAIL() << "a file with the wrong digest was accepted";
    } catch (const errors::PayloadCorruptException& error) {
      EXPECT_EQ(std::string(error.what()), "SETUP-E004: File '" + c.shown_name +
                                               "' hash mismatch — expected " +
                                               common::text::ToUpperAscii(wrong) + ", got " + got);
      EXPECT_EQ(error.FileName(), c.shown_name);
    }
    EXPECT_FALSE(fs::exists(destination_));
    EXPECT_FALSE(fs::exists(partial_));
  }
}

TEST_F(DownloaderTest, ResumesFromThePartialFileWithARangeRequest) {
  ServeHonouringRanges();
  WriteFile(partial_, body_.substr(0, 1000));

  Download(digest_);

  EXPECT_EQ(RangeOfLastRequest(), "bytes=1000-");
  EXPECT_EQ(ReadText(destination_), body_);
  EXPECT_FALSE(fs::exists(partial_));
}

// The digest covers the bytes that were on disk: a wrong prefix is not hidden by a correct
// rest.
TEST_F(DownloaderTest, ResumedPrefixCountsInTheDigest) {
  ServeHonouringRanges();
  WriteFile(partial_, std::string(1000, 'x'));

  EXPECT_THROW(Download(digest_), errors::PayloadCorruptException);
  EXPECT_EQ(RangeOfLastRequest(), "bytes=1000-");
  EXPECT_FALSE(fs::exists(destination_));
}

TEST_F(DownloaderTest, ServerIgnoringTheRangeRestartsFromTheFirstByte) {
  peer_.On("GET", std::string(kPackagePath), PeerAnswer{.body = body_});
  WriteFile(partial_, std::string(1000, 'x'));

  Download(digest_);

  EXPECT_EQ(RangeOfLastRequest(), "bytes=1000-");
  EXPECT_EQ(ReadText(destination_), body_);
}

TEST_F(DownloaderTest, EmptyPartialFileAsksForNoRange) {
  ServeHonouringRanges();
  WriteFile(partial_, "");

  Download(digest_);

  EXPECT_FALSE(RangeOfLastRequest().has_value());
  EXPECT_EQ(ReadText(destination_), body_);
}

// A dropped connection keeps what arrived; the next call asks only for the rest.
TEST_F(DownloaderTest, InterruptedTransferKeepsItsBytesForTheNextCall) {
  constexpr std::size_t kArrived = 150'000;
  peer_.Enqueue(PeerAnswer{.body = body_, .drop_after_body_bytes = kArrived});

  EXPECT_THROW(Download(digest_), HttpTransportError);
  EXPECT_EQ(ReadText(partial_), body_.substr(0, kArrived));
  EXPECT_FALSE(fs::exists(destination_));

  ServeHonouringRanges();
  Download(digest_);

  EXPECT_EQ(RangeOfLastRequest(), "bytes=" + std::to_string(kArrived) + "-");
  EXPECT_EQ(ReadText(destination_), body_);
}

// The client's own reason ("Transferred a partial file") names neither the server nor the
// file; the download's failure says both, and keeps the client's failure as its cause.
TEST_F(DownloaderTest, TransportFailureNamesThePackageAndTheServer) {
  peer_.Enqueue(PeerAnswer{.body = body_, .drop_after_body_bytes = 1'000});
  try {
    MakeDownloader().DownloadAndVerifyAsync(peer_.Url(kPackagePath), destination_, digest_,
                                            "1.0-Framework.mvpck");
    FAIL() << "a broken-off transfer succeeded";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Download of '1.0-Framework.mvpck' from " + peer_.Url("") +
                  " failed: Transferred a partial file (libcurl code 18)");
    try {
      std::rethrow_if_nested(error);
      FAIL() << "the client's failure was not kept";
    } catch (const HttpTransportError& inner) {
      EXPECT_EQ(std::string(inner.what()), "Transferred a partial file (libcurl code 18)");
    }
  }
}

TEST_F(DownloaderTest, UnsuccessfulStatusFailsAtOnceAndWritesNothing) {
  struct Case {
    int status;
    bool with_partial;
  };
  const std::vector<Case> cases = {{404, false}, {500, false}, {416, false}, {401, true}};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    peer_.On("GET", std::string(kPackagePath),
             PeerAnswer{.status = c.status, .body = "error page"});
    fs::remove(partial_);
    if (c.with_partial) WriteFile(partial_, body_.substr(0, 10));
    const std::size_t requests_before = peer_.RequestCount();

    try {
      Download(digest_);
      FAIL() << "an unsuccessful answer was taken for the file";
    } catch (const HttpStatusError& error) {
      EXPECT_EQ(error.status_code(), c.status);
    }
    EXPECT_EQ(peer_.RequestCount(), requests_before + 1);
    EXPECT_TRUE(clock_.Sleeps().empty());
    EXPECT_FALSE(fs::exists(destination_));
    if (c.with_partial) {
      EXPECT_EQ(ReadText(partial_), body_.substr(0, 10));
    } else {
      EXPECT_FALSE(fs::exists(partial_));
    }
  }
}

TEST_F(DownloaderTest, BlankExpectedDigestIsRefusedBeforeAnyRequest) {
  const std::vector<std::optional<std::string_view>> blanks = {std::nullopt, "", " \t "};

  for (const auto& blank : blanks) {
    SCOPED_TRACE(blank.value_or("(none)"));
    try {
      Download(blank);
      FAIL() << "a blank digest was accepted";
    } catch (const common::errors::ArgumentError& error) {
      EXPECT_STREQ(error.what(), "Expected SHA-256 hash must not be empty.");
      EXPECT_EQ(error.ParamName(), "expectedSha256Hex");
    }
  }
  EXPECT_EQ(peer_.RequestCount(), 0u);
  EXPECT_FALSE(fs::exists(destination_.parent_path()));
}

TEST_F(DownloaderTest, BearerTokenIsSentOnlyWhenItIsNotBlank) {
  ServeHonouringRanges();
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> authorization;
  };
  const std::vector<Case> cases = {
      {"instance-token", "Bearer instance-token"},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.token.value_or("(none)"));
    fs::remove(destination_);
    MakeDownloader(c.token).DownloadAndVerifyAsync(peer_.Url(kPackagePath), destination_, digest_);
    EXPECT_EQ(peer_.Requests().back().Header("Authorization"), c.authorization);
  }
}

// A partial file that already holds the whole package: the server has nothing after it
// and refuses the range. The bytes on disk are the package, so they are proven and used.
TEST_F(DownloaderTest, RefusedRangeAfterAWholePartialFileMovesItIntoPlace) {
  peer_.On("GET", std::string(kPackagePath), PeerAnswer{.status = 416});
  WriteFile(partial_, body_);

  Download(digest_);

  EXPECT_EQ(ReadText(destination_), body_);
  EXPECT_FALSE(fs::exists(partial_));
  EXPECT_EQ(peer_.RequestCount(), 1u);
}

// Bytes that are no beginning of the package (longer than it, or another file) are
// dropped and the package fetched whole, instead of asking for the same range forever.
TEST_F(DownloaderTest, RefusedRangeAfterAForeignPartialFileFetchesTheWholeFileAgain) {
  peer_.On("GET", std::string(kPackagePath), [this](const RecordedRequest& request) {
    return request.HasHeader("Range") ? PeerAnswer{.status = 416} : PeerAnswer{.body = body_};
  });
  WriteFile(partial_, body_ + "trailing bytes of something else");

  Download(digest_);

  EXPECT_EQ(ReadText(destination_), body_);
  EXPECT_FALSE(fs::exists(partial_));
  ASSERT_EQ(peer_.RequestCount(), 2u);
  EXPECT_FALSE(RangeOfLastRequest().has_value());
}

// A server that keeps If-Range: the rest (206) while the validator still names its file,
// the whole file (200) once it does not.
PeerAnswer AnswerKeepingIfRange(const std::string& body, const std::string& etag,
                                const RecordedRequest& request) {
  const std::optional<std::string> if_range = request.Header("If-Range");
  if (if_range && *if_range != etag) {
    return PeerAnswer{.headers = {{"ETag", etag}}, .body = body};
  }
  PeerAnswer answer = AnswerHonouringRange(body, request);
  answer.headers.emplace_back("ETag", etag);
  return answer;
}

// The package was republished between two runs: the resume names the first answer's file,
// so the server sends the new one whole at once, and the old bytes are never spliced onto
// its tail.
TEST_F(DownloaderTest, ResumeOfAFileThatChangedFetchesTheNewFileWholeAtOnce) {
  constexpr std::size_t kArrived = 150'000;
  peer_.Enqueue(PeerAnswer{
      .headers = {{"ETag", "\"v1\""}}, .body = body_, .drop_after_body_bytes = kArrived});
  EXPECT_THROW(Download(digest_), HttpTransportError);
  EXPECT_EQ(ReadText(fs::path(partial_.string() + ".validator")), "\"v1\"");

  std::string republished = body_;
  republished[0] = static_cast<char>(republished[0] + 1);
  peer_.On("GET", std::string(kPackagePath), [&republished](const RecordedRequest& request) {
    return AnswerKeepingIfRange(republished, "\"v2\"", request);
  });
  MakeDownloader().DownloadAndVerifyAsync(peer_.Url(kPackagePath), destination_,
                                          LowerHexSha256(republished));

  ASSERT_EQ(peer_.RequestCount(), 2u);
  EXPECT_EQ(RangeOfLastRequest(), "bytes=" + std::to_string(kArrived) + "-");
  EXPECT_EQ(peer_.Requests().back().Header("If-Range"), "\"v1\"");
  EXPECT_EQ(ReadText(destination_), republished);
  EXPECT_FALSE(fs::exists(partial_));
  EXPECT_FALSE(fs::exists(partial_.string() + ".validator"));
}

// The validator is what the first answer identified its file by: a strong ETag, else the
// Last-Modified date (a weak ETag cannot guard a range); an answer with neither leaves the
// resume unguarded, as before.
TEST_F(DownloaderTest, ResumeOfAnUnchangedFileSendsTheFirstAnswersValidator) {
  constexpr std::string_view kModified = "Sun, 01 Mar 2026 08:15:00 GMT";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> if_range;
  };
  const std::vector<Case> cases = {
      {"strong ETag", {{"ETag", "\"abc\""}, {"Last-Modified", std::string(kModified)}}, "\"abc\""},
      {"weak ETag",
       {{"ETag", "W/\"abc\""}, {"Last-Modified", std::string(kModified)}},
       std::string(kModified)},
      {"Last-Modified only", {{"Last-Modified", std::string(kModified)}}, std::string(kModified)},
      {"neither", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static constexpr std::size_t kArrived = 90'000;
    FakePeer peer;
    peer.On("GET", std::string(kPackagePath), [this, &c, &peer](const RecordedRequest& request) {
      PeerAnswer answer = AnswerHonouringRange(body_, request);
      answer.headers.insert(answer.headers.end(), c.headers.begin(), c.headers.end());
      // The first transfer breaks off, the one after resumes.
      if (peer.RequestCount() == 1) answer.drop_after_body_bytes = kArrived;
      return answer;
    });
    const std::string url = peer.Url(kPackagePath);
    fs::remove(destination_);
    EXPECT_THROW(MakeDownloader().DownloadAndVerifyAsync(url, destination_, digest_),
                 HttpTransportError);

    MakeDownloader().DownloadAndVerifyAsync(url, destination_, digest_);

    ASSERT_EQ(peer.RequestCount(), 2u);
    EXPECT_EQ(peer.Requests().back().Header("Range"), "bytes=" + std::to_string(kArrived) + "-");
    EXPECT_EQ(peer.Requests().back().Header("If-Range"), c.if_range);
    EXPECT_EQ(ReadText(destination_), body_);
    EXPECT_FALSE(fs::exists(partial_.string() + ".validator"));
  }
}

// The token is a credential: to a plain-HTTP server elsewhere it is never sent, and the
// refusal names the server. Nothing is written.
TEST_F(DownloaderTest, BearerTokenForAPlainHttpServerElsewhereIsRefusedBeforeSending) {
  try {
    MakeDownloader("instance-token")
        .DownloadAndVerifyAsync("http://203.0.113.7/packages/Framework-1.0.mvpck", destination_,
                                digest_);
    FAIL() << "a bearer token went to a plain-HTTP server";
  } catch (const CredentialTransportError& error) {
    EXPECT_NE(std::string(error.what()).find("http://203.0.113.7"), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find("instance-token"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(destination_));
  EXPECT_FALSE(fs::exists(partial_));
}

TEST_F(DownloaderTest, CancelledDownloadSendsNothing) {
  ServeHonouringRanges();
  std::stop_source cancel_install;
  cancel_install.request_stop();

  EXPECT_THROW(Download(digest_, cancel_install.get_token()), HttpCancelledError);
  EXPECT_EQ(peer_.RequestCount(), 0u);
}

// On the simulated machine the download keeps Windows' rules for its files: the scratch
// folder is the machine's root, so its "C" folder is drive C:.
class DownloaderOnTheMachineTest : public DownloaderTest {
 protected:
  const fs::path drive_ = scratch_ / "C";
  const fs::path folder_ = drive_ / "downloads" / "fw";
};

// The destination's folder exists in another letter case: on Windows that is the folder,
// so the download lands in it and no second folder is made beside it.
TEST_F(DownloaderOnTheMachineTest, DestinationFolderInAnotherLetterCaseIsTheOneWrittenTo) {
  ServeHonouringRanges();
  fs::create_directories(folder_);
  const MachineFilesInstalled machine(scratch_);

  MakeDownloader().DownloadAndVerifyAsync(
      peer_.Url(kPackagePath), drive_ / "Downloads" / "FW" / "Framework-1.0.mvpck", digest_);

  EXPECT_EQ(ListFiles(drive_), std::vector<std::string>{"downloads/fw/Framework-1.0.mvpck"});
  EXPECT_EQ(ReadText(folder_ / "Framework-1.0.mvpck"), body_);
}

// The partial file and an old copy spelled in other cases are the destination's own: the
// transfer resumes from the one and replaces the other.
TEST_F(DownloaderOnTheMachineTest, PartialFileAndOldCopyInOtherLetterCasesAreResumedAndReplaced) {
  ServeHonouringRanges();
  WriteFile(folder_ / "FRAMEWORK-1.0.MVPCK.part", body_.substr(0, 1000));
  WriteFile(folder_ / "framework-1.0.MVPCK", "an older package");
  const MachineFilesInstalled machine(scratch_);

  MakeDownloader().DownloadAndVerifyAsync(peer_.Url(kPackagePath), folder_ / "Framework-1.0.mvpck",
                                          digest_);

  EXPECT_EQ(RangeOfLastRequest(), "bytes=1000-");
  EXPECT_EQ(ListFiles(drive_), std::vector<std::string>{"downloads/fw/Framework-1.0.mvpck"});
  EXPECT_EQ(ReadText(folder_ / "Framework-1.0.mvpck"), body_);
}

// A drive that fills up fails the transfer with the disk-full error; nothing stands at the
// destination, and what reached the disk is a true beginning of the file, from which the
// next call resumes once there is room.
TEST_F(DownloaderOnTheMachineTest, FullDriveFailsAsAFullDiskAndTheNextCallResumes) {
  ServeHonouringRanges();
  const fs::path destination = folder_ / "Framework-1.0.mvpck";
  const fs::path partial = folder_ / "Framework-1.0.mvpck.part";
  std::string kept;
  {
    const MachineFilesInstalled small_drive(scratch_, {{'C', 100'000}});
    try {
      MakeDownloader().DownloadAndVerifyAsync(peer_.Url(kPackagePath), destination, digest_);
      FAIL() << "the download fitted on a drive smaller than the file";
    } catch (const fs::filesystem_error& error) {
      EXPECT_TRUE(
          common::fs::IsWindowsFileError(error.code(), common::fs::WindowsFileError::kDiskFull))
          << error.what();
      EXPECT_TRUE(common::fs::FailedForWantOfSpace(error.code(), std::nullopt, std::nullopt));
    }
    EXPECT_FALSE(fs::exists(destination));
    kept = ReadText(partial);
    EXPECT_LE(kept.size(), 100'000u);
    EXPECT_EQ(kept, body_.substr(0, kept.size()));
  }

  const MachineFilesInstalled roomy_drive(scratch_);
  MakeDownloader().DownloadAndVerifyAsync(peer_.Url(kPackagePath), destination, digest_);

  EXPECT_EQ(RangeOfLastRequest(), "bytes=" + std::to_string(kept.size()) + "-");
  EXPECT_EQ(ReadText(destination), body_);
  EXPECT_FALSE(fs::exists(partial));
}

// A program that runs from the destination cannot be replaced on Windows: the download fails
// with the sharing violation, the program stays, and the verified bytes wait in the partial
// file for a call after the program has stopped.
TEST_F(DownloaderOnTheMachineTest, ARunningProgramAtTheDestinationIsNotReplaced) {
  ServeHonouringRanges();
  const fs::path destination = folder_ / "Framework-1.0.mvpck";
  morvantel::testing::RunningProgram program(destination);
  ASSERT_TRUE(program.running());
  const std::string running_bytes = ReadText(destination);
  const MachineFilesInstalled machine(scratch_);

  try {
    MakeDownloader().DownloadAndVerifyAsync(peer_.Url(kPackagePath), destination, digest_);
    FAIL() << "a running program was replaced";
  } catch (const fs::filesystem_error& error) {
    EXPECT_TRUE(common::fs::IsWindowsFileError(error.code(),
                                               common::fs::WindowsFileError::kSharingViolation))
        << error.what();
  }
  EXPECT_EQ(ReadText(destination), running_bytes);
  EXPECT_EQ(ReadText(folder_ / "Framework-1.0.mvpck.part"), body_);

  program.End();
  MakeDownloader().DownloadAndVerifyAsync(peer_.Url(kPackagePath), destination, digest_);
  EXPECT_EQ(RangeOfLastRequest(), "bytes=" + std::to_string(body_.size()) + "-");
  EXPECT_EQ(ReadText(destination), body_);
}

TEST(DownloaderConstructionTest, MissingClientIsRefused) {
  common::time::FakeClock clock;
  try {
    Downloader downloader(nullptr, "token", clock);
    FAIL() << "a downloader without a client was made";
  } catch (const common::errors::ArgumentNullError& error) {
    EXPECT_EQ(error.ParamName(), "http");
  }
}

}  // namespace
}  // namespace morvantel::core::net
