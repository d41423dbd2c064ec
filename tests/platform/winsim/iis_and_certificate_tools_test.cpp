// icacls, netsh, appcmd and powershell on a fresh machine, started as the product starts
// them: by name, with one raw Windows argument string.

#include <gtest/gtest.h>

#include "platform/machine_state/certificate_store.h"
#include "platform/machine_state/iis_configuration.h"
#include "platform/winsim_tools/icacls_tool.h"
#include "platform/winsim_tools/netsh_tool.h"
#include "platform/winsim_tools/powershell_tool.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;
using namespace std::chrono_literals;
using testing::ReadText;
using testing::SimulatedMachine;
using testing::WriteText;

// Runs the simulated machine's command-line tools and checks both what they print and what they
// leave behind. The IIS tests start from this configuration, which has one site using the first
// pool and a second pool that no site uses. They run a tool, then read the machine's state through
// the configuration file, the access grants or the certificate bindings. The PowerShell tests need
// no IIS: one makes a certificate and has openssl examine it, one parses scripts without running
// them, and one runs a script file. Exit codes are compared exactly because they are how a caller
// tells one failure from another.
constexpr std::string_view kPublishedConfiguration = R"(<?xml version="1.0" encoding="UTF-8"?>
<configuration>
  <system.applicationHost>
    <applicationPools>
      <add name="Morvantel.Plant7.WebPortalPool" managedRuntimeVersion="" />
      <add name="Other.Pool" managedRuntimeVersion="v4.0" />
    </applicationPools>
    <sites>
      <site name="Morvantel.Plant7.WebPortal" id="2">
        <application path="/" applicationPool="Morvantel.Plant7.WebPortalPool">
          <virtualDirectory path="/" physicalPath="C:\Morvantel\Web" />
        </application>
        <bindings>
          <binding protocol="http" bindingInformation="*:8080:" />
        </bindings>
      </site>
    </sites>
  </system.applicationHost>
</configuration>
)";

// appcmd is not on PATH; callers start it by its path under the Windows folder.
std::string Appcmd(const SimulatedMachine& machine) {
  return (machine.machine().System32Folder() / "inetsrv" / "appcmd.exe").string();
}

class IisToolsTest : public ::testing::Test {
 protected:
  // Writes the configuration anew for each test, so the site and pool deletions in one test are
  // not seen by the next. The icacls test needs it too, since it grants rights to a pool named
  // here.
  void SetUp() override {
    WriteText(IisConfigurationPath(machine_.machine()), kPublishedConfiguration);
  }
  SimulatedMachine machine_;
};

TEST_F(IisToolsTest, AppcmdRecyclesAndDeletesWhatTheConfigurationHolds) {
  const ToolResult recycle =
      machine_.Run(Appcmd(machine_), R"(recycle apppool "Morvantel.Plant7.WebPortalPool")");
  EXPECT_EQ(recycle.exit_code, 0) << recycle.standard_error;
  // The recycle changes nothing in the IIS configuration, so the simulated machine's count per
  // pool name is the evidence that it happened. One run must give exactly 1.
  const auto counts = testing::ReadText(machine_.machine().StateFolder() / "iis" / "recycles.json");
  EXPECT_NE(counts.find("\"Morvantel.Plant7.WebPortalPool\": 1"), std::string::npos) << counts;

  // An unknown pool must fail with a code and a message of its own, so that a caller does not take
  // it for a successful recycle.
  const ToolResult missing = machine_.Run(Appcmd(machine_), R"(recycle apppool "Nope")");
  EXPECT_EQ(missing.exit_code, 1168);
  EXPECT_NE(missing.standard_error.find("Cannot find APPPOOL object"), std::string::npos);

  EXPECT_EQ(machine_.Run(Appcmd(machine_), R"(delete site "Morvantel.Plant7.WebPortal")").exit_code,
            0);
  // Names the pool through the /apppool.name: parameter, where the recycle above gave the bare
  // name. Both forms must be understood.
  EXPECT_EQ(
      machine_.Run(Appcmd(machine_), R"(delete apppool /apppool.name:"Other.Pool")").exit_code, 0);
  const std::string configuration = ReadText(IisConfigurationPath(machine_.machine()));
  // The blank after "<site" matters: without it the search would also match the <sites> element,
  // which stays in the file when its last site is gone.
  EXPECT_EQ(configuration.find("<site "), std::string::npos);
  EXPECT_EQ(configuration.find("Other.Pool"), std::string::npos);
  // Deleting a site leaves its application pool in place; a pool goes only when it is deleted by
  // name.
  EXPECT_NE(configuration.find("Morvantel.Plant7.WebPortalPool"), std::string::npos);
  // MgdVersion is blank because the pool's managedRuntimeVersion is an empty string. The
  // configuration gives no pipeline mode, so Integrated is the default the tool reports.
  EXPECT_EQ(machine_.Run(Appcmd(machine_), "list apppool").standard_output,
            "APPPOOL \"Morvantel.Plant7.WebPortalPool\" (MgdVersion:,MgdMode:Integrated,"
            "state:Started)\r\n");
}

