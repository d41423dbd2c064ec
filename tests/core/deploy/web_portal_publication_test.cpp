// The web portal's publication: its install-owned configuration keys, its data folders,
// the prerequisites it is checked against, and its IIS site and pool on a simulated
// machine when "--iis" asks for them.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/json_reader.h"
#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/deploy/framework_deployer.h"
#include "platform/machine_state/certificate_store.h"
#include "platform/machine_state/iis_configuration.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/instance_names.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::deploy {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using morvantel::testing::CapturingSink;
using morvantel::testing::ReadText;
using morvantel::testing::ThrownMessage;
using morvantel::testing::WriteFile;

// The StaticFiles value expected when the configuration holds none, cannot be read or holds
// blanks. It is compared as one string, so the order of the extensions counts too.
constexpr const char* kStaticFiles =
    ".htm,.html,.txt,.css,.js,.map,.json,.png,.jpg,.jpeg,.gif,.ico,.svg,.webp,.avif,.woff,.woff2,"
    ".ttf,.otf,.eot,.pdf,.zip,.rar,.mp4,.ogg,.webm,.swf,.tpl,.cur,.msg";

// Gives a test its own simulated machine, fixed clock and seeded random source, and publishes into
// files below that machine's system drive. A test lays files and sets options_ first, calls
// Publish(), then checks the result, the lines in sink_ and the files on disk. The helpers read
// options_ when called, so a change made between two publications counts for the second.
class WebPortalTest : public ::testing::Test {
 protected:
  // Root() and Web() are built from InstallPath, so it has to be set before the two folders are
  // made. The HTTPS port starts out empty: a test that wants an HTTPS binding or a certificate
  // sets it itself.
  WebPortalTest() {
    options_.InstallPath = (machine_.machine().SystemDrive() / "Morvantel").string();
    options_.InstanceName = morvantel::testing::ParsedName("Plant7");
    options_.WebPortalHttpPort = 8080;
    options_.WebPortalHttpsPort = std::nullopt;
    fs::create_directories(Root());
    fs::create_directories(Web());
  }

  fs::path Install() const { return options_.InstallPath; }
  fs::path Web() const { return Install() / "Web"; }
  fs::path Root() const { return Install() / "Apps/Instance/Plant7"; }
  fs::path Config() const { return Web() / "appsettings.json"; }

  FrameworkDeployer Deployer() {
    FrameworkDeployerSeams seams{.clock = clock_, .random = random_};
    // The port check asks busy_ through the captured this, so a test may fill the set at any time
    // before it publishes. A port is free unless it is listed.
    seams.is_port_available = [this](int port) { return !busy_.contains(port); };
    return FrameworkDeployer(machine_.machine(), machine_.runner(), seams);
  }
  FrameworkDeployResult Publish() {
    // The result is new for each call, while sink_ keeps the lines of earlier calls. Warnings
    // therefore belong to one publication, but a log line may come from a previous one.
    FrameworkDeployResult result;
    Deployer().PublishWebPortal(Web(), options_, &sink_, result);
    return result;
  }
  // The framework pool and the instance configuration a finished framework install leaves.
  void LayFrameworkPool(
      const std::string& instance_json = "{\"Framework\":{\"Version\":\"v1.02.3\"}}") {
    WriteFile(Root() / "Version/instance.json", instance_json);
    // Two bytes are enough to satisfy the check, which needs the library below a version folder of
    // the pool. Here it lies in lib/net8.0, in the prerequisite cases directly in the version
    // folder, and both places are accepted.
    WriteFile(Root() /
                  "Version/Current/Nugets/NugetLibs/Morvantel.Gate/1.2.3/lib/net8.0/"
                  "Morvantel.Gate.dll",
              "MZ");
  }
  json::Value Settings() const {
    // The file is parsed anew on each call, so an assertion sees what is on disk at that moment.
    // The parsed document is a temporary that ends with this statement, hence a copy is returned
    // and not a pointer into it.
    return *json::Parse(ReadText(Config())).FindLastExact("Settings");
  }
  std::string Setting(std::string_view key) const {
    // The local copy keeps the object alive while value points into it. A missing key becomes
    // "(absent)", which lets a test assert that a key is gone.
    const json::Value settings = Settings();
    const json::Value* value = settings.FindLastExact(key);
    return value == nullptr ? "(absent)" : value->as_string();
  }

