// The machine questions of the Windows build asked of Windows itself (run under Wine here),
// each answer held to another source of Windows than the one the product asks, and what a
// server lacks told as on a server without it: a listener whose process Windows does not
// name, no IIS, no PowerShell. Where the system is not Windows there is nothing of Windows
// to ask: the simulated machine's answers are tested with it.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// shlobj.h needs windows.h, which winsock2.h brings.
#include <shlobj.h>
#endif

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/net/host_name.h"
#include "common/process/executable_path.h"
#include "common/random/random_source.h"
#include "common/text/ascii_text.h"
#include "common/time/fake_clock.h"
#include "core/errors/setup_exceptions.h"
#include "core/input/port_planner.h"
#include "core/orchestration/install_mode_and_ports.h"
#include "platform/iis/iis_site_configurator.h"
#include "platform/iis/iis_site_ownership.h"
#include "platform/iis/self_signed_cert_generator.h"
#include "platform/machine/environment.h"
#include "platform/machine/machine.h"
#include "platform/net/socket_library.h"
#include "platform/net/socket_table.h"
#include "platform/ports/port_util.h"
#include "platform/process/tool_runner.h"
#include "tests/platform/windows/socket_table_reads.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;

class WindowsMachineAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    GTEST_SKIP() << "Windows' own answers are asked only where the system is Windows";
#endif
  }
};

#ifdef _WIN32
// A TCP listener of this process on 127.0.0.1 and a port Windows picks.
class LoopbackListener {
 public:
  LoopbackListener() {
    StartSockets();
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, 1) != 0) {
      return;
    }
    int length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() { ::closesocket(socket_); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};
#endif

// The listener is in Windows' table with its owner as Windows tells it: this process, or 0
// where Windows names none (Wine, for every socket). The product's checks then judge it by
// what can be read: busy, its program this one or unreadable, and a port check that cannot
// read it says so and never that another program holds it.
TEST_F(WindowsMachineAnswersTest, ALoopbackListenerIsFoundWithThisProcessOrNoOneReadableAsOwner) {
#ifdef _WIN32
  const LoopbackListener listener;
  ASSERT_NE(listener.port(), 0);
  const SocketEntry* entry = nullptr;
  const std::vector<SocketEntry> table =
      ReadTableListingListener(static_cast<std::uint16_t>(listener.port()));
  for (const SocketEntry& socket : table) {
    if (socket.protocol == SocketProtocol::Tcp && socket.state == TcpState::Listen &&
        socket.local_port == listener.port()) {
      entry = &socket;
    }
  }
  ASSERT_NE(entry, nullptr) << "port " << listener.port();
  EXPECT_EQ(entry->local_address, "127.0.0.1");
  const bool owner_told = entry->inode != 0;
  if (owner_told) {
    EXPECT_EQ(entry->inode, ::GetCurrentProcessId());
  }
  // Never a free port, however the table reads: Wine's table at times leaves a listener out
  // while other processes open and close sockets, and the bind probe then finds it busy.
  EXPECT_TRUE(PortUtil::BindTcpFailure(listener.port())) << listener.port();

  // netstat.exe of the machine's search path, as the product runs it.
  ProcessToolRunner runner;
  fs::path program;
  const bool program_read = PortUtil::TryGetListenerProcessPath(runner, listener.port(), program);
  if (program_read) {
    EXPECT_TRUE(fs::equivalent(program, common::process::ExecutablePath())) << program;
  }

  const Machine machine = RequireMachine(ProcessEnvironmentLookup());
  common::time::FakeClock clock;
  core::input::PortPlanner planner(machine, runner, clock);
  const fs::path elsewhere = machine.SystemDrive() / "MorvantelNoSuchInstall";
  std::optional<std::string> detail;
  EXPECT_EQ(planner.ClassifyOwnership(listener.port(), elsewhere.string(), true, detail),
            core::input::PortOwnership::Foreign)
      << detail.value_or("(no detail)");
  core::orchestration::InstallationOptions options;
  options.InstallDir = elsewhere.string();
  std::string refusal;
  try {
    core::orchestration::EnsurePortIsFree(listener.port(), "app", options, nullptr, planner);
  } catch (const core::errors::InstallationAbortedException& failure) {
    refusal = failure.what();
  }
  SCOPED_TRACE("the listener's program " +
               (program_read ? "read: " + program.string() : std::string("not read")));
  EXPECT_FALSE(refusal.empty());
  if (program_read) {
    EXPECT_EQ(detail, std::nullopt);
    EXPECT_NE(refusal.find("is already in use by another process."), std::string::npos) << refusal;
  } else if (detail) {
    // The planner saw the listener and could not read its process: said so.
    EXPECT_EQ(*detail, core::input::PortPlanner::UnreadableListenerDetail);
  }
  if (!program_read && refusal.find("could not be read") != std::string::npos) {
    EXPECT_EQ(refusal.find("another process"), std::string::npos) << refusal;
  }
#endif
}