TEST_F(IisToolsTest, IcaclsGrantsAKnownPoolIdentityOnly) {
  const fs::path web = machine_.machine().SystemDrive() / "Morvantel" / "Web";
  // Together with the file written next this makes three entries: Web, wwwroot and index.html.
  // With /T the tool walks the whole tree and counts the folders too, hence "3 files" below.
  fs::create_directories(web / "wwwroot");
  WriteText(web / "wwwroot" / "index.html", "x");
  const std::string path = R"(C:\Morvantel\Web)";
  const ToolResult grant = machine_.Run(
      "icacls",
      "\"" + path + "\" /grant \"IIS AppPool\\Morvantel.Plant7.WebPortalPool:(OI)(CI)RX\" /T");
  EXPECT_EQ(grant.exit_code, 0) << grant.standard_error;
  EXPECT_NE(grant.standard_output.find("Successfully processed 3 files"), std::string::npos);
  const auto grants = winsim::ReadAccessGrants(machine_.machine());
  // One grant is recorded for the whole command and not one per file. Its reach is kept in
  // whole_tree.
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].path, web.string());
  EXPECT_EQ(grants[0].identity, "IIS AppPool\\Morvantel.Plant7.WebPortalPool");
  EXPECT_EQ(grants[0].rights, "(OI)(CI)RX");
  EXPECT_TRUE(grants[0].whole_tree);

  // No pool called Unknown is in the configuration, so the account name cannot be resolved. The
  // path is the same valid one as before, which leaves the identity as the only cause of failure.
  const ToolResult unknown =
      machine_.Run("icacls", "\"" + path + "\" /grant \"IIS AppPool\\Unknown:(OI)(CI)RX\" /T");
  EXPECT_EQ(unknown.exit_code, 1332);
  EXPECT_NE(unknown.standard_error.find("No mapping between account names"), std::string::npos);
  // The path is missing here, which gives a different code from the unknown account.
  EXPECT_EQ(machine_.Run("icacls", R"("C:\Missing" /grant "Everyone:R")").exit_code, 2);
}

TEST_F(IisToolsTest, NetshBindsACertificateOncePerAddressAndPort) {
  // The same string is used for both calls, so the second differs from the first only in finding
  // the address and port already bound.
  const std::string add =
      "http add sslcert ipport=0.0.0.0:5443 certhash=0123456789ABCDEF0123456789ABCDEF01234567 "
      "appid={6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f}";
  EXPECT_EQ(machine_.Run("netsh", add).exit_code, 0);
  const ToolResult again = machine_.Run("netsh", add);
  EXPECT_EQ(again.exit_code, 183);
  EXPECT_NE(again.standard_error.find("183"), std::string::npos);
  const auto bindings = winsim::ReadSslCertBindings(machine_.machine());
  // The refused second call must neither add a duplicate nor remove the first binding.
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings[0].ip_port, "0.0.0.0:5443");
  EXPECT_NE(machine_.Run("netsh", "http show sslcert").standard_output.find("0.0.0.0:5443"),
            std::string::npos);
  // The hash is malformed, and the port is one not used before, so the refusal cannot come from an
  // existing binding.
  EXPECT_EQ(machine_
                .Run("netsh",
                     "http add sslcert ipport=0.0.0.0:1 certhash=12:34 "
                     "appid={6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f}")
                .exit_code,
            87);
  EXPECT_EQ(machine_.Run("netsh", "http delete sslcert ipport=0.0.0.0:5443").exit_code, 0);
  EXPECT_TRUE(winsim::ReadSslCertBindings(machine_.machine()).empty());
}

