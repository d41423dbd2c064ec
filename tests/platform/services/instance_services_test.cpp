/*
 * Checks how a service's registered image path is resolved to an executable and given an owner:
 * the installation folder asked about, another installation folder, or another program. Some tests
 * judge a path directly; others save registrations in a simulated machine's service store and let
 * InstanceServices::Find gather and judge those of one instance. Paths exist both in Windows
 * spelling and as native files standing for them, so cases vary letter case, links and whether the
 * files exist. The later tests build on the same judgement for reports of split instances and for
 * the list of all registered programs.
 */
#include "platform/services/instance_services.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "platform/machine_state/service_store.h"
#include "platform/process/service_image_path.h"
#include "platform/services/registered_programs.h"
#include "tests/support/instance_names.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
using common::instance_layout::InstanceLayout;
using testing::SimulatedMachine;

class InstanceServicesTest : public ::testing::Test {
 protected:
  // Writes straight to the service store, so a test can set up any image path, even an empty or
  // foreign one, without running a service tool.
  void Register(const std::string& name, const std::string& image_path) {
    ServiceConfig config;
    config.name = name;
    config.display_name = name;
    config.image_path = image_path;
    ServiceStore(machine_.machine()).Save(config);
  }
  // The folder is only translated to its native path, not created, so a layout can be asked about
  // for a folder that does not exist.
  InstanceLayout LayoutOf(const std::string& windows_folder, const std::string& name) const {
    return InstanceLayout(machine_.machine().ToNativePath(windows_folder),
                          morvantel::testing::ParsedName(name));
  }
  // The instance and service name are fixed, even for paths in the Workflow, Update or Web
  // folders. The verdict therefore rests on the path alone: a service named for one role still
  // belongs to the folder when its program lies in another role's host folder.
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
  // The owner is what remains once the file name and a host folder are taken off the end.
  // `C:\Services\Application Service\x.exe` leaves `C:\`, and `D:\Morvantel\Web\x.exe` leaves
  // `D:\Morvantel`. With `bin` in between, the path no longer ends in a host folder, so no
  // installation owns it, although it lies below one.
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
  // Starts with a backslash so that it can be appended directly to each spelling of the
  // installation folder.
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
  // The pass without files must come first, because the file written in the second pass stays for
  // the rest of the test.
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
      // The same spelling asked about from a different folder must change the verdict, which shows
      // that the match above depends on the folder and is not given to every host path.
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
  // As above, the missing case runs before the folders are created. Only directories are made
  // here, so the executable itself is absent in both passes.
  for (const bool files_there : {false, true}) {
    if (files_there) {
      fs::create_directories(machine_.machine().DriveFolder('C') / "A" / "Services" /
                             "Update Service");
    }
    // Covers a different letter case and a trailing backslash in the folder given. The owner is
    // expected as `C:\A` each time, so it is not simply the caller's spelling handed back.
    for (const char* folder : {R"(C:\A)", R"(c:\a)", R"(C:\a\)"}) {
      const InstanceService service = Judge(folder, registered);
      EXPECT_EQ(service.Owner, ServiceOwner::ThisFolder) << folder << " " << files_there;
      EXPECT_EQ(service.OwnerFolder, R"(C:\A)") << folder << " " << files_there;
    }
    // `C:\AB` begins with the text of `C:\A`, so folders have to be compared as whole names and
    // not by their leading characters.
    const InstanceService other = Judge(R"(C:\AB)", registered);
    EXPECT_EQ(other.Owner, ServiceOwner::OtherFolder) << files_there;
  }
  EXPECT_EQ(Judge(R"(C:\A)", R"("C:\a\web\x.exe")").Owner, ServiceOwner::ThisFolder);
}