  platform::testing::SimulatedMachine machine_;
  // This fixed time, 2026-10-01 09:30:00, appears in the name of a kept unreadable file as
  // 20261001093000000. Moving it changes the name that test expects.
  common::time::FakeClock clock_{*common::time::FromCivil({2026, 10, 1, 9, 30, 0, 0})};
  common::random::SeededRandomSource random_{3};
  std::set<int> busy_;
  FrameworkDeployOptions options_;
  CapturingSink sink_;
};

TEST_F(WebPortalTest, AMissingConfigurationIsCreatedWithTheInstallKeysAndStaticFiles) {
  LayFrameworkPool();
  const FrameworkDeployResult result = Publish();

  const json::Value document = json::Parse(ReadText(Config()));
  ASSERT_EQ(document.members().size(), 1u);
  std::vector<std::string> keys;
  const json::Value settings = Settings();
  for (const auto& member : settings.members()) keys.push_back(member.name);
  // The vectors are compared in order, so the sequence in which the keys are written counts.
  // MainSite is not among them because this test gives no value for it; the next test does and
  // finds it written.
  EXPECT_EQ(keys, (std::vector<std::string>{"MainPath", "AppFileExtender", "PortalPath", "LogPath",
                                            "RequestSerializerPath", "AppServiceUrl",
                                            "WorkflowServiceUrl", "StaticFiles"}));
  // MainPath, PortalPath and LogPath end in a slash, while AppFileExtender names the same
  // Applications folder as MainPath without one.
  EXPECT_EQ(Setting("MainPath"), (Root() / "Applications").string() + "/");
  EXPECT_EQ(Setting("AppFileExtender"), (Root() / "Applications").string());
  EXPECT_EQ(Setting("PortalPath"), Web().string() + "/");
  EXPECT_EQ(Setting("LogPath"), (Web() / "App_Data/Logs").string() + "/");
  EXPECT_EQ(Setting("AppServiceUrl"), "http://127.0.0.1:5005");
  EXPECT_EQ(Setting("WorkflowServiceUrl"), "http://127.0.0.1:5006");
  EXPECT_EQ(Setting("StaticFiles"), kStaticFiles);
  EXPECT_TRUE(sink_.Has("Reconciling Web.Portal config → " + Config().string() +
                        " (shipped file absent — created)"));
  EXPECT_TRUE(result.WebPortalFailures.empty());
  EXPECT_EQ(result.Warnings,
            (std::vector<std::string>{"IIS was not configured (no --iis): the public Web.Portal "
                                      "front-end is not published."}));
  EXPECT_TRUE(result.RegisteredHosts.empty());
  for (const char* folder :
       {"App_Data/Logs", "App_Data/Logs/Errors", "App_Data/Logs/Performance", "App_Data/Logs/Gates",
        "App_Data/Security/Tokens", "App_Data/RequestSR"}) {
    EXPECT_TRUE(fs::is_directory(Web() / folder)) << folder;
  }
  // This is one line for each of the six folders above. Their parents App_Data and
  // App_Data/Security are created along the way and must not add lines, or the count would exceed
  // six.
  EXPECT_EQ(sink_.StartingWith("[layout] Web App_Data dir created: ").size(), 6u);
  EXPECT_TRUE(sink_.Has("[svc][prereq] Web.Portal OK: '" +
                        (Root() / "Version/instance.json").string() +
                        "' present (Framework.Version=v1.02.3), Current/Nugets/NugetLibs carries "
                        "Morvantel.Gate.dll, Settings:MainPath → '" +
                        Root().string() + "'"));
}

