#include "platform/services/instance_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "platform/machine_state/service_store.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
using common::instance_layout::InstanceLayout;
using testing::SimulatedMachine;

class InstanceServicesTest : public ::testing::Test {
 protected:
  void Register(const std::string& name, const std::string& image_path) {
    ServiceConfig config;
    config.name = name;
    config.display_name = name;
    config.image_path = image_path;
    ServiceStore(machine_.machine()).Save(config);
  }
  InstanceLayout LayoutOf(const std::string& windows_folder, const std::string& name) const {
    return InstanceLayout(machine_.machine().ToNativePath(windows_folder), name);
  }
  InstanceService Judge(const std::string& windows_folder, const std::string& image_path) const {
    return JudgeInstanceService(machine_.machine(), LayoutOf(windows_folder, "Alpha"),
                                "Morvantel.Alpha.ApplicationService", image_path);
  }

  SimulatedMachine machine_;
};

// What makes a service one installation folder's: its executable directly in one of that
// folder's host folders, and nowhere else below it.
struct OwnerCase {
  const char* image_path;
  ServiceOwner owner;
  const char* owner_folder;  // as Windows names it; "" for another program's
};

TEST_F(InstanceServicesTest, AServiceIsTheFoldersWhoseHostFolderHoldsItsExecutable) {
  const OwnerCase cases[] = {
      {R"("C:\Morvantel\Services\Application Service\Morvantel.Application.Service.exe")",
       ServiceOwner::ThisFolder, R"(C:\Morvantel)"},
      {R"("C:\Morvantel\Services\Workflow Service\w.exe" --run)", ServiceOwner::ThisFolder,
       R"(C:\Morvantel)"},
      {R"("C:\Morvantel\Services\Update Service\u.exe")", ServiceOwner::ThisFolder,
       R"(C:\Morvantel)"},
      {R"("C:\Morvantel\Web\portal.exe")", ServiceOwner::ThisFolder, R"(C:\Morvantel)"},
      {R"("C:\Morvantel\Services\Application Service\.\x.exe")", ServiceOwner::ThisFolder,
       R"(C:\Morvantel)"},
      // Another installation folder, also one inside this one or holding it.
      {R"("C:\Other\Services\Application Service\x.exe")", ServiceOwner::OtherFolder,
       R"(C:\Other)"},
      {R"("C:\Morvantel\Nested\Services\Application Service\x.exe")", ServiceOwner::OtherFolder,
       R"(C:\Morvantel\Nested)"},
      {R"("C:\Services\Application Service\x.exe")", ServiceOwner::OtherFolder, R"(C:\)"},
      {R"("D:\Morvantel\Web\x.exe")", ServiceOwner::OtherFolder, R"(D:\Morvantel)"},
      // Folders of no install's form: another program's.
      {R"(C:\Elsewhere\x.exe)", ServiceOwner::OtherProgram, ""},
      {R"("C:\Morvantel\x.exe")", ServiceOwner::OtherProgram, ""},
      {R"("C:\Morvantel\Services\x.exe")", ServiceOwner::OtherProgram, ""},
      {R"("C:\Morvantel\Services\Application Service\bin\x.exe")", ServiceOwner::OtherProgram, ""},
      {R"("C:\Morvantel\Services\Other Service\x.exe")", ServiceOwner::OtherProgram, ""},
      {R"(x.exe)", ServiceOwner::OtherProgram, ""},
      {"", ServiceOwner::OtherProgram, ""},
  };
  for (const OwnerCase& c : cases) {
    const InstanceService service = Judge(R"(C:\Morvantel)", c.image_path);
    EXPECT_EQ(service.Owner, c.owner) << c.image_path;
    EXPECT_EQ(service.OwnerFolder, c.owner_folder) << c.image_path;
  }
}

// The service manager expands the machine's variables, drops "\\?\" and finds an unquoted
// program by trying each blank from the left: a service registered in any of those
// spellings runs the folder's host, with its files there and with them gone.
TEST_F(InstanceServicesTest, AServiceIsTheFoldersInEverySpellingTheServiceManagerStartsAlike) {
  const std::string host = R"(\Services\Update Service\Morvantel.Application.Service.exe)";
  const std::vector<std::string> spellings = {
      "\"C:\\A" + host + "\"",
      "\"%SystemDrive%\\A" + host + "\"",
      "%systemdrive%\\A" + host,
      "\\\\?\\C:\\A" + host,
      "\"\\\\?\\C:\\A" + host + "\" --run",
      "C:\\A" + host,
      "C:\\A" + host + " --run",
      "C:\\A\\SERVICES\\update service\\morvantel.application.service.exe",
  };
  for (const bool files_there : {false, true}) {
    if (files_there) {
      testing::WriteText(machine_.machine().ToNativePath("C:\\A" + host), "host");
    }
    for (const std::string& spelling : spellings) {
      const InstanceService service = Judge(R"(C:\A)", spelling);
      EXPECT_EQ(service.Owner, ServiceOwner::ThisFolder) << spelling << " " << files_there;
      EXPECT_EQ(service.OwnerFolder, R"(C:\A)") << spelling << " " << files_there;
      // The file as it exists, whatever the spelling.
      if (files_there) {
        EXPECT_EQ(service.ExecutableFile, machine_.machine().ToNativePath("C:\\A" + host))
            << spelling;
      }
      EXPECT_EQ(Judge(R"(C:\B)", spelling).Owner, ServiceOwner::OtherFolder) << spelling;
    }
  }
  // A variable the machine does not have names no folder of it.
  EXPECT_EQ(Judge(R"(C:\A)", "\"%NoDrive%\\A" + host + "\"").Owner, ServiceOwner::OtherProgram);
}