// Everything on the drive lies below `C:\`, so being below the folder cannot be enough. The second
// program's host folder hangs from `C:\Morvantel`, which makes that folder the owner even though
// the root contains it.
TEST_F(InstanceServicesTest, ADriveRootInstallOwnsOnlyItsOwnHostFolders) {
  EXPECT_EQ(Judge(R"(C:\)", R"("C:\Services\Application Service\x.exe")").Owner,
            ServiceOwner::ThisFolder);
  const InstanceService below =
      Judge(R"(C:\)", R"("C:\Morvantel\Services\Workflow Service\w.exe")");
  EXPECT_EQ(below.Owner, ServiceOwner::OtherFolder);
  EXPECT_EQ(below.OwnerFolder, R"(C:\Morvantel)");
}

TEST_F(InstanceServicesTest, FindJudgesTheInstancesRegisteredNamesInRoleOrder) {
  // Registered out of role order on purpose, with one service for each kind of owner. Beta's
  // program lies in the folder asked about but its name is another instance's, so it must not be
  // found: names select the services, and paths only decide whose they are.
  Register("Morvantel.Alpha.WorkflowService", R"("C:\Morvantel\Services\Workflow Service\w.exe")");
  Register("Morvantel.Alpha.ApplicationService", R"(C:\Elsewhere\x.exe)");
  Register("Morvantel.Alpha.UpdateService", R"("C:\Other\Services\Update Service\u.exe")");
  Register("Morvantel.Beta.ApplicationService",
           R"("C:\Morvantel\Services\Application Service\x.exe")");

  const InstanceServices found = InstanceServices::Find(machine_.machine(), machine_.runner(),
                                                        LayoutOf(R"(C:\Morvantel)", "Alpha"));

  // Three entries, since the web portal is not registered and gets no placeholder; Named returns
  // null for it below. The size has to hold before the elements are indexed.
  ASSERT_EQ(found.All().size(), 3u);
  EXPECT_EQ(found.All()[0].Name, "Morvantel.Alpha.ApplicationService");
  EXPECT_EQ(found.All()[0].Owner, ServiceOwner::OtherProgram);
  EXPECT_EQ(found.All()[1].Owner, ServiceOwner::ThisFolder);
  // Stops the test on null because the pointer is dereferenced in the next checks.
  ASSERT_NE(found.FirstInOtherFolder(), nullptr);
  EXPECT_EQ(found.FirstInOtherFolder()->Name, "Morvantel.Alpha.UpdateService");
  EXPECT_EQ(found.FirstInOtherFolder()->OwnerFolder, R"(C:\Other)");
  ASSERT_EQ(found.OfOtherPrograms().size(), 1u);
  EXPECT_EQ(DescribeOtherProgramsService(found.OfOtherPrograms()[0]),
            R"(Morvantel.Alpha.ApplicationService (C:\Elsewhere\x.exe))");
  // The lookup ignores letter case, as the service manager does with names.
  EXPECT_NE(found.Named("MORVANTEL.ALPHA.WORKFLOWSERVICE"), nullptr);
  EXPECT_EQ(found.Named("Morvantel.Alpha.WebPortal"), nullptr);
}

// Windows' service manager takes names that differ only in letter case, outside ASCII too,
// for one service.
TEST_F(InstanceServicesTest, NamesMeetAsTheServiceManagerComparesThem) {
  // The bytes C3 84 are UTF-8 for a capital A with diaeresis, and C3 A4 below is the small letter.
  // The escape ends before the `x`, which is no hex digit. Folding ASCII letters alone would miss
  // this service and report no conflict.
  Register("Morvantel.\xC3\x84x.ApplicationService",
           R"("C:\C\Services\Application Service\x.exe")");

  const InstanceServices found = InstanceServices::Find(machine_.machine(), machine_.runner(),
                                                        LayoutOf(R"(C:\D)", "\xC3\xA4x"));

  ASSERT_NE(found.FirstInOtherFolder(), nullptr);
  EXPECT_EQ(found.FirstInOtherFolder()->OwnerFolder, R"(C:\C)");
  EXPECT_TRUE(ServiceStore(machine_.machine()).Find("Morvantel.\xC3\xA4x.ApplicationService"));
}

