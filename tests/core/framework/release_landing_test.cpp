#include "core/framework/release_landing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/archive/zip_archive.h"
#include "common/fs/file_system.h"
#include "common/fs/longest_windows_path.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/offline_framework_loader.h"
#include "tests/core/framework/framework_install_test_support.h"
#include "tests/support/instance_names.h"
#include "tests/support/thrown_message.h"
#include "tests/support/zip_builder.h"

namespace morvantel::core::framework {
namespace {

namespace fs = std::filesystem;
using common::fs::Files;
using common::fs::LongestWindowsPath;
using morvantel::testing::ThrownMessage;

// The machine's file system, every path a change makes (a file written, a folder made, a
// rename's or copy's target, a link) kept: what an install writes, as it writes it.
class WrittenPaths final : public common::fs::FileSystem {
 public:
  explicit WrittenPaths(common::fs::FileSystem& files) : files_(files) {}

  std::vector<fs::path> Paths() const {
    const std::lock_guard lock(mutex_);
    return paths_;
  }

  fs::file_status Status(const fs::path& path) override { return files_.Status(path); }
  std::vector<common::fs::FolderEntry> List(const fs::path& folder) override {
    return files_.List(folder);
  }
  std::uintmax_t FileSize(const fs::path& file) override { return files_.FileSize(file); }
  bool SameFile(const fs::path& a, const fs::path& b) override { return files_.SameFile(a, b); }
  std::optional<std::uintmax_t> SpaceAvailable(const fs::path& path) override {
    return files_.SpaceAvailable(path);
  }
  std::unique_ptr<common::fs::OpenedFile> Open(const fs::path& file, common::fs::OpenMode mode,
                                               common::fs::FilePermissions permissions) override {
    if (mode != common::fs::OpenMode::Read) Note(file);
    return files_.Open(file, mode, permissions);
  }
  std::unique_ptr<common::fs::HeldFile> TryHold(const fs::path& file) override {
    Note(file);
    return files_.TryHold(file);
  }
  void WriteFile(const fs::path& file, std::string_view content,
                 common::fs::FilePermissions permissions) override {
    Note(file);
    files_.WriteFile(file, content, permissions);
  }
  bool CreateFolder(const fs::path& folder) override {
    Note(folder);
    return files_.CreateFolder(folder);
  }
  bool CreateFolders(const fs::path& folder) override {
    Note(folder);
    return files_.CreateFolders(folder);
  }
  void Rename(const fs::path& from, const fs::path& to, common::fs::RenameMode mode) override {
    Note(to);
    files_.Rename(from, to, mode);
  }
  void CopyFile(const fs::path& from, const fs::path& to, common::fs::CopyMode mode) override {
    Note(to);
    files_.CopyFile(from, to, mode);
  }
  void CreateLink(const fs::path& target, const fs::path& link) override {
    Note(link);
    files_.CreateLink(target, link);
  }
  bool Remove(const fs::path& path) override { return files_.Remove(path); }
  std::uintmax_t RemoveTree(const fs::path& path) override { return files_.RemoveTree(path); }

 private:
  void Note(const fs::path& path) {
    const std::lock_guard lock(mutex_);
    paths_.push_back(path);
  }

  common::fs::FileSystem& files_;
  mutable std::mutex mutex_;
  std::vector<fs::path> paths_;
};

// The paths written while it lives.
class WriteRecording {
 public:
  WriteRecording() {
    auto recording = std::make_unique<WrittenPaths>(Files());
    recording_ = recording.get();
    previous_ = common::fs::InstallFiles(std::move(recording));
  }
  ~WriteRecording() {
    // The recording wraps the one it replaced, which must outlive it.
    std::unique_ptr<common::fs::FileSystem> recording =
        common::fs::InstallFiles(std::move(previous_));
  }
  std::vector<fs::path> Paths() const { return recording_->Paths(); }

 private:
  WrittenPaths* recording_;
  std::unique_ptr<common::fs::FileSystem> previous_;
};

class ReleaseLandingTest : public install_test::FrameworkInstallFixture {
 protected:
  static constexpr std::string_view kWindowsRoot = "C:\\Morvantel";

  InstanceFrameworkPaths Paths() const {
    return InstanceFrameworkPaths::For(Root(), morvantel::testing::ParsedName(kInstance));
  }

  // What the landing measures of the payload, at the fixture's moment.
  LongestWindowsPath Measured(const fs::path& payload) const {
    LongestWindowsPath longest(Root(), std::string(kWindowsRoot));
    const common::archive::ZipArchive archive = common::archive::ZipArchive::Open(payload);
    const ReleaseLanding landing(Paths(), clock_.UtcNowTicks());
    for (const auto& [kind, tree] : PayloadCategories(archive)) {
      landing.MeasureCategory(kind, tree, longest);
    }
    return longest;
  }

