/*
 * Checks the install manifest as it is written during an install and mended afterwards, plus the
 * line that the ownership check gives on Windows. WriteInstallManifest puts the file below the
 * install folder and returns its path, or nothing when there is no folder.
 * RecordUpdateServiceInManifest takes such a path, reads the file back and adds the UpdateService
 * role if it is absent. The tests look at the file itself and at the exact sink lines, since
 * problems are reported there as warnings.
 */
#include "core/orchestration/install_manifest_checkpoints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json/json_reader.h"
#include "core/manifest/install_manifest_writer.h"
#include "tests/support/install_test_machine.h"
#include "tests/support/instance_names.h"
#include "tests/support/test_files.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class InstallManifestCheckpointsTest : public ::testing::Test {
 protected:
  InstallManifestCheckpointsTest() {
    options_.InstallDir = machine_.InstallDir().string();
    options_.InstanceName = morvantel::testing::ParsedName("East");
  }
  // The instance's name is part of the file name, so it must match the one set in the constructor.
  fs::path ManifestPath() const { return machine_.InstallDir() / "Setup" / "instance-East.json"; }
  // Parses the file afresh on every call, so the result is what the latest write left on disk and
  // not something held in memory.
  std::vector<std::string> Roles() const {
    std::vector<std::string> roles;
    const common::json::Value manifest =
        common::json::Parse(morvantel::testing::ReadText(ManifestPath()));
    for (const auto& service : manifest.FindFirstExact("services")->items()) {
      roles.push_back(service.FindFirstExact("role")->as_string());
    }
    return roles;
  }

  testing::InstallTestMachine machine_;
  InstallationOptions options_;
  InstallRegistrationState registration_;
};

TEST_F(InstallManifestCheckpointsTest, AWriteGivesThePathAndTheManifestListsTheUpdateService) {
  // With complete set to false the sink line says "(partial)", and the failure code given here
  // must turn up in the file.
  const std::optional<std::string> path =
      WriteInstallManifest(options_, options_.Deploy, registration_, nullptr, /*complete=*/false,
                           "SETUP-E006", &machine_.sink, machine_.clock);
  ASSERT_EQ(path, ManifestPath().string());
  EXPECT_THAT(Roles(), ::testing::Contains("UpdateService"));
  // Compared as raw text, so the blank after the colon is part of what is expected.
  EXPECT_THAT(morvantel::testing::ReadText(ManifestPath()),
              HasSubstr("\"failureCode\": \"SETUP-E006\""));
  // Written before any deployment filled the deploy settings, the manifest already names the
  // update supervisor of this instance, so nothing is left for the record step to mend.
  EXPECT_THAT(morvantel::testing::ReadText(ManifestPath()),
              HasSubstr("\"" +
                        manifest::UpdateServiceLayout::ResolveServiceName(
                            morvantel::testing::ParsedName("East")) +
                        "\""));
  EXPECT_THAT(machine_.sink.lines,
              ElementsAre("Install manifest written (partial) -> " + ManifestPath().string()));
}

TEST_F(InstallManifestCheckpointsTest, AManifestWithoutTheUpdateServiceGetsItRecorded) {
  // No sink is passed, so the lines checked further down can only come from the record step.
  ASSERT_TRUE(WriteInstallManifest(options_, options_.Deploy, registration_, nullptr, true,
                                   std::nullopt, nullptr, machine_.clock));
  // An older writer's manifest: only the two hosts.
  std::optional<serialization::InstallManifest> manifest =
      manifest::InstallManifestWriter::TryReadPrevious(ManifestPath().string(), machine_.clock);
  ASSERT_TRUE(manifest);
  auto& services = *manifest->Services;
  // Entries can be empty, so each is tested before its role is read. Taking out UpdateService
  // leaves the list that the record step has to complete.
  services.erase(
      std::remove_if(services.begin(), services.end(),
                     [](const auto& entry) { return entry && entry->Role == "UpdateService"; }),
      services.end());
  manifest::InstallManifestWriter::WriteAtomic(ManifestPath(), *manifest);

  RecordUpdateServiceInManifest(ManifestPath().string(), options_, &machine_.sink, machine_.clock);
  EXPECT_THAT(Roles(), ::testing::Contains("UpdateService"));
  // The name and the folder are worked out from the options through UpdateServiceLayout and do not
  // come from the manifest, which no longer has them.
  EXPECT_THAT(machine_.sink.lines,
              ElementsAre("[update-svc] manifest records role=UpdateService name=" +
                          manifest::UpdateServiceLayout::ResolveServiceName(
                              morvantel::testing::ParsedName("East")) +
                          " hostDir=" +
                          manifest::UpdateServiceLayout::ResolveDirectory(options_.InstallDir)));

  // Recorded once: the next call changes nothing and says nothing.
  machine_.sink.lines.clear();
  // The role is found this time. A second entry or a repeated line would show that the step cannot
  // be run again on the same file.
  RecordUpdateServiceInManifest(ManifestPath().string(), options_, &machine_.sink, machine_.clock);
  EXPECT_THAT(machine_.sink.lines, IsEmpty());
}

TEST_F(InstallManifestCheckpointsTest, AManifestThatCannotBeReadBackWarns) {
  // The file exists but does not parse, so the role cannot be added and the warning has to say
  // what that means for an uninstall.
  morvantel::testing::WriteFile(ManifestPath(), "{ not json");
  RecordUpdateServiceInManifest(ManifestPath().string(), options_, &machine_.sink, machine_.clock);
  EXPECT_THAT(machine_.sink.lines,
              ElementsAre("[warn][update-svc] the install manifest could not be read back, so the "
                          "UpdateService role was not recorded \u2014 an uninstall will not remove "
                          "that unit."));
  RecordUpdateServiceInManifest("", options_, &machine_.sink, machine_.clock);
  // Still the one line from before: an empty path means there is no manifest to mend, and that
  // brings no warning.
  EXPECT_EQ(machine_.sink.lines.size(), 1u);
}

TEST_F(InstallManifestCheckpointsTest, WithoutAnInstallDirectoryNothingIsWritten) {
  options_.InstallDir = "";
  // The missing folder shows in two ways, an empty result and one warning, and the call does not
  // throw.
  EXPECT_FALSE(WriteInstallManifest(options_, options_.Deploy, registration_, nullptr, false,
                                    std::nullopt, &machine_.sink, machine_.clock));
  ASSERT_EQ(machine_.sink.lines.size(), 1u);
  EXPECT_THAT(machine_.sink.lines[0], ::testing::StartsWith("[warn] "));
}

TEST(HostConfigOwnershipTest, WindowsHasNoFileOwnerToVerify) {
  InstallationOptions options;
  morvantel::testing::CapturingSink sink;
  // The skipped check is reported with its reason, so a log without owner lines explains itself.
  VerifyHostConfigOwnership(options, nullptr, &sink);
  EXPECT_THAT(sink.lines,
              ElementsAre("[owner] gate skipped: windows \u2014 there is no Unix file owner to "
                          "verify; host access is governed by the inherited NTFS ACL and the "
                          "app-pool identity instead."));
}

}  // namespace
}  // namespace morvantel::core::orchestration