// The service manager starts the file a link leads to: a program reached through a link
// lies in the folder the link leads to.
TEST_F(InstanceServicesTest, AProgramReachedThroughALinkLiesWhereTheLinkLeads) {
  const fs::path drive = machine_.machine().DriveFolder('C');
  // The host folder is created but `x.exe` is not, so the link has to be followed even when the
  // program at the end of the path is missing.
  fs::create_directories(drive / "A" / "Services" / "Application Service");
  fs::create_directory_symlink(drive / "A", drive / "L");
  // Leads to the host system's temporary folder, a place that has no Windows path on the simulated
  // machine.
  fs::create_directory_symlink(fs::temp_directory_path(), drive / "Off");

  const InstanceService linked = Judge(R"(C:\A)", R"("C:\L\Services\Application Service\x.exe")");
  EXPECT_EQ(linked.Owner, ServiceOwner::ThisFolder);
  EXPECT_EQ(linked.OwnerFolder, R"(C:\A)");
  EXPECT_EQ(linked.Executable, R"(C:\L\Services\Application Service\x.exe)")
      << "reports name the program as it is registered";
  // Here the link's own name is given in lower case too, so each folder must be matched ignoring
  // case before the link is followed. The result carries the names as they are on disk.
  EXPECT_EQ(
      ReadServiceImagePath(machine_.machine(), R"("C:\l\services\application service\x.exe")").file,
      drive / "A" / "Services" / "Application Service" / "x.exe");
  // Off the machine a link leads to no folder of Windows: the path is judged as given.
  EXPECT_EQ(Judge(R"(C:\A)", R"("C:\Off\Services\Application Service\x.exe")").OwnerFolder,
            R"(C:\Off)");
}

TEST_F(InstanceServicesTest, ServicesOfOneNameInTwoFoldersAreASplitInstanceNamingBoth) {
  // Workflow is registered first, yet `C:\B` is expected first below because folders follow role
  // order and the application service leads. `C:\A` and `c:\a` count as one folder, listed in the
  // first spelling met, and the portal's foreign program adds no folder.
  Register("Morvantel.Alpha.WorkflowService", R"("C:\A\Services\Workflow Service\w.exe")");
  Register("Morvantel.Alpha.ApplicationService", R"("C:\B\Services\Application Service\x.exe")");
  Register("Morvantel.Alpha.UpdateService", R"("c:\a\Services\Update Service\u.exe")");
  Register("Morvantel.Alpha.WebPortal", R"(C:\Elsewhere\x.exe)");

  // The answer must not depend on the folder the caller names: one of the two owners, the other,
  // or `C:\C`, which owns nothing.
  for (const char* given : {R"(C:\A)", R"(C:\B)", R"(C:\C)"}) {
    const InstanceServices found =
        InstanceServices::Find(machine_.machine(), machine_.runner(), LayoutOf(given, "Alpha"));
    EXPECT_EQ(found.OwnerFolders(), (std::vector<std::string>{R"(C:\B)", R"(C:\A)"})) << given;
    // The whole text is pinned, including "runs" for one service and "run" for several. The last
    // argument is the operation's name, and it appears twice in the advice.
    EXPECT_EQ(DescribeSplitInstance(found, "Alpha", "uninstall"),
              "Instance 'Alpha' is split between 2 installation folders: "
              "Morvantel.Alpha.ApplicationService runs from C:\\B; "
              "Morvantel.Alpha.WorkflowService, Morvantel.Alpha.UpdateService run from C:\\A. This "
              "uninstall changed nothing: no one folder holds all of the instance's services, so "
              "a run given any of them would leave the services of the others behind. Choose the "
              "folder the instance belongs to, point each service that runs from another folder "
              "back at that folder's host folders (sc.exe config <service> binPath= ...) or "
              "delete it (sc.exe delete <service>), then run the uninstall again with that "
              "folder.")
        << given;
  }

  // Beta has no services at all, and an instance without services is not split.
  const InstanceServices whole =
      InstanceServices::Find(machine_.machine(), machine_.runner(), LayoutOf(R"(C:\A)", "Beta"));
  EXPECT_EQ(DescribeSplitInstance(whole, "Beta", "install"), std::nullopt);
  // Two services whose folders differ only in letter case are one installation, so the result is a
  // single owner folder and no split message.
  Register("Morvantel.Gamma.ApplicationService", R"("C:\G\Services\Application Service\x.exe")");
  Register("Morvantel.Gamma.WorkflowService", R"("C:\g\services\workflow service\x.exe")");
  const InstanceServices one =
      InstanceServices::Find(machine_.machine(), machine_.runner(), LayoutOf(R"(C:\A)", "Gamma"));
  EXPECT_EQ(one.OwnerFolders(), std::vector<std::string>{R"(C:\G)"});
  EXPECT_EQ(DescribeSplitInstance(one, "Gamma", "install"), std::nullopt);
}