TEST(IisToolsElevationTest, WithoutElevationIisAndBindingChangesAreRefused) {
  SimulatedMachine machine;
  // The setting has to be changed before the first tool runs. Even "list site", which changes
  // nothing, is refused without elevation.
  machine.EditSettings(
      [](json::Value& settings) { settings.Set("elevated", json::Value::Bool(false)); });
  EXPECT_EQ(machine.Run(Appcmd(machine), "list site").exit_code, 5);
  EXPECT_EQ(machine
                .Run("netsh",
                     "http add sslcert ipport=0.0.0.0:5443 "
                     "certhash=0123456789ABCDEF0123456789ABCDEF01234567 "
                     "appid={6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f}")
                .exit_code,
            5);
}

// The argument string the certificate generator hands to powershell.exe.
std::string SelfSignedArguments(const std::string& dns_name, int years) {
  // Inside a single-quoted PowerShell string an apostrophe is written twice, so o'brien.local
  // becomes o''brien.local and stays one string.
  std::string quoted_name;
  for (const char c : dns_name) {
    quoted_name += c;
    if (c == '\'') quoted_name += '\'';
  }
  // The script uses only single quotes of its own, because the whole of it is wrapped in double
  // quotes for the command line.
  const std::string script = "$c = New-SelfSignedCertificate -DnsName '" + quoted_name +
                             "' -CertStoreLocation Cert:\\LocalMachine\\My -NotAfter "
                             "(Get-Date).AddYears(" +
                             std::to_string(years) + "); Write-Output $c.Thumbprint";
  return "-NonInteractive -NoProfile -ExecutionPolicy Bypass -Command \"" + script + "\"";
}

