// The IIS publication against a fresh simulated machine: the application pool and the
// site as applicationHost.config holds them after a create and after an update, the
// folder rights the simulated icacls records, the certificate binding the simulated
// netsh records (with a real certificate from the simulated New-SelfSignedCertificate),
// and the warning lines of failing tools.

#include "platform/iis/iis_site_configurator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "common/random/guid.h"
#include "common/text/unicode_text.h"
#include "platform/iis/self_signed_cert_generator.h"
#include "platform/machine_state/certificate_store.h"
#include "platform/machine_state/iis_configuration.h"
#include "platform/process/windows_command_line.h"
#include "platform/winsim_tools/icacls_tool.h"
#include "platform/winsim_tools/netsh_tool.h"
#include "tests/support/scripted_tool_runner.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/thrown_message.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;
using namespace std::chrono_literals;
using SiteSpec = IisSiteConfigurator::IisSiteSpec;
using Strings = std::vector<std::string>;
using testing::ReadText;
using testing::SimulatedMachine;
using testing::WriteText;

// Passes every run on to the machine's runner and keeps what was asked and answered.
class RecordingRunner final : public ToolRunner {
 public:
  // The inner runner is kept by reference, so it must outlive this object. A settings edit
  // replaces the machine's runner, and a recorder built before the edit must not be used after it.
  explicit RecordingRunner(ToolRunner& inner) : inner_(inner) {}
  ToolResult Run(const ToolRequest& request) override {
    // The request is stored before the inner run and the answer after it. If the inner run throws,
    // the request stays on record without a result, and the two lists no longer match by index.
    requests.push_back(request);
    results.push_back(inner_.Run(request));
    return results.back();
  }
  // Gives the tool names in the order they ran. Comparing the whole list therefore checks the
  // order of the tools and also that no other tool was started.
  Strings Files() const {
    Strings files;
    for (const auto& request : requests) files.push_back(request.file);
    return files;
  }
  // As long as no run throws, requests[i] and results[i] belong to the same run, and the tests
  // rely on that when they read index 1 for netsh.
  std::vector<ToolRequest> requests;
  std::vector<ToolResult> results;

 private:
  ToolRunner& inner_;
};

using ScriptedRunner = platform::testing::ScriptedToolRunner;

constexpr std::string_view kPool = "Morvantel.Plant7.WebPortalPool";
constexpr std::string_view kSite = "Morvantel.Plant7.WebPortal";

class IisSiteConfiguratorTest : public ::testing::Test {
 protected:
  // The folder has to exist before a publication, because the simulated icacls answers code 2 for
  // a path that is not there and every run would then carry a warning.
  void SetUp() override { fs::create_directories(WebFolder() / "wwwroot"); }

  // This is a native path below the simulated system drive and differs from machine to machine, so
  // expected texts are put together from WebFolder() and not written out as a literal.
  fs::path WebFolder() const { return machine_.machine().SystemDrive() / "Morvantel" / "Web"; }
  fs::path ConfigurationFile() const { return IisConfigurationPath(machine_.machine()); }
  // Reads the file from disk on each call, so a test can keep the text from before a run and
  // compare it byte for byte with the text after it.
  std::string Configuration() const { return ReadText(ConfigurationFile()); }

  // HttpsPort, HostName and CertificateThumbprint stay unset, so a run with this spec writes one
  // HTTP binding and starts icacls but not netsh. Tests add the HTTPS members they need.
  SiteSpec HttpOnlySpec() const {
    SiteSpec spec;
    spec.SiteName = std::string(kSite);
    spec.AppPoolName = std::string(kPool);
    spec.PhysicalPath = WebFolder().string();
    spec.HttpPort = 8080;
    // An empty version is still written, as managedRuntimeVersion="", and appcmd then lists the
    // pool with nothing after "MgdVersion:".
    spec.ManagedRuntimeVersion = "";
    spec.IdentityType = "ApplicationPoolIdentity";
    return spec;
  }

  // A configurator over the machine as it is now (make faults before calling this: a
  // settings edit replaces the machine's runner).
  IisSiteConfigurator& Configurator() {
    // The recorder comes first because the configurator is built over it. Each call starts with an
    // empty record, so Files() and the indexes cover only the runs since the latest call. A
    // reference returned by an earlier call is no longer valid, since the old configurator is
    // destroyed here.
    recorder_ = std::make_unique<RecordingRunner>(machine_.runner());
    configurator_ = std::make_unique<IisSiteConfigurator>(machine_.machine(), *recorder_, random_);
    return *configurator_;
  }

  // Makes the named simulated tool fail with this code and error text. The whole "faults" list is
  // replaced, so a second call drops the fault of the first and only the latest one is in force.
  void AddFault(const std::string& tool, int exit_code, const std::string& standard_error) {
    machine_.EditSettings([&](json::Value& settings) {
      json::Value fault = json::Value::Object();
      fault.Set("tool", json::Value::String(tool));
      fault.Set("exitCode", json::Value::Integer(exit_code));
      fault.Set("stderr", json::Value::String(standard_error));
      json::Value faults = json::Value::Array();
      faults.PushBack(std::move(fault));
      settings.Set("faults", std::move(faults));
    });
  }

