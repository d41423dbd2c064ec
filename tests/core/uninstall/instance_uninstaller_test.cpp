/*
 * Runs the uninstaller against a simulated Windows machine kept in a scratch folder and checks
 * what it removes, keeps, logs and reports. The shared fixture opens that machine, scripts the
 * answers of sc.exe and appcmd.exe, and hands both to each uninstaller it builds, so successive
 * runs in one test see the same services, files and log. A test lays out instances and
 * registrations first, then sets up any failure, runs a whole uninstall or one step, and at last
 * reads back the log, the recorded commands, the service store and the manifest. Parameterised
 * suites cover names that find nothing, manifest rewrites, fingerprint formats and scope names.
 */
#include "core/uninstall/instance_uninstaller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/instance_layout/setup_run_files.h"
#include "common/json/json_reader.h"
#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/uninstall/uninstall_cancelled_error.h"
#include "platform/machine/environment.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_environment.h"
#include "platform/machine_state/iis_configuration.h"
#include "platform/machine_state/service_store.h"
#include "platform/process/windows_command_line.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/fake_peer.h"
#include "tests/support/installed_instance.h"
#include "tests/support/instance_names.h"
#include "tests/support/loopback_port.h"
#include "tests/support/scripted_tool_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::uninstall {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using morvantel::testing::CapturingSink;
using morvantel::testing::InstalledInstanceSpec;
using morvantel::testing::LayOutInstalledInstance;
using morvantel::testing::ReadBytes;
using morvantel::testing::TempDir;
using morvantel::testing::ToText;
using morvantel::testing::WriteFile;
using morvantel::testing::WriteInstanceManifest;
using serialization::InstallManifest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The uninstaller takes the installation folder as text and its log lines contain paths as text,
// so expectations are built with the same conversion. Otherwise a difference in separators could
// fail a comparison.
std::string PathText(const fs::path& path) {
  return path.string();
}

using morvantel::testing::ReadText;

// The names of the top-level members of a JSON document, in order.
std::vector<std::string> TopLevelMembers(const std::string& text) {
  // Names are collected in document order, and one that occurs twice would be listed twice. The
  // tests on manifest rewrites depend on this, because they compare the position of each member
  // and not just its presence.
  std::vector<std::string> names;
  const json::Value document = json::Parse(text);
  for (const json::Member& member : document.members()) names.push_back(member.name);
  return names;
}

// Reads the list from the file on disk, so it shows what a later run would find and not what the
// last run held in memory. The member name is matched with its exact case: "CompletedScopes" does
// not count. A manifest without the list gives an empty vector, the same as one with an empty
// list.
std::vector<std::string> CompletedScopesOf(const fs::path& manifest) {
  std::vector<std::string> scopes;
  const json::Value document = json::Parse(ReadText(manifest));
  const json::Value* list = document.FindFirstExact("completedScopes");
  if (list == nullptr) return scopes;
  for (const json::Value& item : list->items()) scopes.push_back(item.as_string());
  return scopes;
}

// A machine with drive C: and nothing else; sc.exe and appcmd.exe answer from the test's
// script while the service manager's registrations live in the machine's state, where
// the uninstaller looks them up.
class InstanceUninstallerTest : public ::testing::Test {
 protected:
  // The machine file and the folder standing for drive C: are put in place before the machine is
  // opened on the scratch folder. The runner's callback captures the fixture itself, so a test can
  // still change undeletable_, surviving_ or appcmd_answer_ after construction and the next
  // command sees the change.
  InstanceUninstallerTest() {
    WriteFile(scratch_ / "machine.json", "{}");
    fs::create_directories(scratch_ / "C");
    machine_.emplace(platform::Machine::Open(scratch_.path()));
    runner_.respond = [this](const platform::ToolRequest& request) { return Answer(request); };
  }

  // The drive letter is a folder of the scratch directory, so this path is what the simulated
  // machine calls C:\Morvantel. Service image paths and IIS physical paths in the tests use the
  // drive form, while file checks use this one; both mean the same folder.
  fs::path Root() const { return scratch_ / "C" / "Morvantel"; }
  fs::path ManifestOf(const std::string& name) const {
    return Root() / "Setup" / ("instance-" + name + ".json");
  }

  // Saves the registration straight into the machine's service store, with no command run, so
  // runner_.requests holds just what the uninstaller itself asked for. The display name equals the
  // service name, as no test here tells them apart.
  void RegisterService(const std::string& name) {
    platform::ServiceConfig config;
    config.name = name;
    config.display_name = name;
    // Run from the installation folder's host folder, as the install registers them.
    config.image_path =
        "\"C:\\Morvantel\\Services\\Application Service\\Morvantel.Application.Service.exe\"";
    platform::ServiceStore(*machine_).Save(config);
  }
  // Takes the names from the instance layout and not from a manifest, so services can be
  // registered for an instance whose manifest is absent or has been altered. The name is parsed
  // first, as the layout takes a parsed name and not plain text.
  void RegisterServicesOf(const std::string& instance) {
    for (const std::string& name :
         common::instance_layout::InstanceLayout(Root(), morvantel::testing::ParsedName(instance))
             .ServiceNames()) {
      RegisterService(name);
    }
  }
  // Opens a new view of the store for each question, so the answer reflects what the scripted
  // sc.exe has removed up to that moment.
  bool IsRegistered(const std::string& name) const {
    return platform::ServiceStore(*machine_).Find(name).has_value();
  }
  // The content is a placeholder, because the file is never executed: the scripted runner answers
  // in its place. Its presence is what counts, since without it the web site step does nothing and
  // returns success.
  void InstallAppcmd() { WriteFile(machine_->System32Folder() / "inetsrv" / "appcmd.exe", "x"); }
  // IIS with these sites, each with its root folder and one pool, and no other.
  struct IisSite {
    std::string name;
    std::string physical_path;
    std::string pool;
  };
  // Replaces the whole IIS configuration, so each call defines the complete set of sites. Names
  // and paths are pasted in without XML escaping, which means a test must pass text free of
  // characters such as an ampersand or a quote.
  void WriteIisSites(const std::vector<IisSite>& sites) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration><system.applicationHost>"
        "<applicationPools /><sites>";
    for (const IisSite& site : sites) {
      text += "<site name=\"" + site.name +
              "\" id=\"1\"><application path=\"/\" applicationPool=\"" + site.pool +
              "\"><virtualDirectory path=\"/\" physicalPath=\"" + site.physical_path +
              "\" /></application></site>";
    }
    WriteFile(platform::IisConfigurationPath(*machine_),
              text + "</sites></system.applicationHost></configuration>");
  }
  // For tests that call a single step such as RemoveIis directly; a whole run given plain text
  // derives the layout by itself.
  common::instance_layout::InstanceLayout Layout(const std::string& name) const {
    return common::instance_layout::InstanceLayout(Root(), morvantel::testing::ParsedName(name));
  }

  // The machine's own environment, as its interactive user sees it, and a temporary folder
  // of the test's.
  InstanceUninstallerServices Services() const {
    // The runner and clock are shared with the uninstaller, so the fixture must outlive it and can
    // read the recorded requests afterwards. The temporary folder lies inside the scratch
    // directory, which keeps offline staging away from the real one. file_removal is not set here;
    // a test that needs deletions to fail puts its own object there before building the
    // uninstaller.
    return InstanceUninstallerServices{
        .machine = *machine_,
        .runner = runner_,
        .clock = clock_,
        .environment = platform::OverlayEnvironmentLookup(platform::MachineEnvironmentVariables(
            *machine_, "", platform::MachineAccount::InteractiveUser)),
        .temp_folder = [temp = scratch_ / "Temp"] { return temp; },
    };
  }
  // Builds a new uninstaller for each call, so a second run in the same test carries over nothing
  // but the machine, the files and the log, like a second start of the program.
  InstanceUninstaller Uninstaller() const { return InstanceUninstaller(Services()); }

  // The command lines run for a tool, in order.
  std::vector<std::string> CommandsOf(std::string_view tool) const {
    // Compares the file name alone, so "sc.exe" given bare and appcmd.exe given with its full
    // folder are both found by their short names. The arguments are returned as the raw command
    // line, quotes included, which is why the expected strings contain quoted names.
    std::vector<std::string> commands;
    for (const platform::ToolRequest& request : runner_.requests) {
      if (fs::path(request.file).filename() == tool) commands.push_back(request.arguments);
    }
    return commands;
  }

  // Plays both tools. Success with exit code 0 is the default, so commands such as "stop" succeed
  // without changing anything; only "delete" of a service alters the machine. Appcmd's deletions
  // likewise change no IIS state, and the tests judge them by the command lines recorded.
  platform::ToolResult Answer(const platform::ToolRequest& request) {
    platform::ToolResult result;
    result.exit_code = 0;
    // The arguments are split by the Windows rules, so a quoted name comes out as one bare word:
    // delete "Morvantel.Alpha.WebPortal" becomes two words, the second without quotes, ready to
    // look up in the sets below.
    const std::vector<std::string> words = platform::SplitWindowsCommandLine(request.arguments);
    if (request.file == "sc.exe" && words.size() == 2 && words[0] == "delete") {
      // Two different failures are played here. A name in undeletable_ is refused with exit code 5
      // and an error text, and stays registered. A name in surviving_ gets exit code 0 yet stays
      // registered too, which can be noticed only by looking in the service store afterwards.
      if (undeletable_.count(words[1]) > 0) {
        result.exit_code = 5;
        result.standard_error = "[SC] DeleteService FAILED 5:\r\n\r\nAccess is denied.\r\n";
      } else if (surviving_.count(words[1]) == 0) {
        platform::ServiceStore(*machine_).Remove(words[1]);
        // Called after the registration is gone, and only for a deletion that worked, so a test
        // can change the machine at a known point in the middle of a run.
        if (on_service_deleted_) on_service_deleted_(words[1]);
      }
    }
    if (fs::path(request.file).filename() == "appcmd.exe") {
      // The limit is kept for each call because a scripted answer takes no real time; the tests
      // check the limit that was asked for and play a timeout through the answer's timed_out flag.
      appcmd_limits_.push_back(request.time_limit);
      return appcmd_answer_;
    }
    return result;
  }

  // Declared first among the members, so it is created before and destroyed after the machine that
  // is opened on it. Moving it below machine_ would break construction, since the constructor body
  // and the other members expect the folder to exist.
  TempDir scratch_{"morvantel-uninstaller"};
  std::optional<platform::Machine> machine_;
  // Mutable, as is the clock, because Services() is const but the uninstaller needs to record
  // requests and ask the time through them.
  mutable platform::testing::ScriptedToolRunner runner_;
  // A fixed time makes the deregistration message exact. The last number counts units of 100
  // nanoseconds: 1234567 appears as .1234567 in the expected timestamp
  // 2026-12-14T07:05:12.1234567+00:00.
  mutable common::time::FakeClock clock_{
      *common::time::FromCivil({2026, 12, 14, 7, 5, 12, 1234567})};
  // Collects the lines of all runs within one test. A test that checks lines by position, or the
  // whole list, after a second run has to clear it first.
  CapturingSink sink_;
  std::set<std::string> undeletable_;
  std::set<std::string> surviving_;
  // What else happens on the machine when a service is deleted: another hand at work.
  std::function<void(const std::string&)> on_service_deleted_;
  platform::ToolResult appcmd_answer_ = [] {
    platform::ToolResult ok;
    ok.exit_code = 0;
    return ok;
  }();
  std::vector<std::optional<std::chrono::milliseconds>> appcmd_limits_;
};