// Each of the machine's folders is one Windows keeps, there on its system drive.
TEST_F(WindowsMachineAnswersTest, TheKnownFoldersAreThereOnTheSystemDrive) {
  const Machine machine = RequireMachine(ProcessEnvironmentLookup());
  const fs::path drive = machine.SystemDrive();
  EXPECT_TRUE(fs::is_directory(drive)) << drive;
  ASSERT_TRUE(machine.DriveOf(drive.string()));
  EXPECT_TRUE(machine.DriveExists(*machine.DriveOf(drive.string())));
  for (const fs::path& folder :
       {machine.WindowsFolder(), machine.System32Folder(), machine.ProgramFilesFolder(),
        machine.ProgramDataFolder(), machine.UsersFolder(), machine.PublicFolder(),
        machine.UserProfileFolder(), machine.UserTempFolder()}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(common::text::ToUpperAscii(folder.root_name().string()),
              common::text::ToUpperAscii(drive.root_name().string()))
        << folder;
  }
  EXPECT_TRUE(fs::is_regular_file(machine.System32Folder() / "sc.exe"));
  const std::optional<std::string> windir = ProcessEnvironmentLookup()("windir");
  ASSERT_TRUE(windir);
  EXPECT_TRUE(fs::equivalent(machine.WindowsFolder(), fs::path(*windir)));
}

// The token's elevation, as the shell's own administrator check tells it.
TEST_F(WindowsMachineAnswersTest, ElevationIsTheTokensAsTheShellTellsIt) {
#ifdef _WIN32
  EXPECT_EQ(IsProcessElevated(ProcessEnvironmentLookup()), ::IsUserAnAdmin() != FALSE);
#endif
}

// The computer's name as the product reads it is the one Windows gives its processes in
// COMPUTERNAME (the NetBIOS form: at most 15 characters, upper case).
TEST_F(WindowsMachineAnswersTest, TheComputerNameIsTheOneWindowsGivesItsProcesses) {
  const std::string host = common::net::ShortHostName();
  ASSERT_FALSE(host.empty());
  const std::optional<std::string> computer = ProcessEnvironmentLookup()("COMPUTERNAME");
  ASSERT_TRUE(computer);
  EXPECT_EQ(common::text::ToUpperAscii(host.substr(0, 15)), common::text::ToUpperAscii(*computer));
}

// A machine without IIS (no applicationHost.config, as under Wine) is told so, naming the
// file and what to install, and a publication there makes nothing at all.
TEST_F(WindowsMachineAnswersTest, IisAbsentIsToldAsAbsentAndNothingIsMade) {
  const Machine machine = RequireMachine(ProcessEnvironmentLookup());
  const fs::path configuration =
      machine.System32Folder() / "inetsrv" / "config" / "applicationHost.config";
  if (fs::exists(configuration)) GTEST_SKIP() << "this Windows has IIS";
  try {
    RequireIis(machine);
    ADD_FAILURE() << "IIS taken for installed";
  } catch (const IisNotInstalledError& missing) {
    EXPECT_EQ(std::string(missing.what()),
              "IIS is not installed: the configuration file " + configuration.string() +
                  " does not exist. Install the Web Server (IIS) role with its management tools "
                  "(Server Manager's Add Roles and Features, or Install-WindowsFeature Web-Server "
                  "-IncludeManagementTools), or install without --iis.");
  }
  EXPECT_TRUE(ReadIisSites(machine).empty());
  ProcessToolRunner runner;
  IisSiteConfigurator::IisSiteSpec spec;
  spec.SiteName = "Morvantel.WineTest.WebPortal";
  spec.AppPoolName = "Morvantel.WineTest.WebPortalPool";
  spec.PhysicalPath = (machine.UserTempFolder() / "MorvantelWineTestWeb").string();
  spec.HttpPort = 8080;
  spec.HttpsPort = 8443;
  spec.CertificateThumbprint = "0123456789ABCDEF0123456789ABCDEF01234567";
  EXPECT_THROW(IisSiteConfigurator(machine, runner, common::random::SecureRandomInstance())
                   .CreateOrUpdate(spec),
               IisConfigurationError);
  EXPECT_FALSE(fs::exists(configuration));
  EXPECT_FALSE(fs::exists(configuration.parent_path()));
}

// A server whose search path holds no PowerShell: the tool is not found, and the
// certificate the publication asks for fails as PowerShell that cannot be started fails.
TEST_F(WindowsMachineAnswersTest, PowerShellAbsentIsFoundAbsent) {
  const Machine machine = RequireMachine(ProcessEnvironmentLookup());
  const std::string without_powershell =
      machine.System32Folder().string() + ";" + machine.WindowsFolder().string();
  ProcessToolRunner runner(ProcessToolRunnerOptions{{{"PATH", without_powershell}}, nullptr});
  for (const std::string name : {"powershell", "powershell.exe"}) {
    ToolRequest request;
    request.file = name;
    request.arguments = "-NoProfile -NonInteractive -Command exit 0";
    EXPECT_THROW(runner.Run(request), ToolStartError) << name;
  }
  try {
    SelfSignedCertGenerator(runner).Create("portal.example.com", 5);
    ADD_FAILURE() << "a certificate without PowerShell";
  } catch (const CertificateCreationError& failure) {
    EXPECT_STREQ(failure.what(), "Failed to start powershell.exe for self-signed cert.");
  }
}

}  // namespace
}  // namespace morvantel::platform