// Every service of the manager counts, whatever its name, with its program placed on the
// machine as the ownership rule places it.
TEST_F(InstanceServicesTest, TheRegisteredProgramsAreEveryServicesPlacedAsTheRulePlacesThem) {
  const fs::path drive = machine_.machine().DriveFolder('C');
  fs::create_directories(drive / "A");
  fs::create_directory_symlink(drive / "A", drive / "L");
  // The path holds two host folder forms, `Web` and, deeper down, `Services\Application Service`.
  // Only `A` and the link exist, so the link must be resolved while the rest of the path is
  // missing.
  Register("Tools.Agent", R"("C:\L\Web\G\Services\Application Service\agent.exe" --quiet)");
  Register("Morvantel.Alpha.WebPortal", "portal.exe");

  const std::optional<std::vector<RegisteredProgram>> programs =
      ListRegisteredPrograms(machine_.machine());

  ASSERT_TRUE(programs.has_value());
  // The comparison includes order: the portal comes first although it was registered second. The
  // agent keeps its registered spelling in Executable, without its argument, while Native follows
  // the link to `A`. A bare `portal.exe` names no folder, so its native path is empty.
  EXPECT_EQ(
      *programs,
      (std::vector<RegisteredProgram>{
          {.Name = "Morvantel.Alpha.WebPortal", .Executable = "portal.exe", .Native = {}},
          {.Name = "Tools.Agent",
           .Executable = R"(C:\L\Web\G\Services\Application Service\agent.exe)",
           .Native = drive / "A" / "Web" / "G" / "Services" / "Application Service" / "agent.exe"},
      }));
}

// A manager whose registrations cannot be read lists no services rather than some of them,
// and says why, so that no caller takes a folder for one no service runs from.
TEST_F(InstanceServicesTest, UnreadableRegistrationsListNoProgramsAndSayWhy) {
  Register("Acme.Shop", R"("C:\Shop\bin\shop.exe")");
  // This registration stays readable, so a list holding just this one would be the partial answer
  // the test rules out.
  Register("Tools.Agent", R"("C:\Tools\agent.exe")");
  // Has to be a named object: a temporary would be destroyed at the end of this statement, before
  // the listing runs.
  const testing::UnreadableServiceRegistration torn(machine_.machine(), "Acme.Shop");

  std::string failure;
  // No value means the registrations could not be read, which a caller must keep apart from an
  // empty list. The reason goes to the optional pointer, and the last call shows that leaving it
  // out gives the same result.
  EXPECT_EQ(ListRegisteredPrograms(machine_.machine(), &failure), std::nullopt);
  EXPECT_NE(failure.find("is not valid JSON"), std::string::npos) << failure;
  EXPECT_EQ(ListRegisteredPrograms(machine_.machine()), std::nullopt);
}

}  // namespace
}  // namespace morvantel::platform
