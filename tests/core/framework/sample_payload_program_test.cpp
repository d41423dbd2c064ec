// The sample payload builder as the build and the demo use it: the program writes a payload
// the offline road installs, the store packages the online road verifies, and the key that
// proves them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/framework/framework_manifest_validator.h"
#include "core/framework/offline_framework_loader.h"
#include "tests/core/framework/framework_install_test_support.h"
#include "tests/support/instance_names.h"
#include "tests/support/platform_test_support.h"
#include "tests/support/test_files.h"

namespace morvantel::core::framework {
namespace {

namespace fs = std::filesystem;
using morvantel::platform::testing::BuildFolder;
using morvantel::testing::ReadText;

// Single quotes make the shell take the path as one word, blanks included. This holds for paths
// that contain no single quote themselves.
std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

class SamplePayloadProgramTest : public install_test::FrameworkInstallFixture {
 protected:
  // A skip raised here keeps the test body from running, so no test builds a command from an empty
  // build folder.
  void SetUp() override {
    if (BuildFolder().empty()) GTEST_SKIP() << "MORVANTEL_BUILD_DIR is set by ctest";
  }
  int RunProgram(const std::string& arguments) const {
    // The order of the redirections matters: stdout goes to the file first, then stderr follows
    // it, so out.txt holds both. Each run overwrites the output of the one before.
    const std::string command = Quoted(BuildFolder() / "sample-payload") + " " + arguments + " >" +
                                Quoted(scratch_ / "out.txt") + " 2>&1";
    // The result is the raw wait status, not the exit code. Zero means a normal exit with 0; any
    // other value needs WEXITSTATUS before it is compared.
    return std::system(command.c_str());
  }
};

TEST_F(SamplePayloadProgramTest, WritesAPayloadTheOfflineRoadInstallsAndTheKeyBesideIt) {
  const fs::path out = scratch_ / "media" / "payload.zip";
  ASSERT_EQ(RunProgram(Quoted(out) + " --host-binary " + Quoted(BuildFolder() / "sample-host") +
                       " --version v2.00.1 " + "--store-packages " + Quoted(scratch_ / "store")),
            0)
      << ReadText(scratch_ / "out.txt");

  // The key is written beside the payload, not beside the store packages it proves.
  const std::string key = ReadText(scratch_ / "media" / "store-public-key.txt");
  for (const char* category : {"Framework", "ApplicationService", "WorkflowService", "Web"}) {
    EXPECT_TRUE(FrameworkManifestValidator::VerifyStorePackageSignaturePreExtract(
        scratch_ / "store" / (std::string("v2.00.1-") + category + ".mvpck"), key, category,
        nullptr));
  }
  // The feed names its package by the normalised NuGet version: v2.00.1 loses its "v" and its
  // padding zero and becomes 2.0.1.
  EXPECT_TRUE(
      fs::exists(scratch_ / "store" / "feed" / "Morvantel.WorkflowService.Host.2.0.1.nupkg"));

  const FrameworkInstallResult result =
      OfflineFrameworkLoader(Services())
          .LoadFromPayloadAsync(out, Root(), morvantel::testing::ParsedName(kInstance), &log_);
  EXPECT_EQ(result.Version, "v2.00.1");
  // The installed executable must equal, byte for byte, the file passed as --host-binary.
  EXPECT_EQ(ReadText(AppServiceDir() / "Morvantel.Application.Service.exe"),
            ReadText(BuildFolder() / "sample-host"));
  // What provisioning takes from the Application Service: its base-app seed and the
  // management site.
  EXPECT_TRUE(
      fs::exists(AppServiceDir() / "BaseApps" / "Applications" / "Workflow" / "1.3.0" / "app.xml"));
  EXPECT_TRUE(
      fs::exists(AppServiceDir() / "BaseSites" / "ManagementSite" / "Site" / "settings.xml"));
}

TEST_F(SamplePayloadProgramTest, TheBuildLeavesAReadyPayloadThatInstalls) {
  const fs::path ready = BuildFolder() / "sample" / "payload.zip";
  ASSERT_TRUE(fs::exists(ready));
  EXPECT_TRUE(fs::exists(BuildFolder() / "sample" / "store-public-key.txt"));

  EXPECT_TRUE(
      OfflineFrameworkLoader(Services())
          .LoadFromPayloadAsync(ready, Root(), morvantel::testing::ParsedName(kInstance), &log_)
          .Installed);
}

TEST_F(SamplePayloadProgramTest, UnknownOptionIsAUsageError) {
  // On Linux an exit code of 2 comes back from RunProgram as 512, hence the decoding.
  EXPECT_EQ(WEXITSTATUS(RunProgram(Quoted(scratch_ / "p.zip") + " --frobnicate")), 2);
  EXPECT_NE(ReadText(scratch_ / "out.txt").find("unknown option --frobnicate"), std::string::npos);
  // The output path was valid, so its absence shows that the options are judged before anything is
  // written.
  EXPECT_FALSE(fs::exists(scratch_ / "p.zip"));
}

}  // namespace
}  // namespace morvantel::core::framework
