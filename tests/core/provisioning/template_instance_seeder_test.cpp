/*
 * Exercises TemplateInstanceSeeder on small template trees built in temporary folders, and
 * compares the resulting files, links, log lines and errors with exact expectations. The fixture
 * tests lay out a template, run a whole seeding through Seed() and then read the instance tree and
 * the captured log. The parameterised suites and the plain tests at the end mostly call one static
 * step of the seeder directly, on a scratch folder of their own. Within a fixture test the random
 * source and the log are shared by successive seedings, so the number of earlier runs decides
 * which fingerprint comes next, and old log lines stay until they are cleared.
 */
#include "core/provisioning/template_instance_seeder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/random/guid.h"
#include "common/random/random_source.h"
#include "common/text/unicode_text.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/instance_names.h"
#include "tests/support/machine_files.h"
#include "tests/support/param_names.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::provisioning {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::CapturingSink;
using morvantel::testing::ListFiles;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::ThrownMessage;
using morvantel::testing::WriteFile;

// The fixture's source and NthFingerprint must both start from this seed; with different seeds the
// predicted fingerprints would not match the written ones.
constexpr std::uint64_t kSeed = 7;
// The seeder reports this version as "v2.04.1": a "v" is put in front and the middle number is
// padded to two digits.
constexpr const char* kMarker = R"({"version":"2.4.1"})";

// symlink_status looks at the link itself, where status would follow it. A link with a missing
// target therefore still counts as a link, and a path that does not exist gives false.
bool IsLinkAt(const fs::path& path) {
  return fs::is_symlink(fs::symlink_status(path));
}

// The fingerprints a seeder with a source of this seed hands out, in order.
std::string NthFingerprint(int n) {
  // Replays a fresh source from the start, because each new GUID moves the source on. The count
  // starts at zero: n = 0 draws one GUID and returns it, n = 1 draws two and returns the second.
  common::random::SeededRandomSource random(kSeed);
  std::string text;
  for (int i = 0; i <= n; ++i) text = common::random::Guid::New(random).ToString();
  return text;
}

// Gives each test an empty scratch folder with the template and the install folder side by side,
// plus one seeder and one log. Neither folder exists at first, so a test can prove that nothing
// was written by checking that Install() is still missing.
class TemplateSeederTest : public ::testing::Test {
 protected:
  fs::path Template() const { return scratch_ / "template"; }
  fs::path Install() const { return scratch_ / "install"; }
  // Mirrors the place where the seeder puts an instance below the install folder. The default name
  // has to agree with the one Seed() passes.
  fs::path Instance(const std::string& name = "Main") const {
    return Install() / "Apps" / "Instance" / name;
  }

  // A template instance with its own "Version" folder, a marker that proves v2.04.1, the
  // template's identity files and one site.
  void WriteTemplate() const {
    WriteFile(Template() / "Version" / "framework.version", kMarker);
    WriteFile(Template() / "Version" / "Current" / "pool-manifest.json", "{}");
    // The host is a local one on purpose, so that a seeding with a database host has something to
    // replace.
    WriteFile(Template() / "Settings" / "Providers.json",
              R"({"Main":"Host=localhost;Port=5432;Database=mv"})");
    // This file and the three lines after it belong to the template alone. The token and the
    // registration mark must not reach the instance, and the fingerprint must arrive with a new
    // value.
    WriteFile(Template() / "Settings" / ".store.token", "template-token");
    WriteFile(Template() / "Cache" / ".registered", "yes");
    WriteFile(Template() / "Cache" / "instance.fingerprint", "template-fingerprint");
    WriteFile(Template() / "Sites" / "localhost" / "settings.xml", "<site/>");
    WriteFile(Template() / "Sites" / "localhost" / "Pages" / "index.html", "hello");
    WriteFile(Template() / "instance.json", "{\"solutions\":[]}");
  }

  // Runs one seeding of the instance "Main" with the fixture's log. The defaults stand for no
  // database host, no domain and a token that can never be stopped, so a test names just what it
  // is about.
  framework::FrameworkInstallResult Seed(std::optional<std::string_view> database_host = {},
                                         std::optional<std::string_view> domain = {},
                                         std::stop_token cancellation = {}) {
    return seeder_.SeedAsync(Template(), Install(), morvantel::testing::ParsedName("Main"),
                             database_host, domain, &log_, cancellation);
  }

  TempDir scratch_{"morvantel-seed"};
  // Moves on with each seeding that hands out a fingerprint: the first one in a test matches
  // NthFingerprint(0), the second NthFingerprint(1).
  common::random::SeededRandomSource random_{kSeed};
  // Built from random_, so it has to stay declared after it; members are initialised in the order
  // of their declaration.
  TemplateInstanceSeeder seeder_{random_};
  CapturingSink log_;
};

// The full run with both options set. It fixes the result, the file list, the contents, the extra
// folders and the complete log in one place; the later tests vary one condition at a time.
TEST_F(TemplateSeederTest, SeedsAFreshInstanceAndReportsTheTemplatesVersion) {
  WriteTemplate();
  const auto result = Seed("db.internal", "example.org");

  // The whole struct is compared. Directories stays empty on success too, so a caller cannot learn
  // from it what was made.
  EXPECT_EQ(result, (framework::FrameworkInstallResult{
                        .Version = "v2.04.1", .Directories = {}, .Error = "", .Installed = true}));
  // The token and the registration mark are gone from this list, while the fingerprint is there
  // because a new one was written. The example.org entries are a copy of the localhost site, which
  // itself stays.
  EXPECT_EQ(
      ListFiles(Instance()),
      (std::vector<std::string>{
          "Cache/instance.fingerprint", "Settings/Providers.json",
          "Sites/example.org/Pages/index.html", "Sites/example.org/settings.xml",
          "Sites/localhost/Pages/index.html", "Sites/localhost/settings.xml",
          "Version/Current/pool-manifest.json", "Version/framework.version", "instance.json"}));
  EXPECT_EQ(ReadText(Instance() / "instance.json"), "{\"solutions\":[]}");
  // Just the host name changes; the port, the database and the JSON around them stay byte for
  // byte.
  EXPECT_EQ(ReadText(Instance() / "Settings" / "Providers.json"),
            R"({"Main":"Host=db.internal;Port=5432;Database=mv"})");
  // The template holds no Web folder: the seeding makes these two itself, below the install folder
  // and not inside the instance.
  EXPECT_TRUE(fs::is_directory(Install() / "Web" / "App_Data" / "Logs"));
  EXPECT_TRUE(fs::is_directory(Install() / "Web" / "App_Data" / "RequestSR"));
  // The template keeps its own identity.
  EXPECT_EQ(ReadText(Template() / "Settings" / ".store.token"), "template-token");
  EXPECT_EQ(ReadText(Template() / "Cache" / "instance.fingerprint"), "template-fingerprint");

  const std::string fingerprint = NthFingerprint(0);
  // The order is part of the check. The domain's site is registered before the case aliases are
  // made, which is why example.org gets its own "pages" alias along with localhost. The success
  // line comes last.
  EXPECT_EQ(log_.lines, (std::vector<std::string>{
                            "Template source instance: " + Template().string(),
                            "Seeding instance tree → " + Instance().string(),
                            "Providers.json DB host → db.internal",
                            "Instance fingerprint: " + fingerprint,
                            "Registered VirtualSite for domain: example.org (from localhost)",
                            "Site case alias: example.org/pages -> Pages",
                            "Site case alias: localhost/pages -> Pages",
                            "Seeded instance 'Main' (framework v2.04.1)",
                        }));
}

