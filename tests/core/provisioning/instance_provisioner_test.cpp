// Instance provisioning: base applications from the seed, the platform database provider,
// the default management site with its merge base and registry entry, the registration of
// the seeded applications, and a second run that leaves the data alone.

#include "core/provisioning/instance_provisioner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "common/json/json_reader.h"
#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/store/version_folder_sibling.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/civil_ticks.h"
#include "tests/support/instance_names.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::provisioning {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using common::random::SeededRandomSource;
using common::time::FakeClock;
using morvantel::testing::CapturingSink;
using morvantel::testing::ListFiles;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::ThrownMessage;
using morvantel::testing::WriteFile;

// The password s3cret is also the word the provider test searches the log for, and the whole value
// is spelled out again in the expected Providers.json, so a change here has to be made in those
// places too.
constexpr const char* kConnection = "Host=db.internal;Database=mv_t_x;Username=app;Password=s3cret";
// The untidy values are deliberate: the registry entry is expected to hold "Console" without the
// blanks, "localhost" in lower case and "console.example" trimmed, while the alias with a blank
// address disappears. The merge base is compared with this text byte for byte, so tabs and line
// ends count as well.
constexpr const char* kSiteSettings =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Site>\n\t<Name> Console </Name>\n\t<Aliases>\n"
    "\t\t<Alias><VirtualUrl>LOCALHOST</VirtualUrl><IsRedirect>false</IsRedirect></Alias>\n"
    "\t\t<Alias><VirtualUrl> console.example </VirtualUrl><IsRedirect>true</IsRedirect></Alias>\n"
    "\t\t<Alias><VirtualUrl>  </VirtualUrl></Alias>\n"
    "\t</Aliases>\n\t<Applications>\n\t</Applications>\n</Site>\n";

class FakeInterfaces final : public platform::NetworkInterfaceLookup {
 public:
  // The flag is read at call time, so a test can set it after the fixture has already built its
  // provisioner on this object.
  std::vector<platform::NetworkInterface> List() const override {
    if (fail) throw std::system_error(std::make_error_code(std::errc::permission_denied), "list");
    return interfaces;
  }
  std::vector<platform::NetworkInterface> interfaces = {
      {"lo", true, true, {"127.0.0.1"}},
      {"eth0", true, false, {"10.1.2.3", "10.1.2.4"}},
      {"eth1", false, false, {"10.9.9.9"}},
      {"eth2", true, false, {"10.1.2.3"}},
  };
  bool fail = false;
};

using ::morvantel::testing::Ticks;

// Every file below the folder with its content.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  // The keys are paths relative to the root, which lets the second-run test pick out one file by
  // name and look up the same key in a later snapshot.
  std::map<std::string, std::string> files;
  for (const std::string& file : ListFiles(root)) files[file] = ReadText(root / file);
  return files;
}

// The mask keeps the nine permission bits and drops the file type, so the result compares directly
// with a value such as 0600. If stat fails, the expectation records it and the zeroed structure
// yields 0.
unsigned ModeBits(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_mode & 0777;
}

// Builds a framework folder and a separate seed below one temporary folder, anew for each test. A
// test may change both trees before it calls Provision, since the constructor only writes the
// input and provisions nothing.
class InstanceProvisionerTest : public ::testing::Test {
 protected:
  // The member scratch_ is initialised before this body runs, so the path helpers can be used
  // here.
  InstanceProvisionerTest() {
    // This is the embedded site that gets copied into the instance. It holds two files, which is
    // the count the log line about the site reports.
    const fs::path site = install() / "Services/Application Service/BaseSites/ManagementSite/Site";
    WriteFile(site / "settings.xml", kSiteSettings);
    WriteFile(site / "Pages/index.html", "<html/>");
    const fs::path seed_apps = seed() / "Apps/Instance/Default/Applications";
    WriteFile(seed_apps / "MVPortal/1.4.2/app.xml",
              "<App><SolutionId>6f1c2a3b-4d5e-4f60-8a71-92b3c4d5e6f7</SolutionId></App>");
    // The folder name "seed" is a marker and not a version. The copy in the instance is expected
    // under 0.0.0.
    WriteFile(seed_apps / "Workflow/seed/app.xml", "<App/>");
    // The pre-release and build parts must survive unchanged in the folder name, in instance.json
    // and in the log.
    WriteFile(seed_apps / "Management/2.0.0-rc.1+b7/app.xml", "<App/>");
    // A decoy beside the Default folder: if the seed lookup took applications from here, 9.9.9
    // would turn up in the file list of the fresh instance.
    WriteFile(seed() / "Apps/Instance/Other/Applications/MVPortal/9.9.9/app.xml", "<App/>");
  }

