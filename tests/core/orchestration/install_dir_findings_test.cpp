/*
 * Checks how content already in a chosen install folder is judged before an install writes there.
 * Tests lay out files below the fixture's drive, build InstallationFolders from that machine and a
 * list of registered services, and pass both on. FilesNoInstallationMade gives the paths of
 * foreign files relative to the folder, while JudgeFoundContent turns the findings into a refusal
 * with a code and a message, or gives nothing when the install may go on. The registered services
 * matter in two ways: this product's own mark a folder as an installation, and another program's
 * make it off limits.
 */
#include "core/orchestration/install_dir_findings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/core/uninstall/install_roots_fixture.h"
#include "tests/support/test_files.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::WriteFile;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class InstallDirFindingsTest : public uninstall::InstallRootsTest {
 protected:
  // Only names the folder. It exists once a test writes something below it, which the NotThere
  // case relies on.
  fs::path Folder() const { return Drive() / "Existing"; }
  // Without an argument no service is registered, so only the files on disk can show an
  // installation.
  install_folder::InstallationFolders Installations(
      std::vector<platform::RegisteredProgram> programs = {}) const {
    return install_folder::InstallationFolders(Machine(), clock_, std::move(programs));
  }
  // A registered service whose program lies at the path below the drive.
  platform::RegisteredProgram Program(const std::string& name, const fs::path& relative) const {
    // The same place in two forms: for Shop/shop.exe, Executable is C:\Shop\shop.exe as the
    // messages print it, and Native is the path on the disk the test really uses.
    return {.Name = name,
            .Executable = Machine().ToWindowsPath(Drive() / relative),
            .Native = Drive() / relative};
  }
  // Forward slashes make the expected lists read the same on every platform.
  static std::vector<std::string> Generic(const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const fs::path& path : paths) texts.push_back(path.generic_string());
    return texts;
  }
};

struct FolderContentCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* label;
  // Lays out what the folder holds before the install.
  std::function<void(const fs::path& folder)> arrange;
  // Paths relative to the folder, in the order they must come back; an empty list means nothing
  // foreign was found.
  std::vector<std::string> found;
};

class InstallDirFilesTest : public InstallDirFindingsTest,
                            public ::testing::WithParamInterface<FolderContentCase> {};