// ---- A whole run -----------------------------------------------------------------------

// The desktop and the temporary folder are the run's, never found in the process's own
// environment: services without them are refused before anything is removed.
TEST_F(InstanceUninstallerTest, ServicesWithoutAnEnvironmentOrTemporaryFolderAreRefused) {
  LayOutInstalledInstance(Root(), {.name = "Alpha"});
  RegisterServicesOf("Alpha");
  // One service is set to null at a time, so each is shown to be refused on its own. The services
  // are built anew in each pass because the constructor takes them by move. The failure must come
  // from the constructor itself, which is why no uninstall is started inside the try block.
  for (const bool without_environment : {true, false}) {
    InstanceUninstallerServices services = Services();
    if (without_environment) {
      services.environment = nullptr;
    } else {
      services.temp_folder = nullptr;
    }
    try {
      InstanceUninstaller uninstaller(std::move(services));
      ADD_FAILURE() << (without_environment ? "no environment" : "no temporary folder")
                    << " was accepted";
    } catch (const common::errors::ArgumentNullError& error) {
      EXPECT_EQ(error.ParamName(), "services");
    }
  }
  EXPECT_TRUE(runner_.requests.empty());
  EXPECT_TRUE(IsRegistered("Morvantel.Alpha.ApplicationService"));
}

// Both instances share one installation folder, which is the hard case: everything named after
// Alpha must go while Beta's services, settings and manifest stay. The folder
// "Services/Application Service" belongs to no single instance and has to remain as long as Beta
// needs it.
TEST_F(InstanceUninstallerTest, RemovingOneOfTwoInstancesTakesOnlyItsServicesSiteAndFiles) {
  LayOutInstalledInstance(Root(), {.name = "Alpha"});
  LayOutInstalledInstance(Root(), {.name = "Beta", .app_port = 6005});
  RegisterServicesOf("Alpha");
  RegisterServicesOf("Beta");
  InstallAppcmd();

  const bool ok =
      Uninstaller().UninstallAsync("Alpha", PathText(Root()), true, UninstallScope::All, &sink_).Ok;

  EXPECT_TRUE(ok);
  for (const std::string& name :
       common::instance_layout::InstanceLayout(Root(), morvantel::testing::ParsedName("Alpha"))
           .ServiceNames()) {
    EXPECT_FALSE(IsRegistered(name)) << name;
  }
  for (const std::string& name :
       common::instance_layout::InstanceLayout(Root(), morvantel::testing::ParsedName("Beta"))
           .ServiceNames()) {
    EXPECT_TRUE(IsRegistered(name)) << name;
  }
  // The site is deleted before its application pool, and the exact list shows that no other appcmd
  // command ran, so Beta's site and pool were never addressed.
  EXPECT_THAT(CommandsOf("appcmd.exe"),
              ElementsAre("delete site \"Morvantel.Alpha.WebPortal\"",
                          "delete apppool \"Morvantel.Alpha.WebPortalPool\""));
  EXPECT_FALSE(fs::exists(Root() / "Apps" / "Instance" / "Alpha"));
  EXPECT_FALSE(fs::exists(ManifestOf("Alpha")));
  EXPECT_TRUE(fs::exists(Root() / "Apps" / "Instance" / "Beta" / "Settings" / "settings.xml"));
  EXPECT_TRUE(fs::exists(ManifestOf("Beta")));
  EXPECT_TRUE(fs::exists(Root() / "Services" / "Application Service"));
  EXPECT_EQ(
      sink_.lines.front(),
      "Uninstalling instance 'Alpha' (scope=All, deleteFiles=True, effectiveFileDelete=True)");
  EXPECT_EQ(sink_.lines[1], "Install manifest: " + PathText(ManifestOf("Alpha")));
  // The list is rewritten after each scope that finishes and not once at the end, so a run that
  // breaks off between two steps leaves a correct record: first [services], then [services,
  // website]. The manifest itself is deleted afterwards with the files.
  EXPECT_TRUE(sink_.Has("Manifest updated: completedScopes = [services]"));
  EXPECT_TRUE(sink_.Has("Manifest updated: completedScopes = [services, website]"));
  EXPECT_EQ(sink_.lines.back(), "Uninstall of 'Alpha' complete.");
}

// The folder given as text is normalised where it comes in: with a "." step and a trailing
// separator it is the installation folder itself, whose manifest the run records its scopes
// in and whose files it removes.
TEST_F(InstanceUninstallerTest, AFolderGivenAsTextInAnotherSpellingIsTheFolderItself) {
  LayOutInstalledInstance(Root(), {.name = "Alpha"});
  RegisterServicesOf("Alpha");
  InstallAppcmd();

  const bool ok =
      Uninstaller()
          .UninstallAsync("Alpha", PathText(Root() / ".") + "/", true, UninstallScope::All, &sink_)
          .Ok;

  EXPECT_TRUE(ok);
  // The scope record rewrites only a manifest that lies in the root's own Setup folder. If the
  // spelling ".../Morvantel/./" were compared as it stands, the record could be turned down with a
  // warning, so this line together with the absence of warnings shows that the root was normalised
  // first.
  EXPECT_TRUE(sink_.Has("Manifest updated: completedScopes = [services, website]"));
  EXPECT_THAT(sink_.StartingWith("[warn]"), IsEmpty());
  EXPECT_FALSE(fs::exists(Root() / "Apps" / "Instance" / "Alpha"));
  EXPECT_FALSE(fs::exists(ManifestOf("Alpha")));
  EXPECT_EQ(sink_.lines.back(), "Uninstall of 'Alpha' complete.");
}

TEST_F(InstanceUninstallerTest, ServicesGoUpdateServiceFirstAndApplicationServiceLast) {
  LayOutInstalledInstance(Root(), {.name = "Alpha"});
  RegisterServicesOf("Alpha");

  Uninstaller().UninstallAsync("Alpha", PathText(Root()), false, UninstallScope::Services, &sink_);

  // The order is fixed and does not follow the alphabet: the update service goes first and the
  // application service last. Other tests build on it, for example by using the deletion of the
  // application service as the moment when all services are gone.
  EXPECT_THAT(sink_.StartingWith("Removing service "),
              ElementsAre("Removing service Morvantel.Alpha.UpdateService",
                          "Removing service Morvantel.Alpha.WebPortal",
                          "Removing service Morvantel.Alpha.WorkflowService",
                          "Removing service Morvantel.Alpha.ApplicationService"));
  EXPECT_THAT(CommandsOf("sc.exe"), Contains("stop \"Morvantel.Alpha.UpdateService\""));
}

// Asks for file deletion but leaves the Files scope out. Files go only when both agree, so the
// first log line shows deleteFiles=True beside effectiveFileDelete=False, and the instance folder
// must still be there at the end.
TEST_F(InstanceUninstallerTest, TheServicesScopeAloneKeepsFilesAndSiteAndRecordsServicesFirst) {
  LayOutInstalledInstance(Root(), {.name = "Alpha"});
  RegisterServicesOf("Alpha");
  InstallAppcmd();
  // Read before the run, as the reference for the rewritten manifest: the new list is expected as
  // the first member, followed by the old members in their old order.
  const std::string before = ReadText(ManifestOf("Alpha"));

  const bool ok =
      Uninstaller()
          .UninstallAsync("Alpha", PathText(Root()), true, UninstallScope::Services, &sink_)
          .Ok;

  EXPECT_TRUE(ok);
  EXPECT_EQ(sink_.lines.front(),
            "Uninstalling instance 'Alpha' (scope=Services, deleteFiles=True, "
            "effectiveFileDelete=False)");
  EXPECT_TRUE(
      sink_.Has("Recorded the payload of 0 other instance(s) on this machine before "
                "removing anything."));
  EXPECT_TRUE(sink_.Has("Files: untouched."));
  EXPECT_THAT(CommandsOf("appcmd.exe"), IsEmpty());
  EXPECT_TRUE(fs::exists(Root() / "Apps" / "Instance" / "Alpha"));
  const std::string after = ReadText(ManifestOf("Alpha"));
  EXPECT_EQ(CompletedScopesOf(ManifestOf("Alpha")), std::vector<std::string>{"services"});
  std::vector<std::string> expected = TopLevelMembers(before);
  expected.insert(expected.begin(), "completedScopes");
  EXPECT_EQ(TopLevelMembers(after), expected);
  // Every other member's value is as it was.
  json::Value withoutScopes = json::Value::Object();
  const json::Value rewritten = json::Parse(after);
  // Rebuilds the document without the new list and compares it as a whole with the earlier one, so
  // a changed, lost or added member of any depth fails the test without being named here.
  for (const json::Member& member : rewritten.members()) {
    if (member.name != "completedScopes") withoutScopes.Append(member.name, member.value);
  }
  EXPECT_EQ(withoutScopes, json::Parse(before));
}

TEST_F(InstanceUninstallerTest, ABlankNameFailsBeforeAnythingIsDone) {
  // An empty name and one of blanks are both refused with an exception that names the parameter.
  // The empty log and request list below show that the check comes even before the opening line is
  // written.
  for (const std::string name : {"", "  "}) {
    try {
      Uninstaller().UninstallAsync(name, PathText(Root()), true, UninstallScope::All, &sink_);
      ADD_FAILURE() << "no failure for '" << name << "'";
    } catch (const common::errors::ArgumentError& error) {
      EXPECT_STREQ(error.what(), "Instance name is required.");
      EXPECT_EQ(error.ParamName(), "instanceName");
    }
  }
  EXPECT_THAT(sink_.lines, IsEmpty());
  EXPECT_THAT(runner_.requests, IsEmpty());
}