  fs::path install() const { return scratch_ / "Morvantel"; }
  fs::path seed() const { return scratch_ / "seed"; }
  // The last part has to match the name that Provision passes in, otherwise the tests would look
  // into a folder that was never filled.
  fs::path root() const { return install() / "Apps/Instance/Plant7"; }

  // The tests read the files as soon as this returns, so the call must have finished its work by
  // then, despite its name. An absent seed root or connection stands for an option that was not
  // given.
  void Provision(std::optional<std::string> seed_root, std::optional<std::string> connection) {
    provisioner_.ProvisionAsync(install(), morvantel::testing::ParsedName("Plant7"), "localhost",
                                seed_root, &sink_, {}, connection);
  }
  void Provision() { Provision(seed().string(), kConnection); }

  // Gives one "name version" text for each entry, in the order of instance.json. That order
  // matters to the callers: several tests take front() to be MVPortal.
  std::vector<std::string> Solutions() const {
    std::vector<std::string> solutions;
    const json::Value document = json::Parse(ReadText(root() / "Version/instance.json"));
    for (const json::Value& entry : document.FindLastExact("Solutions")->items()) {
      solutions.push_back(entry.FindLastExact("SolutionName")->as_string() + " " +
                          entry.FindLastExact("Version")->as_string());
    }
    return solutions;
  }

  TempDir scratch_;
  FakeInterfaces interfaces_;
  // The registry test expects this moment as createdAtUtc, written 2026-09-30T12:00:05Z.
  FakeClock clock_{Ticks(2026, 9, 30, 12, 0, 5)};
  SeededRandomSource random_{11};
  // Members are initialised in the order of their declaration, so the interfaces, the clock and
  // the random source must stay above the provisioner that is constructed from them.
  InstanceProvisioner provisioner_{interfaces_, clock_, random_};
  CapturingSink sink_;
};

TEST_F(InstanceProvisionerTest, AFreshInstanceGetsItsAppsProviderSiteRegistryAndFolders) {
  Provision();

  // The names are expected in byte order, where the capital V of MVPortal comes before the small a
  // of Management.
  EXPECT_EQ(ListFiles(root() / "Applications"),
            (std::vector<std::string>{"MVPortal/1.4.2/app.xml", "Management/2.0.0-rc.1+b7/app.xml",
                                      "Workflow/0.0.0/app.xml"}));
  // The registration order differs from the order of the folders: Workflow comes before Management
  // here.
  EXPECT_EQ(Solutions(), (std::vector<std::string>{"MVPortal 1.4.2", "Workflow 0.0.0",
                                                   "Management 2.0.0-rc.1+b7"}));
  // The live settings file is checked for a typed Name element per application. Searching with the
  // end of the type attribute in front keeps a bare mention of the name elsewhere from passing.
  const std::string settings = ReadText(root() / "Sites/localhost/settings.xml");
  for (const char* app : {"MVPortal", "Workflow", "Management"}) {
    EXPECT_NE(settings.find(std::string("System.String\">") + app + "</Name>"), std::string::npos)
        << app;
  }
  // The merge base must hold the site as it was delivered. The live settings.xml already names the
  // three applications at this point, so a base taken after the registration would differ from the
  // constant.
  EXPECT_EQ(ReadText(root() / "Sites/localhost/.morvantel/settings.base.xml"), kSiteSettings);
  EXPECT_EQ(ReadText(root() / "Sites/localhost/Pages/index.html"), "<html/>");
  for (const char* folder : {"Apps", "Downloads", "Logs"}) {
    EXPECT_TRUE(fs::is_directory(root() / folder)) << folder;
  }
  EXPECT_TRUE(sink_.Has("[provision] seeding instance 'Plant7' from '" +
                        (seed() / "Apps/Instance/Default").string() + "'"));
  EXPECT_TRUE(sink_.Has(
      "[provision] 'Workflow': seed marker 'seed' renamed to '0.0.0' so the first update check "
      "can compare it against the Store."));
  EXPECT_TRUE(
      sink_.Has("[provision] registered base app 'MVPortal' 1.4.2 (instance.json + "
                "settings.xml)"));
  // The two files are settings.xml and Pages/index.html. The merge base is not part of the count.
  EXPECT_TRUE(
      sink_.Has("[provision] site 'localhost' materialized from embedded Management Site "
                "→ " +
                (root() / "Sites/localhost").string() + " (2 files)"));
}