TEST_P(InstallDirFilesTest, FindsOnlyWhatNoInstallationMadeWhereAnInstallWrites) {
  // The layout has to be complete before the call below, which judges what is on disk.
  GetParam().arrange(Folder());

  EXPECT_THAT(Generic(FilesNoInstallationMade(Installations(), Folder())),
              ElementsAreArray(GetParam().found));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, InstallDirFilesTest,
    ::testing::Values(
        FolderContentCase{"NotThere", [](const fs::path&) {}, {}},
        // Files outside the folders an install writes are never touched by it.
        FolderContentCase{"AnOperatorsFiles",
                  [](const fs::path& folder) {
                    // Web and Logs are folders an install writes, so their two files are reported;
                    // Data and the folder's top level are not. Logs comes first in the result
                    // although Web was written first.
                    WriteFile(folder / "Web" / "mydata.txt", "mine");
                    WriteFile(folder / "Logs" / "old.log", "old");
                    WriteFile(folder / "Data" / "db.bin", "db");
                    WriteFile(folder / "readme.txt", "read me");
                  },
                  {"Logs/old.log", "Web/mydata.txt"}},
        // What a killed run of this program leaves before its manifest is readable.
        FolderContentCase{"WhatAnEarlierRunMade",
                  [](const fs::path& folder) {
                    WriteFile(folder / "Setup" / "setup-run.lock", "pid=1\r\n");
                    // The text is cut off, so it cannot be read as a manifest and the folder does
                    // not pass as an installation. The file has to be recognised by its name and
                    // place.
                    WriteFile(folder / "Setup" / "instance-A.json", "{\"instanceName\":");
                    // Temporary files count both with the sixteen-digit ending and, in the next
                    // line, without one.
                    WriteFile(folder / "Setup" / "instance-A.json.tmp-0123456789abcdef", "{");
                    WriteFile(folder / "Setup" / "instance-A.json.tmp", "{");
                    WriteFile(folder / "Setup" / "register-queue.json", "{}");
                    // The folder and the file name are in another letter case than the program
                    // writes, and the file is still not reported.
                    WriteFile(folder / "logs" / "SETUP-INSTALL-20261217-025648.log", "x");
                    WriteFile(folder / "Cache" / "instance.fingerprint", "id");
                    // An empty folder holds no file, so there is nothing to report.
                    fs::create_directories(folder / "Services" / "Update Service");
                    // A write that was cut short leaves its target's name plus this ending beside
                    // the target. The three targets that follow are files the program writes
                    // itself, each in its proper folder.
                    const std::string killed = ".tmp-0123456789abcdef";
                    WriteFile(folder / "Web" / ("appsettings.json" + killed), "{");
                    WriteFile(
                        folder / "Services" / "Workflow Service" / ("appsettings.json" + killed),
                        "{");
                    WriteFile(folder / "Apps" / "Instance" / "Other" / "Version" /
                                  ("framework.version" + killed),
                              "{");
                  },
                  {}},
        // The program's names count only in their own places and forms.
        FolderContentCase{"NamesOnlyLikeThePrograms",
                  [](const fs::path& folder) {
                    // The right start and ending, but 2026 is not the full date and time that the
                    // log name in the case above has.
                    WriteFile(folder / "Logs" / "setup-install-2026.log", "x");
                    // One folder too deep: the same name directly in Cache is the program's.
                    WriteFile(folder / "Cache" / "Sub" / "instance.fingerprint", "x");
                    // The lock file's name counts in Setup and not in Web.
                    WriteFile(folder / "Web" / "setup-run.lock", "x");
                    WriteFile(folder / "Setup" / "Sub" / "instance-A.json", "x");
                    // The temporary ending alone proves nothing. The name in front of it must be
                    // one the program writes, and notes.txt, like index.html in the next line, is
                    // not.
                    WriteFile(folder / "Setup" / "notes.txt.tmp-0123456789abcdef", "x");
                    WriteFile(folder / "Web" / "index.html.tmp-0123456789abcdef", "x");
                    // The Version folder is missing from the path, which is the only difference
                    // from the accepted file of the case above.
                    WriteFile(folder / "Apps" / "Instance" / "Other" /
                                  "framework.version.tmp-0123456789abcdef",
                              "x");
                  },
                  {"Apps/Instance/Other/framework.version.tmp-0123456789abcdef",
                   "Cache/Sub/instance.fingerprint", "Logs/setup-install-2026.log",
                   "Setup/Sub/instance-A.json", "Setup/notes.txt.tmp-0123456789abcdef",
                   "Web/index.html.tmp-0123456789abcdef", "Web/setup-run.lock"}},
        // An entry of a written folder's name that is no folder of its own is in the way.
        FolderContentCase{"AFileAndALinkInAFoldersPlace",
                  [](const fs::path& folder) {
                    // A plain file where the Web folder would go is reported under its own name.
                    WriteFile(folder / "Web", "a file");
                    fs::create_directories(folder.parent_path() / "Elsewhere");
                    // The link's target is empty, so the entry is reported for being a link and
                    // not for anything behind it.
                    fs::create_directory_symlink(folder.parent_path() / "Elsewhere",
                                                 folder / "Apps");
                  },
                  {"Apps", "Web"}},
        // An installation folder's files are its installations', whatever they are.
        FolderContentCase{"AnInstallationFolder",
                  [](const fs::path& folder) {
                    // Makes the folder an installation. The same Web/mydata.txt that
                    // AnOperatorsFiles reports is then left alone.
                    uninstall::LayOutInstance(folder, "Alpha");
                    WriteFile(folder / "Web" / "mydata.txt", "mine");
                  },
                  {}}),
    [](const auto& info) { return std::string(info.param.label); });

// A folder this product's service runs from is an installation folder; another program's
// service in a host folder shows none.
TEST_F(InstallDirFindingsTest, OnlyThisProductsServicesShowTheFolderToBeAnInstallation) {
  // The program file has the same path in both halves of the test, so the name of the registered
  // service is all that changes the outcome.
  WriteFile(Folder() / "Services" / "Application Service" / "host.exe", "x");

  EXPECT_THAT(FilesNoInstallationMade(
                  Installations({Program("Morvantel.Ex.ApplicationService",
                                         "Existing/Services/Application Service/host.exe")}),
                  Folder()),
              IsEmpty());
  // Acme.Agent does not vouch for the folder, so its program is listed like any other foreign
  // file.
  EXPECT_THAT(
      Generic(FilesNoInstallationMade(
          Installations({Program("Acme.Agent", "Existing/Services/Application Service/host.exe")}),
          Folder())),
      ElementsAreArray({"Services/Application Service/host.exe"}));
}

struct OtherProgramCase {
  const char* label;
  const char* program;  // below the drive
  const char* given;    // the install's folder, below the drive
  std::string error;    // empty: the install may write there
};

class InstallDirOtherProgramTest : public InstallDirFindingsTest,
                                   public ::testing::WithParamInterface<OtherProgramCase> {};