// The manifest is written with its status set to partial and no services are registered, so the
// run has little to remove. The warning is the third line, after the opening line and the manifest
// path: the manifest must be read before its status can be known.
TEST_F(InstanceUninstallerTest, AHalfInstalledInstanceIsCleanedUpAsItsManifestRecords) {
  WriteInstanceManifest(Root(), {.name = "Alpha", .complete = false});
  InstallAppcmd();

  Uninstaller().UninstallAsync("Alpha", PathText(Root()), false, UninstallScope::All, &sink_);

  EXPECT_EQ(sink_.lines[2],
            "[warn] This instance was left HALF-INSTALLED (manifest status=partial) - cleaning up "
            "exactly what the manifest recorded.");
}

// Only the registrations exist, with no manifest to name them, so services, site and pool are
// found through names derived from "Alpha". The warning takes the second line, where the manifest
// path would stand otherwise. No IIS configuration file is written either, and the deletion of
// site and pool is still tried.
TEST_F(InstanceUninstallerTest, WithoutAManifestTheDerivedNamesAreRemoved) {
  RegisterServicesOf("Alpha");
  InstallAppcmd();

  const bool ok = Uninstaller()
                      .UninstallAsync("Alpha", PathText(Root()), false,
                                      UninstallScope::Services | UninstallScope::WebSite, &sink_)
                      .Ok;

  EXPECT_TRUE(ok);
  EXPECT_EQ(sink_.lines[1],
            "[warn] No install manifest found - falling back to derived service names. The nginx "
            "site, the polkit rule and the service account cannot be identified in this mode and "
            "will NOT be touched.");
  EXPECT_FALSE(IsRegistered("Morvantel.Alpha.ApplicationService"));
  EXPECT_THAT(CommandsOf("appcmd.exe"),
              ElementsAre("delete site \"Morvantel.Alpha.WebPortal\"",
                          "delete apppool \"Morvantel.Alpha.WebPortalPool\""));
}

// A step of this instance that did not finish is repaired by running the uninstall again;
// a neighbour that lost its payload is not, so the caller is told which of the two it was.
TEST_F(InstanceUninstallerTest, ADamagedNeighbourIsToldApartFromAStepThatDidNotFinish) {
  // Gamma lives in a second installation folder on the same drive. A run records the payload of
  // other instances before it removes anything, so a file that disappears during the run is missed
  // afterwards, whoever deleted it.
  const fs::path other = scratch_ / "C" / "Other";
  LayOutInstalledInstance(other, {.name = "Gamma", .with_uninstall_script = true});
  LayOutInstalledInstance(Root(), {.name = "Alpha"});
  RegisterServicesOf("Alpha");
  InstallAppcmd();
  const fs::path neighbour_script =
      manifest::InstallManifestWriter::ResolveUninstallScriptPath(PathText(other));
  // Alpha's application service is the last one deleted, so the neighbour's script disappears well
  // after the payload was recorded and before the closing check. The callback refers to a local
  // variable by reference, which holds because every run that can call it happens inside this
  // test.
  on_service_deleted_ = [&](const std::string& name) {
    if (name == "Morvantel.Alpha.ApplicationService") fs::remove(neighbour_script);
  };

  const UninstallResult damaged =
      Uninstaller().UninstallAsync("Alpha", PathText(Root()), true, UninstallScope::All, &sink_);

  EXPECT_FALSE(damaged.Ok);
  EXPECT_EQ(damaged.Neighbours, NeighbourCheck::Damaged);
  EXPECT_TRUE(damaged.LeftNeighbourUnusable());
  EXPECT_THAT(sink_.lines, Contains(HasSubstr("[error] THIS RUN removed files that 1 other "
                                              "instance(s) depend on: " +
                                              PathText(neighbour_script))));

  LayOutInstalledInstance(Root(), {.name = "Beta"});
  RegisterServicesOf("Beta");
  undeletable_.insert("Morvantel.Beta.WorkflowService");

  // Beta's workflow service cannot be deleted, so the services scope stays open and the run
  // refuses to delete files. The neighbour check then reports NotRun, although Gamma's script is
  // still gone from the first half, and the failure is not blamed on a neighbour.
  const UninstallResult unfinished =
      Uninstaller().UninstallAsync("Beta", PathText(Root()), true, UninstallScope::All, &sink_);

  EXPECT_FALSE(unfinished.Ok);
  EXPECT_EQ(unfinished.Neighbours, NeighbourCheck::NotRun);
  EXPECT_FALSE(unfinished.LeftNeighbourUnusable());
}

TEST_F(InstanceUninstallerTest, ASecondRunFindsEverythingGoneAndCompletes) {
  LayOutInstalledInstance(Root(), {.name = "Alpha"});
  RegisterServicesOf("Alpha");
  InstallAppcmd();
  ASSERT_TRUE(Uninstaller()
                  .UninstallAsync("Alpha", PathText(Root()), true, UninstallScope::All, &sink_)
                  .Ok);
  sink_.lines.clear();
  // Appcmd would now answer that the object cannot be found, as it would on a machine where the
  // first run had removed the site. The log is cleared so that the checks below see only the
  // second run.
  appcmd_answer_.exit_code = InstanceUninstaller::kAppcmdNotFound;
  appcmd_answer_.standard_error =
      "ERROR ( message:Cannot find SITE object with identifier \"x\". )";

  const UninstallResult again =
      Uninstaller().UninstallAsync("Alpha", PathText(Root()), true, UninstallScope::All, &sink_);

  // Nothing of it is left to find, and the run says so instead of reporting a removal.
  EXPECT_TRUE(again.Ok);
  EXPECT_TRUE(again.NothingInstalled);
  EXPECT_THAT(sink_.StartingWith("Service "), IsEmpty());
  EXPECT_EQ(sink_.lines.back(), "Instance 'Alpha' is not installed here: nothing was removed.");
}

// ---- A name that finds nothing -----------------------------------------------------------

enum class LeftOfIt { Nothing, AService, ASite, ItsFingerprint, ItsManifest };

// One kind of trace per case, so each is shown to be enough by itself to make the run treat the
// instance as present. The name doubles as the suffix of the test name.
struct FoundCase {
  const char* name;
  LeftOfIt left;  // what of instance "Defualt" the folder holds beside the installed "Default"
};

// Combines the machine fixture with a parameter, so each case starts with a new scratch folder and
// a trace left by one case cannot be found by the next.
class NothingOfTheInstanceTest : public InstanceUninstallerTest,
                                 public ::testing::WithParamInterface<FoundCase> {
 protected:
  void LayOutWhatIsLeft() {
    switch (GetParam().left) {
      case LeftOfIt::Nothing:
        break;
      case LeftOfIt::AService:
        RegisterService("Morvantel.Defualt.UpdateService");
        break;
      case LeftOfIt::ASite:
        WriteIisSites({{"Morvantel.Defualt.WebPortal", "C:\\Morvantel\\Web",
                        "Morvantel.Defualt.WebPortalPool"}});
        break;
      case LeftOfIt::ItsFingerprint:
        // The fingerprint lies in the instance's own Cache folder. No manifest, service or site of
        // that name exists in this case, so the file alone must lead to the usual run.
        WriteFile(Root() / "Apps" / "Instance" / "Defualt" / "Cache" / "instance.fingerprint",
                  "5b0c7d2e-91a4-4f36-b8e0-6d2f1a3c4e57");
        break;
      case LeftOfIt::ItsManifest:
        WriteInstanceManifest(Root(), {.name = "Defualt"});
        break;
    }
  }
};

// A misspelt name removes nothing and says the instance is not installed there; anything an
// install of that name leaves (a service, a site, its fingerprint, a manifest) sends the run
// down its usual road.
TEST_P(NothingOfTheInstanceTest, IsSaidAndNothingIsTouched) {
  LayOutInstalledInstance(Root(), {.name = "Default"});
  RegisterServicesOf("Default");
  InstallAppcmd();
  LayOutWhatIsLeft();
  // Every path below the root is noted before the run, including those of the correctly spelt
  // "Default", so the check at the end covers the whole installation folder and not a few chosen
  // files.
  std::set<std::string> before;
  for (const auto& entry : fs::recursive_directory_iterator(Root())) {
    before.insert(entry.path().string());
  }

  const UninstallResult result =
      Uninstaller().UninstallAsync("Defualt", PathText(Root()), true, UninstallScope::All, &sink_);

  const bool nothing = GetParam().left == LeftOfIt::Nothing;
  EXPECT_EQ(result.NothingInstalled, nothing);
  // In the cases with a trace the test asks only that the run is not reported as having found
  // nothing. Whether it finishes without warnings depends on the trace, and the other tests cover
  // how each step behaves.
  if (!nothing) {
    EXPECT_NE(sink_.lines.back(), "Instance 'Defualt' is not installed here: nothing was removed.");
    return;
  }
  EXPECT_TRUE(result.Ok);
  EXPECT_EQ(sink_.lines.back(), "Instance 'Defualt' is not installed here: nothing was removed.");
  EXPECT_THAT(sink_.StartingWith("[warn] "), IsEmpty());
  // No command at all may be run for an unknown name. Even a harmless attempt to stop a service or
  // delete a site by a derived name would appear here.
  EXPECT_THAT(runner_.requests, IsEmpty());
  for (const std::string& file : before) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(IsRegistered("Morvantel.Default.ApplicationService"));
}