TEST(PowershellToolTest, NewSelfSignedCertificateMakesARealCertificateAndPrintsItsThumbprint) {
  SimulatedMachine machine;
  const ToolResult result = machine.Run("powershell.exe", SelfSignedArguments("o'brien.local", 5));
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  // 42 characters are the 40 hex digits of a SHA-1 thumbprint plus CR LF. This is asserted first
  // because the substr calls below rely on that length.
  ASSERT_EQ(result.standard_output.size(), 42u) << result.standard_output;
  const std::string thumbprint = result.standard_output.substr(0, 40);
  EXPECT_EQ(result.standard_output.substr(40), "\r\n");
  const auto file = FindCertificateFile(machine.machine(), {"LocalMachine", "My"}, thumbprint);
  ASSERT_TRUE(file);
  // The private key lies beside the certificate under the same thumbprint. The mask keeps only the
  // group and other bits, so the check demands that nobody but the owner has access and says
  // nothing about the owner's own rights.
  EXPECT_EQ(fs::status(file->parent_path() / (thumbprint + ".key")).permissions() &
                (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);

  // The openssl command checks what was made.
  ProcessToolRunner runner;
  // This request goes to a plain runner on the host and not through the simulated machine, so the
  // certificate is judged by a program that had no part in its lookup.
  ToolRequest check;
  // The exec replaces the shell with openssl, so the exit code checked below is openssl's own.
  check.file = testing::WriteScript(machine.root() / "check.sh",
                                    "exec openssl x509 -in \"$1\" -noout -fingerprint -sha1 "
                                    "-subject -ext subjectAltName -nameopt utf8")
                   .string();
  check.arguments = file->string();
  check.time_limit = 30s;
  const ToolResult openssl = runner.Run(check);
  ASSERT_EQ(openssl.exit_code, 0) << openssl.standard_error;
  // openssl prints a fingerprint as pairs split by colons, so "AB12" has to become "AB:12" before
  // the search. The search is case-sensitive, which also requires the tool to print its digits in
  // upper case.
  std::string colon_hex;
  for (std::size_t i = 0; i < thumbprint.size(); i += 2) {
    if (i > 0) colon_hex += ':';
    colon_hex += thumbprint.substr(i, 2);
  }
  EXPECT_NE(openssl.standard_output.find("Fingerprint=" + colon_hex), std::string::npos)
      << openssl.standard_output;
  // The name has a single apostrophe again: the doubling belongs to the script's quoting and must
  // not end up in the certificate.
  EXPECT_NE(openssl.standard_output.find("CN=o'brien.local"), std::string::npos)
      << openssl.standard_output;
  EXPECT_NE(openssl.standard_output.find("DNS:o'brien.local"), std::string::npos);
}

TEST(PowershellToolTest, ReadsTheCmdletsParameters) {
  struct Case {
    std::string script;
    // Empty where the script must not be recognised: an unterminated string, a missing -DnsName or
    // another cmdlet. The remaining fields of such a row are not compared.
    std::optional<std::vector<std::string>> names;
    int years, months, days;
    bool thumbprint;
  };
  // The second row mixes a lower-case parameter name with single-quoted, double-quoted and bare
  // names in one list. The third has no -NotAfter and expects one year, while the AddDays row
  // expects zero years, so the default applies only when no end date is given.
  const std::vector<Case> cases{
      {"$c = New-SelfSignedCertificate -DnsName 'a.b' -CertStoreLocation Cert:\\LocalMachine\\My "
       "-NotAfter (Get-Date).AddYears(5); Write-Output $c.Thumbprint",
       std::vector<std::string>{"a.b"}, 5, 0, 0, true},
      {"New-SelfSignedCertificate -dnsname 'it''s', \"two\",three -NotAfter (Get-Date).AddDays(30)",
       std::vector<std::string>{"it's", "two", "three"}, 0, 0, 30, false},
      {"New-SelfSignedCertificate -DnsName x -Subject 'CN=x'", std::vector<std::string>{"x"}, 1, 0,
       0, false},
      {"New-SelfSignedCertificate -DnsName 'unterminated", std::nullopt, 0, 0, 0, false},
      {"New-SelfSignedCertificate -NotAfter (Get-Date).AddYears(1)", std::nullopt, 0, 0, 0, false},
      {"Get-ChildItem Cert:\\LocalMachine\\My", std::nullopt, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    const auto parsed = winsim::ParseSelfSignedScript(c.script);
    // Asserted so that both sides are known to be filled, or both empty, before either is
    // dereferenced below.
    ASSERT_EQ(parsed.has_value(), c.names.has_value()) << c.script;
    if (!parsed) continue;
    EXPECT_EQ(parsed->dns_names, *c.names) << c.script;
    EXPECT_EQ(parsed->add_years, c.years) << c.script;
    EXPECT_EQ(parsed->add_days, c.days) << c.script;
    EXPECT_EQ(parsed->writes_thumbprint, c.thumbprint) << c.script;
  }
}

TEST(PowershellToolTest, RunsAnUninstallScriptWithItsArgumentsAndExitCode) {
  SimulatedMachine machine;
  // "Application Service" has a space in it, so the path must be quoted in the argument string and
  // taken by the tool as one value.
  const fs::path script = machine.machine().SystemDrive() / "Morvantel" / "Services" /
                          "Application Service" / "Scripts" / "uninstall-instance.ps1";
  // The body is a shell script in spite of its .ps1 name. It prints each argument in brackets on a
  // line of its own, so "Plant 7" split in two would show as two lines.
  WriteText(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done; echo gone >&2; exit 4\n");
  const ToolResult result =
      machine.Run("powershell", "-NoProfile -NonInteractive -ExecutionPolicy Bypass -File \"" +
                                    script.string() + "\" -Instance \"Plant 7\" -Yes");
  // The script's own code comes back as the tool's, and the two streams stay apart.
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_EQ(result.standard_output, "[-Instance]\n[Plant 7]\n[-Yes]\n");
  EXPECT_EQ(result.standard_error, "gone\n");

  // A missing script file gives a code reserved for that case, so it can be told from a script
  // that ran and failed.
  const ToolResult missing = machine.Run("powershell", R"(-File "C:\Nowhere\x.ps1")");
  EXPECT_EQ(missing.exit_code, winsim::kPowershellMissingFile);
  EXPECT_NE(missing.standard_error.find("does not exist"), std::string::npos);
}

}  // namespace
}  // namespace morvantel::platform
