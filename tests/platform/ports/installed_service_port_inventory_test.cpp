// The inventory of the ports that installed instances hold: services read from the
// simulated machine's service registry, install roots found in their image paths, and
// the ports of each root's install manifests and host configuration files.

#include "platform/ports/installed_service_port_inventory.h"

#include <gtest/gtest.h>

#include <map>

#include "common/json/json_reader.h"
#include "platform/machine_state/registry_store.h"
#include "platform/machine_state/service_store.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;
using testing::SimulatedMachine;
using testing::WriteText;
using Inventory = InstalledServicePortInventory;
using Ports = std::vector<int>;

// Checks how installed services are turned into a list of reserved ports, first end to end and
// then step by step. The fixture gives each test a simulated machine, on which it creates install
// folders, writes manifests and host files, and registers services. Scan then reads the
// registrations, resolves each image path to an install root, gathers that root's ports and
// returns them as reservations. The later tests call the single steps directly with tables of
// inputs. Order matters in most expectations: services are taken by name, and within a root the
// manifest ports come before those of the host files.
std::string ManifestText(int app, int workflow, int management) {
  return "{\n  \"schemaVersion\": 2,\n  \"ports\": { \"app\": " + std::to_string(app) +
         ", \"workflow\": " + std::to_string(workflow) +
         ", \"management\": " + std::to_string(management) + " }\n}\n";
}

// An application host's file as the config generator lays it out, trailing comma and all.
std::string ApplicationHostConfig(int app, int management) {
  // ApplicationHostConfig(5005, 5007) yields the ports 5005, 5007 and 5105, in this order: the
  // Kestrel URL, UIPOrt, and ServicePort as app + 100. MainSite repeats the app port, but it is no
  // known URL setting and adds nothing. The comma after the Mode object makes the reader accept
  // trailing commas, or the whole file would count as damaged.
  return "{\n  \"AllowedHosts\": \"*\",\n"
         "  \"Kestrel\": { \"EndPoints\": { \"Http\": { \"Url\": \"http://127.0.0.1:" +
         std::to_string(app) +
         "\" } } },\n"
         "  \"Settings\": {\n    \"MainSite\": \"http://localhost:" +
         std::to_string(app) +
         "\",\n    \"Mode\": {\n      \"Main\": true,\n"
         "      \"Management\": { \"UIPOrt\": " +
         std::to_string(management) + ", \"ServicePort\": " + std::to_string(app + 100) +
         ", \"StartType\": \"Always\" }\n    },\n  }\n}\n";
}

// The app port stands first, in AppServiceUrl, and the workflow port second, in the Kestrel URL. A
// root with both host files therefore names its app port twice, which lets tests see that the
// repeat is dropped.
std::string WorkflowHostConfig(int app, int workflow) {
  return "{\n  \"Settings\": { \"AppServiceUrl\": \"http://127.0.0.1:" + std::to_string(app) +
         "\", \"MainPath\": \"C:\\\\Morvantel\\\\Apps\" },\n"
         "  \"Kestrel\": { \"Endpoints\": { \"Http\": { \"Url\": \"http://127.0.0.1:" +
         std::to_string(workflow) + "\" } } }\n}\n";
}

// Fills in the names and the image path and leaves the other members at the defaults of
// ServiceConfig. A test that needs another service type writes it to the registry afterwards.
ServiceConfig Service(std::string name, std::string image_path) {
  ServiceConfig config;
  config.name = std::move(name);
  // Copied from the member, since the parameter was moved from on the line above.
  config.display_name = config.name;
  config.image_path = std::move(image_path);
  return config;
}

// A simulated machine on which tests lay out install roots and register services.
class InstalledServicePortInventoryScanTest : public ::testing::Test {
 protected:
  const Machine& machine() const { return simulated_.machine(); }
  fs::path Native(std::string_view windows_path) const {
    return machine().ToNativePath(windows_path);
  }
  // Creates the folder as well as naming it, since a root that does not exist is skipped by the
  // inventory. The returned native path is the form in which InstallRoot is reported, so tests
  // compare against it directly.
  std::string Root(std::string_view windows_path) const {
    fs::create_directories(Native(windows_path));
    return Native(windows_path).string();
  }
  void Register(const std::string& name, const std::string& image_path) {
    ServiceStore(machine()).Save(Service(name, image_path));
  }
  // Writes straight to the service's registry key instead of going through ServiceConfig, so a
  // test can give a value a type of its own choice, such as a number for ImagePath. Call it after
  // Register, whose saved values it is meant to replace.
  void SetRegistryValue(const std::string& name, RegistryValue value) {
    ServiceStore store(machine());
    store.registry().SetValue(store.KeyOf(name), std::move(value));
  }
  void Write(const std::string& root, const std::string& relative, const std::string& text) {
    WriteText(fs::path(root) / relative, text);
  }

  // GoogleTest builds a new fixture for each test, so folders and services never carry over from
  // one test to the next.
  SimulatedMachine simulated_;
};