TEST_F(InstanceProvisionerTest, TheProviderFileIsTheFixedTemplateAndOwnerOnly) {
  // The blanks around the value must be gone in the file, as the expected ConnectionString below
  // starts directly with Host.
  Provision(seed().string(), std::string("  ") + kConnection + " ");
  const fs::path file = root() / "Settings/Providers.json";
  // The whole text is compared, so the indentation, the order of the members and the missing line
  // end after the last bracket are fixed along with the values.
  EXPECT_EQ(ReadText(file),
            "[\n  {\n    \"$attributes\": {\n"
            "      \"Assembly\": \"Morvantel.Data.Ombrelith.Abstractions\",\n"
            "      \"Type\": \"Morvantel.Data.Ombrelith.Abstractions.Configs.Provider\"\n    },\n"
            "    \"Type\": \"Morvantel.Data.Ombrelith.Providers.IProvider\",\n"
            "    \"Name\": \"Morvantel PostgreSQL DB\",\n    \"Default\": true,\n"
            "    \"Description\": \"Platform database written by Setup (--db-connection)\",\n"
            "    \"RedirectTo\": null,\n    \"Source\": {\n      \"$attributes\": {\n"
            "        \"Assembly\": \"Morvantel.Data.Ombrelith\",\n"
            "        \"Type\": \"Morvantel.Data.Ombrelith.Providers.Connection\"\n      },\n"
            "      \"ConnectionString\": \"Host=db.internal;Database=mv_t_x;Username=app;"
            "Password=s3cret\",\n"
            "      \"Type\": \"Morvantel.Data.Ombrelith.PostgreSql.PostgreSql\"\n    },\n"
            "    \"Authorization\": {\n      \"$attributes\": {\n"
            "        \"Assembly\": \"Morvantel.Data.Ombrelith.Abstractions\",\n"
            "        \"Type\": \"Morvantel.Data.Ombrelith.Abstractions.Configs.Authorization\"\n"
            "      },\n      \"Type\": \"Everyone\",\n      \"Allow\": null,\n"
            "      \"Deny\": null\n    }\n  }\n]");
  // The file contains the database password in plain text, hence read and write for the owner and
  // nothing for group and others.
  EXPECT_EQ(ModeBits(file), 0600u);
  EXPECT_TRUE(
      sink_.Has("[provision] platform database provider written: PostgreSQL "
                "(Settings/Providers.json, Default=true)."));
  // Checks each captured line, not just the one about the provider, because the password must not
  // reach the log from any step of the run.
  for (const std::string& line : sink_.lines) EXPECT_EQ(line.find("s3cret"), std::string::npos);
}

TEST_F(InstanceProvisionerTest, AConnectionValueNamingAPlaceholderOrHoldingControlsStaysExact) {
  // The value contains what look like the template's own placeholders. If it were inserted first
  // and the result searched again, __PROVIDER_TYPE__ would turn into the type name. The quote, the
  // backslash, the 0x01 and the tab additionally need JSON escapes, so parsing the text must give
  // back exactly this string.
  const std::string connection =
      "Host=h;Database=__PROVIDER_TYPE__;Password=__CONNECTION__\"q\\\x01\t";
  const json::Value provider =
      json::Parse(InstanceProvisioner::PlatformDbProviderText(connection)).items().at(0);
  const json::Value& source = *provider.FindLastExact("Source");
  EXPECT_EQ(source.FindLastExact("ConnectionString")->as_string(), connection);
  // The real placeholder for the type must still have been filled, even though the connection
  // value names it too.
  EXPECT_EQ(source.FindLastExact("Type")->as_string(),
            "Morvantel.Data.Ombrelith.PostgreSql.PostgreSql");
}

// One situation in which no provider is written: whether the file exists beforehand, the
// connection passed in, and the full log line that must explain the outcome. The name becomes part
// of the test name.
struct ProviderCase {
  const char* name;
  bool file_there;
  std::optional<std::string> connection;
  const char* line;
};

