// What of Web and Logs a run of this program wrote, told from what an operator put there
// after the install, and the file step that deletes only the former there.
#include "core/uninstall/written_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "core/framework/instance_pool_router.h"
#include "core/uninstall/instance_file_remover.h"
#include "tests/core/uninstall/install_roots_fixture.h"

namespace morvantel::core::uninstall {
namespace {

using common::instance_layout::InstanceLayout;

namespace fs = std::filesystem;
using morvantel::testing::ParsedName;
using morvantel::testing::WriteFile;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Works on instance "C" in the root Own(). A test lays out the ledger and files first and then
// calls Read(), which builds a new WrittenFiles on each call; after a change to the ledger it has
// to be called again.
class WrittenFilesTest : public InstallRootsTest {
 protected:
  common::instance_layout::InstanceLayout Layout() const {
    return common::instance_layout::InstanceLayout(Own(), ParsedName("C"));
  }
  fs::path Web() const { return Own() / "Web"; }
  // The ledger lies in the instance's own folder, not in the Web folder it describes, so Web can
  // be present without it.
  fs::path Ledger() const {
    return Layout().InstanceDir() / "Version" / "Current" / "pool-manifest.json";
  }
  // The ledger as the deployment writes it: a file placed from the payload, and one it kept
  // from before the install.
  void WriteLedger() const {
    // Both files are listed, but being listed is not enough: "web.config" has no flag and counts
    // as written by the install, while the flag on "old.txt" marks it as one that was there before
    // and has to stay.
    const std::vector<framework::PoolPlacement> placements = {
        {.CollidedWith = std::nullopt,
         .File = "web.config",
         .Target = P(Web() / "web.config"),
         .Category = "Web",
         .Release = "v1.04.2",
         .Flag = std::nullopt},
        {.CollidedWith = std::nullopt,
         .File = "old.txt",
         .Target = P(Web() / "old.txt"),
         .Category = "Web",
         .Release = "v1.04.2",
         .Flag = "retained-not-in-payload"},
    };
    // The text comes from the router's own composer, so these tests read the format a deployment
    // produces and not a hand-made copy of it.
    WriteFile(Ledger(), framework::InstancePoolRouter::BuildLedgerText(placements, 0));
  }
  WrittenFiles Read() const { return WrittenFiles::Read(Layout(), Layout().InstanceDir()); }
};

struct WroteCase {
  const char* label;
  const char* relative;  // below the install root
  // True marks a file the uninstall may delete from Web or Logs, false one it has to leave.
  bool wrote;
};

class WrittenFilesWroteTest : public WrittenFilesTest,
                              public ::testing::WithParamInterface<WroteCase> {};

TEST_P(WrittenFilesWroteTest, TellsTheProgramsFilesFromOthers) {
  WriteLedger();
  const fs::path file = Own() / GetParam().relative;
  // The content is the same in every case, so the differing answers can only come from the path
  // and the ledger.
  WriteFile(file, "x");
  EXPECT_EQ(Read().Wrote(file), GetParam().wrote);
}

// The ledger names just two files, so the other cases are decided by name and place. A per-install
// log counts directly in Logs but not in "Logs/archive", and "Cache/web.config" does not count
// although its file name is in the ledger. App_Data is not the program's as a whole: its run-time
// folders are, "mine.txt" beside them is not.
INSTANTIATE_TEST_SUITE_P(
    Files, WrittenFilesWroteTest,
    ::testing::Values(WroteCase{"PlacedByTheLedger", "Web/web.config", true},
                      WroteCase{"PlacedInAnotherLetterCase", "Web/WEB.CONFIG", true},
                      WroteCase{"KeptFromBeforeTheInstall", "Web/old.txt", false},
                      WroteCase{"AnOperatorsFile", "Web/mydata.txt", false},
                      // The install writes that name, edited since or not.
                      WroteCase{"TheHostsConfiguration", "Web/appsettings.json", true},
                      WroteCase{"AKilledWriteOfIt", "Web/appsettings.json.tmp-0123456789abcdef",
                                true},
                      WroteCase{"ThePortalsRunTimeLog", "Web/App_Data/Logs/Errors/e.log", true},
                      WroteCase{"ThePortalsTokens", "Web/App_Data/Security/Tokens/t.bin", true},
                      WroteCase{"BesideTheRunTimeFolders", "Web/App_Data/mine.txt", false},
                      WroteCase{"APerInstallLog", "Logs/setup-install-20260301-081500.log", true},
                      WroteCase{"AnOperatorsLog", "Logs/ops-notes.log", false},
                      WroteCase{"ALogOfThatNameInASubfolder",
                                "Logs/archive/setup-install-20260301-081500.log", false},
                      WroteCase{"AFileOutsideBoth", "Cache/web.config", false}),
    [](const auto& info) { return std::string(info.param.label); });

// Only Web depends on the ledger. Logs are told by their file names, so they can still be judged
// when it is absent.
TEST_F(WrittenFilesTest, WithoutALedgerWebIsNotJudgedAndLogsStillAre) {
  WriteFile(Web() / "web.config", "x");
  fs::create_directories(Own() / "Logs");
  const WrittenFiles written = Read();
  EXPECT_FALSE(written.Judges(Web()));
  EXPECT_FALSE(written.JudgesWeb());
  EXPECT_TRUE(written.Judges(Own() / "Logs"));
  // Read() is given no sink, so the fallback to deleting Web whole is reported by this separate
  // call.
  written.ReportUnjudgedWeb(&sink_);
  EXPECT_THAT(sink_.lines, ElementsAre(P(Web()) +
                                       " goes whole, as the install manifest records "
                                       "it: no pool ledger of the instance could be "
                                       "read at " +
                                       P(Ledger()) +
                                       ", so what the install placed there cannot be told from "
                                       "what others put there."));

  // A torn ledger has to count like an absent one. Were it read as an empty list, the files the
  // install placed would look like an operator's and be kept.
  WriteFile(Ledger(), "{ torn");
  EXPECT_FALSE(Read().JudgesWeb()) << "a ledger that does not read tells nothing";
}

TEST_F(WrittenFilesTest, ALinkInWebsPlaceIsNotWalked) {
  WriteLedger();
  // This file has a name the ledger lists, so a walk through the link would take someone else's
  // file for one the install placed.
  WriteFile(Drive() / "Elsewhere" / "web.config", "someone else's");
  fs::create_directories(Own());
  // The link has to take the name "Web" itself, so no folder of that name may exist yet; the call
  // throws if one does.
  fs::create_directory_symlink(Drive() / "Elsewhere", Web());
  EXPECT_FALSE(Read().Judges(Web()));
}

// The file step over a root the install left, with files an operator added afterwards.
TEST_F(WrittenFilesTest, TheFileStepKeepsAndNamesWhatNoRunWroteAndDeletesTheRest) {
  // WriteLedger() is not called here. The line expected for "mydata.txt" quotes the ledger below
  // the instance's folder, so LayOutInstance has to leave a readable one there.
  const serialization::InstallManifest manifest = LayOutInstance(Own(), "C");
  WriteFile(Web() / "appsettings.json", "{\"edited\":true}");
  WriteFile(Web() / "App_Data" / "Logs" / "Errors" / "e.log", "the portal's");
  WriteFile(Web() / "mydata.txt", "the operator's");
  WriteFile(Web() / "custom" / "page.html", "the operator's");
  WriteFile(Own() / "Logs" / "ops-notes.txt", "the operator's");
  const InstanceFileRemover remover(Machine(), clock_);

  const UninstallResult result =
      remover.DeleteFiles(&manifest, InstanceLayout(P(Own()), ParsedName("C")), &sink_);

  // Kept files are no failure: the result stays Ok although three files remain.
  EXPECT_TRUE(result.Ok);
  EXPECT_THAT(result.Kept, ElementsAre(P(Web() / "custom" / "page.html"), P(Web() / "mydata.txt"),
                                       P(Own() / "Logs" / "ops-notes.txt")));
  // The edited "appsettings.json", the portal's log and the manifest are gone too, since these
  // three are the only files left under the root.
  EXPECT_EQ(FilesOf(Own()), (std::vector<std::string>{"Logs/ops-notes.txt", "Web/custom/page.html",
                                                      "Web/mydata.txt"}));
  EXPECT_THAT(sink_.lines, Contains("Kept " + P(Web() / "mydata.txt") +
                                    ": no run of this program wrote it (the pool ledger " +
                                    P(Own() / "Apps" / "Instance" / "C" / "Version" / "Current" /
                                      "pool-manifest.json") +
                                    " records no such file as placed by an install)."));
  EXPECT_THAT(sink_.lines, Contains("Kept " + P(Own() / "Logs" / "ops-notes.txt") +
                                    ": no run of this program wrote it (it is no per-install log "
                                    "of this program)."));
  // The two numbers in this last line count different things: 2 is the entries directly in the
  // root, Logs and Web, and 3 is the kept files below them.
  EXPECT_THAT(sink_.lines.back(),
              HasSubstr("Install root kept: " + P(Own()) +
                        " still holds 2 entry/entries: Logs, Web - this uninstall deletes only "
                        "the folders the install manifest records"));
  EXPECT_THAT(sink_.lines.back(),
              HasSubstr("; kept 3 file(s) no run of this program wrote: " +
                        P(Web() / "custom" / "page.html") + ", " + P(Web() / "mydata.txt") + ", " +
                        P(Own() / "Logs" / "ops-notes.txt") + "."));
  EXPECT_THAT(sink_.lines, Not(Contains(HasSubstr("nothing the manifest did not record"))));
}

// A Web that holds only what the install wrote goes whole, as every other folder does.
TEST_F(WrittenFilesTest, AFolderOfOnlyTheProgramsFilesGoesWhole) {
  const serialization::InstallManifest manifest = LayOutInstance(Own(), "C");
  const InstanceFileRemover remover(Machine(), clock_);

  const UninstallResult result =
      remover.DeleteFiles(&manifest, InstanceLayout(P(Own()), ParsedName("C")), &sink_);

  EXPECT_TRUE(result.Ok);
  EXPECT_THAT(result.Kept, ::testing::IsEmpty());
  EXPECT_THAT(sink_.lines, Contains("Deleting " + P(Web())));
  // With nothing kept, even the root goes; a single operator's file in Web would have held both
  // folders in place.
  EXPECT_FALSE(fs::exists(Own()));
}

// A file of the program's that would not go is a survivor, and the manifest stays for the
// run that finishes the job; the operator's file is kept either way.
TEST_F(WrittenFilesTest, AWrittenFileThatWouldNotGoIsASurvivor) {
  const serialization::InstallManifest manifest = LayOutInstance(Own(), "C");
  WriteFile(Web() / "mydata.txt", "the operator's");
  // The remover gets the address of this object, so it is declared first and outlives the remover.
  RefusingRemoval refusing({Web() / "index.html"}, std::errc::device_or_resource_busy);
  const InstanceFileRemover remover(Machine(), clock_, &refusing);

  const UninstallResult result =
      remover.DeleteFiles(&manifest, InstanceLayout(P(Own()), ParsedName("C")), &sink_);

  EXPECT_FALSE(result.Ok);
  // Survivors and Kept stay apart because only a survivor makes the run fail. "index.html" was due
  // to go and could not, while "mydata.txt" was never to be deleted and would have left the result
  // Ok by itself.
  EXPECT_THAT(result.Survivors, ElementsAre(P(Web() / "index.html")));
  EXPECT_THAT(result.Kept, ElementsAre(P(Web() / "mydata.txt")));
  EXPECT_TRUE(fs::exists(Own() / "Setup" / "instance-C.json"));
}

// The cut after six names matches DescribeEntries, but here the full count stands in the text, so
// seven files read as 7 with six names and "...".
TEST(DescribeKeptFilesTest, NamesTheFirstSixAndCountsThemAll) {
  EXPECT_EQ(DescribeKeptFiles({"a", "b"}), "2 file(s) no run of this program wrote: a, b");
  EXPECT_EQ(DescribeKeptFiles({"1", "2", "3", "4", "5", "6", "7"}),
            "7 file(s) no run of this program wrote: 1, 2, 3, 4, 5, 6, ...");
}

}  // namespace
}  // namespace morvantel::core::uninstall