  // The longest of the paths an offline load of the payload writes below the install root.
  LongestWindowsPath Written(const fs::path& payload, bool reinstall) {
    std::vector<fs::path> paths;
    {
      const WriteRecording recording;
      OfflineFrameworkLoader(Services())
          .LoadFromPayloadAsync(payload, Root(), morvantel::testing::ParsedName(kInstance), &log_,
                                {}, reinstall);
      paths = recording.Paths();
    }
    LongestWindowsPath longest(Root(), std::string(kWindowsRoot));
    for (const fs::path& path : paths) longest.Consider(path);
    return longest;
  }
};

// The measure is what the offline install does: a reinstall, which moves the live pool's
// files aside into the staged pool's "replaced" folder, writes exactly the longest path
// measured; a first install, with nothing to move aside, writes one shorter by the
// difference of "replaced" and "pool".
TEST_F(ReleaseLandingTest, TheLongestPathMeasuredIsTheLongestTheOfflineInstallWrites) {
  const fs::path payload = Payload(SampleOptions());
  const LongestWindowsPath measured = Measured(payload);

  const LongestWindowsPath first = Written(payload, /*reinstall=*/false);
  const LongestWindowsPath again = Written(payload, /*reinstall=*/true);

  EXPECT_EQ(again.Longest(), measured.Longest());
  EXPECT_EQ(first.Length(), measured.Length() - (std::string("replaced").size() - 4));
  EXPECT_THAT(measured.Longest(),
              ::testing::StartsWith("C:\\Morvantel\\Apps\\Instance\\Berlin\\Version\\"
                                    ".staging-pool-20260301081500000\\replaced\\"));
}

// Each place the install writes a category to, as the landing names it.
TEST_F(ReleaseLandingTest, HostFilesLandInTheSwapsBuildFolderAndPackagesInTheStagedPool) {
  const std::string deep(40, 'd');
  const fs::path payload = Payload(SampleOptions());
  const struct {
    FrameworkCategoryKind kind;
    std::string entry;  // added to the category's package
    std::string longest;
  } cases[] = {
      {FrameworkCategoryKind::ApplicationService, "Binaries/" + deep + "/x.dll",
       "C:\\Morvantel\\Services\\.building-Application_Service-20260301081500000\\" + deep +
           "\\x.dll"},
      {FrameworkCategoryKind::Web, "Binaries/" + deep + "/web.config",
       "C:\\Morvantel\\.building-Web-20260301081500000\\" + deep + "\\web.config"},
      // Without "Binaries" the category itself is the host's tree.
      {FrameworkCategoryKind::WorkflowService, deep + "/readme.txt",
       "C:\\Morvantel\\Services\\.building-Workflow_Service-20260301081500000\\" + deep +
           "\\readme.txt"},
      {FrameworkCategoryKind::Framework, "Binaries/runtimes/" + deep + "/native/a.so",
       "C:\\Morvantel\\Apps\\Instance\\Berlin\\Version\\.staging-pool-20260301081500000\\"
       "replaced\\runtimes\\" +
           deep + "\\native\\a.so"},
  };
  for (const auto& c : cases) {
    const auto package =
        morvantel::testing::ZipBuilder().Add(c.entry, "x").WriteTo(scratch_ / "category.zip");
    const common::archive::ZipArchive archive = common::archive::ZipArchive::Open(package);
    LongestWindowsPath longest(Root(), std::string(kWindowsRoot));
    ReleaseLanding(Paths(), clock_.UtcNowTicks())
        .MeasureCategory(c.kind, CategoryTree::InArchive(archive, ""), longest);
    EXPECT_EQ(longest.Longest(), c.longest) << c.entry;
  }
}

// A payload whose packages are compressed inside it is measured where the install unpacks
// them: the offline install refuses the path over the limit before anything reaches the
// install root.
TEST_F(ReleaseLandingTest, TheOfflineInstallRefusesAPathOverTheLimitBeforeItPlacesAnything) {
  const fs::path payload = Payload(SampleOptions());
  const LongestWindowsPath measured = Measured(payload);
  FrameworkInstallServices services = Services();
  // A root whose Windows name leaves one character too few for the longest file.
  const std::size_t room = measured.Length() - kWindowsRoot.size();
  const std::string windows_root =
      "C:\\" + std::string(common::fs::kMaxWindowsPathLength - room - 2, 'r');
  services.windows_path = [&](const fs::path&) { return windows_root; };

  const std::string message = ThrownMessage([&] {
    OfflineFrameworkLoader(services).LoadFromPayloadAsync(
        payload, Root(), morvantel::testing::ParsedName(kInstance), &log_, {}, false);
  });

  EXPECT_THAT(message, ::testing::StartsWith("SETUP-E006: Install directory '" + windows_root +
                                             "' leaves too little room for the files the "
                                             "install writes below it: the longest, '"));
  EXPECT_THAT(message, ::testing::HasSubstr("', is 260 characters long, and Windows allows at "
                                            "most 259 in a path."));
  EXPECT_FALSE(fs::exists(Root()));
}

}  // namespace
}  // namespace morvantel::core::framework