  std::string Appcmd(const std::string& arguments) {
    // Goes to the machine directly and not through the recorder, so looking at the result with
    // appcmd never shows up in Files().
    const ToolResult result = machine_.Run(
        (machine_.machine().System32Folder() / "inetsrv" / "appcmd.exe").string(), arguments);
    EXPECT_EQ(result.exit_code, 0) << result.standard_error;
    return result.standard_output;
  }

  SimulatedMachine machine_;
  // One source serves all configurators of a test and is not seeded again between them, so a
  // repeated certificate binding asks with a different appid than the first one did.
  common::random::SeededRandomSource random_{7};
  // Declared after machine_ and before configurator_. Members are destroyed in reverse order, so
  // the configurator goes before the recorder it uses, and the recorder before the machine's
  // runner.
  std::unique_ptr<RecordingRunner> recorder_;
  std::unique_ptr<IisSiteConfigurator> configurator_;
};

TEST_F(IisSiteConfiguratorTest, ACreateAddsThePoolAndTheSiteAndGrantsThePoolTheFolder) {
  // CreateOrUpdate returns the warnings of the steps that failed, so an empty list means that the
  // icacls grant went through.
  EXPECT_THAT(Configurator().CreateOrUpdate(HttpOnlySpec()), ::testing::IsEmpty());

  // The whole text is compared, which also fixes the order of attributes, the four-blank
  // indentation and the final line end. The first site on a machine gets id 1, and the pool is
  // written before the site that refers to it.
  EXPECT_EQ(
      Configuration(),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<configuration>\n"
      "    <system.applicationHost>\n"
      "        <applicationPools>\n"
      "            <add name=\"Morvantel.Plant7.WebPortalPool\" managedRuntimeVersion=\"\" "
      "managedPipelineMode=\"Integrated\" autoStart=\"true\">\n"
      "                <processModel identityType=\"ApplicationPoolIdentity\" />\n"
      "            </add>\n"
      "        </applicationPools>\n"
      "        <sites>\n"
      "            <site name=\"Morvantel.Plant7.WebPortal\" id=\"1\" serverAutoStart=\"true\">\n"
      "                <application path=\"/\" "
      "applicationPool=\"Morvantel.Plant7.WebPortalPool\">\n"
      "                    <virtualDirectory path=\"/\" physicalPath=\"" +
          WebFolder().string() +
          "\" />\n"
          "                </application>\n"
          "                <bindings>\n"
          "                    <binding protocol=\"http\" bindingInformation=\"*:8080:\" />\n"
          "                </bindings>\n"
          "            </site>\n"
          "        </sites>\n"
          "    </system.applicationHost>\n"
          "</configuration>\n");
  // The simulated IIS reads it back.
  EXPECT_EQ(Appcmd("list site"),
            "SITE \"Morvantel.Plant7.WebPortal\" (id:1,bindings:http/*:8080:,state:Started)\r\n");
  EXPECT_EQ(Appcmd("list apppool"),
            "APPPOOL \"Morvantel.Plant7.WebPortalPool\" (MgdVersion:,MgdMode:Integrated,"
            "state:Started)\r\n");

  // Only icacls ran, with the table's literal form; never netsh.
  EXPECT_EQ(recorder_->Files(), Strings{"icacls"});
  // Path and identity each stand in quotes of their own, with the rights inside the identity's
  // argument. The checks after this read what the simulated icacls recorded, so they show the
  // effect of the command and not just its text.
  EXPECT_EQ(recorder_->requests[0].arguments,
            "\"" + WebFolder().string() +
                "\" /grant \"IIS AppPool\\Morvantel.Plant7.WebPortalPool:(OI)(CI)RX\" /T");
  const auto grants = winsim::ReadAccessGrants(machine_.machine());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].path, WebFolder().string());
  EXPECT_EQ(grants[0].identity, "IIS AppPool\\Morvantel.Plant7.WebPortalPool");
  EXPECT_EQ(grants[0].rights, "(OI)(CI)RX");
  // The /T switch at the end of the arguments is what makes the simulated icacls record the grant
  // for the whole tree.
  EXPECT_TRUE(grants[0].whole_tree);
  EXPECT_TRUE(winsim::ReadSslCertBindings(machine_.machine()).empty());
}

