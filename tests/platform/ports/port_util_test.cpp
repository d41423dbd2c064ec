// TCP port checks against the real listener table and socket layer, and the listener's
// program found through the simulated machine's netstat -ano.

#include "platform/ports/port_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/machine_state/service_store.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;
using testing::ListenerProgram;
using testing::SimulatedMachine;

using platform::testing::HeldPort;

// A listening port would fail a bind too, so its refusal naming the active listener shows that the
// listener table is consulted before the bind probe. The range comes first: 80 is refused for its
// number, whatever may be listening there.
TEST(PortUtilTest, ValidationChecksRangeThenListenerThenBind) {
  HeldPort listening(true);
  HeldPort bound_only(false);
  // The expected messages below are built from these two port numbers, so the test stops here if
  // either port could not be held.
  ASSERT_TRUE(listening.ok() && bound_only.ok());
  const int free_port = testing::UnusedLoopbackPort();
  struct Case {
    int port;
    bool valid;
    // The whole refusal text, compared for equality; empty where the port is accepted.
    std::string error_start;
  };
  // 1023 and 65536 sit one step outside 1024-65535, so an off-by-one at either end shows. The two
  // held ports differ in one thing, listening or not, and get different messages.
  const std::vector<Case> cases{
      {80, false, "Port 80 is outside the valid range 1024-65535."},
      {1023, false, "Port 1023 is outside the valid range 1024-65535."},
      {65536, false, "Port 65536 is outside the valid range 1024-65535."},
      {listening.port(), false,
       "Port " + std::to_string(listening.port()) +
           " is already in use (active TCP listener detected)."},
      {bound_only.port(), false,
       "Port " + std::to_string(bound_only.port()) + " cannot be bound: Address already in use"},
      {free_port, true, ""},
  };
  for (const auto& c : cases) {
    // An empty optional means the port is accepted. Reading it as an empty text lets accepted and
    // refused ports share one comparison.
    const std::optional<std::string> refusal = PortUtil::SinglePortRefusal(c.port);
    EXPECT_EQ(!refusal, c.valid) << c.port;
    EXPECT_EQ(refusal.value_or(""), c.error_start) << c.port;
  }
  EXPECT_FALSE(PortUtil::IsPortAvailable(listening.port()));
  // Bound without listening is not in the listener table, yet cannot be bound again.
  EXPECT_TRUE(PortUtil::IsPortAvailable(bound_only.port()));
  // A value here is the failure of the bind and an empty result means the bind worked, the reverse
  // of IsPortAvailable, where true is the good answer.
  EXPECT_TRUE(PortUtil::BindTcpFailure(bound_only.port()));
  // The probe leaves nothing behind: the port binds again at once.
  EXPECT_FALSE(PortUtil::BindTcpFailure(free_port));
  EXPECT_FALSE(PortUtil::BindTcpFailure(free_port));
  EXPECT_TRUE(PortUtil::IsPortAvailable(free_port));
}