TEST_F(WebPortalTest, AShippedFileWithCommentsAndATrailingCommaKeepsItsOtherKeys) {
  LayFrameworkPool();
  options_.MainSite = "https://portal.example.test";
  // The comment and the trailing commas are not strict JSON. The file must still be read and not
  // rebuilt, or Logging and Theme would be lost.
  WriteFile(
      Config(),
      "{\n  // shipped with the release\n  \"Logging\": { \"Level\": \"Warning\" },\n"
      "  \"Settings\": {\n    \"MainPath\": \"C:\\\\Old\\\\\",\n    \"AppServiceUrl\": 5005,\n"
      "    \"StaticFiles\": \".htm\",\n    \"Theme\": \"dark\",\n  },\n}\n");
  const FrameworkDeployResult result = Publish();
  EXPECT_EQ(std::count_if(
                result.Warnings.begin(), result.Warnings.end(),
                [](const std::string& w) { return w.find("unparseable") != std::string::npos; }),
            0);
  const json::Value document = json::Parse(ReadText(Config()));
  EXPECT_EQ(document.FindLastExact("Logging")->FindLastExact("Level")->as_string(), "Warning");
  EXPECT_EQ(Setting("Theme"), "dark");
  EXPECT_EQ(Setting("StaticFiles"), ".htm");
  EXPECT_EQ(Setting("MainSite"), "https://portal.example.test");
  EXPECT_TRUE(sink_.Has("[config] Settings:MainPath rewritten: 'C:\\Old\\' -> '" +
                        (Root() / "Applications").string() + "/'"));
  // A number where a text belongs counts as no value.
  EXPECT_TRUE(sink_.Has("[config] Settings:AppServiceUrl set = http://127.0.0.1:5005"));
  EXPECT_TRUE(sink_.Has("[config] Settings:StaticFiles already present - left as shipped"));
  EXPECT_TRUE(sink_.Has("Reconciling Web.Portal config → " + Config().string() +
                        " (shipped file present — install-owned keys rewritten)"));
  // The first run logged AppServiceUrl as set. With its lines cleared, "already correct" has to
  // come from the second run, which finds the text the first one wrote in place of the number.
  sink_.lines.clear();
  Publish();
  EXPECT_TRUE(sink_.Has("[config] Settings:AppServiceUrl already correct = http://127.0.0.1:5005"));
}

TEST_F(WebPortalTest, AnUnreadableFileIsKeptBesideItBeforeTheRebuild) {
  LayFrameworkPool();
  WriteFile(Config(), "{ \"Settings\": { \"Secret\": \"keep me\" ");
  const FrameworkDeployResult result = Publish();
  const fs::path kept = Web() / "appsettings.json.unreadable-20261001093000000";
  EXPECT_EQ(ReadText(kept), "{ \"Settings\": { \"Secret\": \"keep me\" ");
  ASSERT_FALSE(result.Warnings.empty());
  // Searching with rfind at position 0 tests for a prefix. The parser's reason between the
  // parentheses is left open, and the rest of the message is looked for separately.
  EXPECT_EQ(result.Warnings[0].rfind("Web.Portal appsettings.json was unparseable (", 0), 0u);
  EXPECT_NE(result.Warnings[0].find(") — rebuilt from install values. The unreadable file was "
                                    "kept as '" +
                                    kept.string() + "'."),
            std::string::npos);
  EXPECT_EQ(Setting("Secret"), "(absent)");
  EXPECT_EQ(Setting("StaticFiles"), kStaticFiles);
}

TEST_F(WebPortalTest, ARootThatIsNotAnObjectEndsTheDeployment) {
  // This is valid JSON with the wrong kind of root. It is not rebuilt as an unreadable file is,
  // but ends the publication with an exception.
  WriteFile(Config(), "[1, 2]");
  EXPECT_EQ(ThrownMessage([&] { Publish(); }),
            "Web.Portal appsettings.json root is not a JSON object: " + Config().string());
}

TEST_F(WebPortalTest, BlankStaticFilesGetTheDefault) {
  LayFrameworkPool();
  // Three spaces count as absent, and the log line says so. A value with text, such as the shipped
  // ".htm" above, is left alone.
  WriteFile(Config(), "{\"Settings\":{\"StaticFiles\":\"   \"}}");
  Publish();
  EXPECT_EQ(Setting("StaticFiles"), kStaticFiles);
  EXPECT_TRUE(sink_.Has(
      std::string("[config] Settings:StaticFiles was absent - default written = ") + kStaticFiles));
}

