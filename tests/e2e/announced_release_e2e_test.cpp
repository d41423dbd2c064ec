// The release an online install puts on the machine is the one the release store announced,
// never an older one than the instance has unless the operator names it, as processes
// against the scripted release store ("--skip-services": the hosts are not what these runs
// are about).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/e2e/served_release.h"
#include "tests/support/fake_release_store.h"
#include "tools/package_builders/digest.h"
#include "tools/package_builders/signing_key.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::FakeReleaseStore;
using morvantel::testing::PeerAnswer;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using tools::package_builders::SigningKey;

// The files anywhere below the folder whose names begin with the prefix.
std::vector<std::string> FilesStartingWith(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      files.push_back(entry.path().string());
    }
  }
  return files;
}

class AnnouncedReleaseProcessTest : public ::testing::Test {
 protected:
  fs::path TempFolder(InstallRun& install) const { return install.environment().at("TEMP"); }

  // Nothing of a release under the install root: no host folder, no pool, no markers, no
  // staging folder.
  static void ExpectNothingUnpacked(const InstallRun& install) {
    const fs::path root = install.InstallDir();
    for (const char* host : {"Services/Application Service", "Services/Workflow Service", "Web"}) {
      EXPECT_FALSE(fs::exists(root / host)) << host;
    }
    EXPECT_FALSE(fs::exists(install.InstanceDir() / "Version" / "Current"));
    EXPECT_FALSE(fs::exists(install.InstanceDir() / "Version" / "active-framework.txt"));
    EXPECT_THAT(FoldersStartingWith(root, ".staging-"), IsEmpty());
  }

  SigningKey key_ = SigningKey::Generate("P-256");
};

// Both directions: a newer announcement served with the signed packages of an older
// release, and an older announcement served with a newer one. The run is refused naming
// both versions, before anything is unpacked, without falling back to the payload, and the
// download cache keeps nothing under the announced name.
TEST_F(AnnouncedReleaseProcessTest, APackageOfAnotherReleaseThanAnnouncedIsRefused) {
  struct Served {
    std::string announced;
    std::string packaged;
  };
  for (const Served& served : {Served{"v1.09.9", "v1.04.2"}, Served{"v1.04.2", "v1.05.0"}}) {
    SCOPED_TRACE(served.announced + " serving " + served.packaged);
    InstallRun install;
    FakeReleaseStore store;
    const ServedRelease release(store, key_, served.packaged);
    for (const auto& package : release.release().packages) {
      store.Release(package.category, served.announced, common::fs::ReadWholeFile(package.file));
    }
    install.WriteSettings(StoreSettings(store.BaseUrl(), store.FeedBaseUrl(), key_));

    const ProcessOutcome run = install.InstallFromStore({"--skip-services"});

    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    const common::json::Value result = ResultRecord(run);
    EXPECT_EQ(RecordText(result, "code"), "INSTALL_ERROR");
    EXPECT_EQ(RecordText(result, "error"),
              "SETUP-E006: Framework package Framework: the release store announced version " +
                  served.announced + ", but the package's signed manifest declares version " +
                  served.packaged +
                  ". A package of another release than the one announced is refused: nothing "
                  "of it was unpacked, and the downloaded file was removed.");
    const std::vector<std::string> messages = ProgressMessages(run);
    EXPECT_THAT(messages, Not(Contains(StartsWith("Unpacking framework package: "))));
    EXPECT_THAT(messages, Not(Contains(HasSubstr("trying offline payload.zip"))));
    ExpectNothingUnpacked(install);
    EXPECT_THAT(FilesStartingWith(TempFolder(install), served.announced + "-"), IsEmpty());
  }
}

// An install over an instance of v1.09.9 whose store's latest release is v1.04.2: refused,
// --force or not, naming both, the instance left at v1.09.9; asked for by name with
// --version, v1.04.2 is installed.
TEST_F(AnnouncedReleaseProcessTest, AnOlderReleaseIsRefusedUnlessAskedForByName) {
  InstallRun install;
  FakeReleaseStore store;
  const ServedRelease newer(store, key_, "v1.09.9");
  install.WriteSettings(StoreSettings(store.BaseUrl(), store.FeedBaseUrl(), key_));
  ASSERT_EQ(install.InstallFromStore({"--skip-services"}).exit_code, 0);
  const ServedRelease older(store, key_, "v1.04.2");

  const ProcessOutcome refused = install.InstallFromStore({"--skip-services", "--force"});

  EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  EXPECT_EQ(
      RecordText(ResultRecord(refused), "error"),
      "SETUP-E006: Framework release v1.04.2 is older than the installed v1.09.9: the "
      "release store's latest release would take this instance back to an earlier "
      "version, which is refused, since an old signed release can bring back what a "
      "later one fixed. Nothing of it was unpacked, and the installed release stays in place. "
      "To install v1.04.2 over v1.09.9 on purpose, run the same command with --version "
      "v1.04.2.");
  EXPECT_THAT(ProgressMessages(refused),
              Not(Contains(StartsWith("Unpacking framework package: "))));
  ExpectFrameworkLayout(install.InstanceDir(), "v1.09.9", "", kAllCategories);

  const ProcessOutcome asked =
      install.InstallFromStore({"--skip-services", "--force", "--version", "v1.04.2"});

  ASSERT_EQ(asked.exit_code, 0) << asked.out << asked.err;
  EXPECT_EQ(TextAt(ResultRecord(asked), {"data", "installedVersion"}), "v1.04.2");
  EXPECT_THAT(ProgressMessages(asked),
              Contains("Installing framework v1.04.2 over the newer v1.09.9: asked for by name "
                       "(--version v1.04.2)."));
  ExpectFrameworkLayout(install.InstanceDir(), "v1.04.2", "", kAllCategories);
  // The download cache the refusals are judged in: it keeps the packages it verified.
  EXPECT_EQ(FilesStartingWith(TempFolder(install), "v1.04.2-").size(), 4u);
}

// A 5,000-character version cannot name the package's files: the release is refused after
// the lookups, before any download request reaches the store.
TEST_F(AnnouncedReleaseProcessTest, AVersionLongerThanAFileNameIsRefusedBeforeAnyDownload) {
  InstallRun install;
  FakeReleaseStore store;
  const std::string version(5000, '9');
  for (const std::string& category : kAllCategories) {
    store.Latest(category,
                 PeerAnswer{.body = FakeReleaseStore::LatestBody(
                                version, category, tools::package_builders::Sha256Hex("x")),
                            .content_type = "application/json"});
  }
  install.WriteSettings(StoreSettings(store.BaseUrl(), store.FeedBaseUrl(), key_));

  const ProcessOutcome run = install.InstallFromStore({"--skip-services"});

  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_EQ(RecordText(ResultRecord(run), "error"),
            "SETUP-E006: Framework Latest response for Framework gave a release version of 5000 "
            "characters ('" +
                std::string(64, '9') + "...'): the longest file its download writes, '" +
                std::string(64, '9') +
                "...', would have a name of 5031 characters, and a file name can hold 255. The "
                "release was refused before any package was downloaded.");
  EXPECT_EQ(store.Requests(FakeReleaseStore::IsLatest).size(), 4u);
  EXPECT_THAT(store.Requests(FakeReleaseStore::IsDownload), IsEmpty());
  ExpectNothingUnpacked(install);
}

}  // namespace
}  // namespace morvantel::e2e