// Joins the prepared folders of the fixture with the parameter access that TEST_P needs.
class PlatformDbProvider : public InstanceProvisionerTest,
                           public ::testing::WithParamInterface<ProviderCase> {};

TEST_P(PlatformDbProvider, WritesNothingAndSaysWhy) {
  const fs::path file = root() / "Settings/Providers.json";
  // The file has to exist before the run, as its presence is what the first two cases are about.
  if (GetParam().file_there) WriteFile(file, "[]");
  Provision(seed().string(), GetParam().connection);
  // The text "(none)" stands for a missing file, so one comparison covers both outcomes: an
  // existing file keeps its "[]", and a missing one is not created.
  EXPECT_EQ(fs::exists(file) ? ReadText(file) : "(none)", GetParam().file_there ? "[]" : "(none)");
  EXPECT_TRUE(sink_.Has(GetParam().line)) << GetParam().line;
}

// An existing file wins whether or not a connection is supplied, but the log then says that the
// supplied one was not applied. A blank connection counts as none. In the last case "Data Source="
// decides although Host and Database are present as well. The case names consist of letters
// because GoogleTest does not accept spaces or punctuation in them.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformDbProvider,
    ::testing::Values(
        ProviderCase{"PresentWithoutConnection", true, std::nullopt,
                     "[provision] Settings/Providers.json already present — DB provider "
                     "untouched."},
        ProviderCase{"PresentWithConnection", true, kConnection,
                     "[provision] Settings/Providers.json already present — left untouched; the "
                     "supplied --db-connection was NOT applied."},
        ProviderCase{"NoConnection", false, std::string("  "),
                     "[provision] no platform database provider written (no --db-connection / "
                     "MORVANTEL_DB_CONNECTION). Configure a PostgreSQL provider in the management "
                     "console; until then the instance has no database."},
        ProviderCase{"SqliteConnection", false, std::string("Data Source=x.db;Host=h;Database=d"),
                     "[provision] WARNING: platform database provider NOT written — 'Data "
                     "Source=' is a SQLite/file connection; the platform database must be "
                     "PostgreSQL (Host=...;Database=...)."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstanceProvisionerTest, TheRegistryEntryListsTheSiteItsAliasesAndTheLocalAddresses) {
  Provision();
  std::vector<fs::path> entries;
  // The folder also contains the localhost site directory, which the extension test leaves out.
  for (const auto& entry : fs::directory_iterator(root() / "Sites")) {
    if (entry.path().extension() == ".json") entries.push_back(entry.path());
  }
  ASSERT_EQ(entries.size(), 1u);
  const std::string text = ReadText(entries[0]);
  const json::Value entry = json::Parse(text);
  std::vector<std::string> names;
  for (const auto& member : entry.members()) names.push_back(member.name);
  // The names are collected in file order, so this fixes the sequence of the members and not
  // merely their presence.
  EXPECT_EQ(names,
            (std::vector<std::string>{"schemaVersion", "installationId", "siteId", "directory",
                                      "displayName", "enabled", "localOnly", "aliases", "owner",
                                      "source", "createdAtUtc", "updatedAtUtc", "warnings"}));
  // The file is named after the generated installationId, which is why the test finds it by
  // listing the folder instead of by a fixed name.
  EXPECT_EQ(entries[0].filename().string(),
            entry.FindLastExact("installationId")->as_string() + ".json");
  EXPECT_EQ(entry.FindLastExact("siteId")->as_string(), "39e960af-7f82-4f9b-9320-c92ea6d33b25");
  EXPECT_EQ(entry.FindLastExact("displayName")->as_string(), "Console");
  EXPECT_EQ(entry.FindLastExact("createdAtUtc")->as_string(), "2026-09-30T12:00:05Z");
  std::vector<std::string> hosts;
  for (const json::Value& alias : entry.FindLastExact("aliases")->items()) {
    hosts.push_back(alias.FindLastExact("host")->as_string() +
                    (alias.FindLastExact("isRedirect")->as_bool() ? " redirect" : ""));
  }
  // The site's own aliases come first, in the order of settings.xml, and the local addresses
  // follow. An alias without an IsRedirect of true gets no suffix here.
  EXPECT_EQ(hosts, (std::vector<std::string>{"localhost", "console.example redirect", "10.1.2.3",
                                             "10.1.2.4"}));
  EXPECT_EQ(entry.FindLastExact("owner")->FindLastExact("appName")->as_string(), "management-site");
  // The 22 characters are the brace, the two characters of the line end, two blanks, the quoted
  // name with 15, the colon and a blank. They show that lines end in CR LF.
  EXPECT_EQ(text.substr(0, 22), "{\r\n  \"schemaVersion\": ");
  // The four are settings.xml, Pages/index.html, .morvantel/settings.base.xml and the registry
  // entry.
  EXPECT_EQ(ListFiles(root() / "Sites").size(), 4u);  // no temporary file left
}

TEST_F(InstanceProvisionerTest, ASecondRunChangesNoDataOnlyTheRegistrationRepeats) {
  Provision();
  const auto before = Snapshot(root());
  const std::vector<std::string> solutions = Solutions();
  // Without this the messages of the first run could satisfy the checks below.
  sink_.lines.clear();
  Provision();

  auto after = Snapshot(root());
  // This has to stop the test on a mismatch, because at() in the loop throws for a file that is
  // gone.
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [file, content] : before) {
    // The registration runs again and may rewrite this file, so its entries are compared through
    // Solutions() instead. The site's settings.xml stays in the byte comparison: registering twice
    // must not add an application twice.
    if (file == "Version/instance.json") continue;
    EXPECT_EQ(after.at(file), content) << file;
  }
  EXPECT_EQ(Solutions(), solutions);
  EXPECT_TRUE(sink_.Has("[provision] base app 'MVPortal' already present — skip."));
  EXPECT_TRUE(sink_.Has("[provision] site 'localhost' already present — skip."));
  // Only the start is matched, since the rest of the line goes on after the bracket with a part
  // that depends on the generated file name.
  EXPECT_EQ(
      sink_.StartingWith("[provision] registry entry for 'localhost' already present (").size(),
      1u);
  EXPECT_TRUE(
      sink_.Has("[provision] registered base app 'Workflow' 0.0.0 (instance.json + "
                "settings.xml)"));
}