TEST_F(IisSiteConfiguratorTest, TheIdentityTypeIsMatchedExactly) {
  // The comparison minds upper and lower case, and whatever does not match falls back to
  // ApplicationPoolIdentity without an error. "SpecificUser" is a value IIS knows, but it falls
  // back too; the spec has no member for a user name or password.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"LocalSystem", "LocalSystem"},
      {"LocalService", "LocalService"},
      {"NetworkService", "NetworkService"},
      {"ApplicationPoolIdentity", "ApplicationPoolIdentity"},
      {"localsystem", "ApplicationPoolIdentity"},
      {"LOCALSERVICE", "ApplicationPoolIdentity"},
      {"networkservice", "ApplicationPoolIdentity"},
      {"SpecificUser", "ApplicationPoolIdentity"},
      {"", "ApplicationPoolIdentity"},
  };
  for (const auto& [given, written] : cases) {
    EXPECT_EQ(IisSiteConfigurator::PoolIdentityType(given), written) << given;
  }
  SiteSpec spec = HttpOnlySpec();
  // The same fallback seen through a full run: the file gets the matched type and not the text of
  // the spec, while the runtime version goes in as given.
  spec.IdentityType = "localsystem";
  spec.ManagedRuntimeVersion = "v4.0";
  Configurator().CreateOrUpdate(spec);
  const std::string configuration = Configuration();
  EXPECT_NE(configuration.find("managedRuntimeVersion=\"v4.0\""), std::string::npos);
  EXPECT_NE(configuration.find("<processModel identityType=\"ApplicationPoolIdentity\" />"),
            std::string::npos)
      << configuration;

  // The second run finds the pool of the first and rewrites its processModel, so the identity type
  // changes without a second pool entry.
  spec.IdentityType = "NetworkService";
  Configurator().CreateOrUpdate(spec);
  EXPECT_NE(Configuration().find("<processModel identityType=\"NetworkService\" />"),
            std::string::npos);
  // Still one pool and one site.
  EXPECT_EQ(Appcmd("list apppool"),
            "APPPOOL \"Morvantel.Plant7.WebPortalPool\" (MgdVersion:v4.0,MgdMode:Integrated,"
            "state:Started)\r\n");
  EXPECT_EQ(Appcmd("list site"),
            "SITE \"Morvantel.Plant7.WebPortal\" (id:1,bindings:http/*:8080:,state:Started)\r\n");
}

TEST_F(IisSiteConfiguratorTest, AHostNameGoesIntoEveryBindingAndAPortBelowOneMeansNoHttps) {
  SiteSpec spec = HttpOnlySpec();
  spec.HostName = "portal.example.com";
  // An HTTPS binding needs a port of at least one and a thumbprint. This first run has only the
  // port, the second has both, and the last has only the thumbprint.
  spec.HttpsPort = 5443;
  // No thumbprint: no certificate to bind, so neither an HTTPS binding nor netsh.
  Configurator().CreateOrUpdate(spec);
  // The host name is the third part of the binding information: port 8080 and this host give
  // "*:8080:portal.example.com".
  EXPECT_EQ(Appcmd("list site"),
            "SITE \"Morvantel.Plant7.WebPortal\" (id:1,bindings:http/*:8080:portal.example.com,"
            "state:Started)\r\n");
  EXPECT_EQ(recorder_->Files(), Strings{"icacls"});
  // No certificate with this hash is created in the test. The simulated netsh records the binding
  // all the same, as the count at the end shows.
  spec.CertificateThumbprint = "0123456789ABCDEF0123456789ABCDEF01234567";
  Configurator().CreateOrUpdate(spec);
  EXPECT_EQ(Appcmd("list site"),
            "SITE \"Morvantel.Plant7.WebPortal\" (id:1,bindings:http/*:8080:portal.example.com,"
            "https/*:5443:portal.example.com,state:Started)\r\n");
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping
  // and would split the macro's arguments at the comma between the two names.
  EXPECT_EQ(recorder_->Files(), (Strings{"icacls", "netsh"}));

  // A host name that is set but empty gives the same binding as one that is not set, "*:8080:".
  spec.HostName = "";
  spec.HttpsPort = 0;
  // The thumbprint is given again so that the port of 0 is the only reason left for having no
  // HTTPS binding.
  spec.CertificateThumbprint = "0123456789ABCDEF0123456789ABCDEF01234567";
  Configurator().CreateOrUpdate(spec);
  EXPECT_EQ(Appcmd("list site"),
            "SITE \"Morvantel.Plant7.WebPortal\" (id:1,bindings:http/*:8080:,state:Started)\r\n");
  EXPECT_EQ(recorder_->Files(), Strings{"icacls"});
  // Only the binding of the run with a thumbprint and a port.
  const auto bindings = winsim::ReadSslCertBindings(machine_.machine());
  // The last run replaced the site's bindings and so dropped its HTTPS binding, but the record
  // netsh made for port 5443 is still on the machine. Dropping HTTPS from a site does not remove
  // the certificate binding.
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings[0].ip_port, "0.0.0.0:5443");
}