TEST_F(WebPortalTest, ABusyHttpPortAndAFolderThatCannotBeMadeAreWarnings) {
  LayFrameworkPool();
  busy_ = {8080};
  // A plain file at App_Data/Security keeps the folder Security/Tokens from being created below
  // it, without any change of permissions.
  WriteFile(Web() / "App_Data/Security", "a file where a folder belongs");
  const FrameworkDeployResult result = Publish();
  EXPECT_EQ(result.Warnings.at(0), "Port 8080 already in use — assuming IIS/nginx owns it.");
  // The system's own error text follows the colon and can differ between platforms, so the
  // comparison stops there. The indexes also fix the order: the port is reported before the
  // folder.
  EXPECT_EQ(result.Warnings.at(1).rfind("Could not create Web App_Data directory '" +
                                            (Web() / "App_Data/Security/Tokens").string() + "': ",
                                        0),
            0u);
}

// Holds the files that leave one prerequisite unmet and the start of the message expected for it.
// The paths are known only once the fixture has its machine, so the message carries placeholders
// that the test fills in.
struct PrerequisiteCase {
  const char* name;
  std::optional<std::string> instance_json;  // nullopt: no file
  bool gate_dll;
  std::string failure;  // %ROOT% and %FILE% replaced
};

class WebPortalPrerequisiteTest : public WebPortalTest,
                                  public ::testing::WithParamInterface<PrerequisiteCase> {};

TEST_P(WebPortalPrerequisiteTest, AnUnmetOneIsHandedBackAndIisIsNotTouched) {
  const PrerequisiteCase& c = GetParam();
  if (c.instance_json) WriteFile(Root() / "Version/instance.json", *c.instance_json);
  if (c.gate_dll) {
    WriteFile(Root() / "Version/Current/Nugets/NugetLibs/Morvantel.Gate/1.0.0/Morvantel.Gate.dll",
              "MZ");
  }
  // IIS, a certificate and an HTTPS port are all asked for, so a publication that went on despite
  // the unmet prerequisite would change the IIS configuration and the certificate store. Without
  // these options the checks that both stayed as they were would prove little.
  options_.EnableIis = true;
  options_.GenerateSelfSignedCertificate = true;
  options_.WebPortalHttpsPort = 8443;
  const std::string before = ReadText(platform::IisConfigurationPath(machine_.machine()));
  const FrameworkDeployResult result = Publish();

  std::string failure = c.failure;
  const std::string file = (Root() / "Version/instance.json").string();
  if (const auto at = failure.find("%FILE%"); at != std::string::npos) failure.replace(at, 6, file);
  if (const auto at = failure.find("%ROOT%"); at != std::string::npos)
    failure.replace(at, 6, Root().string());
  ASSERT_EQ(result.WebPortalFailures.size(), 1u);
  // Only the beginning is compared, since a message may go on with text the case does not hold,
  // such as the parser's reason. If the message is shorter than expected, substr returns what
  // there is and the comparison fails.
  EXPECT_EQ(result.WebPortalFailures[0].substr(0, failure.size()), failure);
  EXPECT_TRUE(sink_.Has("[svc][prereq] UNMET: " + result.WebPortalFailures[0]));
  EXPECT_TRUE(
      sink_.Has("[svc] NOT registering/starting Morvantel.Plant7.WebPortal — 1 unmet "
                "prerequisite(s); the install will abort rather than leave a host "
                "restarting into the same missing file."));
  EXPECT_TRUE(result.RegisteredHosts.empty());
  EXPECT_EQ(ReadText(platform::IisConfigurationPath(machine_.machine())), before);
  EXPECT_TRUE(platform::CertificateThumbprints(machine_.machine(), {"LocalMachine", "My"}).empty());
}