// A template is a tree: the survey walks it as the copy does, without writing, and names its
// deepest path below the instance's folder (left-overs of "Version" are not copied, so they
// do not count).
TEST_F(TemplateSeederTest, TheSurveyNamesTheDeepestPathTheCopyWrites) {
  // The wanted path has 93 characters (22 up to "Pages/", 60 times "p", 11 for "/index.html"). The
  // left-over below "Version/Backup" has 113, so a survey that counted it by length would name
  // that one and fail the test.
  WriteTemplate();
  const std::string deep = "Sites/localhost/Pages/" + std::string(60, 'p') + "/index.html";
  WriteFile(Template() / deep, "deep");
  WriteFile(Template() / "Version" / "Backup" / std::string(90, 'b') / "old.dll", "left-over");

  EXPECT_EQ(TemplateInstanceSeeder::SurveyTree(Template()), deep);
  // The survey reads the template alone, so no install folder may appear.
  EXPECT_FALSE(fs::exists(Install()));
}

// A name Windows would read otherwise is refused, naming it, before anything is copied.
TEST_F(TemplateSeederTest, ANameWindowsReadsOtherwiseIsRefusedBeforeAnythingIsCopied) {
  // Each refusal is the start of the expected message, not always all of it. For a bad folder the
  // message names the folder and not the file below it: "Applications/CON/app.xml" is reported as
  // 'Applications/CON'.
  const struct {
    std::string entry;
    std::string refusal;
  } cases[] = {
      {"Sites/localhost/index.html.",
       "SETUP-E006: Template entry 'Sites/localhost/index.html.' has the file name "
       "'index.html.', which ends in a dot; Windows drops a trailing dot or blank, so the file "
       "made would have another name."},
      {"Applications/CON/app.xml",
       "SETUP-E006: Template entry 'Applications/CON' has the folder name 'CON', which is the "
       "name of a Windows device"},
      {"Settings/a:b.json",
       "SETUP-E006: Template entry 'Settings/a:b.json' holds ':' in the file "
       "name 'a:b.json'"},
      // Another file's short (8.3) name: on the system drive it is that file.
      {"Settings/PROVID~1.JSO",
       "SETUP-E006: Template entry 'Settings/PROVID~1.JSO' has the file name 'PROVID~1.JSO', "
       "which has the form of a Windows short (8.3) name;"},
  };
  for (const auto& c : cases) {
    // The template is rebuilt for each case; otherwise the bad entry of the case before would
    // still be there and could be the one reported.
    fs::remove_all(Template());
    WriteTemplate();
    WriteFile(Template() / c.entry, "x");
    // The message is cut to the length of the expected text, which leaves its further wording
    // free. If nothing is thrown, ThrownMessage gives "(no error)", which matches none of the
    // cases.
    EXPECT_EQ(ThrownMessage([&] { Seed(); }).substr(0, c.refusal.size()), c.refusal) << c.entry;
    // The missing install folder shows that the names are checked before the first write, so a
    // refusal leaves no half-made instance behind.
    EXPECT_FALSE(fs::exists(Install())) << c.entry;
  }
}

TEST_F(TemplateSeederTest, AnInstanceFolderInAnotherLetterCaseIsSeededInPlaceOfASecondOne) {
  WriteTemplate();
  // Each level differs in letter case from the "Apps/Instance/Main" that the seeder would make on
  // its own.
  fs::create_directories(Install() / "apps" / "INSTANCE" / "main");
  const morvantel::testing::MachineFilesInstalled machine(scratch_);

  EXPECT_TRUE(Seed().Installed);

  const std::vector<std::string> top = ListFiles(Install());
  // The comparison respects letter case, so files under "apps/" pass and a single file under
  // "Apps/" fails.
  EXPECT_TRUE(std::none_of(top.begin(), top.end(), [](const std::string& file) {
    return file.starts_with("Apps/");
  })) << "a second instance tree was made beside apps/INSTANCE/main";
  // The complete set of seeded files has to be in the folder that was there already, under its own
  // spelling.
  EXPECT_EQ(
      ListFiles(Install() / "apps" / "INSTANCE" / "main"),
      (std::vector<std::string>{"Cache/instance.fingerprint", "Settings/Providers.json",
                                "Sites/localhost/Pages/index.html", "Sites/localhost/settings.xml",
                                "Version/Current/pool-manifest.json", "Version/framework.version",
                                "instance.json"}));
}

// One seeding writes the fingerprint twice, below the install folder and inside the instance. Both
// copies have to agree.
TEST_F(TemplateSeederTest, BothFingerprintFilesHoldTheSameBareLowerCaseGuid) {
  WriteTemplate();
  Seed();
  const std::string fingerprint = NthFingerprint(0);
  // 36 characters are 32 hexadecimal digits and 4 hyphens, so there is no room for braces. This
  // line and the next test the expected value itself; the byte comparisons below then carry the
  // same form over to the files.
  ASSERT_EQ(fingerprint.size(), 36u);
  ASSERT_EQ(fingerprint, common::text::ToLowerInvariant(fingerprint));
  // Exact bytes: no byte order mark, no line end.
  EXPECT_EQ(ReadText(Install() / "Cache" / "instance.fingerprint"), fingerprint);
  EXPECT_EQ(ReadText(Instance() / "Cache" / "instance.fingerprint"), fingerprint);
  // Written through a temporary file that is gone again.
  EXPECT_EQ(ListFiles(Install() / "Cache"), std::vector<std::string>{"instance.fingerprint"});
}