// A configuration as an administrator may have left it. The pool's name differs from the spec's in
// case, the pool carries attributes the configurator does not set, the site has a second
// application and a second virtual directory, and its bindings include an upper-case HTTPS and a
// net.tcp one. The indentation is two blanks. The text starts right after the opening parenthesis,
// because an XML declaration must be the first thing in a document.
constexpr std::string_view kPublished = R"(<?xml version="1.0" encoding="UTF-8"?>
<configuration>
  <!-- kept -->
  <system.applicationHost>
    <applicationPools>
      <add name="morvantel.plant7.webportalpool" managedRuntimeVersion="v2.0" managedPipelineMode="Classic" queueLength="2000">
        <processModel identityType="LocalSystem" idleTimeout="00:00:00" />
      </add>
      <add name="Other.Pool" />
    </applicationPools>
    <sites>
      <site name="Default Web Site" id="1">
        <application path="/" applicationPool="Other.Pool">
          <virtualDirectory path="/" physicalPath="C:\inetpub\wwwroot" />
        </application>
        <bindings>
          <binding protocol="http" bindingInformation="*:80:" />
        </bindings>
      </site>
      <site name="Morvantel.Plant7.WebPortal" id="7">
        <application path="/" applicationPool="Other.Pool">
          <virtualDirectory path="/" physicalPath="C:\Old\Web" />
          <virtualDirectory path="/docs" physicalPath="C:\Old\Docs" />
        </application>
        <application path="/api" applicationPool="Other.Pool">
          <virtualDirectory path="/" physicalPath="C:\Old\Api" />
        </application>
        <bindings>
          <binding protocol="HTTPS" bindingInformation="*:443:" />
          <binding protocol="http" bindingInformation="*:80:old.example.com" />
          <binding protocol="net.tcp" bindingInformation="808:*" />
        </bindings>
      </site>
    </sites>
  </system.applicationHost>
</configuration>
)";

// An update changes only what the spec covers and keeps the rest of the file: the comment, the
// other pool and site, and the site's own id 7.
TEST_F(IisSiteConfiguratorTest, AnUpdateRepointsTheSiteAndReplacesItsBindings) {
  WriteText(ConfigurationFile(), kPublished);
  SiteSpec spec = HttpOnlySpec();
  spec.HttpPort = 8081;
  spec.HttpsPort = 5443;
  spec.CertificateThumbprint = "0123456789ABCDEF0123456789ABCDEF01234567";
  Configurator().CreateOrUpdate(spec);

  const std::string updated = Configuration();
  // The pool is found without regard to case and keeps its spelling, queueLength and idleTimeout;
  // only autoStart is new. Both applications of the site move to the spec's pool, but only the
  // root virtual directory of the root application gets the new physical path, so /docs and /api
  // keep their folders. All three old bindings are gone, net.tcp included, and the file is
  // indented anew with four blanks.
  EXPECT_EQ(
      updated,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<configuration>\n"
      "    <!-- kept -->\n"
      "    <system.applicationHost>\n"
      "        <applicationPools>\n"
      "            <add name=\"morvantel.plant7.webportalpool\" managedRuntimeVersion=\"\" "
      "managedPipelineMode=\"Integrated\" queueLength=\"2000\" autoStart=\"true\">\n"
      "                <processModel identityType=\"ApplicationPoolIdentity\" "
      "idleTimeout=\"00:00:00\" />\n"
      "            </add>\n"
      "            <add name=\"Other.Pool\" />\n"
      "        </applicationPools>\n"
      "        <sites>\n"
      "            <site name=\"Default Web Site\" id=\"1\">\n"
      "                <application path=\"/\" applicationPool=\"Other.Pool\">\n"
      "                    <virtualDirectory path=\"/\" physicalPath=\"C:\\inetpub\\wwwroot\" />\n"
      "                </application>\n"
      "                <bindings>\n"
      "                    <binding protocol=\"http\" bindingInformation=\"*:80:\" />\n"
      "                </bindings>\n"
      "            </site>\n"
      "            <site name=\"Morvantel.Plant7.WebPortal\" id=\"7\" serverAutoStart=\"true\">\n"
      "                <application path=\"/\" "
      "applicationPool=\"Morvantel.Plant7.WebPortalPool\">\n"
      "                    <virtualDirectory path=\"/\" physicalPath=\"" +
          WebFolder().string() +
          "\" />\n"
          "                    <virtualDirectory path=\"/docs\" physicalPath=\"C:\\Old\\Docs\" />\n"
          "                </application>\n"
          "                <application path=\"/api\" "
          "applicationPool=\"Morvantel.Plant7.WebPortalPool\">\n"
          "                    <virtualDirectory path=\"/\" physicalPath=\"C:\\Old\\Api\" />\n"
          "                </application>\n"
          "                <bindings>\n"
          "                    <binding protocol=\"http\" bindingInformation=\"*:8081:\" />\n"
          "                    <binding protocol=\"https\" bindingInformation=\"*:5443:\" />\n"
          "                </bindings>\n"
          "            </site>\n"
          "        </sites>\n"
          "    </system.applicationHost>\n"
          "</configuration>\n");

  // A second run changes nothing: the HTTPS binding is added again, not twice.
  Configurator().CreateOrUpdate(spec);
  // Equal to the byte, so repeating a publication with the same spec leaves the file as it was,
  // and the HTTPS binding survives although port 5443 already has its certificate.
  EXPECT_EQ(Configuration(), updated);

  // A new site takes the next free id.
  SiteSpec other = HttpOnlySpec();
  other.SiteName = "Morvantel.Plant8.WebPortal";
  Configurator().CreateOrUpdate(other);
  // The ids in use are 1 and 7, and the new site gets 8. The id is one above the highest, not the
  // lowest gap, which would be 2.
  EXPECT_NE(Appcmd("list site \"Morvantel.Plant8.WebPortal\"").find("(id:8,"), std::string::npos);
}