TEST_P(InstallDirOtherProgramTest, AFolderAnotherProgramRunsFromIsThatPrograms) {
  const OtherProgramCase& c = GetParam();
  // Every case registers both services. The one of this product runs from Ex, which lets the last
  // case show that an unrelated program elsewhere on the drive does no harm.
  const install_folder::InstallationFolders installations =
      Installations({Program("Acme.Shop", c.program),
                     Program("Morvantel.Ex.ApplicationService",
                             "Ex/Services/Application Service/Morvantel.Application.Service.exe")});

  const std::optional<core::errors::Refusal> refusal =
      JudgeFoundContent(installations, Drive() / c.given);

  if (c.error.empty()) {
    // The message is only evaluated when the check fails, so the refusal is not read while it is
    // empty.
    EXPECT_FALSE(refusal) << refusal->message;
    return;
  }
  ASSERT_TRUE(refusal);
  // A different code from the one for stray files, although ItsHostFolder would also have a
  // foreign file in Web if the program existed on disk.
  EXPECT_EQ(refusal->code, "INSTALL_DIR_OF_ANOTHER_PROGRAM");
  EXPECT_EQ(refusal->message, c.error);
}

// Shared by all three refusals. It starts with the full stop that ends the sentence before it.
const std::string kOtherProgramsTail =
    ". A folder another program's service runs from is never an installation folder: an "
    "install would move its host folders aside and mix its own files with that program's, and "
    "an uninstall would delete them. Nothing was changed: install into a folder of its own, "
    "outside every folder another program's service runs from.";

// A program below the install folder is said to run from inside it, be it in Shop or in Shop\Web.
// The other direction counts too: Shop\Web\Morvantel lies in the folder of shop.exe, so that
// folder holds it. Shop\Morvantel is allowed, because the program's own folder is Shop\Web and
// neither contains the other.
INSTANTIATE_TEST_SUITE_P(
    Places, InstallDirOtherProgramTest,
    ::testing::Values(
        OtherProgramCase{"ItsHostFolder", "Shop/Web/shop.exe", "Shop",
                         R"(Install directory C:\Shop is another program's: the service )"
                         R"(Acme.Shop runs C:\Shop\Web\shop.exe from inside it)" +
                             kOtherProgramsTail},
        OtherProgramCase{"TheFolderItself", "Shop/shop.exe", "Shop",
                         R"(Install directory C:\Shop is another program's: the service )"
                         R"(Acme.Shop runs C:\Shop\shop.exe from inside it)" +
                             kOtherProgramsTail},
        OtherProgramCase{"AFolderInsideItsFolder", "Shop/Web/shop.exe", "Shop/Web/Morvantel",
                         R"(Install directory C:\Shop\Web\Morvantel is another program's: the )"
                         R"(service Acme.Shop runs C:\Shop\Web\shop.exe from C:\Shop\Web, which )"
                         R"(holds it)" +
                             kOtherProgramsTail},
        OtherProgramCase{"AFolderBesideItsFolder", "Shop/Web/shop.exe", "Shop/Morvantel", ""},
        OtherProgramCase{"ThisProductsInstallation", "Shop/Web/shop.exe", "Ex", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(InstallDirFindingsTest, TheFilesRefusalNamesAFewAndTheirCount) {
  // Seven files are more than the message spells out: it names five, a to e, then gives the dots
  // and the total.
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) {
    WriteFile(Folder() / "Web" / (std::string(name) + ".txt"), "x");
  }

  const std::optional<core::errors::Refusal> refusal = JudgeFoundContent(Installations(), Folder());

  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, "INSTALL_DIR_HOLDS_FILES");
  EXPECT_EQ(refusal->message,
            R"(Install directory C:\Existing holds 7 files that no installation made, where an )"
            R"(install writes its own: Web\a.txt, Web\b.txt, Web\c.txt, Web\d.txt, Web\e.txt, )"
            "... (7 in all). An install would move them aside or mix its own files with them, "
            "and an uninstall would delete them with its own. Nothing was changed: move them "
            R"(out of C:\Existing, or install into another folder, and run the install again.)");
  // Nothing was ever created at this path, and a folder that is not there is no reason to refuse.
  EXPECT_FALSE(JudgeFoundContent(Installations(), Drive() / "Empty"));

  // A single file switches the whole message to the singular: "1 file", "it" for "them", and no
  // total at the end.
  WriteFile(Drive() / "One" / "Logs" / "old.log", "x");
  EXPECT_EQ(JudgeFoundContent(Installations(), Drive() / "One")->message,
            R"(Install directory C:\One holds 1 file that no installation made, where an install )"
            R"(writes its own: Logs\old.log. An install would move it aside or mix its own files )"
            "with it, and an uninstall would delete it with its own. Nothing was changed: move it "
            R"(out of C:\One, or install into another folder, and run the install again.)");
}

}  // namespace
}  // namespace morvantel::core::orchestration