// Windows compares the folders of a registered program ignoring case: the service is the
// folder's in any spelling of it, with the folder's files there and with them gone.
TEST_F(InstanceServicesTest, AServiceIsTheFoldersInAnyLetterCaseOfItsPath) {
  const std::string registered =
      R"("C:\A\services\update service\Morvantel.Application.Service.exe")";
  for (const bool files_there : {false, true}) {
    if (files_there) {
      fs::create_directories(machine_.machine().DriveFolder('C') / "A" / "Services" /
                             "Update Service");
    }
    for (const char* folder : {R"(C:\A)", R"(c:\a)", R"(C:\a\)"}) {
      const InstanceService service = Judge(folder, registered);
      EXPECT_EQ(service.Owner, ServiceOwner::ThisFolder) << folder << " " << files_there;
      EXPECT_EQ(service.OwnerFolder, R"(C:\A)") << folder << " " << files_there;
    }
    const InstanceService other = Judge(R"(C:\AB)", registered);
    EXPECT_EQ(other.Owner, ServiceOwner::OtherFolder) << files_there;
  }
  EXPECT_EQ(Judge(R"(C:\A)", R"("C:\a\web\x.exe")").Owner, ServiceOwner::ThisFolder);
}

TEST_F(InstanceServicesTest, ADriveRootInstallOwnsOnlyItsOwnHostFolders) {
  EXPECT_EQ(Judge(R"(C:\)", R"("C:\Services\Application Service\x.exe")").Owner,
            ServiceOwner::ThisFolder);
  const InstanceService below =
      Judge(R"(C:\)", R"("C:\Morvantel\Services\Workflow Service\w.exe")");
  EXPECT_EQ(below.Owner, ServiceOwner::OtherFolder);
  EXPECT_EQ(below.OwnerFolder, R"(C:\Morvantel)");
}

TEST_F(InstanceServicesTest, FindJudgesTheInstancesRegisteredNamesInRoleOrder) {
  Register("Morvantel.Alpha.WorkflowService", R"("C:\Morvantel\Services\Workflow Service\w.exe")");
  Register("Morvantel.Alpha.ApplicationService", R"(C:\Elsewhere\x.exe)");
  Register("Morvantel.Alpha.UpdateService", R"("C:\Other\Services\Update Service\u.exe")");
  Register("Morvantel.Beta.ApplicationService",
           R"("C:\Morvantel\Services\Application Service\x.exe")");

  const InstanceServices found = InstanceServices::Find(machine_.machine(), machine_.runner(),
                                                        LayoutOf(R"(C:\Morvantel)", "Alpha"));

  ASSERT_EQ(found.All().size(), 3u);
  EXPECT_EQ(found.All()[0].Name, "Morvantel.Alpha.ApplicationService");
  EXPECT_EQ(found.All()[0].Owner, ServiceOwner::OtherProgram);
  EXPECT_EQ(found.All()[1].Owner, ServiceOwner::ThisFolder);
  ASSERT_NE(found.FirstInOtherFolder(), nullptr);
  EXPECT_EQ(found.FirstInOtherFolder()->Name, "Morvantel.Alpha.UpdateService");
  EXPECT_EQ(found.FirstInOtherFolder()->OwnerFolder, R"(C:\Other)");
  ASSERT_EQ(found.OfOtherPrograms().size(), 1u);
  EXPECT_EQ(DescribeOtherProgramsService(found.OfOtherPrograms()[0]),
            R"(Morvantel.Alpha.ApplicationService (C:\Elsewhere\x.exe))");
  EXPECT_NE(found.Named("MORVANTEL.ALPHA.WORKFLOWSERVICE"), nullptr);
  EXPECT_EQ(found.Named("Morvantel.Alpha.WebPortal"), nullptr);
}

// Windows' service manager takes names that differ only in letter case, outside ASCII too,
// for one service.
TEST_F(InstanceServicesTest, NamesMeetAsTheServiceManagerComparesThem) {
  Register("Morvantel.\xC3\x84x.ApplicationService",
           R"("C:\C\Services\Application Service\x.exe")");

  const InstanceServices found = InstanceServices::Find(machine_.machine(), machine_.runner(),
                                                        LayoutOf(R"(C:\D)", "\xC3\xA4x"));

  ASSERT_NE(found.FirstInOtherFolder(), nullptr);
  EXPECT_EQ(found.FirstInOtherFolder()->OwnerFolder, R"(C:\C)");
  EXPECT_TRUE(ServiceStore(machine_.machine()).Find("Morvantel.\xC3\xA4x.ApplicationService"));
}

}  // namespace
}  // namespace morvantel::platform