INSTANTIATE_TEST_SUITE_P(Folders, NothingOfTheInstanceTest,
                         ::testing::Values(FoundCase{"NothingOfIt", LeftOfIt::Nothing},
                                           FoundCase{"AServiceOfItsName", LeftOfIt::AService},
                                           FoundCase{"ASiteOfItsName", LeftOfIt::ASite},
                                           FoundCase{"ItsFingerprint", LeftOfIt::ItsFingerprint},
                                           FoundCase{"ItsManifest", LeftOfIt::ItsManifest}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Finding the manifest ----------------------------------------------------------------

TEST_F(InstanceUninstallerTest, AManifestUnderAnotherFileNameIsFoundByItsInstanceName) {
  // The helper returns the path it wrote, which is needed for the rename. Since the new file name
  // says nothing about the instance, the lookup has to open the manifests of the Setup folder and
  // compare the recorded name, here without regard to case: "ALPHA" finds "Alpha".
  const std::string written = WriteInstanceManifest(Root(), {.name = "Alpha"});
  const fs::path renamed = Root() / "Setup" / "instance-old-copy.json";
  fs::rename(written, renamed);

  const auto manifest = InstanceUninstaller::TryLoadManifest(
      PathText(Root()), morvantel::testing::ParsedName("ALPHA"), clock_);

  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->InstanceName, "Alpha");
  // The recorded path names no file any more; the file read takes its place.
  EXPECT_EQ(manifest->Paths->ManifestPath, PathText(renamed));
}

TEST_F(InstanceUninstallerTest, TheRemovalGoesByTheManifestTheRunFound) {
  LayOutInstalledInstance(Root(), {.name = "Alpha"});
  RegisterServicesOf("Alpha");
  const common::instance_layout::InstanceLayout alpha(Root(),
                                                      morvantel::testing::ParsedName("Alpha"));
  // The search is done apart from the removal, so that a caller can show what was found and then
  // hand over that same result. Torn stays empty when a manifest was read; it holds the path when
  // the file exists but cannot be parsed.
  const FoundManifest found = InstanceUninstaller::FindManifest(alpha, clock_);
  ASSERT_TRUE(found.Manifest.has_value());
  EXPECT_TRUE(found.Torn.empty());
  // Torn after the run read it: the run, which said what it found, removes by that reading.
  WriteFile(ManifestOf("Alpha"), "{");

  // This overload takes the layout and the earlier finding in place of text. By now the file on
  // disk holds only "{", so if the run read it again it would warn and fall back to derived names;
  // the two empty lists of warnings below rule that out.
  Uninstaller().UninstallAsync(alpha, found, false, UninstallScope::Services, &sink_);

  EXPECT_EQ(sink_.lines[1], "Install manifest: " + PathText(ManifestOf("Alpha")));
  EXPECT_THAT(sink_.StartingWith("[warn] No install manifest"), IsEmpty());
  EXPECT_THAT(sink_.StartingWith("[warn] The install manifest"), IsEmpty());
  // A new search confirms that the file really is unreadable by now. Without this check the test
  // could pass simply because the damage had no effect.
  const FoundManifest torn = InstanceUninstaller::FindManifest(alpha, clock_);
  EXPECT_FALSE(torn.Manifest.has_value());
  EXPECT_EQ(torn.Torn, PathText(ManifestOf("Alpha")));
}

TEST_F(InstanceUninstallerTest, NamesThatNormaliseAlikeStandForOneInstance) {
  // "Plant 7" and "Plant-7" are both the instance the install stores as Plant7.
  WriteInstanceManifest(Root(), {.name = "Plant7"});

  // Looked up by the parsed name, in which the hyphen or blank is dropped. The second spelling
  // also begins with a small letter, so it tests normalising and case at once.
  EXPECT_TRUE(InstanceUninstaller::TryLoadManifest(
                  PathText(Root()), morvantel::testing::ParsedName("Plant-7"), clock_)
                  .has_value());
  EXPECT_TRUE(InstanceUninstaller::TryLoadManifest(
                  PathText(Root()), morvantel::testing::ParsedName("plant 7"), clock_)
                  .has_value());
}

TEST_F(InstanceUninstallerTest, AManifestAtTheInstancesFileNameThatRecordsAnotherIsNotTaken) {
  // The file name alone is no proof of ownership: the file is called instance-Plant7.json but
  // records "Other". Taking it would let an uninstall of Plant7 remove what belongs to another
  // instance.
  const std::string written = WriteInstanceManifest(Root(), {.name = "Other"});
  fs::rename(written, ManifestOf("Plant7"));

  EXPECT_FALSE(InstanceUninstaller::TryLoadManifest(
                   PathText(Root()), morvantel::testing::ParsedName("Plant7"), clock_)
                   .has_value());
}

TEST_F(InstanceUninstallerTest, AManifestPathNamingAnotherInstancesManifestIsNotFollowed) {
  WriteInstanceManifest(Root(), {.name = "Beta"});
  const std::string alpha = WriteInstanceManifest(Root(), {.name = "Alpha"});
  // The manifest is read, changed and written back with the installer's own writer, so it stays
  // valid in all but the path it records for itself. That path now points at Beta's manifest in
  // the same Setup folder, where a check of the folder alone would let it pass.
  auto manifest = *manifest::InstallManifestWriter::TryReadPrevious(alpha, clock_);
  manifest.Paths->ManifestPath = PathText(ManifestOf("Beta"));
  manifest::InstallManifestWriter::WriteAtomic(alpha, manifest);
  const std::string beta = ReadText(ManifestOf("Beta"));

  Uninstaller().UninstallAsync("Alpha", PathText(Root()), true, UninstallScope::All, &sink_);

  // A run that followed the recorded path would add completedScopes to Beta's manifest or delete
  // it at the end. The exact comparison catches the first, and reading the file at all catches the
  // second.
  EXPECT_EQ(ReadText(ManifestOf("Beta")), beta);
  EXPECT_FALSE(fs::exists(ManifestOf("Alpha")));
  EXPECT_TRUE(sink_.Has("Deleted install manifest " + PathText(ManifestOf("Alpha"))));
}

TEST_F(InstanceUninstallerTest, TheScopeRecordWritesOnlyToAManifestOfTheRootsSetupFolder) {
  const fs::path elsewhere = scratch_ / "C" / "Other" / "Setup" / "instance-Alpha.json";
  WriteFile(elsewhere, R"({"instanceName": "Alpha", "schemaVersion": 2})");
  InstallManifest manifest;
  manifest.Paths->ManifestPath = PathText(elsewhere);
  std::vector<std::string> completed;

  // The finished scope is added to the caller's list even though the file cannot be written, so
  // the run still knows which steps are done. Only the record on disk is given up, with one
  // warning that names the path and the permitted folder.
  InstanceUninstaller::RecordScope(&manifest, Root(), completed, "services", &sink_);

  EXPECT_EQ(completed, std::vector<std::string>{"services"});
  EXPECT_EQ(ReadText(elsewhere), R"({"instanceName": "Alpha", "schemaVersion": 2})");
  EXPECT_THAT(sink_.lines,
              ElementsAre("[warn] Could not record completedScopes in " + PathText(elsewhere) +
                          ": it is not an install manifest in " + PathText(Root() / "Setup") +
                          ", the only place the uninstaller rewrites."));
}

// ---- The completedScopes rewrite ---------------------------------------------------------

struct RewriteCase {
  // The text is written to the manifest as it stands, and the same text is expected back
  // afterwards. The name labels the case in the test output.
  const char* name;
  std::string text;
  std::string report;  // the one line reported; empty: none

  // GoogleTest finds this function by argument lookup and prints the short name in place of the
  // whole structure, which keeps failure messages readable.
  friend void PrintTo(const RewriteCase& c, std::ostream* out) { *out << c.name; }
};

class CompletedScopesRewriteTest : public InstanceUninstallerTest,
                                   public ::testing::WithParamInterface<RewriteCase> {};

// A rewrite has to be all or nothing, because the manifest is the record by which a later run
// finds what is still installed. For each text the file must keep its exact content and no ".tmp"
// file may stay behind.
TEST_P(CompletedScopesRewriteTest, AManifestThatCannotBeRewrittenSafelyStaysAsItWas) {
  const fs::path file = ManifestOf("Alpha");
  WriteFile(file, GetParam().text);

  InstanceUninstaller::WriteCompletedScopes(PathText(file), {"services"}, &sink_);

  EXPECT_EQ(ReadText(file), GetParam().text);
  EXPECT_FALSE(fs::exists(PathText(file) + ".tmp"));
  if (GetParam().report.empty()) {
    EXPECT_THAT(sink_.lines, IsEmpty());
  } else {
    ASSERT_EQ(sink_.lines.size(), 1u);
    EXPECT_THAT(sink_.lines[0], HasSubstr(GetParam().report));
  }
}

// The names "SchemaVersion" and "InstanceName" differ in case from the expected ones, so the
// document parses but fails the check made on the rewritten text. A comment and a trailing comma
// are not valid JSON, so parsing already fails. An array has no members to add the list to and is
// left without any message.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompletedScopesRewriteTest,
    ::testing::Values(
        RewriteCase{"PascalCaseNames", R"({"SchemaVersion": 2, "InstanceName": "Alpha"})",
                    "[warn] Rewritten manifest failed its sanity check; "},
        RewriteCase{"AComment", "{\"schemaVersion\": 2, // note\n \"instanceName\": \"Alpha\"}",
                    "[warn] Could not record completedScopes in "},
        RewriteCase{"ATrailingComma", R"({"schemaVersion": 2, "instanceName": "Alpha",})",
                    "[warn] Could not record completedScopes in "},
        RewriteCase{"AnArray", R"([{"schemaVersion": 2, "instanceName": "Alpha"}])", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Names are compared with exact case, so only "completedScopes" is replaced. The old value
// ["website"] is not merged but gives way to [deregister, services], and the list moves from
// second place to first, while "CompletedScopes": 1 is an unrelated member and keeps its place.
TEST_F(InstanceUninstallerTest, AnEarlierListIsReplacedAndTheOtherMembersKeepTheirOrder) {
  const fs::path file = ManifestOf("Alpha");
  WriteFile(file, R"({"schemaVersion": 2, "completedScopes": ["website"], "instanceName": "Alpha",)"
                  R"( "CompletedScopes": 1})");

  InstanceUninstaller::WriteCompletedScopes(PathText(file), {"deregister", "services"}, &sink_);

  const json::Value rewritten = json::Parse(ReadText(file));
  EXPECT_EQ(TopLevelMembers(ReadText(file)),
            (std::vector<std::string>{"completedScopes", "schemaVersion", "instanceName",
                                      "CompletedScopes"}));
  EXPECT_EQ(CompletedScopesOf(file), (std::vector<std::string>{"deregister", "services"}));
  EXPECT_THAT(sink_.lines,
              ElementsAre("Manifest updated: completedScopes = [deregister, services]"));
}

TEST_F(InstanceUninstallerTest, ALeftoverTemporaryFileIsNotOverwrittenButCleanedUp) {
  const fs::path file = ManifestOf("Alpha");
  const std::string text = R"({"schemaVersion": 2, "instanceName": "Alpha"})";
  WriteFile(file, text);
  // The new text goes through a ".tmp" file beside the manifest. When that file already exists the
  // attempt fails with a warning and the manifest keeps its content, but the leftover is removed,
  // so the failure happens once and does not block later runs.
  WriteFile(PathText(file) + ".tmp", "left over");

  InstanceUninstaller::WriteCompletedScopes(PathText(file), {"services"}, &sink_);

  EXPECT_EQ(ReadText(file), text);
  EXPECT_FALSE(fs::exists(PathText(file) + ".tmp"));
  ASSERT_EQ(sink_.lines.size(), 1u);
  EXPECT_THAT(sink_.lines[0],
              HasSubstr("[warn] Could not record completedScopes in " + PathText(file)));
  // The next run finds the way clear.
  sink_.lines.clear();
  InstanceUninstaller::WriteCompletedScopes(PathText(file), {"services"}, &sink_);
  EXPECT_EQ(CompletedScopesOf(file), std::vector<std::string>{"services"});
}

// An empty path and a path without a file are both normal, for example when the manifest was never
// found, so neither gives a message. Contrast this with a file that exists but cannot be
// rewritten, which does give a warning.
TEST_F(InstanceUninstallerTest, AMissingManifestOrBlankPathRecordsNothing) {
  InstanceUninstaller::WriteCompletedScopes("", {"services"}, &sink_);
  InstanceUninstaller::WriteCompletedScopes(PathText(ManifestOf("Nobody")), {"services"}, &sink_);
  EXPECT_THAT(sink_.lines, IsEmpty());
}

// ---- Services ---------------------------------------------------------------------------

TEST_F(InstanceUninstallerTest, ARecordedServiceOfAnotherInstanceOrOfNoInstanceIsLeftAlone) {
  const std::string path = WriteInstanceManifest(Root(), {.name = "Alpha"});
  WriteInstanceManifest(Root(), {.name = "Beta"});
  auto manifest = *manifest::InstallManifestWriter::TryReadPrevious(path, clock_);
  // Two recorded names are replaced: one with a service of Beta, the other with a Windows service
  // outside the product. Both are registered below, so deleting by the recorded name would really
  // take them away.
  for (auto& entry : *manifest.Services) {
    if (entry->Role == "ApplicationService") entry->Name = "Morvantel.Beta.ApplicationService";
    if (entry->Role == "WorkflowService") entry->Name = "Spooler";
  }
  manifest::InstallManifestWriter::WriteAtomic(path, manifest);
  RegisterServicesOf("Alpha");
  RegisterServicesOf("Beta");
  RegisterService("Spooler");

  const bool ok =
      Uninstaller()
          .UninstallAsync("Alpha", PathText(Root()), false, UninstallScope::Services, &sink_)
          .Ok;

  EXPECT_TRUE(ok);
  EXPECT_TRUE(IsRegistered("Morvantel.Beta.ApplicationService"));
  EXPECT_TRUE(IsRegistered("Spooler"));
  // For a role whose recorded name is turned down, the run looks for the derived name instead. So
  // Alpha's own two services still go, although the manifest no longer mentions them, and the run
  // as a whole counts as successful.
  EXPECT_FALSE(IsRegistered("Morvantel.Alpha.ApplicationService"));
  EXPECT_FALSE(IsRegistered("Morvantel.Alpha.WorkflowService"));
  EXPECT_TRUE(sink_.Has(
      "[warn] Service Spooler recorded in the install manifest for the WorkflowService role is "
      "not this instance's (its name would be Morvantel.Alpha.WorkflowService) - left alone; "
      "looking for Morvantel.Alpha.WorkflowService instead."));
  EXPECT_TRUE(sink_.Has(
      "[warn] Service Morvantel.Beta.ApplicationService recorded in the install manifest for the "
      "ApplicationService role is not this instance's (its name would be "
      "Morvantel.Alpha.ApplicationService) - left alone; looking for "
      "Morvantel.Alpha.ApplicationService instead."));
}

// Calls the naming step alone, with a manifest that has two entries. The role "updateservice"
// matches without regard to case, and its name is used as recorded because it differs from the
// derived one only in case. The blank name and the two roles without an entry get derived names,
// and none of this is worth a warning.
TEST_F(InstanceUninstallerTest, AManifestEntryWithABlankNameFallsBackToTheDerivedName) {
  InstallManifest manifest;
  manifest.InstanceName = "Alpha";
  serialization::InstallManifestService update;
  update.Role = "updateservice";
  update.Name = "Morvantel.ALPHA.UpdateService";
  serialization::InstallManifestService workflow;
  workflow.Role = "WorkflowService";
  workflow.Name = " ";
  manifest.Services->push_back(update);
  manifest.Services->push_back(workflow);

  EXPECT_THAT(InstanceUninstaller::OrderedServiceNames(
                  &manifest, morvantel::testing::ParsedName("Alpha"), &sink_),
              ElementsAre("Morvantel.ALPHA.UpdateService", "Morvantel.Alpha.WebPortal",
                          "Morvantel.Alpha.WorkflowService", "Morvantel.Alpha.ApplicationService"));
  EXPECT_THAT(sink_.lines, IsEmpty());
}

TEST_F(InstanceUninstallerTest, AServiceThatCannotBeRemovedKeepsTheFilesAndTheManifest) {
  LayOutInstalledInstance(Root(), {.name = "Alpha"});
  RegisterServicesOf("Alpha");
  InstallAppcmd();
  // One refused service out of four is enough to keep the services scope open. The web site step
  // runs all the same, so the recorded list holds "website" alone, and the file step is then
  // refused because an earlier scope did not complete.
  undeletable_.insert("Morvantel.Alpha.WorkflowService");

  const bool ok =
      Uninstaller().UninstallAsync("Alpha", PathText(Root()), true, UninstallScope::All, &sink_).Ok;

  EXPECT_FALSE(ok);
  EXPECT_TRUE(fs::exists(Root() / "Apps" / "Instance" / "Alpha"));
  EXPECT_EQ(CompletedScopesOf(ManifestOf("Alpha")), std::vector<std::string>{"website"});
  // Two messages are expected for the one service: the failed command with its exit code 5, and
  // the later check of the store that finds the registration still there. Only one service may
  // appear in the first, since the remaining services must go in spite of the failure.
  const auto warnings = sink_.StartingWith("[warn] Failed to remove service ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("Morvantel.Alpha.WorkflowService: Command failed (5): "));
  EXPECT_TRUE(
      sink_.Has("[warn] Service registration survived removal: "
                "Morvantel.Alpha.WorkflowService"));
  EXPECT_TRUE(sink_.Has(
      "[warn] REFUSING to delete files: these scope(s) did not complete: services. Deleting the "
      "tree would remove the uninstall script and the install manifest - the only records of what "
      "is still registered on this machine - and the leftovers could never be identified again. "
      "Fix the cause above and run the same uninstall again; every step is idempotent and the "
      "manifest records what is already done."));
  EXPECT_TRUE(sink_.Has("The manifest is kept at " + PathText(ManifestOf("Alpha")) +
                        " (completedScopes: website)."));
  EXPECT_EQ(sink_.lines.back(), "Uninstall of 'Alpha' completed with warnings.");
}

// Here sc.exe reports success, so the exit code cannot reveal the problem. The step must look in
// the service store again after deleting and return false when the name is still registered. The
// null manifest makes it work with derived names.
TEST_F(InstanceUninstallerTest, ARegistrationThatSurvivesItsDeletionIsReported) {
  RegisterService("Morvantel.Alpha.ApplicationService");
  surviving_.insert("Morvantel.Alpha.ApplicationService");

  EXPECT_FALSE(Uninstaller().RemoveServices(
      nullptr,
      common::instance_layout::InstanceLayout(Root(), morvantel::testing::ParsedName("Alpha")),
      &sink_, {}));
  EXPECT_TRUE(
      sink_.Has("[warn] Service registration survived removal: "
                "Morvantel.Alpha.ApplicationService"));
}

// A file system on which nothing below the root can be deleted, as on a read-only folder
// (root is let through any permission, so the refusal is stood in for).
class ReadOnlyRemoval final : public FileRemoval {
 public:
  // All three kinds of deletion end in the same error, so whichever the uninstaller tries first
  // for a path, the path survives. The second argument is left unnamed because the refusal does
  // not depend on it.
  void RemoveTree(const fs::path& target, const fs::path&) override { Refuse(target); }
  void RemoveEmptyDirectory(const fs::path& directory, const fs::path&) override {
    Refuse(directory);
  }
  void RemoveFile(const fs::path& file, const fs::path&) override { Refuse(file); }

 private:
  // Throws the exception type that std::filesystem itself uses, with the path and an error code
  // inside, so the uninstaller handles it in the same way as a real failed deletion.
  static void Refuse(const fs::path& path) {
    throw fs::filesystem_error("cannot remove", path,
                               std::make_error_code(std::errc::read_only_file_system));
  }
};

TEST_F(InstanceUninstallerTest, FilesThatCannotBeDeletedAreNotAnOkRunAndAreNamed) {
  LayOutInstalledInstance(Root(), {.name = "Alpha"});
  ReadOnlyRemoval readOnly;

  // The uninstaller gets a plain pointer to the local object, which has to stay alive until the
  // run is over. No services are registered, so the services scope completes at once and the run
  // does reach the deletion of files.
  InstanceUninstallerServices services = Services();
  services.file_removal = &readOnly;

  const UninstallResult result =
      InstanceUninstaller(std::move(services))
          .UninstallAsync("Alpha", PathText(Root()), true,
                          UninstallScope::Services | UninstallScope::Files, &sink_);

  EXPECT_FALSE(result.Ok);
  EXPECT_THAT(result.Survivors, Contains(PathText(Root() / "Apps" / "Instance" / "Alpha")));
  // The record of what is left stays, for the same uninstall to finish by.
  EXPECT_THAT(result.Survivors, Not(Contains(PathText(ManifestOf("Alpha")))));
  // The manifest is kept on purpose and not for lack of permission, so it is absent from the
  // survivors and one log line gives the reason. Listing it as a survivor would mix up a decision
  // with a failure.
  EXPECT_TRUE(fs::exists(ManifestOf("Alpha")));
  EXPECT_EQ(sink_.StartingWith("Kept the install manifest " + PathText(ManifestOf("Alpha")) + ": ")
                .size(),
            1u);
  EXPECT_EQ(sink_.lines.back(), "Uninstall of 'Alpha' completed with warnings.");
}

TEST_F(InstanceUninstallerTest, ServicesThatSurviveAreNamedAmongTheSurvivors) {
  LayOutInstalledInstance(Root(), {.name = "Alpha"});
  RegisterServicesOf("Alpha");
  surviving_.insert("Morvantel.Alpha.ApplicationService");
  surviving_.insert("Morvantel.Alpha.WorkflowService");

  const UninstallResult result = Uninstaller().UninstallAsync("Alpha", PathText(Root()), false,
                                                              UninstallScope::Services, &sink_);

  EXPECT_FALSE(result.Ok);
  // The survivors follow the removal order, the workflow service before the application service,
  // and carry the prefix "service " to tell them from file paths in the same list.
  EXPECT_THAT(result.Survivors, ElementsAre("service Morvantel.Alpha.WorkflowService",
                                            "service Morvantel.Alpha.ApplicationService"));
}

TEST_F(InstanceUninstallerTest, RemovingTheFilesTakesTheInstancesOfflineStagingAndNoOther) {
  LayOutInstalledInstance(Root(), {.name = "Alpha"});
  LayOutInstalledInstance(Root(), {.name = "Beta", .app_port = 6005});
  const fs::path temp = scratch_ / "Temp";
  // The staging folder is worked out from the temporary folder, the installation folder and the
  // instance name, so Alpha and Beta have separate folders under a common parent. Both get a
  // payload file so that an empty folder cannot hide a mistake.
  const fs::path alpha = common::instance_layout::OfflineStagingFolder(temp, Root(), "Alpha");
  const fs::path beta = common::instance_layout::OfflineStagingFolder(temp, Root(), "Beta");
  WriteFile(alpha / "20261216031500000" / "payload.version", "1.4.2");
  WriteFile(beta / "20261216031500000" / "payload.version", "1.4.2");

  InstanceUninstallerServices services = Services();
  services.temp_folder = [&] { return temp; };

  const UninstallResult result =
      InstanceUninstaller(std::move(services))
          .UninstallAsync("Alpha", PathText(Root()), true,
                          UninstallScope::Services | UninstallScope::Files, &sink_);

  EXPECT_TRUE(result.Ok);
  // Only Alpha's folder may go while Beta's payload is still there, even though both lie under the
  // same program folder.
  EXPECT_FALSE(fs::exists(alpha));
  EXPECT_TRUE(fs::exists(beta / "20261216031500000" / "payload.version"));
  EXPECT_TRUE(sink_.Has("Removed the offline staging folder " + PathText(alpha)));

  // The last instance's staging takes the program's emptied folders above it along.
  const UninstallResult beta_result =
      InstanceUninstaller(Services())
          .UninstallAsync("Beta", PathText(Root()), true,
                          UninstallScope::Services | UninstallScope::Files, &sink_);
  EXPECT_TRUE(beta_result.Ok);
  // With Beta's staging gone the program's folder is empty and is removed too. The clean-up has to
  // stop there: the temporary folder itself belongs to the machine and must remain even when
  // nothing is left in it.
  EXPECT_FALSE(fs::exists(temp / "morvantel-setup"));
  EXPECT_TRUE(fs::exists(temp));
}

TEST_F(InstanceUninstallerTest, AGivenNameStandsForTheInstanceTheInstallMadeOfIt) {
  LayOutInstalledInstance(Root(), {.name = "Plant7"});
  LayOutInstalledInstance(Root(), {.name = "Beta", .app_port = 6005});
  RegisterServicesOf("Plant7");

  // The given name contains a hyphen, but services, folders and the manifest are all stored under
  // "Plant7". The closing line uses the stored form too, so the log names the instance that was
  // really removed.
  const UninstallResult result =
      Uninstaller().UninstallAsync("Plant-7", PathText(Root()), true, UninstallScope::All, &sink_);

  EXPECT_TRUE(result.Ok);
  for (const std::string& name :
       common::instance_layout::InstanceLayout(Root(), morvantel::testing::ParsedName("Plant7"))
           .ServiceNames()) {
    EXPECT_FALSE(IsRegistered(name)) << name;
  }
  EXPECT_FALSE(fs::exists(Root() / "Apps" / "Instance" / "Plant7"));
  EXPECT_FALSE(fs::exists(ManifestOf("Plant7")));
  EXPECT_TRUE(fs::exists(ManifestOf("Beta")));
  EXPECT_EQ(sink_.lines.back(), "Uninstall of 'Plant7' complete.");
}

TEST_F(InstanceUninstallerTest, ANameThatNamesNoInstanceIsRefusedBeforeAnythingIsTouched) {
  LayOutInstalledInstance(Root(), {.name = "Default"});
  RegisterServicesOf("Default");
  // These names would act as a wildcard or step through folders if they were joined to a path;
  // "Default/../Default" even ends at an existing instance. They are refused while the name is
  // parsed, before any path is built from it, so the log stays empty.
  for (const std::string name : {"*", "..", "../Default", "Default/../Default"}) {
    EXPECT_THROW(
        Uninstaller().UninstallAsync(name, PathText(Root()), true, UninstallScope::All, &sink_),
        common::errors::ArgumentError)
        << name;
  }
  EXPECT_TRUE(sink_.lines.empty());
  EXPECT_TRUE(fs::exists(ManifestOf("Default")));
  EXPECT_TRUE(IsRegistered("Morvantel.Default.ApplicationService"));
}

TEST_F(InstanceUninstallerTest, ACancelledTokenStopsTheServiceStep) {
  LayOutInstalledInstance(Root(), {.name = "Alpha"});
  RegisterServicesOf("Alpha");
  std::stop_source stop;
  // The stop is requested before the run starts, which makes the outcome independent of timing.
  // Cancelling is reported by an exception and not by a result with Ok set to false, and the
  // manifest must remain so that the uninstall can be run again.
  stop.request_stop();

  EXPECT_THROW(Uninstaller().UninstallAsync("Alpha", PathText(Root()), true, UninstallScope::All,
                                            &sink_, stop.get_token()),
               UninstallCancelledError);
  EXPECT_TRUE(IsRegistered("Morvantel.Alpha.ApplicationService"));
  EXPECT_TRUE(fs::exists(ManifestOf("Alpha")));
}

// ---- IIS ----------------------------------------------------------------------------------

// A site the install did not create is never deleted; the line says what IIS has: a
// warning that the site stays when it is there (or when the configuration cannot tell), a
// plain skip when IIS has none of it, and the unfinished install's own line.
TEST_F(InstanceUninstallerTest, ASiteTheInstallDidNotCreateIsLeftInPlaceAndWarnedOfOnlyIfThere) {
  enum class Iis { None, OperatorsSite, Unreadable };
  struct Case {
    const char* label;
    bool complete;
    Iis iis;
    std::string line;
  };
  const std::string left =
      "IIS site 'Morvantel.Alpha.WebPortal' was not created by the installer "
      "(createdByInstall != true) - left in place.";
  const Case cases[] = {
      {"no site", true, Iis::None, "IIS site 'Morvantel.Alpha.WebPortal' not present - skip."},
      {"the operator's site", true, Iis::OperatorsSite, "[warn] " + left},
      {"unreadable configuration", true, Iis::Unreadable, "[warn] " + left},
      {"unfinished install", false, Iis::None,
       left + " (expected: the install never finished, so this was never created)"},
  };
  // With appcmd present, an empty list of commands means that the step decided against deleting.
  // Without it the step would return early and the cases below would prove nothing.
  InstallAppcmd();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty root, and the IIS configuration is deleted as well, so the
    // previous case's site or broken file cannot influence the next. Removing a configuration that
    // does not exist is no error.
    fs::remove_all(Root());
    WriteInstanceManifest(Root(),
                          {.name = "Alpha", .iis_configured = false, .complete = c.complete});
    fs::remove(platform::IisConfigurationPath(*machine_));
    if (c.iis == Iis::OperatorsSite) {
      WriteIisSites({{"Morvantel.Alpha.WebPortal", "C:\\inetpub\\alpha", "DefaultAppPool"}});
    } else if (c.iis == Iis::Unreadable) {
      WriteFile(platform::IisConfigurationPath(*machine_), "<configuration><sites>");
    }
    const auto manifest = InstanceUninstaller::TryLoadManifest(
        PathText(Root()), morvantel::testing::ParsedName("Alpha"), clock_);
    ASSERT_TRUE(manifest);
    runner_.requests.clear();
    sink_.lines.clear();

    // Leaving a site the installer did not create counts as success, so the web site scope can be
    // recorded as done. Reporting a failure here would keep the scope open on every later run,
    // with nothing left for the uninstaller to do.
    EXPECT_TRUE(Uninstaller().RemoveIis(&*manifest, Layout("Alpha"), &sink_));

    EXPECT_THAT(CommandsOf("appcmd.exe"), IsEmpty());
    EXPECT_THAT(sink_.lines, ElementsAre(c.line));
  }
}

// The site and the pool are checked separately, each against its own derived name, and each gets
// its own warning. CreatedByInstall is true here, which shows that the flag alone does not allow a
// deletion when the name belongs to something else.
TEST_F(InstanceUninstallerTest, ARecordedSiteOrPoolOfAnotherInstanceIsLeftInPlace) {
  InstallManifest manifest;
  manifest.InstanceName = "Alpha";
  manifest.Iis = serialization::InstallManifestIis{.SiteName = "Default Web Site",
                                                   .AppPoolName = "Morvantel.Beta.WebPortalPool",
                                                   .CreatedByInstall = true};
  InstallAppcmd();

  EXPECT_TRUE(Uninstaller().RemoveIis(&manifest, Layout("Alpha"), &sink_));

  EXPECT_THAT(CommandsOf("appcmd.exe"), IsEmpty());
  EXPECT_THAT(sink_.lines,
              ElementsAre("[warn] IIS site 'Default Web Site' recorded in the install manifest is "
                          "not this instance's (its name would be 'Morvantel.Alpha.WebPortal') - "
                          "left in place.",
                          "[warn] IIS application pool 'Morvantel.Beta.WebPortalPool' recorded in "
                          "the install manifest is not this instance's (its name would be "
                          "'Morvantel.Alpha.WebPortalPool') - left in place."));
}

TEST_F(InstanceUninstallerTest, WithoutAppcmdTheWebSiteScopeCompletesSilently) {
  WriteInstanceManifest(Root(), {.name = "Alpha"});
  const auto manifest = InstanceUninstaller::TryLoadManifest(
      PathText(Root()), morvantel::testing::ParsedName("Alpha"), clock_);

  // No appcmd.exe means there is no IIS to clean up, although the manifest records a site. The
  // step returns true so that the scope can be closed and the files may go.
  EXPECT_TRUE(Uninstaller().RemoveIis(&*manifest, Layout("Alpha"), &sink_));
  EXPECT_THAT(sink_.lines, IsEmpty());
  EXPECT_THAT(runner_.requests, IsEmpty());
}

// The services scope completes with nothing registered, so only the web site scope fails. Its
// failure keeps the instance folder, and the manifest lists just "services", so the next run knows
// what is still open.
TEST_F(InstanceUninstallerTest, AppcmdRunsWithItsTimeLimitAndItsFailureKeepsTheScopeOpen) {
  LayOutInstalledInstance(Root(), {.name = "Alpha"});
  InstallAppcmd();
  appcmd_answer_.exit_code = 5;
  appcmd_answer_.standard_error = "ERROR ( message:Access is denied. )\r\n";

  const bool ok =
      Uninstaller().UninstallAsync("Alpha", PathText(Root()), true, UninstallScope::All, &sink_).Ok;

  EXPECT_FALSE(ok);
  ASSERT_FALSE(appcmd_limits_.empty());
  // The limit is one minute for an appcmd call. It is checked here as a number because the same
  // value appears as "60s" in the message for a timeout.
  EXPECT_EQ(appcmd_limits_[0], std::chrono::milliseconds(60'000));
  // The scripted error text ends in a line break, which the log line leaves out, so that one
  // command always gives one line.
  EXPECT_TRUE(
      sink_.Has("[exec] appcmd delete site \"Morvantel.Alpha.WebPortal\" -> exit=5 "
                "stderr=ERROR ( message:Access is denied. )"));
  EXPECT_TRUE(
      sink_.Has("[warn] appcmd delete site \"Morvantel.Alpha.WebPortal\" failed with exit "
                "code 5; the web site scope stays open, so the same uninstall can try "
                "again."));
  EXPECT_EQ(CompletedScopesOf(ManifestOf("Alpha")), std::vector<std::string>{"services"});
  EXPECT_TRUE(fs::exists(Root() / "Apps" / "Instance" / "Alpha"));
}

TEST_F(InstanceUninstallerTest, AnAppcmdThatTimesOutOrCannotStartIsAFailedRemoval) {
  InstallAppcmd();
  // Plays a process that was stopped for taking too long. The null manifest makes the step use
  // derived names, and the return value false keeps the scope open just as a normal error code
  // does.
  appcmd_answer_.exit_code = -1;
  appcmd_answer_.timed_out = true;
  EXPECT_FALSE(Uninstaller().RemoveIis(nullptr, Layout("Alpha"), &sink_));
  EXPECT_TRUE(
      sink_.Has("[warn] appcmd delete site \"Morvantel.Alpha.WebPortal\" timed out after "
                "60s and was killed; the web site scope stays open."));

  sink_.lines.clear();
  // Now the process does not start at all, a failure that reaches the step in another way than an
  // exit code. It must become a warning and a false result too, and not an exception that ends the
  // whole run.
  runner_.cannot_start = true;
  EXPECT_FALSE(Uninstaller().RemoveIis(nullptr, Layout("Alpha"), &sink_));
  EXPECT_THAT(sink_.lines[0],
              HasSubstr("[warn] appcmd delete site \"Morvantel.Alpha.WebPortal\" failed: "));
}

// The site and pool of the instance's names go only when the site serves this folder's
// "Web"; a site of the names that serves another installation folder, or none, is left
// alone with its pool, named, and counted as refused.
TEST_F(InstanceUninstallerTest, TheSiteAndPoolGoOnlyWhenTheSiteServesThisFoldersWeb) {
  // Gives C:\Other a manifest, so it is recognised as an installation folder. This is what
  // separates the second case, a site of another installation, from the third, whose folder holds
  // no installation.
  WriteInstanceManifest(scratch_ / "C" / "Other", {.name = "Gamma"});
  InstallAppcmd();
  struct Case {
    const char* physical_path;
    std::vector<std::string> warnings;  // none: both removed
  };
  const std::string site = "[warn] IIS site 'Morvantel.Alpha.WebPortal' ";
  const std::string pool =
      "[warn] IIS application pool 'Morvantel.Alpha.WebPortalPool' goes with IIS site "
      "'Morvantel.Alpha.WebPortal', which ";
  const std::string other_folder =
      "serves C:\\Other\\Web, the web folder of C:\\Other, another installation folder of "
      "instance 'Alpha' - left alone; remove it there.";
  const std::string other_program =
      "serves C:\\inetpub\\alpha, no installation folder of instance 'Alpha': another "
      "program's site - left alone.";
  // The first path differs from C:\Morvantel\Web in case and has a trailing backslash, and must
  // still count as this folder's own. The other two leave both site and pool in place, each with a
  // warning that gives the same reason.
  for (const Case& c : {Case{"C:\\MORVANTEL\\web\\", {}},
                        Case{"C:\\Other\\Web", {site + other_folder, pool + other_folder}},
                        Case{"C:\\inetpub\\alpha", {site + other_program, pool + other_program}}}) {
    SCOPED_TRACE(c.physical_path);
    WriteIisSites(
        {{"Morvantel.Alpha.WebPortal", c.physical_path, "Morvantel.Alpha.WebPortalPool"}});
    runner_.requests.clear();
    sink_.lines.clear();
    UninstallResult result;

    // The step returns true even when it refuses, because there is nothing more to do for this
    // folder. The refusal is passed on through the result instead: Ok becomes false and Refused
    // lists both names, while Incomplete stays false, since running the same uninstall again would
    // change nothing.
    EXPECT_TRUE(Uninstaller().RemoveIis(nullptr, Layout("Alpha"), &sink_, &result));

    if (c.warnings.empty()) {
      EXPECT_THAT(CommandsOf("appcmd.exe"),
                  ElementsAre("delete site \"Morvantel.Alpha.WebPortal\"",
                              "delete apppool \"Morvantel.Alpha.WebPortalPool\""));
      EXPECT_TRUE(result.Ok);
      continue;
    }
    EXPECT_THAT(CommandsOf("appcmd.exe"), IsEmpty());
    EXPECT_EQ(sink_.lines, c.warnings);
    EXPECT_THAT(result.Refused, ElementsAre("IIS site Morvantel.Alpha.WebPortal",
                                            "IIS application pool Morvantel.Alpha.WebPortalPool"));
    EXPECT_FALSE(result.Ok);
    EXPECT_FALSE(result.Incomplete) << "nothing of this folder's was left to remove again";
  }
}

TEST_F(InstanceUninstallerTest, APoolAnotherProgramsSiteRunsInStaysWhenTheSiteGoes) {
  InstallAppcmd();
  // Both sites run in the same pool, written once in small letters, so the comparison has to
  // ignore case. Alpha's site serves this folder and is deleted, but the pool stays because "Shop"
  // would stop working without it.
  WriteIisSites(
      {{"Morvantel.Alpha.WebPortal", PathText(Root() / "Web"), "Morvantel.Alpha.WebPortalPool"},
       {"Shop", "C:\\inetpub\\shop", "morvantel.alpha.webportalpool"}});
  UninstallResult result;

  EXPECT_TRUE(Uninstaller().RemoveIis(nullptr, Layout("Alpha"), &sink_, &result));

  EXPECT_THAT(CommandsOf("appcmd.exe"), ElementsAre("delete site \"Morvantel.Alpha.WebPortal\""));
  EXPECT_TRUE(
      sink_.Has("[warn] IIS application pool 'Morvantel.Alpha.WebPortalPool' goes with "
                "IIS site 'Shop', which serves C:\\inetpub\\shop, no installation folder "
                "of instance 'Alpha': another program's site - left alone."));
  EXPECT_THAT(result.Refused, ElementsAre("IIS application pool Morvantel.Alpha.WebPortalPool"));
}

// Whose the site is cannot be told: nothing is deleted, and the scope stays open.
TEST_F(InstanceUninstallerTest, AnUnreadableIisConfigurationKeepsTheSiteAndTheScopeOpen) {
  LayOutInstalledInstance(Root(), {.name = "Alpha"});
  InstallAppcmd();
  // The XML breaks off before its closing tags, so the site's folder cannot be read. Unlike a site
  // known to belong to another program, this may clear up later: the names are listed as survivors
  // and not as refused, Incomplete is true, and the scope is left out of the manifest.
  WriteFile(platform::IisConfigurationPath(*machine_), "<configuration><sites>");

  const UninstallResult result =
      Uninstaller().UninstallAsync("Alpha", PathText(Root()), true, UninstallScope::All, &sink_);

  EXPECT_FALSE(result.Ok);
  EXPECT_TRUE(result.Incomplete);
  EXPECT_THAT(CommandsOf("appcmd.exe"), IsEmpty());
  EXPECT_THAT(result.Survivors, ElementsAre("IIS site Morvantel.Alpha.WebPortal",
                                            "IIS application pool Morvantel.Alpha.WebPortalPool"));
  EXPECT_THAT(sink_.lines, Contains(HasSubstr("[warn] The IIS configuration could not be read (")));
  EXPECT_EQ(CompletedScopesOf(ManifestOf("Alpha")), std::vector<std::string>{"services"});
  EXPECT_TRUE(fs::exists(Root() / "Apps" / "Instance" / "Alpha"));
}

TEST_F(InstanceUninstallerTest, ASiteNameWithAQuoteStaysOneArgument) {
  InstallAppcmd();
  // The name contains quotes around something that looks like an appcmd option. If they were not
  // escaped, the first quote would end the argument and /commit:apphost would become an option of
  // its own. Splitting the command line again must give exactly three words, the last equal to the
  // name passed in.
  Uninstaller().TryAppcmd("delete site", "A\" /commit:apphost \"B", &sink_);
  const std::vector<std::string> commands = CommandsOf("appcmd.exe");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_THAT(platform::SplitWindowsCommandLine(commands[0]),
              ElementsAre("delete", "site", "A\" /commit:apphost \"B"));
}

// ---- Deregistration of a secondary ---------------------------------------------------------

class DeregistrationTest : public InstanceUninstallerTest {
 protected:
  // Used both for the file that is laid out on disk and as the default in the helper below. The
  // expected request body repeats the value in full, so the two have to be changed together.
  static constexpr std::string_view kFingerprint = "5c0ffee0-aaaa-4bbb-8ccc-0123456789ab";

  // Lays out Alpha as a secondary instance that points at the given main. Passing std::nullopt as
  // the fingerprint lets a test ask for an instance without one.
  std::string Secondary(const std::string& url,
                        std::optional<std::string> fingerprint = std::string(kFingerprint)) {
    return LayOutInstalledInstance(
        Root(), {.name = "Alpha", .is_main = false, .main_url = url, .fingerprint = fingerprint});
  }

  // A local server that plays the main instance. It records each request, so a test can check what
  // was sent and also that nothing was sent.
  testing::FakePeer gate_;
};

TEST_F(DeregistrationTest, ASecondaryTellsItsMainAndRecordsTheDeregistrationFirst) {
  gate_.On("POST", "/gate/runtimeservice/Federation.Deregister",
           testing::PeerAnswer{.status = 200});
  // The recorded address ends in two slashes, while the answer is registered for a path with a
  // single one. The request arrives only if the extra slashes are cut off before the path is
  // appended.
  Secondary(gate_.Url("/") + "/");

  Uninstaller().UninstallAsync("Alpha", PathText(Root()), false, UninstallScope::Services, &sink_);

  ASSERT_EQ(gate_.RequestCount(), 1u);
  const testing::RecordedRequest request = gate_.Requests()[0];
  EXPECT_EQ(request.Header("Content-Type"), "application/json; charset=utf-8");
  // The body is compared as exact text, member order included. NodeId and Signature are sent
  // empty, so the fingerprint is what identifies the node, and the timestamp comes from the
  // fixture's clock.
  EXPECT_EQ(request.body,
            "{\"NodeId\":\"\",\"NodeFingerprint\":\"5c0ffee0-aaaa-4bbb-8ccc-0123456789ab\","
            "\"Timestamp\":\"2026-12-14T07:05:12.1234567+00:00\",\"Signature\":\"\"}");
  EXPECT_TRUE(sink_.Has("Federation: deregistering from MAIN \u2192 " +
                        gate_.Url("/gate/runtimeservice/Federation.Deregister")));
  EXPECT_TRUE(sink_.Has("Federation: MAIN accepted the deregister."));
  // The deregistration comes before the removal of services and is recorded as a step of its own.
  // The order of the list is the order in which the steps finished.
  EXPECT_EQ(CompletedScopesOf(ManifestOf("Alpha")),
            (std::vector<std::string>{"deregister", "services"}));
}

TEST_F(DeregistrationTest, ARefusalOrAnUnreachableMainLeavesTheRunGoing) {
  gate_.On("POST", "/gate/runtimeservice/Federation.Deregister",
           testing::PeerAnswer{.status = 403});
  Secondary(gate_.Url(""));
  const auto manifest = InstanceUninstaller::TryLoadManifest(
      PathText(Root()), morvantel::testing::ParsedName("Alpha"), clock_);

  // Three ways to fail follow: a refusal, no listener, and a cancelled token. Each returns false
  // and adds one closing message, and none throws, because an uninstall must not depend on another
  // machine being reachable.
  EXPECT_FALSE(Uninstaller().DeregisterFromMainAsync(&*manifest, Root(), &sink_, {}));
  EXPECT_EQ(sink_.lines.back(),
            "[warn] Federation: MAIN answered HTTP 403 to the deregister (an unsigned deregister "
            "is refused by design once a node has been approved). The uninstall continues; revoke "
            "the node in the MAIN console.");

  // Works on a copy, so the manifest with the reachable address can be used again in the last
  // part. The port is one that nobody listens on, so the connection fails quickly and without
  // leaving the machine.
  auto unreachable = *manifest;
  unreachable.MainInstanceUrl = "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort());
  EXPECT_FALSE(Uninstaller().DeregisterFromMainAsync(&unreachable, Root(), &sink_, {}));
  EXPECT_THAT(sink_.lines.back(), HasSubstr("[warn] Federation: could not reach MAIN to "
                                            "deregister ("));
  EXPECT_THAT(sink_.lines.back(),
              HasSubstr("). The uninstall continues; revoke the node in the MAIN console."));

  std::stop_source stop;
  stop.request_stop();
  // A cancelled token is handled differently here than in the service step, which throws: the
  // deregistration only reports it and lets the caller go on.
  EXPECT_FALSE(Uninstaller().DeregisterFromMainAsync(&*manifest, Root(), &sink_, stop.get_token()));
  EXPECT_EQ(sink_.lines.back(),
            "[warn] Federation: deregister cancelled. The uninstall continues.");
}

TEST_F(DeregistrationTest, NothingIsSentForAMainASecondaryWithoutUrlOrWithoutFingerprint) {
  // A main instance has no other main to report to, so the step returns before it writes anything.
  // It is given a working address to show that the role decides and not the lack of an address.
  InstallManifest main;
  main.IsMainInstance = true;
  main.MainInstanceUrl = gate_.Url("");
  EXPECT_FALSE(Uninstaller().DeregisterFromMainAsync(&main, Root(), &sink_, {}));
  EXPECT_THAT(sink_.lines, IsEmpty());

  Secondary("  ");
  auto manifest = InstanceUninstaller::TryLoadManifest(
      PathText(Root()), morvantel::testing::ParsedName("Alpha"), clock_);
  // Only the manifest in memory is changed, and an address of blanks counts as none. The message
  // is plain information and not a warning, since the fingerprint is still on disk and there is
  // simply nobody to tell.
  manifest->MainInstanceUrl = " ";
  EXPECT_FALSE(Uninstaller().DeregisterFromMainAsync(&*manifest, Root(), &sink_, {}));
  EXPECT_EQ(sink_.lines.back(),
            "Federation: this secondary instance records no MAIN URL - nothing to deregister "
            "from. If it appears in a MAIN console, revoke it there.");

  // The address is valid again, so the fingerprint is now the only thing lacking. Without it the
  // main could not tell which node is leaving, and the request is skipped with a warning instead
  // of being sent half empty.
  fs::remove(Root() / "Apps" / "Instance" / "Alpha" / "Cache" / "instance.fingerprint");
  manifest->MainInstanceUrl = gate_.Url("");
  EXPECT_FALSE(Uninstaller().DeregisterFromMainAsync(&*manifest, Root(), &sink_, {}));
  EXPECT_EQ(sink_.lines.back(),
            "[warn] Federation: no instance fingerprint found on disk - MAIN could not identify "
            "this node, so deregister was skipped. Revoke the node in the MAIN console.");
  EXPECT_EQ(gate_.RequestCount(), 0u);
}

// Both files are optional, so a case can show which of the two is used. An empty expected text
// means that no fingerprint was found.
struct FingerprintCase {
  const char* name;
  std::optional<std::string> instance_file;  // the instance's Cache/instance.fingerprint
  std::optional<std::string> root_file;      // the install root's Cache/instance.fingerprint
  std::string expected;

  friend void PrintTo(const FingerprintCase& c, std::ostream* out) { *out << c.name; }
};

class FingerprintTest : public InstanceUninstallerTest,
                        public ::testing::WithParamInterface<FingerprintCase> {};

TEST_P(FingerprintTest, TheFirstFileHoldingAGuidGivesItInLowerCaseHyphenatedForm) {
  const FingerprintCase& c = GetParam();
  InstallManifest manifest;
  // The recorded instance folder is blank, so the folder has to be worked out from InstallDir and
  // the instance name. The path "/unused" is passed as the root to show that the recorded
  // InstallDir is the one searched.
  manifest.InstanceName = "Alpha";
  manifest.InstallDir = PathText(Root());
  manifest.Paths->InstanceDir = "";
  if (c.instance_file) {
    WriteFile(Root() / "Apps" / "Instance" / "Alpha" / "Cache" / "instance.fingerprint",
              *c.instance_file);
  }
  if (c.root_file) WriteFile(Root() / "Cache" / "instance.fingerprint", *c.root_file);

  EXPECT_EQ(InstanceUninstaller::TryReadNodeFingerprint(manifest, "/unused"), c.expected);
}

// Each form must come out in small letters with hyphens, without braces, surrounding blanks or
// byte order mark. In the structure form the numbers are joined in order: 0x8c and 0xcc make the
// group 8ccc, and the remaining six bytes make 0123456789ab. The text "node-7" is no GUID, so the
// root's file is read next.
INSTANTIATE_TEST_SUITE_P(
    Cases, FingerprintTest,
    ::testing::Values(FingerprintCase{"PlainInTheInstanceFolder",
                                      "5c0ffee0-aaaa-4bbb-8ccc-0123456789ab\n", std::nullopt,
                                      "5c0ffee0-aaaa-4bbb-8ccc-0123456789ab"},
                      FingerprintCase{"UpperCaseInBraces",
                                      "  {5C0FFEE0-AAAA-4BBB-8CCC-0123456789AB}\r\n", std::nullopt,
                                      "5c0ffee0-aaaa-4bbb-8ccc-0123456789ab"},
                      FingerprintCase{"ThirtyTwoDigitsWithAByteOrderMark",
                                      "\xEF\xBB\xBF"
                                      "5C0FFEE0AAAA4BBB8CCC0123456789AB",
                                      std::nullopt, "5c0ffee0-aaaa-4bbb-8ccc-0123456789ab"},
                      FingerprintCase{"NotAGuidGivesWayToTheRootsFile", "node-7",
                                      "(11111111-2222-3333-4444-555555555555)",
                                      "11111111-2222-3333-4444-555555555555"},
                      // The structure form, as the install's own fingerprint reader takes it.
                      FingerprintCase{"StructureForm",
                                      "{0x5c0ffee0,0xaaaa,0x4bbb,{0x8c,0xcc,0x01,0x23,0x45,0x67,"
                                      "0x89,0xab}}",
                                      std::nullopt, "5c0ffee0-aaaa-4bbb-8ccc-0123456789ab"},
                      FingerprintCase{"NoFileAtAll", std::nullopt, std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Backslashes must be doubled before quotes are escaped. In the other order the quote in a\b"c
// would first become \" and its new backslash would then be doubled, which would end the string
// early. A tab and a letter outside ASCII pass through unchanged.
TEST(InstanceUninstallerJsonStringEscape, DoublesBackslashesThenEscapesQuotesAndNothingElse) {
  EXPECT_EQ(InstanceUninstaller::JsonStringEscape(R"(a\b"c)"), R"(a\\b\"c)");
  EXPECT_EQ(InstanceUninstaller::JsonStringEscape("tab\there\u00e9"), "tab\there\u00e9");
  EXPECT_EQ(InstanceUninstaller::JsonStringEscape(""), "");
}

// ---- Names ----------------------------------------------------------------------------------

struct ScopeTextCase {
  const char* name;
  UninstallScope scope;
  std::string text;

  friend void PrintTo(const ScopeTextCase& c, std::ostream* out) { *out << c.name; }
};

// Needs no machine or files, so it derives from the plain parameter base and not from the fixture
// above.
class UninstallScopeTextTest : public ::testing::TestWithParam<ScopeTextCase> {};

// The text appears in the opening log line of each run, so its order must not depend on how the
// caller combined the flags.
TEST_P(UninstallScopeTextTest, NamesTheSetFlagsInAscendingOrder) {
  EXPECT_EQ(ToString(GetParam().scope), GetParam().text);
}

// Files | Services gives "Services, Files", since the flags are listed by value and not as
// written. No flag gives "None". The five flags combined are equal to All and therefore give "All"
// instead of a list, while leaving out ServiceUser alone brings back the full list of the other
// four.
INSTANTIATE_TEST_SUITE_P(
    Cases, UninstallScopeTextTest,
    ::testing::Values(ScopeTextCase{"None", UninstallScope::None, "None"},
                      ScopeTextCase{"ServicesAlone", UninstallScope::Services, "Services"},
                      ScopeTextCase{"ServicesAndFiles",
                                    UninstallScope::Files | UninstallScope::Services,
                                    "Services, Files"},
                      ScopeTextCase{"AllButTheServiceAccount",
                                    UninstallScope::Services | UninstallScope::Files |
                                        UninstallScope::WebSite | UninstallScope::PolkitRule,
                                    "Services, Files, WebSite, PolkitRule"},
                      ScopeTextCase{"All", UninstallScope::All, "All"},
                      ScopeTextCase{"TheFiveFlagsTogether",
                                    UninstallScope::Services | UninstallScope::Files |
                                        UninstallScope::WebSite | UninstallScope::PolkitRule |
                                        UninstallScope::ServiceUser,
                                    "All"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvantel::core::uninstall