// The second argument is a count of ports, so the last port searched is start + count - 1. A start
// below 1024 is first raised to 1024.
TEST(PortUtilTest, NextFreePortSkipsBusyPortsAndNamesTheRangeItSearched) {
  HeldPort listening(true);
  ASSERT_TRUE(listening.ok());
  const int free_port = testing::UnusedLoopbackPort();
  // With a count of one the start is the sole candidate, so the result has to be that very port.
  EXPECT_EQ(PortUtil::NextFreePort(free_port, 1), free_port);
  EXPECT_GE(PortUtil::NextFreePort(1, 5000), 1024);
  // For {100, 0} the start becomes 1024 and the end 1024 + 0 - 1 = 1023: an empty range, which is
  // reported like a full one. With a count of 1 both ends are the listening port itself.
  const std::vector<std::pair<std::pair<int, int>, std::string>> failures{
      {{listening.port(), 1},
       "No free TCP port found in [" + std::to_string(listening.port()) + ", " +
           std::to_string(listening.port()) + "]."},
      {{100, 0}, "No free TCP port found in [1024, 1023]."},
  };
  for (const auto& [arguments, message] : failures) {
    try {
      PortUtil::NextFreePort(arguments.first, arguments.second);
      // Returning a port where none may be found is a failure too. It is recorded without leaving
      // the loop, so the other case still runs.
      ADD_FAILURE() << message;
    } catch (const PortOperationError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

TEST(PortUtilTest, NetstatLinesQualifyByProtocolStateAddressPortAndPid) {
  struct Case {
    std::string output;
    int port;
    // 0 stands for no listener found.
    long pid;
  };
  // Port 50050 begins with the digits 5005, so the port must match as a whole number and not as a
  // prefix. Blanks or tabs may separate the columns, and letter case does not matter. The row
  // lacking the foreign address has its state one column early and does not count, although it
  // says LISTENING.
  const std::vector<Case> cases{
      {"  TCP    0.0.0.0:5005    0.0.0.0:0    LISTENING    4242\r\n", 5005, 4242},
      {"  TCP    [::]:5005    [::]:0    LISTENING    77\r\n", 5005, 77},
      {"  tcp\t127.0.0.1:5005\t0.0.0.0:0\tlistening\t12\r\n", 5005, 12},
      {"  TCP    0.0.0.0:50050   0.0.0.0:0    LISTENING    9\r\n", 5005, 0},
      {"  TCP    127.0.0.1:5005  127.0.0.1:6000  ESTABLISHED  9\r\n", 5005, 0},
      {"  UDP    0.0.0.0:5005    *:*                         9\r\n", 5005, 0},
      {"  TCP    0.0.0.0:5005    LISTENING    9\r\n", 5005, 0},
      // A line whose pid does not read is passed over; the next one counts.
      {"  TCP  0.0.0.0:5005  0.0.0.0:0  LISTENING  x\r\n"
       "  TCP  [::]:5005  [::]:0  LISTENING  31\r\n",
       5005, 31},
      {"", 5005, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PortUtil::ListenerPidFromNetstat(c.output, c.port), c.pid) << c.output;
  }
}

// Both paths are brought to a normal form and then compared folder by folder. A plain text prefix
// would wrongly put /m/C/AppsX under /m/C/Apps.
TEST(PortUtilTest, ContainmentIsComponentByComponentAsWindowsComparesFolders) {
  struct Case {
    std::string path, directory;
    bool under;
  };
  // A directory counts as under itself, with or without a closing slash. The ".." is resolved
  // before comparing: /m/C/Morvantel/../Other/host.exe becomes /m/C/Other/host.exe and falls
  // outside. A backslash is no separator in these native paths, so Morvantel\Services\host.exe is
  // one component. A blank path or directory contains nothing and is contained in nothing.
  const std::vector<Case> cases{
      {"/m/C/Morvantel/Services/host.exe", "/m/C/Morvantel", true},
      {"/m/C/Morvantel", "/m/C/Morvantel/", true},
      {"/m/C/Morvantel/", "/m/C/Morvantel", true},
      {"/m/C/AppsX/host.exe", "/m/C/Apps", false},
      // Windows takes a folder in another letter case for the same folder.
      {"/m/C/morvantel/host.exe", "/m/C/Morvantel", true},
      {"/m/C/\xC3\xA4rger/host.exe", "/m/C/\xC3\x84RGER", true},  // ärger in ÄRGER
      {"/m/C/morvantelX/host.exe", "/m/C/Morvantel", false},
      {"/m/C/Morvantel/../Other/host.exe", "/m/C/Morvantel", false},
      {"/m/C/Morvantel/./Services//host.exe", "/m/C/Morvantel/Services", true},
      {"/m/C/Morvantel\\Services\\host.exe", "/m/C/Morvantel", false},
      {"/m/C", "/m/C/Morvantel", false},
      {"  ", "/m/C", false},
      {"/m/C/x", " ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PortUtil::IsUnderDirectory(c.path, c.directory), c.under)
        << c.path << " under " << c.directory;
  }
  // Relative paths are taken from the current folder.
  EXPECT_TRUE(PortUtil::IsUnderDirectory("a/b", fs::current_path() / "a"));
  // Surrounding blanks, doubled slashes and the closing slash all go, so two spellings of one
  // folder compare equal.
  EXPECT_EQ(PortUtil::NormalizePath("  /x/y//  "), fs::path("/x/y"));
  EXPECT_EQ(PortUtil::NormalizePath("/x/y/../z/"), fs::path("/x/z"));
}

class ListenerOwnerTest : public ::testing::Test {
 protected:
  // A copy of the listener installed under C:\Morvantel\Services and started as a
  // service of the fresh machine, listening on port_.
  void StartService() {
    // copy_file does not create missing folders, so the parent has to exist first.
    fs::create_directories(host_.parent_path());
    fs::copy_file(ListenerProgram(), host_);
    // A failed ASSERT leaves StartService but not the test that called it. The escaped inner
    // quotes make the stored image path a quoted one.
    ASSERT_EQ(machine_
                  .Run("sc.exe", "create Morvantel.Plant7.ApplicationService binPath= \"\\\"" +
                                     host_.string() + "\\\"\"")
                  .exit_code,
              0);
    // The listener learns its port from this environment value. A process receives its environment
    // when it starts, so the value must be in the registry before the start below.
    ASSERT_EQ(machine_
                  .Run("reg.exe",
                       "add \"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Morvantel.Plant7."
                       "ApplicationService\" /v Environment /t REG_MULTI_SZ /d "
                       "MORVANTEL_TEST_LISTENER_PORT=" +
                           std::to_string(port_) + " /f")
                  .exit_code,
              0);
    ASSERT_EQ(machine_.Run("sc.exe", "start Morvantel.Plant7.ApplicationService").exit_code, 0);
    // A successful start does not yet mean that the program listens, so the tests wait until the
    // port shows in the listener table.
    ASSERT_TRUE(Eventually([&] { return !PortUtil::IsPortAvailable(port_); }));
  }

  // Declared first because install_ and host_ are computed from it, and members are initialised in
  // order of declaration.
  SimulatedMachine machine_;
  const fs::path install_ = machine_.machine().SystemDrive() / "Morvantel";
  const fs::path host_ = install_ / "Services" / "ApplicationService" / "host.exe";
  const int port_ = testing::UnusedLoopbackPort();
};

TEST_F(ListenerOwnerTest, TheListenersProgramAndItsInstallDirectory) {
  StartService();
  fs::path path;
  ASSERT_TRUE(PortUtil::TryGetListenerProcessPath(machine_.runner(), port_, path));
  // The expected path is canonical, with any symbolic links in host_ resolved.
  EXPECT_EQ(path, fs::canonical(host_));

  struct Case {
    fs::path directory;
    bool owned;
  };
  const fs::path drive = machine_.machine().SystemDrive();
  // Morv is shorter and Morvantel2 longer than the real folder name, so a prefix match in either
  // direction would show. An empty directory owns nothing.
  const std::vector<Case> cases{
      {install_, true},
      {install_ / "Services", true},
      {drive / "Morv", false},
      // The install directory in another letter case is the same folder to Windows.
      {drive / "morvantel", true},
      {drive / "Morvantel2", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PortUtil::IsWindowsListenerUnderInstallDir(machine_.runner(), port_, c.directory),
              c.owned)
        << c.directory;
    // The service is listening, so the port is not free and the answer rests on ownership alone.
    // That is why both functions must agree for each directory.
    EXPECT_EQ(PortUtil::IsPortFreeOrOwnedByInstall(machine_.runner(), port_, c.directory), c.owned)
        << c.directory;
  }
  EXPECT_EQ(machine_.Run("sc.exe", "stop Morvantel.Plant7.ApplicationService").exit_code, 0);
  // The empty directory was refused while the service ran; once the port is free, ownership no
  // longer matters.
  EXPECT_TRUE(PortUtil::IsPortFreeOrOwnedByInstall(machine_.runner(), port_, ""));
  EXPECT_FALSE(PortUtil::TryGetListenerProcessPath(machine_.runner(), port_, path));
  // path still held the program found earlier, so this shows that a failed lookup clears it rather
  // than leaving a stale answer.
  EXPECT_TRUE(path.empty());
}

TEST_F(ListenerOwnerTest, ANetstatThatCannotRunFindsNoProgram) {
  StartService();
  // This PATH has no netstat on it, while the service is still listening. The false below
  // therefore comes from the tool that cannot start, and the start error must not reach the
  // caller.
  ProcessToolRunner bare(ProcessToolRunnerOptions{{{"PATH", "/nonexistent"}}, nullptr});
  fs::path path;
  EXPECT_FALSE(PortUtil::TryGetListenerProcessPath(bare, port_, path));
}

}  // namespace
}  // namespace morvantel::platform