TEST_F(InstanceProvisionerTest, AnExistingAppIsNotTouchedAndAMissingOneIsSaidToBeMissing) {
  // Presence is decided by the application folder and not by the version: 1.0.0 is already there,
  // so the 1.4.2 of the seed is not copied beside it.
  WriteFile(root() / "Applications/MVPortal/1.0.0/app.xml", "mine");
  fs::remove_all(seed() / "Apps/Instance/Default/Applications/Management");
  Provision();
  EXPECT_EQ(ReadText(root() / "Applications/MVPortal/1.0.0/app.xml"), "mine");
  EXPECT_FALSE(fs::exists(root() / "Applications/MVPortal/1.4.2"));
  EXPECT_TRUE(sink_.Has("[provision] base app 'MVPortal' already present — skip."));
  EXPECT_TRUE(sink_.Has("[provision] base app 'Management' not in seed — skip."));
}

TEST_F(InstanceProvisionerTest, WithoutASeedRootTheBundledSeedIsUsed) {
  // The bundled seed has Applications directly below it, without the Apps/Instance/Default levels
  // of an external seed root.
  const fs::path bundled = install() / "Services/Application Service/BaseApps";
  WriteFile(bundled / "Applications/Workflow/1.0.0/app.xml", "<App/>");
  // A blank seed root counts as none given. The fixture's seed still exists on disk, yet the
  // single solution below shows that nothing was taken from it.
  Provision(std::string(" "), std::nullopt);
  EXPECT_TRUE(sink_.Has("[provision] using bundled base-app seed: " + bundled.string()));
  EXPECT_EQ(Solutions(), (std::vector<std::string>{"Workflow 1.0.0"}));
}

TEST_F(InstanceProvisionerTest, AMissingSeedIsOnlyLogged) {
  Provision((scratch_ / "nowhere").string(), std::nullopt);
  EXPECT_TRUE(sink_.Has("[provision] seed root '" + (scratch_ / "nowhere").string() +
                        "' not found — skipping base-app provisioning. Management UI needs "
                        "MVPortal; set Seed:Root or provision manually."));
  // The missing seed costs the base applications and nothing more; the site step after it still
  // runs.
  EXPECT_TRUE(fs::exists(root() / "Sites/localhost/settings.xml"));
}