// SHA-1 of the certificate's DER, as the openssl command computes it.
std::string DerSha1(const SimulatedMachine& machine, const fs::path& pem) {
  // This runner starts real programs of the host, so the test needs a shell and the openssl
  // command there. The hash is thus computed apart from the code under test.
  ProcessToolRunner runner;
  ToolRequest request;
  // With -r openssl prints the hash first and a file mark after it, so cut keeps the first field.
  // tr raises the letters because the thumbprint is written in upper-case hex.
  request.file = testing::WriteScript(machine.root() / "der-sha1.sh",
                                      "openssl x509 -in \"$1\" -outform DER | "
                                      "openssl dgst -sha1 -r | cut -d' ' -f1 | tr a-f A-F")
                     .string();
  request.arguments = pem.string();
  // Keeps an openssl that hangs from holding up the whole test run.
  request.time_limit = 30s;
  const ToolResult result = runner.Run(request);
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  // The output ends in a line break, which has to go before the hash can equal the thumbprint.
  return std::string(common::text::TrimWhiteSpace(result.standard_output));
}

// Breaks a thumbprint up the way a pasted one may look: a blank in front, then colon and blank in
// turn after each pair. "AABBCC" becomes " AA:BB CC:", since i is 0, 2 and 4 and a colon follows
// where i divides by 4. The 40 digits of a SHA-1 hash end in a blank, as the last i is 38.
std::string Spaced(const std::string& thumbprint) {
  std::string spaced = " ";
  for (std::size_t i = 0; i < thumbprint.size(); i += 2) {
    spaced += thumbprint.substr(i, 2) + (i % 4 == 0 ? ":" : " ");
  }
  return spaced;
}

TEST_F(IisSiteConfiguratorTest, TheSelfSignedCertificateIsBoundToTheHttpsPortOnce) {
  // The generator gets the machine's runner itself, so its tool run is not in the record that the
  // checks on icacls and netsh read.
  const std::string thumbprint =
      SelfSignedCertGenerator(machine_.runner()).Create("portal.example.com", 5);
  const auto pem = FindCertificateFile(machine_.machine(), {"LocalMachine", "My"}, thumbprint);
  ASSERT_TRUE(pem);
  // Shows that the thumbprint the generator returned is really the hash of the stored certificate,
  // so the later comparison with cert_hash means something.
  EXPECT_EQ(DerSha1(machine_, *pem), thumbprint);

  SiteSpec spec = HttpOnlySpec();
  spec.HttpsPort = 5443;
  spec.CertificateThumbprint = Spaced(thumbprint);
  // Guards the test's own input: without separators in the thumbprint, the run would no longer
  // show that they are removed.
  ASSERT_NE(spec.CertificateThumbprint->find(':'), std::string::npos);
  Configurator().CreateOrUpdate(spec);

  EXPECT_EQ(recorder_->Files(), (Strings{"icacls", "netsh"}));
  const std::string arguments = recorder_->requests[1].arguments;
  // The certificate hash must come out without separators. The appid must be a version 4 GUID in
  // braces and lower case: a 4 opens its third group, and 8, 9, a or b its fourth.
  const std::regex form("http add sslcert ipport=0\\.0\\.0\\.0:5443 certhash=" + thumbprint +
                        " appid=\\{[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                        "[0-9a-f]{12}\\}");
  // regex_match needs the pattern to cover the whole text, so an extra argument before or after it
  // would fail here as well.
  EXPECT_TRUE(std::regex_match(arguments, form)) << arguments;
  EXPECT_EQ(recorder_->results[1].exit_code, 0) << recorder_->results[1].standard_error;
  const auto bindings = winsim::ReadSslCertBindings(machine_.machine());
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings[0].ip_port, "0.0.0.0:5443");
  EXPECT_EQ(bindings[0].cert_hash, thumbprint);
  // Kept for the second run, which asks with another GUID. If the id is still this one afterwards,
  // the second add changed nothing.
  const std::string app_id = bindings[0].app_id;

  // Again: netsh answers 183, which is success; the binding stays as it was.
  EXPECT_THAT(Configurator().CreateOrUpdate(spec), ::testing::IsEmpty());
  ASSERT_EQ(recorder_->Files(), (Strings{"icacls", "netsh"}));
  // 183 is the Windows code for something that already exists. The recorder keeps the raw code,
  // while CreateOrUpdate has given no warning for it.
  EXPECT_EQ(recorder_->results[1].exit_code, 183);
  const auto after = winsim::ReadSslCertBindings(machine_.machine());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].app_id, app_id);
  // The HTTPS binding is still on the site, so 183 does not set off the removal that follows a
  // failed bind.
  EXPECT_NE(Appcmd("list site").find("https/*:5443:"), std::string::npos);
}