// Each case breaks one prerequisite. NotParsable is well-formed JSON whose version is a number;
// that is reported as not parsable, whereas a number in the portal's own settings counts as no
// value. NoGateLibrary gives Portal.Version alone, which is accepted in place of
// Framework.Version, so the missing library is what fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebPortalPrerequisiteTest,
    ::testing::Values(
        PrerequisiteCase{"NoInstanceConfiguration", std::nullopt, true,
                         "instance configuration '%FILE%' has not been written yet "
                         "(Hosts/Morvantel.Web.Portal/InstanceConfiguration:39-40 throws "
                         "FileNotFoundException on this)"},
        PrerequisiteCase{
            "NoVersion", std::string("{\"Framework\":{}}"), true,
            "'%FILE%' carries neither Framework.Version nor Portal.Version, so nothing "
            "names the framework pool to load (InstanceConfiguration:48-49 throws "
            "InvalidOperationException on this)"},
        PrerequisiteCase{"NotParsable", std::string("{\"Framework\":{\"Version\":1}}"), true,
                         "'%FILE%' is not parsable JSON: "},
        PrerequisiteCase{
            "NoGateLibrary", std::string("{\"Portal\":{\"Version\":\"v2.0.0\"}}"), false,
            "the instance framework pool does not carry Morvantel.Gate.dll — expected "
            "it under '%ROOT%/Version/Current/Nugets/NugetLibs/Morvantel.Gate/"
            "{version}/'. This is the pool the hosts load from; Portal.Version='v2.0.0' "
            "in '"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebPortalTest, AMainPathOfAnotherTreeOrLetterCaseFailsTheCheck) {
  LayFrameworkPool();
  WriteFile(Config(), "{\"Settings\":{\"MainPath\":\"/elsewhere/Applications/\"}}");
  // The check is called directly because Publish() would first rewrite MainPath to the right
  // value, and the mismatch would not reach it.
  const auto prerequisites =
      FrameworkDeployer::EvaluateWebPortalPrerequisites(Web(), options_, &sink_);
  EXPECT_FALSE(prerequisites.Satisfied);
  // The last folder is dropped from MainPath and the remainder compared with the instance root:
  // /elsewhere/Applications/ gives /elsewhere.
  EXPECT_EQ(prerequisites.Failures,
            (std::vector<std::string>{"Settings:MainPath '/elsewhere/Applications/' resolves to "
                                      "'/elsewhere', not to this install's instance root '" +
                                      Root().string() +
                                      "' — Web.Portal would look for instance.json in the wrong "
                                      "tree"}));
  // Changing the letter case of the instance name, Plant7 to PLANT7, is enough to fail, so the
  // comparison does not ignore case. This call also passes no sink, which the check accepts.
  std::string upper = Root().string();
  upper.replace(upper.find("Plant7"), 6, "PLANT7");
  WriteFile(Config(), "{\"Settings\":{\"MainPath\":\"" + upper + "/Applications/\"}}");
  EXPECT_FALSE(
      FrameworkDeployer::EvaluateWebPortalPrerequisites(Web(), options_, nullptr).Satisfied);
}

TEST_F(WebPortalTest, AnUnreadableConfigurationGivesTheReadBackAndTheMainPathFailures) {
  LayFrameworkPool();
  // Settings exists but is a number, so the file parses and fails one step later. Both failures
  // are reported, the read-back first, because no MainPath can be taken from such a file.
  WriteFile(Config(), "{\"Settings\": 7}");
  const auto prerequisites =
      FrameworkDeployer::EvaluateWebPortalPrerequisites(Web(), options_, &sink_);
  ASSERT_EQ(prerequisites.Failures.size(), 2u);
  EXPECT_EQ(prerequisites.Failures[0],
            "Web.Portal config '" + Config().string() +
                "' could not be read back: Settings is not a JSON object");
  EXPECT_EQ(prerequisites.Failures[1],
            "Settings:MainPath is not configured in '" + Config().string() +
                "' (Web.Portal aborts on this before it opens a socket)");
}

// The IIS site and pool as the simulated machine's applicationHost.config holds them.
struct PublishedSite {
  std::string pool;
  std::string physical_path;
  // An entry is the protocol, a space and the address:port:host text of IIS, for example "http
  // *:8080:portal.example.test".
  std::vector<std::string> bindings;
};

PublishedSite ReadSite(const platform::Machine& machine, const std::string& site_name) {
  pugi::xml_document document;
  document.load_file(platform::IisConfigurationPath(machine).c_str());
  // If the site is not there, this is a null node, and pugixml answers lookups on it with empty
  // text, so the caller's comparison fails and nothing crashes. The name stands between single
  // quotes in the XPath and so must not contain one.
  const pugi::xml_node site =
      document.select_node(("//sites/site[@name='" + site_name + "']").c_str()).node();
  PublishedSite published;
  published.pool = site.child("application").attribute("applicationPool").value();
  published.physical_path =
      site.child("application").child("virtualDirectory").attribute("physicalPath").value();
  for (const pugi::xml_node& binding : site.child("bindings").children("binding")) {
    published.bindings.push_back(std::string(binding.attribute("protocol").value()) + " " +
                                 binding.attribute("bindingInformation").value());
  }
  return published;
}

TEST_F(WebPortalTest, WithIisTheSiteAndPoolArePublishedWithASelfSignedCertificate) {
  LayFrameworkPool();
  options_.EnableIis = true;
  options_.GenerateSelfSignedCertificate = true;
  options_.WebPortalHttpsPort = 8443;
  options_.WebPortalHostName = "portal.example.test";
  const FrameworkDeployResult result = Publish();

  EXPECT_EQ(result.RegisteredHosts, (std::vector<std::string>{"IIS:Morvantel.Plant7.WebPortal"}));
  EXPECT_TRUE(result.Warnings.empty());
  const PublishedSite site = ReadSite(machine_.machine(), "Morvantel.Plant7.WebPortal");
  EXPECT_EQ(site.pool, "Morvantel.Plant7.WebPortalPool");
  EXPECT_EQ(site.physical_path, Web().string());
  EXPECT_EQ(site.bindings, (std::vector<std::string>{"http *:8080:portal.example.test",
                                                     "https *:8443:portal.example.test"}));
  const auto certificates =
      platform::CertificateThumbprints(machine_.machine(), {"LocalMachine", "My"});
  ASSERT_EQ(certificates.size(), 1u);
  EXPECT_EQ(sink_.StartingWith("Self-signed cert created (thumbprint ").size(), 1u);
  EXPECT_TRUE(
      sink_.Has("IIS site → site='Morvantel.Plant7.WebPortal' "
                "appPool='Morvantel.Plant7.WebPortalPool' physicalPath='" +
                Web().string() + "'"));
  EXPECT_TRUE(
      sink_.Has("[svc] starting IIS:Morvantel.Plant7.WebPortal (instance.json present, "
                "Framework.Version=v1.02.3, Current/Nugets/NugetLibs/Morvantel.Gate "
                "resolved, Settings:MainPath → " +
                Root().string() + ")"));
}

TEST_F(WebPortalTest, AGivenThumbprintOrNoHttpsPortMakesNoCertificate) {
  LayFrameworkPool();
  options_.EnableIis = true;
  options_.GenerateSelfSignedCertificate = true;
  // In the first run a certificate is asked for, but there is no HTTPS port to bind it to.
  options_.WebPortalHttpsPort = std::nullopt;
  Publish();
  options_.WebPortalHttpsPort = 8443;
  // In the second run there is a port, and the given thumbprint takes precedence over the
  // generation that is still asked for. The checks below cover both runs, since the machine and
  // sink_ are shared by them.
  options_.WebPortalCertificateThumbprint = "AB12";
  Publish();
  EXPECT_TRUE(platform::CertificateThumbprints(machine_.machine(), {"LocalMachine", "My"}).empty());
  EXPECT_TRUE(sink_.StartingWith("Self-signed cert created").empty());
}

// What the publication leaves undone is a warning of its result, which the install reports
// as a "[warn] " line: a failing folder grant, a certificate that could not be bound (its
// HTTPS binding then left out), an HTTPS port without a certificate (no binding written).
struct IisWarningCase {
  std::string name;
  std::optional<std::string> thumbprint;
  // The simulated tool that fails, its exit code and its error output.
  std::optional<std::tuple<std::string, int, std::string>> fault;
  std::vector<std::string> bindings;
  // The texts leave out the site prefix, which the test puts before each one.
  std::vector<std::string> warnings;

  // GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages,
  // not a dump of the struct.
  friend void PrintTo(const IisWarningCase& c, std::ostream* out) { *out << c.name; }
};

class IisPublicationWarningTest : public WebPortalTest,
                                  public ::testing::WithParamInterface<IisWarningCase> {};

constexpr std::string_view kSiteWarning = "IIS:Morvantel.Plant7.WebPortal: ";
constexpr std::string_view kThumbprint = "0123456789ABCDEF0123456789ABCDEF01234567";

TEST_P(IisPublicationWarningTest, WhatAToolLeftUndoneIsAWarningOfTheResult) {
  LayFrameworkPool();
  options_.EnableIis = true;
  options_.WebPortalHttpsPort = 8443;
  options_.WebPortalCertificateThumbprint = GetParam().thumbprint;
  // The fault has to be in the simulated machine's settings before the publication starts. The
  // named tool then ends with this exit code and error text.
  if (const auto& fault = GetParam().fault) {
    machine_.EditSettings([&](json::Value& settings) {
      json::Value entry = json::Value::Object();
      entry.Set("tool", json::Value::String(std::get<0>(*fault)));
      entry.Set("exitCode", json::Value::Integer(std::get<1>(*fault)));
      entry.Set("stderr", json::Value::String(std::get<2>(*fault)));
      settings.Set("faults", json::Value::Array()).PushBack(std::move(entry));
    });
  }

  const FrameworkDeployResult result = Publish();

  // The site counts as registered in every case: a warning tells of a part left undone and does
  // not take back the publication.
  EXPECT_EQ(result.RegisteredHosts, (std::vector<std::string>{"IIS:Morvantel.Plant7.WebPortal"}));
  EXPECT_EQ(ReadSite(machine_.machine(), "Morvantel.Plant7.WebPortal").bindings,
            GetParam().bindings);
  std::vector<std::string> expected;
  for (const std::string& warning : GetParam().warnings) {
    expected.push_back(std::string(kSiteWarning) + warning);
  }
  // The whole list is compared, so the case without warnings also shows that nothing else was
  // reported.
  EXPECT_EQ(result.Warnings, expected);
}

// A tool's exit code and its error text, without the final line end, go into the warning: code 5
// and "Access is denied.\r\n" give "(5): Access is denied.". A refused folder grant keeps both
// bindings, while a failed certificate binding drops the HTTPS one and gives the netsh warning
// alone, without the one about a missing certificate. No host name is set here, so the bindings
// end in a colon.
INSTANTIATE_TEST_SUITE_P(
    Tools, IisPublicationWarningTest,
    ::testing::Values(
        IisWarningCase{"NoCertificateNoHttpsBinding",
                       std::nullopt,
                       std::nullopt,
                       {"http *:8080:"},
                       {"no HTTPS binding on port 8443, since no certificate is bound to it. Set "
                        "Deploy:WebPortalCertificateThumbprint (a certificate of the machine's "
                        "store) or Deploy:GenerateSelfSignedCertificate (true) in "
                        "appsettings.json to bind one, or Deploy:WebPortalHttpsPort to null for "
                        "none."}},
        IisWarningCase{
            "FolderGrantRefused",
            std::string(kThumbprint),
            std::tuple<std::string, int, std::string>{"icacls", 5, "Access is denied.\r\n"},
            {"http *:8080:", "https *:8443:"},
            {"icacls grant for 'IIS AppPool\\Morvantel.Plant7.WebPortalPool' failed "
             "(5): Access is denied."}},
        IisWarningCase{"CertificateNotBound",
                       std::string(kThumbprint),
                       std::tuple<std::string, int, std::string>{
                           "netsh", 1312, "SSL Certificate add failed, Error: 1312\r\n"},
                       {"http *:8080:"},
                       {"netsh sslcert bind failed (1312): SSL Certificate add failed, Error: "
                        "1312"}},
        IisWarningCase{"CertificateBound",
                       std::string(kThumbprint),
                       std::nullopt,
                       {"http *:8080:", "https *:8443:"},
                       {}}),
    [](const ::testing::TestParamInfo<IisWarningCase>& info) { return info.param.name; });

}  // namespace
}  // namespace morvantel::core::deploy