TEST_F(InstanceProvisionerTest, TheVersionFolderWrittenLastIsRegistered) {
  const fs::path app = seed() / "Apps/Instance/Default/Applications/MVPortal";
  WriteFile(app / "2.0.0/app.xml", "<App/>");
  Provision();
  // The copies carry no times of their own; set them as a later update would.
  const fs::path copied = root() / "Applications/MVPortal";
  // Both folder times are derived from one reading and lie a full hour apart, so the coarseness of
  // file system times cannot change their order.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(copied / "2.0.0", now - std::chrono::hours(2));
  fs::last_write_time(copied / "1.4.2", now - std::chrono::hours(1));
  provisioner_.RegisterProvisionedApps(root(), &sink_);
  // The folder time decides and not the version number: 1.4.2 was written an hour after 2.0.0 and
  // wins although it is lower. Once 2.0.0 gets the latest time, the next registration switches to
  // it.
  EXPECT_EQ(Solutions().front(), "MVPortal 1.4.2");
  fs::last_write_time(copied / "2.0.0", now);
  provisioner_.RegisterProvisionedApps(root(), &sink_);
  EXPECT_EQ(Solutions().front(), "MVPortal 2.0.0");
}

// What a store install leaves beside a version after a reinstall: the previous copy, an
// attempt's staging folder and one set aside, each written after the version itself.
TEST_F(InstanceProvisionerTest, RollbackStagingAndSetAsideFoldersAreNeverRegisteredAsVersions) {
  Provision();
  const fs::path portal = root() / "Applications/MVPortal";
  const fs::path management = root() / "Applications/Management";
  // Management loses its real version here, and the rollback folder created further down becomes
  // the only thing in its place.
  fs::remove_all(management);
  std::vector<fs::path> siblings;
  for (const std::string_view infix :
       {store::kRollbackInfix, store::kStagingInfix, store::kFailedInfix}) {
    // This yields a path; the folder itself comes into being with the WriteFile below.
    siblings.push_back(store::VersionFolderSibling(portal / "1.4.2", infix, random_));
  }
  // An application whose only folder is an old copy has no version at all.
  siblings.push_back(
      store::VersionFolderSibling(management / "2.0.0", store::kRollbackInfix, random_));
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(portal / "1.4.2", now - std::chrono::hours(1));
  for (const fs::path& sibling : siblings) {
    WriteFile(sibling / "app.xml", "<App/>");
    // The time is set after the file is written, because adding a file changes the time of its
    // folder. Each sibling is then an hour newer than 1.4.2 and would win if the time alone
    // counted.
    fs::last_write_time(sibling, now);
  }

  provisioner_.RegisterProvisionedApps(root(), &sink_);

  EXPECT_EQ(Solutions().front(), "MVPortal 1.4.2");
  // Management is skipped by this registration, but its entry from the first run stays, so there
  // are still three.
  EXPECT_EQ(Solutions().size(), 3u);
  EXPECT_TRUE(
      sink_.Has("[provision] 'Management' has no version directory under Applications "
                "— registration skipped."));
  for (const fs::path& sibling : siblings) EXPECT_TRUE(fs::is_directory(sibling)) << sibling;
  // The siblings must not be taken for a seed marker either, which would have renamed one of them
  // to 0.0.0.
  EXPECT_FALSE(fs::exists(portal / "0.0.0"));
  EXPECT_FALSE(fs::exists(management / "0.0.0"));
}

TEST_F(InstanceProvisionerTest, AFrameworkWithoutItsManagementSiteStopsTheProvisioning) {
  fs::remove_all(install() / "Services/Application Service/BaseSites");
  const fs::path embedded =
      install() / "Services/Application Service/BaseSites/ManagementSite/Site";
  EXPECT_EQ(ThrownMessage([&] { Provision(); }),
            "embedded Management Site not found under '" + embedded.string() +
                "'. The framework package does not carry BaseSites/ManagementSite/Site (Pentacord "
                "category Morvantel.BaseApp.ManagementSite); the default site 'localhost' was NOT "
                "materialized and the management console will not render.");
  // An empty site folder passes the first check, so the run gets as far as looking for
  // settings.xml. The path in the second message lies in the instance, not in the framework
  // folder.
  fs::create_directories(embedded);
  EXPECT_EQ(ThrownMessage([&] { Provision(); }),
            "embedded Management Site has no settings.xml ('" +
                (root() / "Sites/localhost/settings.xml").string() +
                "') — no merge base can be written.");
}