// A failing tool leaves the publication going, and says what it left undone: a folder the
// pool cannot read, or a certificate that is not bound (its HTTPS binding is then taken out
// again: a binding without a certificate answers no TLS handshake).
TEST_F(IisSiteConfiguratorTest, FailingToolsGiveTheirWarningsAndThePublicationGoesOn) {
  // The blanks in front and the line end behind are there on purpose: the warning below must hold
  // the text without them.
  AddFault("icacls", 5, "  Access is denied.\r\n");
  SiteSpec spec = HttpOnlySpec();
  spec.HttpsPort = 5443;
  spec.CertificateThumbprint = "0123456789ABCDEF0123456789ABCDEF01234567";
  // One warning and not an exception. netsh still runs after the failed grant, binds port 5443 and
  // leaves the site's HTTPS binding in place.
  EXPECT_EQ(Configurator().CreateOrUpdate(spec),
            Strings{"icacls grant for 'IIS AppPool\\Morvantel.Plant7.WebPortalPool' failed (5): "
                    "Access is denied."});
  EXPECT_EQ(recorder_->Files(), (Strings{"icacls", "netsh"}));
  EXPECT_EQ(winsim::ReadSslCertBindings(machine_.machine()).size(), 1u);
  EXPECT_NE(Appcmd("list site").find("https/*:5443:"), std::string::npos);

  // This takes the place of the icacls fault, so the grant works again and only netsh gives a
  // warning.
  AddFault(
      "netsh", 1312,
      "SSL Certificate add failed, Error: 1312\r\nA specified logon session does not exist.\r\n");
  spec.HttpsPort = 6443;
  // The line end after the message is cut off, but the one inside it is written as \x0D\x0A, so a
  // warning stays on one line. The letter A after \x0A already belongs to the sentence that
  // follows.
  EXPECT_EQ(Configurator().CreateOrUpdate(spec),
            Strings{"netsh sslcert bind failed (1312): SSL Certificate add failed, Error: "
                    "1312\\x0D\\x0AA specified logon session does not exist."});
  // The binding for 5443 went when the update replaced the site's bindings, and the one for 6443
  // was taken out after netsh failed, so only HTTP is left.
  EXPECT_EQ(Appcmd("list site"),
            "SITE \"Morvantel.Plant7.WebPortal\" (id:1,bindings:http/*:8080:,state:Started)\r\n");

  // The simulated tools' own failures: a folder that does not exist, a malformed hash.
  machine_.EditSettings(
      [](json::Value& settings) { settings.Set("faults", json::Value::Array()); });
  spec.PhysicalPath = (WebFolder() / "missing").string();
  // Once the colon is removed only the four digits "1234" are left, which the simulated netsh
  // refuses with code 87.
  spec.CertificateThumbprint = "12:34";
  spec.HttpsPort = 7443;
  // Both steps fail in one run, and the warnings come in the order of the steps, icacls before
  // netsh.
  EXPECT_EQ(Configurator().CreateOrUpdate(spec),
            (Strings{"icacls grant for 'IIS AppPool\\Morvantel.Plant7.WebPortalPool' failed (2): " +
                         spec.PhysicalPath + ": The system cannot find the file specified.",
                     "netsh sslcert bind failed (87): The parameter is incorrect. (certhash)"}));
  EXPECT_EQ(Appcmd("list site").find("https/"), std::string::npos);
}

