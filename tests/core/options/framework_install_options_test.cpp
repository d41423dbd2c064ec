#include "core/options/framework_install_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/framework/framework_category_kind.h"

namespace morvantel::core::framework {
namespace {

std::string Names(const std::vector<FrameworkCategoryKind>& kinds) {
  std::string out;
  for (FrameworkCategoryKind kind : kinds) {
    if (!out.empty()) out += ",";
    out += FrameworkCategoryName(kind);
  }
  return out;
}

// Every member of a fresh object, one line each, in declaration order.
std::vector<std::string> DescribeInstallOptions(const FrameworkInstallOptions& o) {
  return {"StoreBaseUrl=" + o.StoreBaseUrl,
          "StoreApiPath=" + o.StoreApiPath,
          "FeedBaseUrl=" + o.FeedBaseUrl,
          "FeedApiKey=" + o.FeedApiKey,
          "AnonymousFeedBaseUrl=" + o.AnonymousFeedBaseUrl,
          "MinimumVersion=" + o.MinimumVersion,
          "Categories=" + Names(o.Categories),
          "SignerPublicKey.size=" + std::to_string(o.SignerPublicKey.size()),
          "StorePublicKeyBase64=" + o.StorePublicKeyBase64,
          "InstallPath=" + o.InstallPath,
          "InstanceName=" + o.InstanceName.Text(),
          "BearerToken=" + o.BearerToken,
          std::string("OverwriteExisting=") + (o.OverwriteExisting ? "true" : "false")};
}

TEST(FrameworkInstallOptions, DefaultsMatchTheGoldenTable) {
  const std::vector<std::string> golden = {
      "StoreBaseUrl=",
      "StoreApiPath=/api/framework",
      "FeedBaseUrl=",
      "FeedApiKey=",
      "AnonymousFeedBaseUrl=",
      "MinimumVersion=v0.00.0",
      "Categories=Framework,ApplicationService,WorkflowService,Web",
      "SignerPublicKey.size=0",
      "StorePublicKeyBase64=",
      "InstallPath=",
      "InstanceName=Default",
      "BearerToken=",
      "OverwriteExisting=false",
  };
  EXPECT_EQ(DescribeInstallOptions(FrameworkInstallOptions{}), golden);
}

TEST(FrameworkInstallOptions, EachObjectOwnsItsCategoryList) {
  FrameworkInstallOptions first;
  first.Categories = {FrameworkCategoryKind::Web};
  first.OverwriteExisting = true;
  const FrameworkInstallOptions second;
  EXPECT_EQ(Names(second.Categories), "Framework,ApplicationService,WorkflowService,Web");
  EXPECT_FALSE(second.OverwriteExisting);
  EXPECT_NE(first, second);
}

TEST(FrameworkInstallResult, AnUnfilledResultIsEmptyAndNotInstalled) {
  const FrameworkInstallResult result;
  EXPECT_EQ(result.Version, "");
  EXPECT_TRUE(result.Directories.empty());
  EXPECT_EQ(result.Error, "");
  EXPECT_FALSE(result.Installed);
}

}  // namespace
}  // namespace morvantel::core::framework