// Seeding over an existing instance has to work as a repeat: the same files, the same rewritten
// host and the existing alias, with the fingerprint as the one thing that changes.
TEST_F(TemplateSeederTest, SeedingAgainGivesTheSameTreeAndANewFingerprintInBothFiles) {
  WriteTemplate();
  Seed("db.internal", "example.org");
  const auto first_files = ListFiles(Instance());
  // Cleared so that the log checks at the end see the second run alone; the first run did log an
  // alias and a registration.
  log_.lines.clear();

  const auto again = Seed("db.internal", "example.org");

  EXPECT_TRUE(again.Installed);
  EXPECT_EQ(ListFiles(Instance()), first_files);
  // The second run draws from the same source as the first, so its fingerprint is the second GUID
  // of the seed.
  const std::string second = NthFingerprint(1);
  EXPECT_NE(second, NthFingerprint(0));
  EXPECT_EQ(ReadText(Install() / "Cache" / "instance.fingerprint"), second);
  EXPECT_EQ(ReadText(Instance() / "Cache" / "instance.fingerprint"), second);
  // The second copy first brings back the template's localhost, so the host has to be rewritten
  // again on each run.
  EXPECT_EQ(ReadText(Instance() / "Settings" / "Providers.json"),
            R"({"Main":"Host=db.internal;Port=5432;Database=mv"})");
  // The alias made by the first run is still a link and was not replaced by a copied folder. The
  // last check adds that it was not made, or logged, a second time.
  EXPECT_TRUE(IsLinkAt(Instance() / "Sites" / "localhost" / "pages"));
  EXPECT_TRUE(log_.Has("Domain site already present: example.org"));
  EXPECT_TRUE(log_.StartingWith("[warn] ").empty());
  EXPECT_TRUE(log_.StartingWith("Site case alias: ").empty());
}

