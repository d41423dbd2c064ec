/*
 * Exercises, on a simulated drive, how installation folders are recognised and how an uninstall
 * treats an installation or a running service that lies inside the folder it removes. The lookup
 * tests lay out folders, hand a list of registered programs to InstallationFolders and ask which
 * installations or programs lie within, above or at a path. The removal tests lay out an outer
 * instance, add a nested one or a registered service, then run InstanceFileRemover and compare
 * files, result lists and report lines. Where the neighbour guard takes part, its snapshot has to
 * come before the change and its check after it, since the check judges the present state against
 * the snapshot.
 */
#include "core/install_folder/installation_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/text/ascii_text.h"
#include "core/uninstall/instance_file_remover.h"
#include "core/uninstall/neighbour_guard.h"
#include "platform/machine_state/service_store.h"
#include "tests/core/uninstall/install_roots_fixture.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/test_files.h"

namespace morvantel::core::uninstall {

using install_folder::InstallationFolder;
using install_folder::InstallationFolders;
namespace {

using common::instance_layout::InstanceLayout;

namespace fs = std::filesystem;
using morvantel::testing::ParsedName;
using morvantel::testing::WriteFile;
using serialization::InstallManifest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class InstallationFoldersTest : public InstallRootsTest {
 protected:
  // The argument has to be relative: joining an absolute path with operator/ would drop the drive
  // and lead out of the simulated machine.
  fs::path At(const fs::path& relative) const { return Drive() / relative; }
  // The folders found, as Windows names them.
  std::vector<std::string> Named(const std::vector<InstallationFolder>& found) const {
    std::vector<std::string> names;
    for (const InstallationFolder& folder : found) {
      names.push_back(Machine().ToWindowsPath(folder.Folder));
    }
    return names;
  }
  // Saves the service in the simulated machine's own store, where the remover finds it without
  // being told. The lookup tests do not need this, because they pass their programs to
  // InstallationFolders directly.
  void Register(const std::string& name, const std::string& image_path) {
    platform::ServiceConfig config;
    config.name = name;
    config.image_path = image_path;
    platform::ServiceStore(Machine()).Save(config);
  }
};

// What makes a folder an installation folder is what an install leaves: a manifest of an
// instance, or a service of this product running from its host folders. Folder names, an
// empty "Setup", a torn manifest, another program's service and what a link leads to make
// none.
TEST_F(InstallationFoldersTest, AFolderIsOneByAReadableManifestOrAServiceRunningFromIt) {
  // A and A/Web/G nest, so the drive holds an outer and an inner installation at once, which the
  // queries in both directions below need.
  LayOutInstance(At("A"), "Alpha");
  LayOutInstance(At("A/Web/G"), "Gamma");
  // S and F look the same on disk. Only the names in the program list differ,
  // Morvantel.Sol.ApplicationService against Tools.Agent, and that alone makes S an installation
  // folder and F none.
  WriteFile(At("S/Services/Application Service/agent.exe"), "x");
  WriteFile(At("F/Services/Application Service/agent.exe"), "x");
  fs::create_directories(At("E/Setup"));
  WriteFile(At("T/Setup/instance-Torn.json"), "{\"instanceName\":");
  // The executable bears this product's file name, yet the one program registered in N is
  // C:\N\tool.exe, outside the host folders, so the file name on its own counts for nothing.
  WriteFile(At("N/Services/Application Service/Morvantel.Application.Service.exe"), "x");
  WriteFile(At("N/Web/index.html"), "x");
  LayOutInstance(At("O"), "Omega");
  // If links were followed, Omega would turn up a second time as C:\A\Web\ToOmega in the lists
  // below.
  fs::create_directory_symlink(At("O"), At("A/Web/ToOmega"));
  // Each entry gives its executable twice: in Windows form, which Describe prints, and as the
  // native path on the simulated drive.
  const std::vector<platform::RegisteredProgram> programs = {
      {.Name = "Morvantel.Sol.ApplicationService",
       .Executable = R"(C:\S\Services\Application Service\agent.exe)",
       .Native = At("S/Services/Application Service/agent.exe")},
      {.Name = "Tools.Agent",
       .Executable = R"(C:\F\Services\Application Service\agent.exe)",
       .Native = At("F/Services/Application Service/agent.exe")},
      {.Name = "Tools.Other", .Executable = R"(C:\N\tool.exe)", .Native = At("N/tool.exe")},
  };
  const InstallationFolders folders(Machine(), clock_, programs);

  // Order counts in these lists: Within gives an outer folder before the one inside it, while
  // Above starts with the nearest folder and goes outwards.
  EXPECT_THAT(Named(folders.Within(Drive(), /*itself=*/false)),
              ElementsAre(R"(C:\A)", R"(C:\A\Web\G)", R"(C:\O)", R"(C:\S)"));
  EXPECT_THAT(Named(folders.Within(At("A"), /*itself=*/false)), ElementsAre(R"(C:\A\Web\G)"));
  // The flag decides whether the folder asked about may be its own answer. G holds no further
  // installation, so true gives G alone and false gives nothing.
  EXPECT_THAT(Named(folders.Within(At("A/Web/G"), /*itself=*/true)), ElementsAre(R"(C:\A\Web\G)"));
  EXPECT_THAT(folders.Within(At("A/Web/G"), /*itself=*/false), IsEmpty());
  // The path asked about need not exist. Apps/New is never created, and the way up still meets G
  // first and then A.
  EXPECT_THAT(Named(folders.Above(At("A/Web/G/Apps/New"))),
              ElementsAre(R"(C:\A\Web\G)", R"(C:\A)"));
  EXPECT_THAT(Named(folders.Above(At("S/Sub"))), ElementsAre(R"(C:\S)"));
  // Above leaves out the path itself, so "A" gives nothing although it is an installation folder.
  // The other entries ask about a child of each folder that is no installation, and New exists
  // nowhere.
  for (const char* none : {"A", "E/x", "T/x", "N/x", "F/x", "New/x"}) {
    EXPECT_THAT(folders.Above(At(none)), IsEmpty()) << none;
  }
  const std::vector<InstallationFolder> inner = folders.Within(At("A"), false);
  ASSERT_TRUE(inner.front().Instance);
  EXPECT_EQ(inner.front().Instance->Text(), "Gamma");
  // The description names the evidence: for G the manifest with its instance and file, for S the
  // service with the executable it runs.
  EXPECT_EQ(
      folders.Describe(inner.front()),
      R"(C:\A\Web\G (the install manifest of instance 'Gamma', C:\A\Web\G\Setup\instance-Gamma.json))");
  EXPECT_EQ(
      folders.Describe(folders.Above(At("S/Sub")).front()),
      R"(C:\S (the service Morvantel.Sol.ApplicationService, which runs C:\S\Services\Application Service\agent.exe))");
  // tool.exe is never written to disk, so programs are matched by their registered path and not by
  // a file being there.
  EXPECT_THAT(folders.ProgramsWithin(At("N")), ElementsAre(programs[2]));
  // The match works in both directions: F lies above the program's folder, and the Sub asked about
  // next lies inside it. Programs of this product are left out, which is why S gives nothing
  // further down.
  EXPECT_THAT(folders.OtherProgramsAt(At("F")), ElementsAre(programs[1]));
  EXPECT_THAT(folders.OtherProgramsAt(At("F/Services/Application Service/Sub")),
              ElementsAre(programs[1]));
  EXPECT_THAT(folders.OtherProgramsAt(At("S")), IsEmpty());
  // F2 begins with the same letter as F. Paths have to be compared by whole components, or
  // Tools.Agent would be returned here.
  EXPECT_THAT(folders.OtherProgramsAt(At("F2")), IsEmpty());
  EXPECT_THAT(folders.ProgramsWithin(At("A")), IsEmpty());
}

// A drive's root holds every folder of the drive: a program that lies directly in it makes
// the root another program's, and a folder below it no one's; a program one folder down
// still makes every folder inside its own that program's.
TEST_F(InstallationFoldersTest, AProgramInADrivesRootMakesOnlyTheRootAnotherPrograms) {
  WriteFile(At("agent.exe"), "x");
  WriteFile(At("Tools/nssm.exe"), "x");
  const std::vector<platform::RegisteredProgram> programs = {
      {.Name = "Agent", .Executable = R"(C:\agent.exe)", .Native = At("agent.exe")},
      {.Name = "Wrapped", .Executable = R"(C:\Tools\nssm.exe)", .Native = At("Tools/nssm.exe")},
  };
  const InstallationFolders folders(Machine(), clock_, programs);

  EXPECT_THAT(folders.OtherProgramsAt(Drive()), ElementsAre(programs[0], programs[1]));
  // The folder of agent.exe is C:\, and Morvantel lies inside it, so without the exception for a
  // drive's root Agent would be returned here.
  EXPECT_THAT(folders.OtherProgramsAt(At("Morvantel")), IsEmpty());
  EXPECT_THAT(folders.OtherProgramsAt(At("Tools/Morvantel")), ElementsAre(programs[1]));
}

// The outer folder's uninstall keeps the folder that holds the inner installation whole and
// names it; the neighbour guard has watched the inner one, and finds it intact.
TEST_F(InstallationFoldersTest, TheOuterFoldersRemovalKeepsTheInnerInstallationWhole) {
  const InstallManifest alpha = LayOutInstance(At("A"), "Alpha");
  LayOutInstance(At("A/Web/G"), "Gamma");
  const std::vector<std::string> gamma = FilesOf(At("A/Web/G"));
  const NeighbourGuard guard(Machine(), clock_);
  const InstanceFileRemover remover(Machine(), clock_);

  const NeighbourSnapshot snapshot =
      guard.SnapshotOtherInstances(&alpha, InstanceLayout(P(At("A")), ParsedName("A")), &sink_);
  const UninstallResult result =
      remover.DeleteFiles(&alpha, InstanceLayout(P(At("A")), ParsedName("Alpha")), &sink_);
  const NeighbourCheck neighbours = guard.CheckOtherInstances(&snapshot, &sink_);

  EXPECT_EQ(neighbours, NeighbourCheck::Intact);
  EXPECT_FALSE(result.Incomplete);
  // The refusal names A/Web, the recorded target that contains G, and not G itself, so whatever
  // else lies in A/Web is kept with it.
  EXPECT_THAT(result.Refused, ElementsAre(P(At("A/Web"))));
  EXPECT_EQ(FilesOf(At("A/Web/G")), gamma);
  EXPECT_FALSE(fs::exists(At("A/Apps/Instance/Alpha")));
  EXPECT_FALSE(fs::exists(At("A/Services")));
  EXPECT_THAT(sink_.lines,
              Contains("Recorded the payload of 1 other instance(s) on this machine before "
                       "removing anything."));
  EXPECT_THAT(sink_.lines,
              Contains("[warn] Kept " + P(At("A/Web")) +
                       R"(: it holds the installation folder C:\A\Web\G (the install manifest of )"
                       R"(instance 'Gamma', C:\A\Web\G\Setup\instance-Gamma.json). Installation )"
                       "folders never nest, and an uninstall never deletes another installation: "
                       "that one stays whole, for its own uninstall to remove."));
  EXPECT_THAT(sink_.lines, Contains("1 other instance(s) remain installed; every payload artefact "
                                    "they had when this run started is still there."));
}

// Had the inner installation lost its payload, the check says a neighbour was damaged.
TEST_F(InstallationFoldersTest, TheInnerInstallationsPayloadIsWatchedLikeAnyNeighbours) {
  const InstallManifest alpha = LayOutInstance(At("A"), "Alpha");
  LayOutInstance(At("A/Web/G"), "Gamma");
  const NeighbourGuard guard(Machine(), clock_);
  const NeighbourSnapshot snapshot =
      guard.SnapshotOtherInstances(&alpha, InstanceLayout(P(At("A")), ParsedName("A")), nullptr);

  // Only G's Web folder goes. Its manifest and its other folders stay, and the check still has to
  // answer Damaged.
  fs::remove_all(At("A/Web/G/Web"));

  EXPECT_EQ(guard.CheckOtherInstances(&snapshot, &sink_), NeighbourCheck::Damaged);
}

// A service the run leaves alone (another program's, or one whose image path the rule could
// not read as this folder's) keeps the folder its program runs from.
TEST_F(InstallationFoldersTest, AFolderAServiceStillRunsFromIsKept) {
  const InstallManifest alpha = LayOutInstance(At("A"), "Alpha");
  WriteFile(At("A/Web/tools/agent.exe"), "x");
  // The image path is quoted and carries an argument, so the program's path has to be taken out of
  // it before it can be compared with a folder.
  Register("Tools.Agent", R"("C:\A\Web\tools\agent.exe" --quiet)");
  // This service runs the instance's own update host under a foreign name. What keeps the folder
  // is that something registered runs from it, whatever the executable is called.
  Register("Tools.Updater", R"("C:\A\Services\Update Service\Morvantel.Update.Service.exe")");
  const InstanceFileRemover remover(Machine(), clock_);

  const UninstallResult result =
      remover.DeleteFiles(&alpha, InstanceLayout(P(At("A")), ParsedName("Alpha")), &sink_);

  // Just the recorded folder that holds each service's program is kept: Workflow Service, beside
  // Update Service, still goes.
  EXPECT_THAT(result.Refused, ElementsAre(P(At("A/Web")), P(At("A/Services/Update Service"))));
  EXPECT_TRUE(fs::exists(At("A/Web/tools/agent.exe")));
  EXPECT_TRUE(fs::exists(At("A/Services/Update Service/Morvantel.Update.Service.exe")));
  EXPECT_FALSE(fs::exists(At("A/Services/Workflow Service")));
  EXPECT_THAT(sink_.lines,
              Contains("[warn] Kept " + P(At("A/Web")) +
                       R"(: the service Tools.Agent runs C:\A\Web\tools\agent.exe from it, and )"
                       "this uninstall leaves that service alone. A folder a registered service "
                       "runs from is never deleted: remove that service, or point it elsewhere, "
                       "and run the uninstall again to delete it."));
}

// A run that cannot read the machine's services cannot tell the folder the service runs
// from: it deletes nothing, names the instance's folders as left and keeps the manifest.
// Once the services read again, the same removal goes on as it would have, keeping that
// folder.
TEST_F(InstallationFoldersTest, ARunThatCannotReadTheServicesDeletesNothingAndIsRepeatable) {
  const InstallManifest alpha = LayOutInstance(At("A"), "Alpha");
  WriteFile(At("A/Web/tools/agent.exe"), "x");
  Register("Tools.Agent", R"("C:\A\Web\tools\agent.exe" --quiet)");
  const std::vector<std::string> before = FilesOf(At("A"));
  const std::string manifest = *alpha.Paths->ManifestPath;
  const InstanceFileRemover remover(Machine(), clock_);

  UninstallResult unjudged;
  {
    // The fault lasts as long as this object. When the block ends the registration reads again,
    // which the second removal below relies on.
    const platform::testing::UnreadableServiceRegistration torn(Machine(), "Tools.Agent");
    unjudged = remover.DeleteFiles(&alpha, InstanceLayout(P(At("A")), ParsedName("Alpha")), &sink_);
  }

  EXPECT_TRUE(unjudged.Incomplete);
  // The order counts in the comparison. The instance's folder comes first here, although a removal
  // that goes ahead deletes it after the other targets.
  const std::vector<std::string> left = {
      P(At("A/Apps/Instance/Alpha")),       P(At("A/Services/Application Service")),
      P(At("A/Services/Workflow Service")), P(At("A/Web")),
      P(At("A/Services/Update Service")),   P(At("A/Logs"))};
  EXPECT_EQ(unjudged.Survivors, left);
  EXPECT_EQ(FilesOf(At("A")), before);
  // The cause in the brackets is left open, and only the fixed text around it is matched.
  EXPECT_THAT(
      sink_.lines,
      Contains(::testing::AllOf(
          ::testing::StartsWith("[warn] Files: nothing deleted - the machine's Windows services "
                                "could not be read ("),
          ::testing::EndsWith("), so whether a registered service runs a program from a folder "
                              "of this instance cannot be told, and a folder a registered "
                              "service runs from is never deleted."))));
  EXPECT_THAT(sink_.lines,
              Contains("Kept the install manifest " + manifest +
                       ": what it records is not all removed (still there: " +
                       common::text::Join(left, "; ") +
                       "). Run the same uninstall again once the cause is fixed: it removes the "
                       "rest, then the manifest."));

  const UninstallResult judged =
      remover.DeleteFiles(&alpha, InstanceLayout(P(At("A")), ParsedName("Alpha")), &sink_);

  EXPECT_FALSE(judged.Incomplete);
  // Tools.Agent still runs from A/Web, so that folder is refused this time. The manifest goes
  // nonetheless: a survivor holds it back, a refusal does not.
  EXPECT_THAT(judged.Refused, ElementsAre(P(At("A/Web"))));
  EXPECT_TRUE(fs::exists(At("A/Web/tools/agent.exe")));
  EXPECT_FALSE(fs::exists(At("A/Apps/Instance/Alpha")));
  EXPECT_FALSE(fs::exists(At("A/Services")));
  EXPECT_FALSE(fs::exists(manifest));
}

}  // namespace
}  // namespace morvantel::core::uninstall
