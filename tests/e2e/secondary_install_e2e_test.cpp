// Secondary instances as processes. One beside an installed main instance, in an install
// directory of its own: it registers with the main instance's gate and carries the node id
// it was given, is refused as already installed without "--force", keeps its identity, its
// forwarder secret and its provisioned data across a reinstall with it, and leaves the main
// instance's federation when it is uninstalled. One published under IIS with "--iis".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/random/guid.h"
#include "common/text/ascii_text.h"
#include "core/federation/main_instance_probe.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/e2e/sample_application_service.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using platform::ServiceState;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kSecondaryBranchDir = "C:\\Branch";
// Passed through first_args, so the first install and the forced reinstall, which copies those
// arguments, both get it; the refused run in between goes without.
const std::string kBranchDb = "Host=db.test;Database=mv_branch;Username=mv_b;Password=Pw-99-b";

std::string Port() {
  // Each call asks for a port anew, so a test that needs the number again, for a URL or a second
  // run, has to keep the result in a variable.
  return InstallRun::FreePort();
}

// Gives the raw text instead of parsed JSON, so comparing two reads also notices reordered keys or
// changed spacing.
std::string FileText(const fs::path& file) {
  return common::fs::ReadWholeFile(file);
}

// An id file can end in a line break, as the one SampleApplicationService writes does; with it
// left on, the id would not equal the bare one in the registry and the configuration.
std::string Trimmed(const std::string& text) {
  return std::string(common::text::TrimAsciiWhiteSpace(text));
}

// The instance's provisioned data that a second provisioning must leave as it is.
std::map<std::string, std::string> ProvisionedData(const fs::path& instance) {
  // Keyed by full path, so comparing the maps taken before and after a reinstall shows changed
  // text as well as files added to or gone from the folder scanned below.
  std::map<std::string, std::string> files;
  for (const fs::path& file :
       {instance / "Settings" / "Providers.json", instance / "Sites" / "localhost" / "settings.xml",
        instance / "Sites" / "localhost" / ".morvantel" / "settings.base.xml",
        instance / "Applications" / "Workflow" / "1.3.0" / "app.xml"}) {
    files[file.string()] = FileText(file);
  }
  // The scan is not recursive: it takes the regular files directly in Sites, whatever their names.
  // Of the localhost folder below it, just the two settings files named above are compared.
  for (const auto& entry : fs::directory_iterator(instance / "Sites")) {
    if (entry.is_regular_file()) files[entry.path().string()] = FileText(entry.path());
  }
  return files;
}

// Googletest builds a new fixture for each test, so each starts with its own InstallRun. Within a
// test, the main instance and the branch share that one machine and differ by install directory
// and instance name.
class SecondaryInstallProcessTest : public ::testing::Test {
 protected:
  // The arguments of the secondary "Branch1" in its own install directory.
  std::vector<std::string> Branch(const std::string& main_url,
                                  std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"--install-dir",   std::string(kSecondaryBranchDir),
                                     "--instance-name", "Branch1",
                                     "--secondary",     "--main-url",
                                     main_url};
    // Extra arguments go after the complete base list, because the URL must stay directly behind
    // "--main-url".
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // The command line is given the Windows path; the test itself reads files through the path that
  // InstallDir maps it to.
  fs::path BranchRoot() const { return install_.InstallDir(kSecondaryBranchDir); }
  fs::path BranchInstance() const { return InstallRun::InstanceDir(BranchRoot(), "Branch1"); }
  fs::path BranchHost(std::string_view host) const { return BranchRoot() / "Services" / host; }
  // Read from disk on each call, so a call after the reinstall shows the identity as it is then,
  // not a remembered one.
  std::string BranchInstanceId() const {
    return Trimmed(FileText(BranchInstance() / "Cache" / "instance.fingerprint"));
  }

  InstallRun install_;
};