// The three roots cover the three wordings of Source: both kinds of file, the manifest alone, and
// host files alone. Roots follow in the order of their first service's name, and that service is
// the one named for the ports found in the root's files.
TEST_F(InstalledServicePortInventoryScanTest, ScanReportsEachInstallRootsPortsOnceWithTheirSource) {
  // Instance one: manifest and both hosts; two services share its root.
  const std::string one = Root("C:\\Morvantel");
  Write(one, "Setup/instance-Default.json", ManifestText(5005, 5006, 5007));
  Write(one, "Services/Application Service/appsettings.json", ApplicationHostConfig(5005, 5007));
  Write(one, "Services/Workflow Service/appsettings.json", WorkflowHostConfig(5005, 5006));
  Register("Morvantel.Default.ApplicationService",
           "\"C:\\Morvantel\\Services\\Application Service\\Morvantel.Application.Service.exe\"");
  // The workflow service sorts after the application service of the same root, so it finds the
  // ports already reported and appears in no reservation.
  Register("Morvantel.Default.WorkflowService",
           "\"C:\\Morvantel\\Services\\Workflow Service\\Morvantel.Workflow.Service.exe\" --x");
  // Instance two: a manifest and no host files yet.
  const std::string two = Root("C:\\Program Files\\Morvantel Second");
  Write(two, "Setup/instance-Second.json", ManifestText(5015, 5016, 5017));
  Register(
      "Morvantel.Second.ApplicationService",
      "\"C:\\Program Files\\Morvantel Second\\Services\\App\\Morvantel.Application.Service.exe\"");
  // Instance three: its manifest is gone, the host file remains.
  const std::string three = Root("C:\\Third");
  Write(three, "Services/Application Service/appsettings.json", ApplicationHostConfig(5025, 5027));
  Register("Morvantel.Third.ApplicationService",
           "C:\\Third\\Services\\Application Service\\Morvantel.Application.Service.exe");
  // Not the product's.
  Root("C:\\Windows\\Services\\Spooler");
  // The path has a Services folder and the root before it exists, so only the check for the
  // product's services keeps this one out.
  Register("Spooler", "C:\\Windows\\Services\\Spooler\\spoolsv.exe");

  std::vector<std::string> lines;
  // The callback receives one line per reservation, in the order of the result. The lambda copies
  // each view into a string, so the lines can be examined after Scan has returned.
  const InstalledServicePortInventoryResult result =
      Inventory::Scan(machine(), [&](std::string_view line) { lines.emplace_back(line); });

  // Source describes the root as a whole and not the single port: 5105 carries this text although
  // no manifest names it. RecordedFor is the member that tells the ports apart, and it is empty
  // there.
  const std::string both = "install manifest and host appsettings";
  const std::string first = "Morvantel.Default.ApplicationService";
  const std::vector<std::string> one_manifest{"instance-Default.json"};
  const std::vector<std::string> two_manifest{"instance-Second.json"};
  const std::vector<InstalledPortReservation> expected{
      {5005, first, one, both, one_manifest},
      {5006, first, one, both, one_manifest},
      {5007, first, one, both, one_manifest},
      // The management service port of the application host: only the hosts name it.
      {5105, first, one, both, {}},
      {5015, "Morvantel.Second.ApplicationService", two, "install manifest", two_manifest},
      {5016, "Morvantel.Second.ApplicationService", two, "install manifest", two_manifest},
      {5017, "Morvantel.Second.ApplicationService", two, "install manifest", two_manifest},
      {5025, "Morvantel.Third.ApplicationService", three, "host appsettings fallback", {}},
      {5027, "Morvantel.Third.ApplicationService", three, "host appsettings fallback", {}},
      {5125, "Morvantel.Third.ApplicationService", three, "host appsettings fallback", {}},
  };
  EXPECT_TRUE(result.Complete);
  EXPECT_EQ(result.Error, std::nullopt);
  EXPECT_EQ(result.Reservations, expected);
  ASSERT_EQ(lines.size(), expected.size());
  // The checked lines take one from each root: 0 opens the first root, 4 follows its four ports
  // and opens the second, and 9 is the last of the third.
  EXPECT_EQ(lines[0],
            "[ports] installed service 'Morvantel.Default.ApplicationService' reserves "
            "5005 for '" +
                one + "' (install manifest and host appsettings).");
  EXPECT_EQ(lines[4],
            "[ports] installed service 'Morvantel.Second.ApplicationService' reserves "
            "5015 for '" +
                two + "' (install manifest).");
  EXPECT_EQ(lines[9],
            "[ports] installed service 'Morvantel.Third.ApplicationService' reserves "
            "5125 for '" +
                three + "' (host appsettings fallback).");
}

// Covers two reasons to pass over a product service: its image path has no Services folder, or the
// folder before Services does not exist. Neither is a failure, so the scan stays complete. The
// manifest in the existing root shows that its ports are reached only through a service that
// resolves to it.
TEST_F(InstalledServicePortInventoryScanTest, ServiceWithoutServicesFolderInItsImagePathIsSkipped) {
  const std::string root = Root("C:\\Morvantel");
  Write(root, "Setup/instance-Default.json", ManifestText(5005, 5006, 5007));
  Register("Morvantel.Default.Updater", "\"C:\\Morvantel\\Update\\Morvantel.Update.Service.exe\"");
  Register("Morvantel.Default.Moved", "\"C:\\Gone\\Services\\App\\host.exe\"");  // no such root

  const InstalledServicePortInventoryResult result = Inventory::Scan(machine());

  EXPECT_TRUE(result.Complete);
  EXPECT_TRUE(result.Reservations.empty());
}