// The copy merges into the instance and does not replace it. A file at the same place is
// overwritten, a file the template does not know is kept, and the identity files go even when the
// instance already held one, such as the stale registration mark written below.
TEST_F(TemplateSeederTest, OverwritesFilesAtTheSamePlacesAndRemovesOnlyTheIdentityFiles) {
  WriteTemplate();
  WriteFile(Instance() / "instance.json", "old");
  WriteFile(Instance() / "Settings" / "operator-notes.txt", "mine");
  WriteFile(Instance() / "Cache" / ".registered", "stale");

  Seed();

  EXPECT_EQ(ReadText(Instance() / "instance.json"), "{\"solutions\":[]}");
  EXPECT_EQ(ReadText(Instance() / "Settings" / "operator-notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(Instance() / "Cache" / ".registered"));
  EXPECT_FALSE(fs::exists(Instance() / "Settings" / ".store.token"));
}

// The file holds the database credentials: a template readable by everyone does not make
// the instance's rewritten copy so.
TEST_F(TemplateSeederTest, RewrittenProvidersJsonIsOwnerOnly) {
  WriteTemplate();
  // 0644 lets the owner read and write and everyone else read, which is the mode that must not
  // carry over to the instance.
  fs::permissions(Template() / "Settings" / "Providers.json", fs::perms(0644));

  Seed("db.internal");

  const fs::perms perms = fs::status(Instance() / "Settings" / "Providers.json").permissions();
  // The mask keeps the nine read, write and execute bits and drops special ones such as
  // set-user-ID. What remains has to be exactly 0600.
  EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// An absent host and a blank one mean the same: the file is copied with its localhost and no line
// about it is logged.
TEST_F(TemplateSeederTest, ProvidersJsonIsLeftAsCopiedWithoutADatabaseHost) {
  WriteTemplate();
  for (std::optional<std::string_view> host :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"  "}}) {
    // Both passes seed the same instance and share the log, so it is emptied to judge each pass by
    // its own lines.
    log_.lines.clear();
    Seed(host);
    EXPECT_EQ(ReadText(Instance() / "Settings" / "Providers.json"),
              R"({"Main":"Host=localhost;Port=5432;Database=mv"})");
    EXPECT_TRUE(log_.StartingWith("Providers.json").empty());
  }
}

// A database host is given here, but db1 is not a local name. The text comes out unchanged, and
// the log must not claim a rewrite that did not happen.
TEST_F(TemplateSeederTest, ProvidersJsonNamingNoLocalHostIsNotRewrittenOrLogged) {
  WriteTemplate();
  WriteFile(Template() / "Settings" / "Providers.json", R"({"Main":"Host=db1;Database=mv"})");
  Seed("db.internal");
  EXPECT_EQ(ReadText(Instance() / "Settings" / "Providers.json"),
            R"({"Main":"Host=db1;Database=mv"})");
  EXPECT_TRUE(log_.StartingWith("Providers.json").empty());
}

struct SeedRewriteCase {
  const char* name;
  const char* text;
  const char* expected;

  friend void PrintTo(const SeedRewriteCase& c, std::ostream* out) { *out << c.name; }
};

class RewriteDatabaseHost : public ::testing::TestWithParam<SeedRewriteCase> {};

// Calls the text step alone, without files. The new host is the same for all cases, so a case is
// fully described by its text before and after.
TEST_P(RewriteDatabaseHost, PointsLocalHostSettingsAtTheDatabaseHost) {
  EXPECT_EQ(TemplateInstanceSeeder::RewriteDatabaseHost(GetParam().text, "pg.example"),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteDatabaseHost,
    ::testing::Values(
        SeedRewriteCase{"Loopback", "Host=127.0.0.1;Database=a", "Host=pg.example;Database=a"},
        SeedRewriteCase{"Localhost", "Host=localhost;Database=a", "Host=pg.example;Database=a"},
        SeedRewriteCase{"OtherLetterCases", R"(["host=LOCALHOST;","HOST=LocalHost"])",
                        R"(["Host=pg.example;","Host=pg.example"])"},
        SeedRewriteCase{"EveryOccurrence", "Host=127.0.0.1;x;Host=localhost;y;Host=127.0.0.1",
                        "Host=pg.example;x;Host=pg.example;y;Host=pg.example"},
        SeedRewriteCase{"PortStays", "Host=localhost:5433;", "Host=pg.example:5433;"},
        SeedRewriteCase{"HostListSeparatorEndsTheName", "Host=localhost,db2",
                        "Host=pg.example,db2"},
        // A longer name is another machine, not the loopback host.
        SeedRewriteCase{"LongerAddress", "Host=127.0.0.10;", "Host=127.0.0.10;"},
        SeedRewriteCase{"LongerName", "Host=localhost.example.org;", "Host=localhost.example.org;"},
        SeedRewriteCase{"OtherHost", "Host=db1;Database=a", "Host=db1;Database=a"},
        // Only the whole "Host" setting: a longer key that ends in it is another setting.
        SeedRewriteCase{"LongerKey", "ReplicaHost=localhost;Host=localhost",
                        "ReplicaHost=localhost;Host=pg.example"},
        SeedRewriteCase{"KeyAfterASeparator", R"({"Main":"Port=1; Host=127.0.0.1"})",
                        R"({"Main":"Port=1; Host=pg.example"})"},
        SeedRewriteCase{"NoHostSetting", "{}", "{}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each name is put to both rules, folder and file. That also proves that a folder name such as
// "Backup" is not dropped when a file bears it, nor "setup.log" when a folder does.
struct ExclusionCase {
  const char* name;
  bool excluded_folder;
  bool excluded_file;

  friend void PrintTo(const ExclusionCase& c, std::ostream* out) { *out << c.name; }
};

class VersionExclusions : public ::testing::TestWithParam<ExclusionCase> {};

TEST_P(VersionExclusions, FollowNamesIgnoringLetterCase) {
  EXPECT_EQ(TemplateInstanceSeeder::IsExcludedVersionFolder(GetParam().name),
            GetParam().excluded_folder);
  EXPECT_EQ(TemplateInstanceSeeder::IsExcludedVersionFile(GetParam().name),
            GetParam().excluded_file);
}

// Fixed folder names have to match in full, so "Backups" is kept. The dotted forms match by their
// beginning: ".STAGING-x" is dropped, but "staging-1" lacks the dot and stays. Files go by the
// ending ".log", so "setup.log.txt" and "log" are kept. The names contain dots and hyphens, which
// googletest does not accept in test names, so they pass through NamedByText.
INSTANTIATE_TEST_SUITE_P(
    Names, VersionExclusions,
    ::testing::Values(
        ExclusionCase{"Backup", true, false}, ExclusionCase{"backup", true, false},
        ExclusionCase{"UPDATE", true, false}, ExclusionCase{"Debug", true, false},
        ExclusionCase{"cachePermanent", true, false},
        ExclusionCase{".staging-20240101", true, false}, ExclusionCase{".STAGING-x", true, false},
        ExclusionCase{".backup-1", true, false}, ExclusionCase{"Backups", false, false},
        ExclusionCase{"Current", false, false}, ExclusionCase{"staging-1", false, false},
        ExclusionCase{"setup.log", false, true}, ExclusionCase{"SETUP.LOG", false, true},
        ExclusionCase{"setup.log.txt", false, false}, ExclusionCase{"log", false, false}),
    morvantel::test_names::NamedByText([](const ExclusionCase& c) { return std::string(c.name); }));

// The exclusions hold for the direct children of "Version" and nowhere else. The test puts the
// same kinds of names in three places: directly in "Version", deeper inside it, and in other
// folders of the template.
TEST_F(TemplateSeederTest, VersionLeftOversAreNotCopiedButTheSameNamesElsewhereAre) {
  WriteTemplate();
  const fs::path version = Template() / "Version";
  WriteFile(version / "Backup" / "a.dll", "x");
  WriteFile(version / ".staging-20240101" / "b.dll", "x");
  WriteFile(version / "update" / "c.dll", "x");
  // This log lies directly in "Version" and is dropped, with its upper-case name showing that
  // letter case does not matter. The next one lies a level deeper, in "Current", and is kept.
  WriteFile(version / "INSTALL.LOG", "x");
  WriteFile(version / "Current" / "run.log", "nested logs are part of the payload");
  WriteFile(version / "notes.txt", "kept");
  WriteFile(Template() / "Settings" / "Backup" / "d.xml", "kept outside Version");
  WriteFile(Template() / "Logs" / "old.log", "kept outside Version");

  Seed();

  // The list is complete, so a left-over that slipped through would fail it just as a missing
  // payload file would.
  EXPECT_EQ(ListFiles(Instance() / "Version"),
            (std::vector<std::string>{"Current/pool-manifest.json", "Current/run.log",
                                      "framework.version", "notes.txt"}));
  EXPECT_TRUE(fs::exists(Instance() / "Settings" / "Backup" / "d.xml"));
  EXPECT_TRUE(fs::exists(Instance() / "Logs" / "old.log"));
}

// Needs a file system that tells "Version" and "version" apart, since the template holds both. The
// first proves the version; the second shows that the filter finds its folder in any spelling.
TEST_F(TemplateSeederTest, AVersionFolderInOtherLetterCaseIsFilteredToo) {
  WriteFile(Template() / "Version" / "framework.version", kMarker);
  WriteFile(Template() / "version" / "Debug" / "x.pdb", "x");
  WriteFile(Template() / "version" / "kept.txt", "x");
  Seed();
  // "Debug" is dropped from the lower-case folder and the plain file beside it is kept.
  EXPECT_EQ(ListFiles(Instance() / "version"), std::vector<std::string>{"kept.txt"});
}

// An unproven version comes back as a result with Installed false and an error text, not as an
// exception. Callers therefore have to look at the result even when nothing is thrown.
TEST_F(TemplateSeederTest, AnUnprovableVersionIsReportedAndNothingIsCopied) {
  WriteFile(Template() / "Version" / "readme.txt", "no marker");
  WriteFile(Template() / "Settings" / "Providers.json", "{}");

  const auto result = Seed("db");

  EXPECT_EQ(result, (framework::FrameworkInstallResult{
                        .Version = "",
                        .Directories = {},
                        .Error = "Template instance framework version could not be proven from "
                                 "NugetLibs, a legacy anchor, or Version markers.",
                        .Installed = false}));
  // The version is settled before the first write, so even the install folder is not made. The log
  // below stops after the line naming the source.
  EXPECT_FALSE(fs::exists(Install()));
  EXPECT_EQ(log_.lines,
            std::vector<std::string>{"Template source instance: " + Template().string()});
}

// Calls the seeder directly because Seed() fixes the name to "Main". The instance's folder and the
// log line both have to carry "Default".
TEST_F(TemplateSeederTest, TheDefaultInstanceNameSeedsTheDefaultInstance) {
  WriteTemplate();
  const auto result = seeder_.SeedAsync(
      Template(), Install(), common::instance_layout::InstanceName::Default(), {}, {}, &log_);
  EXPECT_TRUE(result.Installed);
  EXPECT_TRUE(fs::exists(Instance("Default") / "instance.json"));
  EXPECT_TRUE(log_.Has("Seeded instance 'Default' (framework v2.04.1)"));
}

// One set of arguments that SeedAsync refuses, with the argument name and the message the error
// has to carry. The two optional fields stay empty where the case is about something else.
struct SeedRefusalCase {
  const char* name;
  const char* template_root;  // below the scratch folder; "" stays blank
  const char* install_dir;
  const char* instance_name;
  std::optional<std::string> database_host;
  std::optional<std::string> domain;
  const char* param;
  const char* message;

  friend void PrintTo(const SeedRefusalCase& c, std::ostream* out) { *out << c.name; }
};

class SeedRefusals : public ::testing::TestWithParam<SeedRefusalCase> {};

// Uses its own scratch folder and seeder, since this suite does not derive from the fixture. The
// template has a valid version marker, so the refusal can come from the bad argument alone.
TEST_P(SeedRefusals, NameTheArgumentAndCopyNothing) {
  const SeedRefusalCase& c = GetParam();
  TempDir scratch("morvantel-seed");
  WriteFile(scratch / "template" / "Version" / "framework.version", kMarker);
  // A blank path is passed on as it is. Joined to the scratch folder it would become a usable
  // path, and the refusal of blank arguments would go untested.
  const auto below = [&](const char* relative) {
    return std::string(relative).empty() ? fs::path(relative) : scratch / relative;
  };
  // The returned view points into the case's own string, which outlives the call. Taking the
  // parameter by reference matters: a view into a copy would dangle.
  const auto as_view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  common::random::SeededRandomSource random(kSeed);
  TemplateInstanceSeeder seeder(random);
  // Just ArgumentError is caught. An error of another type leaves the test body and fails the
  // test, and a call that returns normally is reported by ADD_FAILURE.
  try {
    seeder.SeedAsync(below(c.template_root), below(c.install_dir),
                     morvantel::testing::ParsedName(c.instance_name), as_view(c.database_host),
                     as_view(c.domain));
    ADD_FAILURE() << "no error";
  } catch (const common::errors::ArgumentError& error) {
    EXPECT_EQ(error.ParamName(), c.param);
    EXPECT_STREQ(error.what(), c.message);
  }
  // A refused call must leave nothing on disk: no install folder, and no "etc" beside it from a
  // domain that climbs out.
  EXPECT_FALSE(fs::exists(scratch / "install"));
  EXPECT_FALSE(fs::exists(scratch / "etc"));
}

// The domain becomes a folder name, so climbing and absolute paths are refused. The host is put
// inside a connection string inside JSON: "db;Password=x" would end the Host setting and add
// another one, and a quote would end the JSON string. In the escaped case the single byte 0x1B
// comes back in the message as the four characters "\x1B".
INSTANTIATE_TEST_SUITE_P(
    Cases, SeedRefusals,
    ::testing::Values(
        SeedRefusalCase{"BlankTemplateRoot",
                        "",
                        "install",
                        "Main",
                        {},
                        {},
                        "templateRoot",
                        "Template root is required."},
        SeedRefusalCase{"BlankInstallDir",
                        "template",
                        "",
                        "Main",
                        {},
                        {},
                        "installDir",
                        "InstallDir is required."},
        SeedRefusalCase{"DomainClimbsOut",
                        "template",
                        "install",
                        "Main",
                        {},
                        "../../../etc",
                        "domain",
                        "Domain must be one plain folder name: ../../../etc"},
        SeedRefusalCase{"DomainShownWithItsControlCharactersEscaped",
                        "template",
                        "install",
                        "Main",
                        {},
                        "../\x1b[2J",
                        "domain",
                        "Domain must be one plain folder name: ../\\x1B[2J"},
        SeedRefusalCase{"DomainIsAbsolute",
                        "template",
                        "install",
                        "Main",
                        {},
                        "/etc",
                        "domain",
                        "Domain must be one plain folder name: /etc"},
        SeedRefusalCase{"HostWithSemicolon",
                        "template",
                        "install",
                        "Main",
                        "db;Password=x",
                        {},
                        "databaseHost",
                        "Database host must not contain quotes, backslashes, semicolons, white "
                        "space or control characters."},
        SeedRefusalCase{"HostWithQuote",
                        "template",
                        "install",
                        "Main",
                        "db\"",
                        {},
                        "databaseHost",
                        "Database host must not contain quotes, backslashes, semicolons, white "
                        "space or control characters."},
        SeedRefusalCase{"HostWithBlank",
                        "template",
                        "install",
                        "Main",
                        "db x",
                        {},
                        "databaseHost",
                        "Database host must not contain quotes, backslashes, semicolons, white "
                        "space or control characters."}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder layout and what resolving the source has to make of it. The layout is a function
// because links need the real path of the scratch folder, which is not known until the test runs.
struct SourceCase {
  const char* name;
  std::function<void(const fs::path& root, const fs::path& outside)> layout;
  // A leading "!" marks an error text that ends with the path of the template root. The test drops
  // the mark and appends the path.
  const char* expected;  // the instance below the root, "." for the root; or the error

  friend void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }
};

class ResolveSourceInstanceDir : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ResolveSourceInstanceDir, FindsTheTemplateInstance) {
  TempDir scratch("morvantel-seed");
  const fs::path root = scratch / "template";
  // The root and the outside folder are made before the layout runs, so that a layout can link to
  // an existing folder.
  fs::create_directories(root);
  fs::create_directories(scratch / "outside");
  GetParam().layout(root, scratch / "outside");
  std::string found;
  const std::string message = ThrownMessage([&] {
    const fs::path dir = TemplateInstanceSeeder::ResolveSourceInstanceDir(root);
    // Taken relative to the root so that the table can hold fixed texts. The root itself gives
    // ".", and an instance gives a path such as "Apps/Instance/Default".
    found = dir.lexically_relative(root).string();
  });
  const std::string expected = GetParam().expected;
  // "(no error)" is what ThrownMessage returns when the call went through. If a case expects an
  // error and none comes, the path found is compared with the error text and the test still fails.
  if (message == "(no error)") {
    EXPECT_EQ(found, expected);
  } else {
    EXPECT_EQ(message, expected.starts_with("!") ? expected.substr(1) + root.string() : expected);
  }
}

// The order of choice is the root's own "Version" folder, then "Default" below "Apps/Instance",
// then the first folder there by name. The first case holds both "Version" and a "Default"
// instance to show which one wins.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ResolveSourceInstanceDir,
    ::testing::Values(
        SourceCase{"OwnVersionFolder",
                   [](const fs::path& root, const fs::path&) {
                     fs::create_directories(root / "Version");
                     fs::create_directories(root / "Apps" / "Instance" / "Default");
                   },
                   "."},
        SourceCase{"DefaultBesideAnother",
                   [](const fs::path& root, const fs::path&) {
                     fs::create_directories(root / "Apps" / "Instance" / "Alpha");
                     fs::create_directories(root / "Apps" / "Instance" / "Default");
                   },
                   "Apps/Instance/Default"},
        SourceCase{"FirstByNameWithoutDefault",
                   [](const fs::path& root, const fs::path&) {
                     fs::create_directories(root / "Apps" / "Instance" / "beta");
                     fs::create_directories(root / "Apps" / "Instance" / "Alpha");
                     // Sorts before "Alpha", but is a file and so cannot be the instance.
                     WriteFile(root / "Apps" / "Instance" / "0-a-file", "");
                   },
                   "Apps/Instance/Alpha"},
        SourceCase{"DefaultLinkOutIsNotTaken",
                   [](const fs::path& root, const fs::path& outside) {
                     fs::create_directories(root / "Apps" / "Instance" / "Zeta");
                     // A link named "Default" that leads outside is passed over, and the real
                     // folder "Zeta" is taken although the name "Default" would normally win.
                     fs::create_directory_symlink(outside, root / "Apps" / "Instance" / "Default");
                   },
                   "Apps/Instance/Zeta"},
        SourceCase{"VersionLinkIsNotTaken",
                   [](const fs::path& root, const fs::path& outside) {
                     // A linked "Version" does not make the root an instance. There is no
                     // "Apps/Instance" to fall back on either, so the call ends in the error.
                     fs::create_directory_symlink(outside, root / "Version");
                   },
                   "!Template root has neither a Version/ subdir nor Apps/Instance/: "},
        SourceCase{"Neither", [](const fs::path&, const fs::path&) {},
                   "!Template root has neither a Version/ subdir nor Apps/Instance/: "}),
    [](const auto& info) { return std::string(info.param.name); });

// With an "Apps/Instance" folder that is empty, the error names that folder and not the template
// root, and has a type of its own that callers can catch.
TEST(ResolveSourceInstanceDirErrors, AnEmptyInstanceFolderIsNamed) {
  TempDir scratch("morvantel-seed");
  fs::create_directories(scratch / "t" / "Apps" / "Instance");
  try {
    TemplateInstanceSeeder::ResolveSourceInstanceDir(scratch / "t");
    ADD_FAILURE() << "no error";
  } catch (const TemplateDirectoryNotFoundError& error) {
    EXPECT_EQ(std::string(error.what()),
              "No instance found under " + (scratch / "t" / "Apps" / "Instance").string());
  }
}

// The template root can hold whole instances below "Apps/Instance". The chosen one then acts as
// the source, and its contents land directly in the new instance.
TEST_F(TemplateSeederTest, ATemplateWithInstancesUnderAppsSeedsItsDefault) {
  const fs::path instances = Template() / "Apps" / "Instance";
  WriteFile(instances / "Default" / "Version" / "framework.version", kMarker);
  WriteFile(instances / "Default" / "Settings" / "which.txt", "default");
  // The other instance has a different version and text, so a wrong choice would show in the
  // result as well as in the files.
  WriteFile(instances / "Other" / "Version" / "framework.version", R"({"version":"9.0.0"})");
  WriteFile(instances / "Other" / "Settings" / "which.txt", "other");

  const auto result = Seed();

  EXPECT_EQ(result.Version, "v2.04.1");
  EXPECT_EQ(ReadText(Instance() / "Settings" / "which.txt"), "default");
  // Copying from the template root instead of the chosen instance would have brought an "Apps"
  // folder along.
  EXPECT_FALSE(fs::exists(Instance() / "Apps"));
  EXPECT_EQ(log_.lines.front(), "Template source instance: " + (instances / "Default").string());
}

// Covers the ways a link can point: out by an absolute path, out by a relative one, out to a
// folder, inside to a file, and to nothing. Bad links are left out with a warning, and the seeding
// still succeeds.
TEST_F(TemplateSeederTest, LinksAreNeverFollowedOutOfTheTemplate) {
  WriteTemplate();
  const fs::path outside = scratch_ / "outside";
  WriteFile(outside / "secret.txt", "not for the copy");
  WriteFile(outside / "lib" / "evil.dll", "not for the copy");
  WriteFile(Template() / "Cache" / "real.txt", "inside");
  fs::create_symlink(outside / "secret.txt", Template() / "Settings" / "secret.txt");
  // Resolved from "template/Settings", the two steps up lead to the scratch folder, so the target
  // is the same outside file as above.
  fs::create_symlink("../../outside/secret.txt", Template() / "Settings" / "relative.txt");
  fs::create_directory_symlink(outside / "lib", Template() / "Version" / "lib");
  fs::create_symlink("../Cache/real.txt", Template() / "Settings" / "inside.txt");
  fs::create_symlink("missing.txt", Template() / "Settings" / "dangling.txt");

  const auto result = Seed();

  ASSERT_TRUE(result.Installed);
  const fs::path settings = Instance() / "Settings";
  // symlink_status is used so that a link copied as a link would be noticed even if its target
  // were missing; exists on the plain path would follow it and report nothing there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(settings / "secret.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(settings / "relative.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(settings / "dangling.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Instance() / "Version" / "lib")));
  // A link inside the template stands for its file.
  EXPECT_FALSE(IsLinkAt(settings / "inside.txt"));
  EXPECT_EQ(ReadText(settings / "inside.txt"), "inside");

  // The warnings show paths below the resolved template folder. The expected texts start from the
  // canonical path, so they hold even where the temporary folder is itself reached through a link.
  const fs::path source = fs::canonical(Template());
  // The warnings come in path order: "Settings" before "Version", and by name within a folder. The
  // link that stays inside the template gives none.
  EXPECT_EQ(log_.StartingWith("[warn] "),
            (std::vector<std::string>{
                "[warn] Template link not copied, its target cannot be resolved: " +
                    (source / "Settings" / "dangling.txt").string(),
                "[warn] Template link not copied, it leads out of the template: " +
                    (source / "Settings" / "relative.txt").string(),
                "[warn] Template link not copied, it leads out of the template: " +
                    (source / "Settings" / "secret.txt").string(),
                "[warn] Template link not copied, it leads out of the template: " +
                    (source / "Version" / "lib").string(),
            }));
}

// Guards the test for "inside the template": it has to compare whole path parts, since
// ".../template-old" begins with the text ".../template".
TEST_F(TemplateSeederTest, ASiblingFolderWithTheTemplatesNameAsPrefixIsOutside) {
  WriteTemplate();
  // "template-old" starts with the template's path as text but is not inside it.
  WriteFile(scratch_ / "template-old" / "x.txt", "sibling");
  fs::create_symlink(scratch_ / "template-old" / "x.txt", Template() / "x.txt");
  Seed();
  EXPECT_FALSE(fs::exists(fs::symlink_status(Instance() / "x.txt")));
  EXPECT_EQ(log_.StartingWith("[warn] ").size(), 1u);
}

// Folder links within the template are kept as links, unlike file links, which are replaced by the
// file's contents.
TEST_F(TemplateSeederTest, AFolderLinkInsideTheTemplateIsMadeAgainRelative) {
  WriteTemplate();
  // A template that already has the lower-case alias. It is copied as it stands, so the alias step
  // finds nothing to do for this site.
  fs::create_directory_symlink("Pages", Template() / "Sites" / "localhost" / "pages");
  fs::create_directory_symlink(fs::canonical(Template()) / "Cache",
                               Template() / "Settings" / "cache-view");

  Seed();

  const fs::path site = Instance() / "Sites" / "localhost";
  // Asserted first because read_symlink throws on a path that is not a link.
  ASSERT_TRUE(IsLinkAt(site / "pages"));
  EXPECT_EQ(fs::read_symlink(site / "pages"), fs::path("Pages"));
  // An absolute link into the template would tie the copy to the template: it is made
  // relative, so it reaches the copy's own folder.
  ASSERT_TRUE(IsLinkAt(Instance() / "Settings" / "cache-view"));
  // Seen from "Settings", this leads to the "Cache" folder of the new instance, so the instance
  // keeps working when the template is gone.
  EXPECT_EQ(fs::read_symlink(Instance() / "Settings" / "cache-view"), fs::path("../Cache"));
  // The site already had its alias from the template.
  EXPECT_TRUE(log_.StartingWith("Site case alias: localhost").empty());
  EXPECT_TRUE(log_.StartingWith("[warn] ").empty());
}

// One place in the target tree where a link already stands before the seeding starts.
struct TargetLinkCase {
  const char* name;
  const char* linked;  // below the instance root (or the install root for "Apps")
  // Chooses the folder that "linked" is joined to: the install folder when true, the instance
  // folder when false.
  bool below_install;

  friend void PrintTo(const TargetLinkCase& c, std::ostream* out) { *out << c.name; }
};

class TargetLinks : public ::testing::TestWithParam<TargetLinkCase> {};

// Here the link lies in the target and not in the template. The seeding has to stop with an error,
// where a bad template link is just skipped with a warning.
TEST_P(TargetLinks, AreRefusedAndNothingIsWrittenThroughThem) {
  TempDir scratch("morvantel-seed");
  const fs::path template_root = scratch / "template";
  WriteFile(template_root / "Version" / "framework.version", kMarker);
  WriteFile(template_root / "Settings" / "Providers.json", "{}");
  const fs::path outside = scratch / "outside";
  WriteFile(outside / "Providers.json", "outside file");
  const fs::path instance = scratch / "install" / "Apps" / "Instance" / "Main";
  const fs::path link = GetParam().below_install ? scratch / "install" / GetParam().linked
                                                 : instance / GetParam().linked;
  // The parents are made as real folders, so the last part of the path is the one link and has to
  // be the one the error names.
  fs::create_directories(link.parent_path());
  // The ending of the name decides which kind of link is made: the ".json" case stands in for a
  // single file, the others for a folder.
  if (std::string(GetParam().linked).ends_with(".json")) {
    fs::create_symlink(outside / "Providers.json", link);
  } else {
    fs::create_directory_symlink(outside, link);
  }

  common::random::SeededRandomSource random(kSeed);
  TemplateInstanceSeeder seeder(random);
  try {
    seeder.SeedAsync(template_root, scratch / "install", morvantel::testing::ParsedName("Main"), {},
                     {});
    ADD_FAILURE() << "no error";
  } catch (const LinkedInstancePathError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Instance paths cannot contain links or reparse points: " + link.string());
  }
  // The outside folder must hold the same single file with the same text. A write through the link
  // would add a file or change "outside file".
  EXPECT_EQ(ListFiles(outside), std::vector<std::string>{"Providers.json"});
  EXPECT_EQ(ReadText(outside / "Providers.json"), "outside file");
}

// The three links sit at different depths: above the instance, at a folder inside it, and at the
// very file that would be overwritten.
INSTANTIATE_TEST_SUITE_P(Cases, TargetLinks,
                         ::testing::Values(TargetLinkCase{"AppsFolder", "Apps", true},
                                           TargetLinkCase{"SettingsFolder", "Settings", false},
                                           TargetLinkCase{"FileInPlace", "Settings/Providers.json",
                                                          false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fingerprint below the install folder is the lesser copy: when it cannot be written, the
// seeding logs a warning and still counts as installed, and the instance keeps its own
// fingerprint.
TEST_F(TemplateSeederTest, AFingerprintFolderThatIsALinkIsNotWrittenThrough) {
  WriteTemplate();
  const fs::path outside = scratch_ / "outside";
  fs::create_directories(outside);
  fs::create_directories(Install());
  fs::create_directory_symlink(outside, Install() / "Cache");

  const auto result = Seed();

  EXPECT_TRUE(result.Installed);
  // Empty means that not even a temporary file was written through the link.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(ReadText(Instance() / "Cache" / "instance.fingerprint"), NthFingerprint(0));
  EXPECT_EQ(log_.StartingWith("[warn] "),
            std::vector<std::string>{"[warn] Instance fingerprint not written: " +
                                     (Install() / "Cache" / "instance.fingerprint").string()});
}

TEST_F(TemplateSeederTest, CancellationStopsTheCopy) {
  WriteTemplate();
  std::stop_source stop;
  // The stop is requested before the seeding starts, so the outcome does not depend on timing and
  // no second thread is needed.
  stop.request_stop();
  // Cancelling ends in an exception and not in a result with Installed false.
  EXPECT_EQ(ThrownMessage([&] { Seed({}, {}, stop.get_token()); }),
            "The template seeding was cancelled.");
  EXPECT_FALSE(fs::exists(Instance() / "instance.json"));
}

// The files a sites folder starts with, and the log line and domain site that have to follow from
// them.
struct DomainCase {
  const char* name;
  std::vector<std::string> site_files;  // below the sites folder
  const char* log_line;
  std::vector<std::string> domain_files;  // of the domain's site afterwards

  friend void PrintTo(const DomainCase& c, std::ostream* out) { *out << c.name; }
};

class RegisterDomainSite : public ::testing::TestWithParam<DomainCase> {};

// Calls the registration step alone with one fixed domain, so the table varies nothing but the
// sites that are already there.
TEST_P(RegisterDomainSite, CopiesTheFirstSiteWithSettings) {
  TempDir scratch("morvantel-seed");
  const fs::path sites = scratch / "Sites";
  fs::create_directories(sites);
  // Each file holds its own path as text; the content plays no part, since the checks go by file
  // names.
  for (const auto& file : GetParam().site_files) WriteFile(sites / file, file);
  CapturingSink log;

  TemplateInstanceSeeder::RegisterDomainSite(sites, "shop.example", &log);

  // The whole log is compared, so the step has to log exactly one line, whether it copies a site
  // or not.
  EXPECT_EQ(log.lines, std::vector<std::string>{GetParam().log_line});
  EXPECT_EQ(ListFiles(sites / "shop.example"), GetParam().domain_files);
}

// "localhost" comes first even though "alpha" sorts before it, but just when it has a
// settings.xml; after it the sites go by name, so "beta" is taken before "gamma". A domain folder
// that exists is left alone: it keeps own.xml and gains no settings.xml.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterDomainSite,
    ::testing::Values(
        DomainCase{"LocalhostFirst",
                   {"alpha/settings.xml", "localhost/settings.xml", "localhost/Pages/a.html"},
                   "Registered VirtualSite for domain: shop.example (from localhost)",
                   {"Pages/a.html", "settings.xml"}},
        DomainCase{"FirstSiteWithSettings",
                   {"alpha/readme.txt", "beta/settings.xml", "gamma/settings.xml"},
                   "Registered VirtualSite for domain: shop.example (from beta)",
                   {"settings.xml"}},
        DomainCase{"LocalhostWithoutSettingsIsPassedOver",
                   {"localhost/readme.txt", "zeta/settings.xml"},
                   "Registered VirtualSite for domain: shop.example (from zeta)",
                   {"settings.xml"}},
        DomainCase{"NoSiteWithSettings",
                   {"alpha/readme.txt"},
                   "No template site with settings.xml — domain shop.example not registered",
                   {}},
        DomainCase{"AlreadyPresent",
                   {"localhost/settings.xml", "shop.example/own.xml"},
                   "Domain site already present: shop.example",
                   {"own.xml"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a sites folder the step neither logs nor makes the folder, so it can be called for a
// template that has no sites.
TEST(RegisterDomainSiteWithoutSites, DoesNothing) {
  TempDir scratch("morvantel-seed");
  CapturingSink log;
  TemplateInstanceSeeder::RegisterDomainSite(scratch / "Sites", "shop.example", &log);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(fs::exists(scratch / "Sites"));
}

// Needs a file system that tells letter case apart, because site "b" holds both "Pages" and
// "pages". The three sites stand for the alias made, the spelling already taken, and no pages at
// all.
TEST(CreateSiteCaseAliases, LinksPagesOnlyWhereTheLowerCaseSpellingIsMissing) {
  TempDir scratch("morvantel-seed");
  const fs::path sites = scratch / "Sites";
  WriteFile(sites / "a" / "Pages" / "index.html", "a");
  WriteFile(sites / "b" / "Pages" / "index.html", "b");
  WriteFile(sites / "b" / "pages" / "own.html", "own");
  WriteFile(sites / "c" / "settings.xml", "no pages");
  // A file directly in the sites folder is not a site and must not disturb the walk.
  WriteFile(sites / "loose-file.txt", "");
  CapturingSink log;

  TemplateInstanceSeeder::CreateSiteCaseAliases(sites, &log);

  ASSERT_TRUE(IsLinkAt(sites / "a" / "pages"));
  // The link holds the bare name "Pages" and no full path, so it still works after the tree is
  // moved.
  EXPECT_EQ(fs::read_symlink(sites / "a" / "pages"), fs::path("Pages"));
  EXPECT_EQ(ReadText(sites / "a" / "pages" / "index.html"), "a");
  EXPECT_FALSE(IsLinkAt(sites / "b" / "pages"));
  EXPECT_FALSE(fs::exists(sites / "c" / "pages"));
  EXPECT_EQ(log.lines, std::vector<std::string>{"Site case alias: a/pages -> Pages"});
}

TEST(CopyDirectory, CopiesEveryLevelAndOverwrites) {
  TempDir scratch("morvantel-seed");
  WriteFile(scratch / "src" / "a.txt", "new");
  WriteFile(scratch / "src" / "deep" / "er" / "b.txt", "b");
  // An empty folder has no file to show in ListFiles, so it is checked on its own at the end.
  fs::create_directories(scratch / "src" / "empty");
  // This file is also in the source and has to be overwritten; the next one is not, and has to
  // survive the copy.
  WriteFile(scratch / "dst" / "a.txt", "old");
  WriteFile(scratch / "dst" / "kept.txt", "kept");

  TemplateInstanceSeeder::CopyDirectory(scratch / "src", scratch / "dst");

  EXPECT_EQ(ListFiles(scratch / "dst"),
            (std::vector<std::string>{"a.txt", "deep/er/b.txt", "kept.txt"}));
  EXPECT_EQ(ReadText(scratch / "dst" / "a.txt"), "new");
  EXPECT_TRUE(fs::is_directory(scratch / "dst" / "empty"));
}

}  // namespace
}  // namespace morvantel::core::provisioning