// The main instance's gate holds the node under the secondary's instance id.
const json::Value& OnlyNode(const json::Value& registry) {
  const json::Value* nodes = At(registry, {"Nodes"});
  EXPECT_NE(nodes, nullptr);
  // Exactly one node also means that registering again renewed the existing entry; a second entry
  // for the same instance would fail here.
  EXPECT_EQ(nodes->items().size(), 1u);
  // The reference points into the caller's registry. Callers that pass a temporary ReadJson result
  // must copy the node in the same statement, as the tests below do, or it would dangle.
  return nodes->items().at(0);
}

TEST_F(SecondaryInstallProcessTest, ASecondaryBesideItsMainJoinsItKeepsItsIdentityAndLeaves) {
  const std::string main_app = Port();
  const ProcessOutcome main = install_.Install(
      {"--app-port", main_app, "--workflow-port", Port(), "--management-port", Port()});
  ASSERT_EQ(main.exit_code, 0) << main.out << main.err;
  const std::string main_url = "http://127.0.0.1:" + main_app;
  // The main instance's host keeps this file beside itself, so the test can see what the gate was
  // told without asking the gate.
  const fs::path main_registry =
      install_.InstallDir() / "Services" / "Application Service" / "federation-nodes.json";
  // Kept in a variable of its own because the registered BaseUrl, the Kestrel URL and the probe of
  // the branch's gate are all checked against it.
  const std::string app = Port();
  const std::vector<std::string> ports = {"--app-port",        app,   "--workflow-port", Port(),
                                          "--management-port", Port()};
  std::vector<std::string> first_args = Branch(main_url, ports);
  first_args.insert(first_args.end(), {"--db-connection", kBranchDb});

  const ProcessOutcome first = install_.Install(first_args);

  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const json::Value result = ResultRecord(first);
  EXPECT_EQ(RecordText(result, "code"), "OK");
  EXPECT_EQ(TextAt(result, {"isMain"}), "false");
  EXPECT_EQ(RecordText(result, "federationStatus"), "pending");
  EXPECT_EQ(RecordText(result, "mainInstanceUrl"), main_url);
  EXPECT_EQ(RecordText(install_.Manifest(), "status"), "complete");
  const json::Value branch_manifest = ReadJson(InstallRun::ManifestPath(BranchRoot(), "Branch1"));
  EXPECT_EQ(RecordText(branch_manifest, "status"), "complete");
  ExpectFrameworkLayout(BranchInstance(), "v1.04.2", "offline-installed",
                        {"Framework", "ApplicationService", "WorkflowService", "Web"});
  ExpectProgressInInstallLog(first, BranchRoot());
  ExpectManifestCheckpoints(ProgressMessages(first));

  // Registered at the main gate under its instance id, with a node id it now carries.
  const std::string instance_id = BranchInstanceId();
  ASSERT_TRUE(common::random::Guid::Parse(instance_id)) << instance_id;
  // This copy is a snapshot from after the first install; the reinstall is later compared with its
  // node id.
  const json::Value node = OnlyNode(ReadJson(main_registry));
  const std::string node_id = TextAt(node, {"NodeId"});
  EXPECT_TRUE(common::random::Guid::Parse(node_id)) << node_id;
  EXPECT_EQ(TextAt(node, {"Status"}), "Pending");
  EXPECT_EQ(TextAt(node, {"NodeFingerprint"}), instance_id);
  EXPECT_EQ(TextAt(node, {"Request", "InstanceName"}), "Branch1");
  EXPECT_EQ(TextAt(node, {"Request", "FrameworkVersion"}), "v1.04.2");
  // The host part is left open and only the port is fixed. The colon makes the match exact: with
  // port 5015, an address ending in ":15015" would not pass.
  EXPECT_THAT(TextAt(node, {"Request", "BaseUrl"}), ::testing::EndsWith(":" + app));
  EXPECT_THAT(ProgressMessages(first),
              Contains("[federation] nodeId=" + node_id + " status=Pending main=" + main_url));
  const fs::path app_config = BranchHost("Application Service") / "appsettings.json";
  EXPECT_THAT(FileText(app_config), HasSubstr("\"NodeId\": \"" + node_id + "\""));
  const json::Value config = ReadJson(app_config);
  EXPECT_EQ(TextAt(config, {"Settings", "Federation", "Enabled"}), "true");
  EXPECT_EQ(TextAt(config, {"Settings", "Federation", "MainServiceUrl"}), main_url);
  EXPECT_EQ(TextAt(config, {"Settings", "Federation", "NodeFingerprint"}), instance_id);
  EXPECT_EQ(TextAt(config, {"Settings", "Mode", "Main"}), "false");
  EXPECT_EQ(TextAt(config, {"Kestrel", "EndPoints", "Http", "Url"}), "http://0.0.0.0:" + app);

  // Its hosts run, and its own gate says it is no main instance.
  const platform::ServiceStore store(install_.machine().machine());
  EXPECT_EQ(store.State("Morvantel.Branch1.ApplicationService"), ServiceState::Running);
  EXPECT_EQ(store.State("Morvantel.Branch1.WorkflowService"), ServiceState::Running);
  // This code takes a gate that answers and identifies itself as a secondary, so it also shows
  // that the branch's host is serving on its port.
  EXPECT_EQ(core::federation::MainInstanceProbe().Probe("http://127.0.0.1:" + app).Code,
            "MAIN_URL_NOT_MAIN");

  // Run again without "--force": refused, nothing changed. The same ports as the first
  // run: fresh ones from the test's picker could be one the instances' update supervisors
  // chose for themselves, which the port check would refuse before the existing install.
  const fs::path branch_manifest_path = InstallRun::ManifestPath(BranchRoot(), "Branch1");
  // Taken before the refused run, so that the comparison after it can show that the manifest was
  // not rewritten.
  const std::string manifest_before = FileText(branch_manifest_path);
  const ProcessOutcome again = install_.Install(Branch(main_url, ports));
  EXPECT_EQ(again.exit_code, 2);
  const json::Value refused = ResultRecord(again);
  EXPECT_EQ(RecordText(refused, "code"), "ALREADY_INSTALLED");
  EXPECT_EQ(RecordText(refused, "error"),
            "An instance named 'Branch1' is already installed in this directory. Pass --force to "
            "reinstall over it, or run `uninstall --instance Branch1 --install-dir \"" +
                BranchRoot().string() + "\" --all` first.");
  EXPECT_EQ(FileText(branch_manifest_path), manifest_before);

  // Reinstall with "--force": the same instance, secret, node and provisioned data.
  const fs::path workflow_config = BranchHost("Workflow Service") / "appsettings.json";
  // The secret and the provisioned data must be read before the reinstall, which works on the same
  // folders; read afterwards, they would be compared with themselves.
  const std::string secret = TextAt(ReadJson(workflow_config), {"Security", "ForwarderSecret"});
  const std::map<std::string, std::string> provisioned = ProvisionedData(BranchInstance());
  std::vector<std::string> reinstall_args = first_args;
  reinstall_args.push_back("--force");
  const ProcessOutcome reinstall = install_.Install(reinstall_args);
  ASSERT_EQ(reinstall.exit_code, 0) << reinstall.out << reinstall.err;
  EXPECT_EQ(RecordText(ResultRecord(reinstall), "federationStatus"), "pending");
  EXPECT_THAT(ProgressMessages(reinstall), Contains("Workflow.Service Security:ForwarderSecret: "
                                                    "Preserved"));
  // The progress message only claims that the secret was preserved; the file proves it.
  EXPECT_EQ(TextAt(ReadJson(workflow_config), {"Security", "ForwarderSecret"}), secret);
  EXPECT_EQ(BranchInstanceId(), instance_id);
  const json::Value renewed = OnlyNode(ReadJson(main_registry));
  EXPECT_EQ(TextAt(renewed, {"NodeId"}), node_id);
  // The first install registered once and the forced reinstall once more, which makes 2. A 3 would
  // mean that the refused run had reached the gate too.
  EXPECT_EQ(TextAt(renewed, {"Registrations"}), "2");
  EXPECT_THAT(FileText(app_config), HasSubstr("\"NodeId\": \"" + node_id + "\""));
  EXPECT_EQ(ProvisionedData(BranchInstance()), provisioned);
  // Still two solutions: a reinstall that appended its own to the existing list would leave four.
  EXPECT_EQ(
      At(ReadJson(BranchInstance() / "Version" / "instance.json"), {"Solutions"})->items().size(),
      2u);
  ExpectProgressInInstallLog(reinstall, BranchRoot());

  // Uninstalled, it leaves the main instance's federation; the main instance runs on.
  const ProcessOutcome removed =
      install_.Run({"uninstall", "--instance", "Branch1", "--install-dir",
                    std::string(kSecondaryBranchDir), "--all", "--yes", "--json"});
  EXPECT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_THAT(ProgressMessages(removed), Contains("Federation: MAIN accepted the deregister."));
  const json::Value after = ReadJson(main_registry);
  EXPECT_TRUE(At(after, {"Nodes"})->items().empty());
  // The entry moves from Nodes to Deregistrations, and its fingerprint shows that it was this
  // branch that left.
  EXPECT_EQ(TextAt(At(after, {"Deregistrations"})->items().at(0), {"NodeFingerprint"}),
            instance_id);
  // The store object dates from before the uninstall, so this check relies on its lookups reading
  // the machine's present state.
  EXPECT_FALSE(store.Find("Morvantel.Branch1.ApplicationService").has_value());
  EXPECT_EQ(store.State("Morvantel.Default.ApplicationService"), ServiceState::Running);
  EXPECT_TRUE(core::federation::MainInstanceProbe().Probe(main_url).Ok);
}