// An ImagePath that is blank or no single string leaves the service's root unknown, and the ports
// it holds with it. Scan then reports an error and no reservations at all, so a caller must look
// at Complete before taking an empty list to mean that no ports are held.
TEST_F(InstalledServicePortInventoryScanTest,
       ProductServiceWithoutReadableImagePathMakesTheScanIncomplete) {
  struct Case {
    std::string label;
    RegistryValue image_path;
  };
  const std::vector<Case> cases{
      {"blank", StringValue("ImagePath", "   ")},
      {"empty expandable", StringValue("ImagePath", "", RegistryType::ExpandString)},
      {"a number", DWordValue("ImagePath", 5005)},
      {"a list", MultiStringValue("ImagePath", {"C:\\Morvantel\\Services\\App\\host.exe"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new machine for each case, so that the broken service of one case cannot decide the next.
    SimulatedMachine simulated;
    const Machine& machine = simulated.machine();
    fs::create_directories(machine.ToNativePath("C:\\Morvantel\\Setup"));
    WriteText(machine.ToNativePath("C:\\Morvantel\\Setup\\instance-Default.json"),
              ManifestText(5005, 5006, 5007));
    ServiceStore store(machine);
    store.Save(Service("Morvantel.A.Good", "C:\\Morvantel\\Services\\App\\host.exe"));
    // Saved with an ordinary path first, so that the service is registered in full before its
    // ImagePath alone is replaced by the value of the case.
    store.Save(Service("Morvantel.B.Broken", "placeholder"));
    store.registry().SetValue(store.KeyOf("Morvantel.B.Broken"), c.image_path);

    const InstalledServicePortInventoryResult result = Inventory::Scan(machine);

    EXPECT_FALSE(result.Complete);
    EXPECT_EQ(result.Error,
              "Could not read ImagePath for installed service 'Morvantel.B.Broken' "
              "from the Windows service registry.");
    // Morvantel.A.Good comes first and has a readable path and a manifest with three ports, yet
    // none of them is returned: there is no partial result.
    EXPECT_TRUE(result.Reservations.empty());
  }
}

// Passing the list of names separately lets the test change the registry between the listing and
// the reading, as an uninstall running at the same moment would.
TEST_F(InstalledServicePortInventoryScanTest, ImagePathGoneAfterEnumerationStopsTheReading) {
  Register("Morvantel.A.First", "C:\\Morvantel\\Services\\App\\host.exe");
  Register("Morvantel.B.Second", "C:\\Morvantel\\Services\\Workflow\\host.exe");
  Register("Morvantel.C.Third", "C:\\Morvantel\\Services\\Web\\host.exe");
  std::vector<std::string> enumerated;
  // The names are collected before the value is deleted, so the list still holds the service that
  // can no longer be read.
  for (const ServiceConfig& service : ServiceStore(machine()).List()) {
    enumerated.push_back(service.name);
  }
  ServiceStore store(machine());
  ASSERT_TRUE(store.registry().DeleteValue(store.KeyOf("Morvantel.B.Second"), "ImagePath"));

  const Inventory::RegistrationsRead read =
      Inventory::ReadWindowsRegistrations(store.registry(), enumerated);

  EXPECT_EQ(read.Error,
            "Could not read ImagePath for installed service 'Morvantel.B.Second' from the "
            "Windows service registry.");
  const auto& registrations = read.Registrations;
  // What was read before the failure stays in the result, unlike in Scan, which returns no
  // reservations on an error. The third service is intact but is not reached.
  ASSERT_EQ(registrations.size(), 1u);  // the enumeration stopped at the second service
  EXPECT_EQ(registrations[0].Name, "Morvantel.A.First");

  // A service whose whole key went is the same failure.
  ASSERT_TRUE(store.registry().DeleteKey(store.KeyOf("Morvantel.A.First")));
  // The same names are read again. The first one now fails, so the error names it and no longer
  // the second service, whose ImagePath is still missing.
  EXPECT_EQ(Inventory::ReadWindowsRegistrations(store.registry(), enumerated).Error,
            "Could not read ImagePath for installed service 'Morvantel.A.First' from the "
            "Windows service registry.");
}

// The expected order ignores case: a, b, c. A plain byte comparison would put the lower-case name
// last, and the order of registration would put it first.
TEST_F(InstalledServicePortInventoryScanTest,
       RegistrationsAreTheProductsWin32ServicesInTheServiceManagersOrder) {
  Register("morvantel.b.lower", "\"C:\\Morvantel\\Services\\B\\host.exe\" --flag");
  Register("Morvantel.A.Upper", "C:\\Morvantel\\Services\\A\\host.exe");
  // The host program in this path is one of the product's, but the reading of the registry selects
  // by the name prefix alone. LooksLikeMorvantelService, which also accepts the program, is the
  // wider test.
  Register("Other.Service", "C:\\Morvantel\\Services\\Morvantel.Application.Service.exe");
  Register("Morvantel", "C:\\Morvantel\\Services\\C\\host.exe");  // no "." after the name
  // A driver with the product's prefix is no Win32 service, broken ImagePath or not.
  Register("Morvantel.Driver", "placeholder");
  // A number as ImagePath would be an error for a service that counts. That the reading still
  // succeeds shows that the type is checked before the path is judged.
  SetRegistryValue("Morvantel.Driver", DWordValue("ImagePath", 1));
  SetRegistryValue("Morvantel.Driver", DWordValue("Type", 0x1));
  // A service that shares its process is one.
  Register("Morvantel.C.Shared", "C:\\Windows\\svchost.exe -k morvantel");
  SetRegistryValue("Morvantel.C.Shared", DWordValue("Type", 0x20));

  const Inventory::RegistrationsRead read = Inventory::ReadWindowsRegistrations(machine());

  EXPECT_EQ(read.Error, std::nullopt);
  const auto& registrations = read.Registrations;
  // The command line is kept as registered, with its quotes and arguments, and is taken apart only
  // when the root is resolved. The last member holds ports declared in the service's environment
  // and stays unset here because no service has an Environment value.
  const std::vector<Inventory::ServiceRegistration> expected{
      {"Morvantel.A.Upper", "C:\\Morvantel\\Services\\A\\host.exe", std::nullopt},
      {"morvantel.b.lower", "\"C:\\Morvantel\\Services\\B\\host.exe\" --flag", std::nullopt},
      {"Morvantel.C.Shared", "C:\\Windows\\svchost.exe -k morvantel", std::nullopt},
  };
  EXPECT_EQ(registrations, expected);
}

// Resolving takes the text before the Services folder, turns it into a native path and accepts it
// only if that directory exists. The path may stand in the program or in an argument, quoted or
// not, so each case pairs a whole command line with the root it should give.
TEST_F(InstalledServicePortInventoryScanTest,
       InstallRootIsTheNativeDirectoryBeforeTheServicesFolder) {
  const std::string program_files = Root("C:\\Program Files\\Morvantel");
  const std::string plain = Root("C:\\Morvantel");
  const std::string with_blank = Root("C:\\My Apps");
  const std::string native = Root((simulated_.root() / "native-root").string());
  // A service registered through a link to its installation folder runs from the folder
  // the link leads to, as the service manager starts it.
  const std::string linked = Root("C:\\Gv");
  // The result for a linked path is the folder behind the link, so services registered through
  // either spelling share one root and their ports are reported once.
  fs::create_directory_symlink(Native("C:\\Gv"), Native("C:\\GvLink"));
  struct Case {
    std::string command_line;
    std::optional<std::string> root;
  };
  // Most cases end in one of the folders created above. The escape \x20 stands for a blank, so
  // C:/My\x20Apps/Services/Web gives the folder C:\My Apps. In C:\Morvantel\Apps\..\Services the
  // part before Services is normalised to C:\Morvantel. A path that begins with Services leaves
  // nothing to serve as a root and is refused.
  const std::vector<Case> cases{
      {"\"C:\\Program Files\\Morvantel\\Services\\ApplicationService\\host.exe\"", program_files},
      {"  \"C:\\Program Files\\Morvantel\\Services\\App\\host.exe\" --urls http://x:1  ",
       program_files},
      {"'C:\\Morvantel\\Services\\App\\host.exe'", plain},
      {"C:\\Morvantel\\Services\\WorkflowService\\host.exe --port 5006", plain},
      {"host.exe --root=C:\\Morvantel\\Services\\App", plain},
      {"c:/Morvantel\\SERVICES\\App\\host.exe", plain},  // separators mixed, case ignored
      {"C:\\Morvantel\\Apps\\..\\Services\\App\\host.exe", plain},
      {"C:\\Morvantel\\\\Services\\App\\host.exe", plain},  // trailing separator dropped
      {"host --contentRoot=C:/My\\x20Apps/Services/Web", with_blank},
      {"host --contentRoot=C:/My\\X20Apps/Services/Web", with_blank},
      {"host {C:/Morvantel}/Services/Web", plain},
      {"host [C:/Morvantel/Services/Web", plain},
      {"host;C:/Morvantel/Services/Web", plain},
      {native + "/Services/App/host", native},
      // The program the service manager starts names its folder, however it is spelled.
      {"\"%SystemDrive%\\Morvantel\\Services\\App\\host.exe\" --x", plain},
      {"%ProgramFiles%\\Morvantel\\Services\\App\\host.exe", program_files},
      {"\\\\?\\C:\\My Apps\\Services\\App\\host.exe", with_blank},
      {"\"C:\\GvLink\\Services\\Application Service\\host.exe\"", linked},
      {"C:\\GvLink\\Services\\Update Service\\host.exe --x", linked},
      {"C:\\Missing\\Services\\App\\host.exe", std::nullopt},
      {"\"C:\\Morvantel\\Tools\\host.exe\"", std::nullopt},
      {"\\Services\\App\\host.exe", std::nullopt},  // found at the very start
      {"/Services/App/host", std::nullopt},
      {"\"\\Services\\App\\host.exe\"", std::nullopt},  // nothing left before it
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    // A marker that no case can resolve to: when the call returns false it must leave the output
    // argument as it was.
    std::string root = "unchanged";
    const bool found = Inventory::TryResolveInstallRoot(machine(), c.command_line, root);
    EXPECT_EQ(found, c.root.has_value());
    EXPECT_EQ(root, c.root.value_or("unchanged"));
  }
}

// Only files directly in Setup whose names match instance-*.json are read. File names ignore case,
// but the members "ports" and "app" do not.
TEST_F(InstalledServicePortInventoryScanTest,
       ManifestPortsComeFromTheSetupFolderByExactMemberNames) {
  const std::string root = Root("C:\\Morvantel");
  // A byte order mark, a comment and trailing commas are all accepted, so this file gives 5005,
  // 5006 and 5007.
  Write(root, "Setup/instance-A.json",
        "\xEF\xBB\xBF{ // written by hand\n \"ports\": { \"app\": 5005, \"workflow\": 5006, "
        "\"management\": 5007, },\n}");
  Write(root, "Setup/INSTANCE-B.JSON", ManifestText(5005, 5016, 5017));  // repeats 5005
  // Gives 5021 only. "App" and "Ports" differ in case, 5006.0 is not written as an integer, and
  // 2147483648 is one more than a 32-bit int can hold. Such numbers are passed over without
  // rejecting the file.
  Write(root, "Setup/instance-C.json",
        "{\"ports\": {\"App\": 5020, \"app\": 5021, \"workflow\": 5006.0, \"management\": "
        "2147483648}, \"Ports\": {\"app\": 5022}}");
  // When a member is repeated the last one wins, so 5031 is reported and 5030 is not.
  Write(root, "Setup/instance-D.json", "{\"ports\": {\"app\": 5030}, \"ports\": {\"app\": 5031}}");
  Write(root, "Setup/instance-E.json", "{\"ports\": [5040]}");
  // The next four files each miss the rule in one way: no hyphen, another name, a deeper folder,
  // and a folder other than Setup.
  Write(root, "Setup/instance.json", ManifestText(5050, 5051, 5052));
  Write(root, "Setup/register-queue.json", ManifestText(5053, 5054, 5055));
  Write(root, "Setup/nested/instance-F.json", ManifestText(5060, 5061, 5062));
  Write(root, "Services/instance-G.json", ManifestText(5070, 5071, 5072));

  // Files are read in name order and a repeated port keeps its first place: A gives three ports, B
  // adds 5016 and 5017, C adds 5021 and D adds 5031.
  EXPECT_EQ(Inventory::ReadManifestPorts(root), (Ports{5005, 5006, 5007, 5016, 5017, 5021, 5031}));
  EXPECT_EQ(Inventory::ReadManifestPorts(Root("C:\\Empty")), Ports{});
}

// One damaged file must not cost its neighbours their ports: a stopped instance whose
// ports went missing from the inventory would see them handed to a new install.
TEST_F(InstalledServicePortInventoryScanTest, DamagedManifestLosesOnlyItsOwnPorts) {
  const std::string root = Root("C:\\Morvantel");
  Write(root, "Setup/instance-A.json", "{\"ports\": {\"app\": 5001, \"workflow\": ");
  Write(root, "Setup/instance-B.json", ManifestText(5005, 5006, 5007));
  // A port given as text rejects the whole manifest, so 5011 and 5013 are lost with it. This
  // differs from a number that is no integer, which costs only its own member.
  Write(root, "Setup/instance-C.json",
        "{\"ports\": {\"app\": 5011, \"workflow\": \"5012\", \"management\": 5013}}");
  Write(root, "Setup/instance-D.json", "{\"ports\": {\"app\": null}}");
  Write(root, "Setup/instance-E.json", "\xFF\xFE not UTF-8");
  Write(root, "Setup/instance-F.json", ManifestText(5015, 5016, 5017));

  EXPECT_EQ(Inventory::ReadManifestPorts(root), (Ports{5005, 5006, 5007, 5015, 5016, 5017}));

  Register("Morvantel.Default.ApplicationService", "C:\\Morvantel\\Services\\App\\host.exe");
  const InstalledServicePortInventoryResult result = Inventory::Scan(machine());
  // A damaged manifest does not make the scan incomplete, whereas an unreadable ImagePath does.
  // The six reservations are the three ports each of files B and F.
  EXPECT_TRUE(result.Complete);
  ASSERT_EQ(result.Reservations.size(), 6u);
  EXPECT_EQ(result.Reservations.front(),
            (InstalledPortReservation{5005,
                                      "Morvantel.Default.ApplicationService",
                                      root,
                                      "install manifest",
                                      {"instance-B.json"}}));
}

TEST_F(InstalledServicePortInventoryScanTest, DamagedHostConfigurationLosesOnlyItsOwnPorts) {
  const std::string root = Root("C:\\Morvantel");
  Write(root, "Services/Application Service/appsettings.json", ApplicationHostConfig(5005, 5007));
  Write(root, "Services/Broken/appsettings.json", "{ \"Kestrel\": { \"EndPoints\": ");
  // Host files are searched for at any depth below Services and their name ignores case, while
  // manifests are taken from the Setup folder itself.
  Write(root, "Services/Web/Nested/AppSettings.json", "{\"GatePort\": 5009}");
  Write(root, "Services/Workflow Service/appsettings.json", WorkflowHostConfig(5005, 5006));
  // Neither this file nor the next is read: one has a different name and the other lies outside
  // Services. Their ports 5099 and 5098 would show up in the result if they were.
  Write(root, "Services/Workflow Service/appsettings.Development.json", "{\"AppPort\": 5099}");
  Write(root, "Setup/appsettings.json", "{\"AppPort\": 5098}");

  // The order follows the paths: Application Service gives 5005, 5007 and 5105, Web gives 5009,
  // and Workflow Service adds 5006 after its repeated 5005 is dropped.
  EXPECT_EQ(Inventory::ReadHostConfigPorts(root), (Ports{5005, 5007, 5105, 5009, 5006}));
  EXPECT_EQ(Inventory::ReadHostConfigPorts(Root("C:\\Empty")), Ports{});

  Register("Morvantel.Default.ApplicationService", "C:\\Morvantel\\Services\\App\\host.exe");
  const InstalledServicePortInventoryResult result = Inventory::Scan(machine());
  EXPECT_TRUE(result.Complete);
  ASSERT_EQ(result.Reservations.size(), 5u);
  // RecordedFor is left out and so is empty: a host file can be shared by several instances and
  // does not say which of them holds the port.
  EXPECT_EQ(result.Reservations.back(),
            (InstalledPortReservation{5006, "Morvantel.Default.ApplicationService", root,
                                      "host appsettings fallback"}));
}

// Discover takes registrations that were already read, so the test can hand it declared ports
// without a registry. A port is unique within a root and not across roots, which is why 5005
// appears twice in the result.
TEST_F(InstalledServicePortInventoryScanTest, DiscoverMergesSourcesAndReportsEachRootPortOnce) {
  const std::string root = Root("C:\\Morvantel");
  Write(root, "Setup/instance-Default.json", ManifestText(5005, 80, 70000));
  Write(root, "Services/App/appsettings.json", "{\"AppPort\": 5005, \"MgmtPort\": 5008}");
  const std::string other = Root("C:\\Other");
  // The first three entries add nothing: no name, a blank command line, and a service that is the
  // product's neither by name nor by program. "Legacy host" is accepted for its host program. None
  // of the skipped ones makes the result incomplete.
  const std::vector<Inventory::ServiceRegistration> registrations{
      {"", "C:\\Morvantel\\Services\\App\\host.exe", std::nullopt},
      {"Morvantel.A", "   ", std::nullopt},
      {"Foreign", "C:\\Morvantel\\Services\\App\\foreign.exe", std::nullopt},
      {"Morvantel.A", "C:\\Morvantel\\Services\\App\\host.exe", std::vector<int>{5008, 5009}},
      {"Morvantel.B", "C:\\Morvantel\\Services\\Workflow\\host.exe", std::nullopt},
      {"Legacy host", "C:\\Other\\Services\\Web\\Morvantel.Web.Portal.exe", Ports{5005}},
  };

  const InstalledServicePortInventoryResult result = Inventory::Discover(machine(), registrations);

  const std::string declared =
      "install manifest and host appsettings + launchd EnvironmentVariables";
  // 5005 comes from the manifest, 5008 from the host file and the declared ports, and 5009 from
  // the declared ports alone. The other root has no files at all, yet its Source still begins with
  // the fallback text, which is used whenever no manifest gave ports.
  const std::vector<InstalledPortReservation> expected{
      // 80 and 70000 are no ports an instance can hold.
      {5005, "Morvantel.A", root, declared, {"instance-Default.json"}},
      {5008, "Morvantel.A", root, declared, {"Morvantel.A"}},
      {5009, "Morvantel.A", root, declared, {"Morvantel.A"}},
      // Morvantel.B shares the root: nothing new. Another root may hold the same number.
      {5005,
       "Legacy host",
       other,
       "host appsettings fallback + launchd EnvironmentVariables",
       {"Legacy host"}},
  };
  EXPECT_TRUE(result.Complete);
  EXPECT_EQ(result.Error, std::nullopt);
  EXPECT_EQ(result.Reservations, expected);
}

// Two instances in one install root, each with its update supervisor registered stopped:
// the supervisors' ports are recorded only in their service environment, and every port
// says which instance it is recorded for.
TEST_F(InstalledServicePortInventoryScanTest, EachPortSaysWhichManifestsAndServicesRecordIt) {
  const std::string root = Root("C:\\Morvantel");
  Write(root, "Setup/instance-Alpha.json", ManifestText(5005, 5006, 5007));
  Write(root, "Setup/instance-Beta.json", ManifestText(5008, 5009, 5010));
  // The shared host file holds the second instance's ports, 5008 and 5010, and adds 5108 as 5008 +
  // 100. No manifest lists that one, so it is recorded for nobody.
  Write(root, "Services/Application Service/appsettings.json", ApplicationHostConfig(5008, 5010));
  for (const std::string name : {"Alpha", "Beta"}) {
    Register("Morvantel." + name + ".ApplicationService",
             "\"C:\\Morvantel\\Services\\Application Service\\Morvantel.Application.Service.exe\"");
    Register("Morvantel." + name + ".UpdateService",
             "\"C:\\Morvantel\\Services\\Update Service\\Morvantel.Application.Service.exe\"");
  }
  // Each string is one NAME=value pair, and a double underscore in the name separates the levels
  // of the setting. The URL gives 5100 and the two management settings give 5101 and 5102, while
  // StartType is no port.
  SetRegistryValue(
      "Morvantel.Alpha.UpdateService",
      MultiStringValue("Environment", {"ASPNETCORE_ENVIRONMENT=Production",
                                       "Kestrel__Endpoints__Http__Url=http://127.0.0.1:5100",
                                       "Settings__Mode__Management__UIPOrt=5101",
                                       "Settings__Mode__Management__ServicePort=5102",
                                       "Settings__Mode__Management__StartType=Manual"}));
  // The second supervisor on a port the first one has too (as two installs of an
  // earlier release could leave them).
  SetRegistryValue(
      "Morvantel.Beta.UpdateService",
      MultiStringValue("Environment", {"Kestrel__Endpoints__Http__Url=http://127.0.0.1:5102",
                                       "Settings__Mode__Management__UIPOrt=5104"}));

  const InstalledServicePortInventoryResult result = Inventory::Scan(machine());

  ASSERT_TRUE(result.Complete);
  std::map<int, std::vector<std::string>> recorded;
  for (const InstalledPortReservation& reservation : result.Reservations) {
    EXPECT_EQ(reservation.InstallRoot, root);
    // Inserting fails if the port is already in the map, so this also proves that 5102, declared
    // by both supervisors, is reported once with two names. The map makes the comparison below
    // independent of the reporting order.
    EXPECT_TRUE(recorded.emplace(reservation.Port, reservation.RecordedFor).second)
        << "reported twice: " << reservation.Port;
  }
  using Records = std::vector<std::string>;
  const std::map<int, Records> expected{
      {5005, {"instance-Alpha.json"}},
      {5006, {"instance-Alpha.json"}},
      {5007, {"instance-Alpha.json"}},
      {5008, {"instance-Beta.json"}},
      {5009, {"instance-Beta.json"}},
      {5010, {"instance-Beta.json"}},
      {5108, {}},  // named only by the shared host file
      {5100, {"Morvantel.Alpha.UpdateService"}},
      {5101, {"Morvantel.Alpha.UpdateService"}},
      {5102, {"Morvantel.Alpha.UpdateService", "Morvantel.Beta.UpdateService"}},
      {5104, {"Morvantel.Beta.UpdateService"}},
  };
  EXPECT_EQ(recorded, expected);
  for (const InstalledPortReservation& reservation : result.Reservations) {
    if (reservation.Port == 5100) {
      // A port found only in a service's environment is reported under that service, although
      // another service of the same root comes first by name.
      EXPECT_EQ(reservation.ServiceName, "Morvantel.Alpha.UpdateService");
      EXPECT_EQ(reservation.Source, "install manifest and host appsettings + service Environment");
    }
  }
}

TEST(InstalledServicePortInventoryTest, EnvironmentPortsAreTheSettingsAHostReadsFromIt) {
  struct Case {
    std::vector<std::string> assignments;
    Ports ports;
  };
  // Names are matched without regard to case and blanks around a number are ignored. A URL setting
  // may hold several addresses, so AppServiceUrl gives 5006 and 5443, and KestrelUrl without an
  // explicit port gives none. A port named twice is listed once, as the last case shows.
  const std::vector<Case> cases{
      {{"ASPNETCORE_ENVIRONMENT=Production", "Kestrel__Endpoints__Http__Url=http://127.0.0.1:5100",
        "Settings__Mode__Management__UIPOrt=5101", "Settings__Mode__Management__ServicePort=5102",
        "Settings__Mode__Management__StartType=Manual"},
       {5100, 5101, 5102}},
      {{"AppPort= 5005 ", "MGMTPORT=5007", "Settings__AppServiceUrl=http://h:5006;https://h:5443",
        "KestrelUrl=http://h"},
       {5005, 5007, 5006, 5443}},
      // Not a number, not a port setting, not a URL setting, no name, no "=".
      {{"GatePort=50x", "GatePort=", "Settings__Port=5009", "Url=http://h:5010", "=5011",
        "ServicePort", "MORVANTEL_TEST_LISTENER_PORT=5012"},
       {}},
      {{"GatePort=5005", "Kestrel__Endpoints__Https__Url=https://0.0.0.0:5005"}, {5005}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Inventory::EnvironmentPorts(c.assignments), c.ports)
        << ::testing::PrintToString(c.assignments);
  }
}

TEST(InstalledServicePortInventoryTest, ProductServicesAreKnownByNameOrHostProgram) {
  struct Case {
    std::string name;
    std::string command_line;
    bool product;
  };
  // The name must begin with "Morvantel." including the dot, in any case, or the command line must
  // name one of the host programs. The update program is not among them, so an update service is
  // known by its name alone.
  const std::vector<Case> cases{
      {"Morvantel.X", "", true},
      {"MORVANTEL.", "", true},
      {"morvantel.default.app", "C:\\x.exe", true},
      {"Morvantel", "C:\\x.exe", false},
      {"MorvantelX.App", "C:\\x.exe", false},
      {"Svc", "C:\\M\\Services\\App\\MORVANTEL.APPLICATION.SERVICE.exe", true},
      {"Svc", "C:\\M\\Services\\Wf\\Morvantel.Workflow.Service.exe", true},
      {"Svc", "C:\\M\\Services\\Web\\morvantel.web.portal.exe", true},
      {"Svc", "C:\\M\\Services\\Update\\Morvantel.Update.Service.exe", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Inventory::LooksLikeMorvantelService(c.name, c.command_line), c.product)
        << c.name << " " << c.command_line;
  }
}

TEST(InstalledServicePortInventoryTest, KnownPropertyNamesIgnoreCase) {
  for (const std::string name : {"AppPort", "appport", "WorkflowPort", "ManagementPort", "MgmtPort",
                                 "GatePort", "UIPOrt", "UIPort", "uiport", "ServicePort"}) {
    EXPECT_TRUE(Inventory::IsKnownPortProperty(name)) << name;
  }
  // The whole name has to match: a longer name such as AppPorts or a general one such as Port is
  // not enough.
  for (const std::string name : {"Port", "HttpPort", "AppPorts", "UI Port", "", "KestrelUrl"}) {
    EXPECT_FALSE(Inventory::IsKnownPortProperty(name)) << name;
  }
  for (const std::string name :
       {"KestrelUrl", "kestrelurl", "AppServiceUrl", "WORKFLOWSERVICEURL"}) {
    EXPECT_TRUE(Inventory::IsKnownUrlProperty(name)) << name;
  }
  // "Url" alone is not a known name. VisitConfig still takes such a value when the path to it
  // names Kestrel, so this check does not decide alone which URLs count.
  for (const std::string name : {"Url", "Urls", "MainSite", "MainServiceUrl", "", "AppPort"}) {
    EXPECT_FALSE(Inventory::IsKnownUrlProperty(name)) << name;
  }
}

// VisitConfig walks nested objects and carries the path of member names along. It takes integers
// from known port settings, and URLs from known URL settings or from below Kestrel. Arrays are not
// entered, and a number written as text is ignored, unlike in a service's environment.
TEST(InstalledServicePortInventoryTest, VisitConfigTakesPortNumbersAndUrlsWhereTheyAreExpected) {
  struct Case {
    std::string document;
    Ports ports;
  };
  // Limits are not applied at this step: 70000 and -1 fit a 32-bit integer and are passed on, and
  // Discover drops what is no usable port. Repeats are kept as well, so AppPort given twice adds
  // 5005 twice, and removing them is left to the callers.
  const std::vector<Case> cases{
      {R"({"Kestrel": {"EndPoints": {"Http": {"Url": "http://127.0.0.1:5005"}}}})", {5005}},
      {R"({"kestrel": {"Endpoints": {"Https": {"Url": "https://0.0.0.0:5443",
          "Protocols": "Http1AndHttp2"}}}})",
       {5443}},
      {R"({"Kestrel": {"Url": "http://*:5005;https://+:5443"}})", {5005, 5443}},
      {R"({"Settings": {"Mode": {"Management": {"UIPOrt": 5007, "ServicePort": 5105,
          "StartType": "Always"}}}})",
       {5007, 5105}},
      {R"({"uiport": 5008, "APPPORT": 5009, "Port": 5010})", {5008, 5009}},
      {R"({"Settings": {"AppServiceUrl": "http://127.0.0.1:5005",
          "MainSite": "http://localhost:5999"}})",
       {5005}},
      {R"({"KestrelUrl": "http://h:5012", "Urls": "http://localhost:5013"})", {5012}},
      {R"({"AppPort": "5005", "AppServiceUrl": 5006})", {}},
      // Numbers that are no 32-bit integers are not ports; range checks come later.
      {R"({"AppPort": 5005.0, "MgmtPort": 2147483648, "GatePort": -2147483649,
          "WorkflowPort": 1e3, "ServicePort": 70000, "UIPOrt": -1})",
       {70000, -1}},
      {R"({"AppPort": [5005], "Kestrel": ["http://h:5006"], "GatePort": null,
          "ServicePort": true})",
       {}},
      {R"({"AppPort": 5005, "AppPort": 5005})", {5005, 5005}},
      {R"([{"AppPort": 5005}])", {}},
      {R"("http://h:5005")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    // Starts with one entry to show that found ports are appended and that earlier ones are kept,
    // which lets a caller gather several files in one list.
    Ports ports{1};
    Inventory::VisitConfig(json::Parse(c.document), "", ports);
    Ports expected{1};
    expected.insert(expected.end(), c.ports.begin(), c.ports.end());
    EXPECT_EQ(ports, expected);
  }
  // A prefix that names Kestrel makes every string below it a URL.
  Ports ports;
  // The levels of the path are joined with colons. The document itself holds only "Url", so 5020
  // is found solely because of the path passed in.
  Inventory::VisitConfig(json::Parse(R"({"Url": "http://h:5020"})"), "Kestrel:EndPoints", ports);
  EXPECT_EQ(ports, Ports{5020});
}

TEST(InstalledServicePortInventoryTest, AddUrlPortAddsEachExplicitNonDefaultPort) {
  struct Case {
    std::string text;
    Ports ports;
  };
  // The text is split at semicolons and each part is trimmed and judged on its own, so a malformed
  // port does not cost the next address its port. A port is left out when it is the default of its
  // own scheme: https with 80 is kept, https with 443 is not. An address without "://" gives
  // nothing, and neither does 99999, which exceeds 65535.
  const std::vector<Case> cases{
      {"http://127.0.0.1:5005;https://127.0.0.1:5443", {5005, 5443}},
      {" http://a:5005 ; ;; https://b:5443/path ;", {5005, 5443}},
      {"http://localhost", {}},
      {"https://localhost/", {}},
      {"http://h:80", {}},
      {"HTTPS://h:443", {}},
      {"https://h:80", {80}},
      {"http://h:443", {443}},
      {"net.tcp://h:808/svc", {808}},
      {"http://[::]:5007", {5007}},
      {"127.0.0.1:5005", {}},
      {"localhost:5005", {}},
      {"http://h:99999", {}},
      {"http://h:50a;http://h:5006", {5006}},
      {"", {}},
      {"  \t ", {}},
  };
  for (const Case& c : cases) {
    Ports ports;
    Inventory::AddUrlPort(c.text, ports);
    EXPECT_EQ(ports, c.ports) << c.text;
  }
}

TEST(InstalledServicePortInventoryTest, ReservationTextNamesEveryMember) {
  // Two entries in RecordedFor show the separator inside the brackets. The text is compared in
  // full, so a new member or a changed order has to be repeated here.
  EXPECT_EQ(ToString(InstalledPortReservation{5005,
                                              "Morvantel.A",
                                              "/m/C/Morvantel",
                                              "install manifest",
                                              {"instance-A.json", "Morvantel.A.UpdateService"}}),
            "InstalledPortReservation { Port = 5005, ServiceName = Morvantel.A, InstallRoot = "
            "/m/C/Morvantel, Source = install manifest, RecordedFor = [instance-A.json, "
            "Morvantel.A.UpdateService] }");
}

}  // namespace
}  // namespace morvantel::platform