TEST_F(IisSiteConfiguratorTest, AConfigurationThatCannotBeReadStopsBeforeAnyChangeOrTool) {
  // The first text breaks off with its elements open and fails in the parser. The second is
  // well-formed but lacks the section the configurator works in, so it fails at the later check.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"<configuration><system.applicationHost><sites>",
       "Configuration file is not well-formed XML: "},
      {"<?xml version=\"1.0\"?>\n<other />\n", "has no <configuration><system.applicationHost>"},
  };
  for (const auto& [text, message] : cases) {
    WriteText(ConfigurationFile(), text);
    // Fetched outside the try block, so that only CreateOrUpdate can be the source of the expected
    // error.
    IisSiteConfigurator& configurator = Configurator();
    SiteSpec spec = HttpOnlySpec();
    // With a port and a thumbprint both tools would have work to do, so the empty record shows
    // that the configuration is read before either of them starts.
    spec.HttpsPort = 5443;
    spec.CertificateThumbprint = "0123456789ABCDEF0123456789ABCDEF01234567";
    try {
      configurator.CreateOrUpdate(spec);
      // Reached only if nothing was thrown. An exception of another type passes the handler below
      // and fails the test too.
      ADD_FAILURE() << text;
    } catch (const IisConfigurationError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
    EXPECT_TRUE(recorder_->requests.empty());
    EXPECT_EQ(Configuration(), text);
  }

  // A missing configuration file counts as IIS not being installed. The run ends with an error and
  // does not create the file, since that would make the machine look as if it had IIS.
  fs::remove(ConfigurationFile());
  EXPECT_NE(morvantel::testing::ThrownMessage([&] {
              Configurator().CreateOrUpdate(HttpOnlySpec());
            }).find("IIS is not installed"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(ConfigurationFile()));
  EXPECT_TRUE(recorder_->requests.empty());
  EXPECT_TRUE(winsim::ReadAccessGrants(machine_.machine()).empty());
}

TEST_F(IisSiteConfiguratorTest, WithoutElevationTheConfigurationIsNotOpened) {
  machine_.EditSettings(
      [](json::Value& settings) { settings.Set("elevated", json::Value::Bool(false)); });
  // The test reads the file directly, not through the configurator, so the missing elevation does
  // not get in its way.
  const std::string before = Configuration();
  EXPECT_THROW(Configurator().CreateOrUpdate(HttpOnlySpec()), IisConfigurationError);
  EXPECT_EQ(Configuration(), before);
  EXPECT_TRUE(recorder_->requests.empty());
}

TEST_F(IisSiteConfiguratorTest, APoolNameWithQuotesStaysOneIcaclsArgument) {
  // Unescaped, the quotes in this name would end the identity's argument early, and the rest would
  // be read as a second /grant that gives Everyone full access.
  const std::string evil = "Evil\" /grant \"Everyone:(F)\" /T \"x";
  // The path has a blank, so it needs quotes, and it ends in a backslash, which has to be doubled
  // before the closing quote. A single one would turn that quote into a literal character.
  const std::string path = R"(C:\Morvantel\Web Portal\)";
  const std::string arguments = IisSiteConfigurator::IcaclsGrantArguments(evil, path);
  EXPECT_EQ(arguments,
            R"("C:\Morvantel\Web Portal\\" /grant "IIS AppPool\Evil\" /grant \"Everyone:(F)\" /T )"
            R"(\"x:(OI)(CI)RX" /T)");
  // Splitting by the Windows rules gives back exactly four arguments, with path and name as they
  // went in.
  EXPECT_EQ(SplitWindowsCommandLine(arguments),
            (Strings{path, "/grant", "IIS AppPool\\" + evil + ":(OI)(CI)RX", "/T"}));
  // A pool name that ends in a backslash keeps the quote of the identity closing.
  EXPECT_EQ(SplitWindowsCommandLine(IisSiteConfigurator::IcaclsGrantArguments("\\\"", "p")),
            (Strings{"p", "/grant", "IIS AppPool\\\\\":(OI)(CI)RX", "/T"}));

  // Against the simulated icacls: one grant, for exactly that identity.
  SiteSpec spec = HttpOnlySpec();
  spec.AppPoolName = evil;
  EXPECT_THAT(Configurator().CreateOrUpdate(spec), ::testing::IsEmpty());
  const auto grants = winsim::ReadAccessGrants(machine_.machine());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].identity, "IIS AppPool\\" + evil);
  EXPECT_EQ(grants[0].rights, "(OI)(CI)RX");
}

TEST(IisSiteConfiguratorToolsTest, TheToolsGetTheTablesArgumentsAndAFreshGuid) {
  SimulatedMachine machine;
  // Takes the place of the machine's tools, so these tests see the exact requests and choose the
  // answer themselves.
  ScriptedRunner runner;
  runner.answer.exit_code = 0;
  common::random::SeededRandomSource random(42);
  IisSiteConfigurator configurator(machine.machine(), runner, random);

  EXPECT_EQ(IisSiteConfigurator::IcaclsGrantArguments("Pool", "/srv/web"),
            R"("/srv/web" /grant "IIS AppPool\Pool:(OI)(CI)RX" /T)");
  // Blanks and colons go, wherever they stand, and the case of the digits stays: " ab cd:EF:01 "
  // becomes "abcdEF01".
  EXPECT_EQ(IisSiteConfigurator::NetshBindArguments(5443, " ab cd:EF:01 ", "{g}"),
            "http add sslcert ipport=0.0.0.0:5443 certhash=abcdEF01 appid={g}");
  // Nothing but blanks and colons is removed; anything else stays inside its argument.
  EXPECT_EQ(SplitWindowsCommandLine(
                IisSiteConfigurator::NetshBindArguments(1, "ab\tcertstorename=Root\"", "{g}")),
            (Strings{"http", "add", "sslcert", "ipport=0.0.0.0:1",
                     "certhash=ab\tcertstorename=Root\"", "appid={g}"}));
  EXPECT_EQ(IisSiteConfigurator::BindingInformation(80, std::nullopt), "*:80:");
  EXPECT_EQ(IisSiteConfigurator::BindingInformation(80, "h.example"), "*:80:h.example");

  // Without a pool name or a path there is nothing to grant. The step is skipped with no tool run
  // and no warning; a pool name of blanks counts as none.
  EXPECT_EQ(configurator.GrantAppPoolPermissions(" ", "/srv/web"), std::nullopt);
  EXPECT_EQ(configurator.GrantAppPoolPermissions("Pool", ""), std::nullopt);
  EXPECT_TRUE(runner.requests.empty());

  EXPECT_EQ(configurator.BindCertificate(5443, "AB:CD"), std::nullopt);
  EXPECT_EQ(configurator.BindCertificate(5443, "AB:CD"), std::nullopt);
  ASSERT_EQ(runner.requests.size(), 2u);
  // A second source with the same seed gives the same GUIDs in the same order. The match below
  // holds only while each bind draws one GUID and nothing else takes from the source, so an added
  // draw would break it.
  common::random::SeededRandomSource same(42);
  const std::string first = "{" + common::random::Guid::New(same).ToString() + "}";
  const std::string second = "{" + common::random::Guid::New(same).ToString() + "}";
  EXPECT_NE(first, second);
  EXPECT_EQ(runner.requests[0].file, "netsh");
  EXPECT_EQ(runner.requests[0].arguments,
            "http add sslcert ipport=0.0.0.0:5443 certhash=ABCD appid=" + first);
  EXPECT_EQ(runner.requests[1].arguments,
            "http add sslcert ipport=0.0.0.0:5443 certhash=ABCD appid=" + second);
}

