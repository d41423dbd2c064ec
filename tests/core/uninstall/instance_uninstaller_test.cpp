#include "core/uninstall/instance_uninstaller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvantel::core::uninstall {
namespace {

TEST(InstanceUninstallerResolveServiceNames, NamesEveryRoleOfAPlainNameInRoleOrder) {
  const std::vector<std::string> expected = {
      "Morvantel.Plant7.ApplicationService", "Morvantel.Plant7.WorkflowService",
      "Morvantel.Plant7.WebPortal", "Morvantel.Plant7.UpdateService"};
  EXPECT_EQ(InstanceUninstaller::ResolveServiceNames("Plant7"), expected);
}

TEST(InstanceUninstallerResolveServiceNames, ANameThatNeedsSanitisingKeepsItsFingerprint) {
  // "Plant 7" loses its blank, and the FNV-1a fingerprint of the name as given keeps it
  // apart from an instance really called "Plant7".
  const std::vector<std::string> expected = {
      "Morvantel.Plant7-C0B454B3.ApplicationService", "Morvantel.Plant7-C0B454B3.WorkflowService",
      "Morvantel.Plant7-C0B454B3.WebPortal", "Morvantel.Plant7-C0B454B3.UpdateService"};
  EXPECT_EQ(InstanceUninstaller::ResolveServiceNames("Plant 7"), expected);
}

TEST(InstanceUninstallerResolveServiceNames, ANameWithoutLettersOrDigitsFallsBackToDefault) {
  const std::vector<std::string> names = InstanceUninstaller::ResolveServiceNames("--");
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names.front(), "Morvantel.Default.ApplicationService");
  EXPECT_EQ(names.back(), "Morvantel.Default.UpdateService");
}

}  // namespace
}  // namespace morvantel::core::uninstall