TEST_F(SecondaryInstallProcessTest, WithIisTheWebPortalIsPublishedAsASiteWithItsPool) {
  // Constructed first because the install needs its gate URL; the constructor waits until the gate
  // answers, and the destructor stops the process when the test ends.
  const SampleApplicationService main(/*main=*/true);

  const ProcessOutcome run = install_.Install(Branch(main.GateUrl(), {"--iis"}));

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(RecordText(ResultRecord(run), "federationStatus"), "pending");
  const std::vector<std::string> messages = ProgressMessages(run);
  // Only the start of the message is fixed, since the text after the bracket is not this test's
  // concern.
  EXPECT_THAT(messages, Contains(StartsWith("[svc] starting IIS:Morvantel.Branch1.WebPortal (")));
  ExpectManifestCheckpoints(messages);
  // IIS keeps its sites and application pools in this file. It is searched as text, so the checks
  // show that the names and the path are present, not how the elements nest.
  const std::string iis = FileText(install_.machine().machine().System32Folder() / "inetsrv" /
                                   "config" / "applicationHost.config");
  EXPECT_THAT(iis, HasSubstr("name=\"Morvantel.Branch1.WebPortal\""));
  EXPECT_THAT(iis, HasSubstr("name=\"Morvantel.Branch1.WebPortalPool\""));
  EXPECT_THAT(iis, HasSubstr("physicalPath=\"" + (BranchRoot() / "Web").string() + "\""));
  const json::Value manifest = ReadJson(InstallRun::ManifestPath(BranchRoot(), "Branch1"));
  EXPECT_EQ(TextAt(manifest, {"iis", "siteName"}), "Morvantel.Branch1.WebPortal");
  EXPECT_EQ(TextAt(manifest, {"iis", "createdByInstall"}), "true");
  // The portal's install-owned keys point at this instance.
  const json::Value portal = ReadJson(BranchRoot() / "Web" / "appsettings.json");
  // The trailing slash is part of the expected value; the path without it would fail.
  EXPECT_EQ(TextAt(portal, {"Settings", "MainPath"}),
            (BranchInstance() / "Applications").string() + "/");
  EXPECT_TRUE(fs::is_directory(BranchRoot() / "Web" / "App_Data" / "Security" / "Tokens"));
}

}  // namespace
}  // namespace morvantel::e2e