TEST(IisSiteConfiguratorToolsTest, RunProcessGivesBothStreamsAndTheCode) {
  SimulatedMachine machine;
  ScriptedRunner runner;
  // RunProcess does not judge the exit code: a failing one comes back in the result like any
  // other, and both streams keep their blanks and line ends. Trimming is left to the code that
  // writes the warnings.
  runner.answer.exit_code = 1332;
  runner.answer.standard_output = "out\r\n";
  runner.answer.standard_error = " err \r\n";
  common::random::SeededRandomSource random(7);
  IisSiteConfigurator configurator(machine.machine(), runner, random);
  EXPECT_EQ(configurator.RunProcess("icacls", "a b"),
            (IisProcessResult{"out\r\n", " err \r\n", 1332}));
  ASSERT_EQ(runner.requests.size(), 1u);
  EXPECT_EQ(runner.requests[0].file, "icacls");
  EXPECT_EQ(runner.requests[0].arguments, "a b");
  EXPECT_FALSE(runner.requests[0].time_limit);

  // A tool that ran and failed becomes a warning, but one that could not be started becomes an
  // exception naming the tool.
  runner.cannot_start = true;
  try {
    configurator.RunProcess("netsh", "http");
    ADD_FAILURE();
  } catch (const IisOperationError& error) {
    EXPECT_EQ(std::string(error.what()), "Failed to start netsh.");
  }
  // A tool that cannot be started at all ends the step with that error.
  EXPECT_EQ(morvantel::testing::ThrownMessage([&] { configurator.BindCertificate(1, "AB"); }),
            "Failed to start netsh.");

  // The real runner: a tool that is not there.
  IisSiteConfigurator real(machine.machine(), machine.runner(), random);
  EXPECT_EQ(morvantel::testing::ThrownMessage([&] { real.RunProcess("no-such-tool.exe", ""); }),
            "Failed to start no-such-tool.exe.");
  // The binds above went to the scripted runner, so this machine has no certificate bindings, yet
  // netsh prints its heading and answers 0.
  const IisProcessResult listed = real.RunProcess("netsh", "http show sslcert");
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_NE(listed.standard_output.find("SSL Certificate bindings:"), std::string::npos);
}

TEST(IisSiteSpecTest, ComparesMemberWiseAndListsItsMembersByName) {
  SiteSpec spec;
  spec.SiteName = "S";
  spec.AppPoolName = "P";
  spec.PhysicalPath = "/w";
  spec.HttpPort = 80;
  spec.IdentityType = "LocalSystem";
  // A member that is not set prints as nothing after its equals sign, which is why two blanks
  // stand before the closing brace.
  EXPECT_EQ(ToString(spec),
            "IisSiteSpec { SiteName = S, AppPoolName = P, PhysicalPath = /w, HttpPort = 80, "
            "HttpsPort = , HostName = , ManagedRuntimeVersion = , IdentityType = LocalSystem, "
            "CertificateThumbprint =  }");
  SiteSpec other = spec;
  EXPECT_EQ(spec, other);
  other.HttpsPort = 443;
  other.HostName = "h";
  other.CertificateThumbprint = "AB";
  // These three members were unset in the first spec, so a value that is set differs from one that
  // is not.
  EXPECT_NE(spec, other);
  EXPECT_EQ(ToString(other),
            "IisSiteSpec { SiteName = S, AppPoolName = P, PhysicalPath = /w, HttpPort = 80, "
            "HttpsPort = 443, HostName = h, ManagedRuntimeVersion = , IdentityType = LocalSystem, "
            "CertificateThumbprint = AB }");
}

}  // namespace
}  // namespace morvantel::platform