TEST_F(InstanceProvisionerTest, ARegistryFileNamingTheSiteInOtherCaseBlocksANewEntry) {
  Provision();
  for (const auto& entry : fs::directory_iterator(root() / "Sites")) {
    if (entry.path().extension() == ".json") fs::remove(entry.path());
  }
  // This file names the site exactly, yet the log credits mine.json and the last registration
  // succeeds with it still in place: Sites.json does not count as an entry.
  WriteFile(root() / "Sites/Sites.json", "{\"directory\":\"localhost\"}");
  // A file that cannot be parsed costs a warning and must not end the search, nor block a new
  // entry.
  WriteFile(root() / "Sites/broken.json", "{");
  // The directory value is compared without its blanks and regardless of case, so this counts as
  // localhost.
  WriteFile(root() / "Sites/mine.json", "{\"directory\": \"  LocalHost \"}");
  sink_.lines.clear();
  EXPECT_FALSE(provisioner_.RegisterManagedDefaultSite(root(), &sink_));
  EXPECT_EQ(sink_
                .StartingWith("[provision] WARNING: unreadable registry file 'broken.json' "
                              "ignored: ")
                .size(),
            1u);
  EXPECT_TRUE(
      sink_.Has("[provision] registry entry for 'localhost' already present (mine.json) — "
                "skip."));
  fs::remove(root() / "Sites/mine.json");
  // With the matching entry gone a new one is written and its path returned. In the call above the
  // result was empty because an entry existed.
  EXPECT_TRUE(provisioner_.RegisterManagedDefaultSite(root(), &sink_));
}

TEST_F(InstanceProvisionerTest, WithoutInterfacesTheAliasesAreTheSitesOwn) {
  interfaces_.fail = true;
  // The registration is called on its own here, so the site that a full run would have copied is
  // put in place by hand.
  fs::create_directories(root() / "Sites/localhost");
  WriteFile(root() / "Sites/localhost/settings.xml", kSiteSettings);
  const auto file = provisioner_.RegisterManagedDefaultSite(root(), &sink_);
  ASSERT_TRUE(file);
  // The two are localhost and console.example. A failed lookup of the interfaces costs the address
  // aliases and a warning, but the entry is still written.
  EXPECT_EQ(json::Parse(ReadText(*file)).FindLastExact("aliases")->items().size(), 2u);
  EXPECT_EQ(sink_
                .StartingWith("[provision] WARNING: local addresses could not be enumerated for "
                              "the console site: ")
                .size(),
            1u);
}

TEST(ReadSiteNameAndAliasesTest, ADocumentTypeOrABrokenFileGivesNothing) {
  TempDir scratch;
  const fs::path file = scratch / "settings.xml";
  // An XML reader that accepted the document type could expand the entity and return "Injected" as
  // the name. The alias in this file is well formed, so its absence shows that the whole document
  // is rejected, not just the entity.
  WriteFile(file,
            "<!DOCTYPE Site [<!ENTITY n \"Injected\">]><Site><Name>&n;</Name><Aliases><A>"
            "<VirtualUrl>x</VirtualUrl></A></Aliases></Site>");
  auto [name, aliases] = InstanceProvisioner::ReadSiteNameAndAliases(file);
  EXPECT_FALSE(name);
  EXPECT_TRUE(aliases.empty());
  // The alias element is called A here and not Alias, so its own name is not what matters. TRUE in
  // capitals also counts as a redirect.
  WriteFile(file,
            "<Site><Name>Plain</Name><Aliases><A><VirtualUrl>x</VirtualUrl>"
            "<IsRedirect>TRUE</IsRedirect></A></Aliases></Site>");
  std::tie(name, aliases) = InstanceProvisioner::ReadSiteNameAndAliases(file);
  EXPECT_EQ(name, "Plain");
  EXPECT_EQ(aliases, (std::vector<InstanceProvisioner::SiteAlias>{{"x", true}}));
  // A file that does not exist gives no name and does not throw.
  std::tie(name, aliases) = InstanceProvisioner::ReadSiteNameAndAliases(scratch / "none.xml");
  EXPECT_FALSE(name);
}

}  // namespace
}  // namespace morvantel::core::provisioning
