// The platform's facilities in the Windows build, asked of Windows itself (run under Wine
// here): tools through CreateProcessW and a job object, the console's stop requests, the
// machine's folders, services, protected data, interfaces and sockets. Where the system is
// not Windows there is nothing of Windows to ask: the simulated machine's answers are
// tested with it.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
// winsock2.h before windows.h, which would otherwise bring the older winsock.h.
#include <winsock2.h>
#include <windows.h>
#endif

#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/net/host_name.h"
#include "common/process/console_streams.h"
#include "common/random/random_source.h"
#include "common/time/stoppable_wait.h"
#include "platform/machine/environment.h"
#include "platform/machine/machine.h"
#include "platform/net/network_interfaces.h"
#include "platform/net/socket_library.h"
#include "platform/net/socket_table.h"
#include "platform/ports/port_util.h"
#include "tests/platform/windows/socket_table_reads.h"
#include "platform/process/stop_requests.h"
#include "platform/process/tool_runner.h"
#include "platform/protection/machine_data_protection.h"
#include "platform/services/machine_services.h"

namespace morvantel::platform {
namespace {

// Asks a real Windows system for the answers the platform code depends on: running tools, known
// folders, environment values, services, protected data, sockets and stop signals. Each test calls
// the platform code and compares the result with something it set up itself or with a fact that
// holds on Windows. Tests that call the Windows API directly keep that code under _WIN32, and the
// fixture skips them all elsewhere. The socket and console tests depend on order: the socket
// library is started before a socket is made, and the stop handler is installed before the event
// is sent.
class WindowsFacilitiesTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so on other systems the tests whose bodies
  // compile to nothing are reported as skipped and not as passed.
  void SetUp() override {
#ifndef _WIN32
    GTEST_SKIP() << "Windows' own facilities are asked only where the system is Windows";
#endif
  }
};

// Runs cmd.exe with the argument string exactly as given, so quoting is up to the caller. Without
// a limit the request's time_limit stays empty.
ToolResult RunCmd(const std::string& arguments,
                  std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  ProcessToolRunner runner;
  ToolRequest request;
  request.file = "cmd.exe";
  request.arguments = arguments;
  request.time_limit = limit;
  return runner.Run(request);
}

TEST_F(WindowsFacilitiesTest, AToolGetsTheRawCommandLineAndBothStreamsAndItsFullCode) {
  // The two spaces inside the quotes would be lost if the string were split and joined again. 1060
  // does not fit in eight bits: a code cut to one byte would come back as 36.
  const ToolResult result = RunCmd("/c echo \"a  b\"& echo err 1>&2& exit 1060");
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 1060);
  EXPECT_EQ(result.standard_output, "\"a  b\"\r\n");
  // The space before the line end belongs to the echo: cmd prints everything up to the
  // redirection, including the blank in front of "1>&2".
  EXPECT_EQ(result.standard_error, "err \r\n");
}

TEST_F(WindowsFacilitiesTest, ABareToolNameIsFoundOnThePathAndAMissingOneIsNotStarted) {
  EXPECT_EQ(RunCmd("/c exit 0").exit_code, 0);
  ProcessToolRunner runner;
  ToolRequest request;
  request.file = "no-such-tool-here.exe";
  // A tool that cannot be started is an exception and not an exit code, so callers can tell it
  // from a tool that ran and failed.
  EXPECT_THROW(runner.Run(request), ToolStartError);
}

TEST_F(WindowsFacilitiesTest, TheTimeLimitEndsTheWholeTree) {
  // A cmd that starts another, both busy until they are ended.
  const ToolResult result = RunCmd("/c cmd.exe /c \"for /l %i in (1,1,2000000000) do @rem\"",
                                   std::chrono::milliseconds(1500));
  EXPECT_TRUE(result.timed_out);
  // A run ended by its limit has no exit code of its own and reports -1, so timed_out has to be
  // looked at before the code.
  EXPECT_EQ(result.exit_code, -1);
  // The message is evaluated only when the expectation fails, which is exactly when kill_failure
  // holds a value to dereference.
  EXPECT_FALSE(result.kill_failure.has_value()) << *result.kill_failure;
}

TEST_F(WindowsFacilitiesTest, TheMachinesFoldersAreWindowsOwn) {
  const Machine machine = RequireMachine(ProcessEnvironmentLookup());
  EXPECT_TRUE(std::filesystem::exists(machine.System32Folder() / "cmd.exe"));
  EXPECT_TRUE(std::filesystem::is_directory(machine.ProgramFilesFolder()));
  EXPECT_TRUE(machine.DriveExists('C'));
  // On Windows a drive-letter path is already native and comes back unchanged, whereas the
  // simulated machine maps it below its root.
  EXPECT_EQ(machine.ToNativePath("C:\\Morvantel"), std::filesystem::path("C:\\Morvantel"));
  // The drive letter is given in upper case even when the path has it in lower case.
  EXPECT_EQ(machine.DriveOf("c:\\Morvantel"), 'C');
  EXPECT_FALSE(machine.UserName().empty());
}

TEST_F(WindowsFacilitiesTest, EnvironmentNamesIgnoreCaseAndValuesAreUtf8) {
#ifdef _WIN32
  ::SetEnvironmentVariableW(L"MORVANTEL_WINDOWS_TEST", L"\u00c4x");
#endif
  // The variable was set in upper case through the wide API and is asked for in lower case. Its
  // U+00C4 must come back as the two UTF-8 bytes C3 84. The escape ends there because the
  // following x is not a hex digit.
  EXPECT_EQ(ProcessEnvironmentLookup()("morvantel_windows_test"), "\xC3\x84x");
  EXPECT_EQ(ProcessEnvironmentLookup()("MORVANTEL_NOT_SET_ANYWHERE"), std::nullopt);
}

TEST_F(WindowsFacilitiesTest, TheServiceManagerListsServicesWithTheirImagePaths) {
  const Machine machine = RequireMachine(ProcessEnvironmentLookup());
  const std::vector<ListedService> services = ListMachineServices(machine);
  ASSERT_FALSE(services.empty());
  // Points into the services vector, which must stay unchanged while the pointer is in use. The
  // loop keeps the last program that has an image path.
  const ListedService* program = nullptr;
  for (const ListedService& service : services) {
    if (service.is_program && !service.image_path.empty()) program = &service;
  }
  ASSERT_NE(program, nullptr);
  std::string other_case = program->name;
  // The cast to unsigned char comes first because tolower is undefined for negative values, which
  // a non-ASCII byte gives where char is signed.
  for (char& c : other_case) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::optional<ListedService> found = FindMachineService(machine, other_case);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->image_path, program->image_path);
  const std::optional<ServiceKeyValue> image =
      ReadServiceKeyValue(machine, program->name, "ImagePath");
  ASSERT_TRUE(image);
  // An image path may be stored as plain or as expandable text, so the check rules out only a
  // number.
  EXPECT_NE(image->kind, ServiceKeyValue::Kind::Number);
  // An unknown service is an empty result and not an exception, both in the lookup and in the read
  // of its key.
  EXPECT_FALSE(FindMachineService(machine, "Morvantel.No.Such.Service"));
  EXPECT_FALSE(ReadServiceKeyValue(machine, "Morvantel.No.Such.Service", "ImagePath"));
}

TEST_F(WindowsFacilitiesTest, MachineProtectedDataComesBackAndDamagedDataIsRefused) {
  MachineDataProtection protection(RequireMachine(ProcessEnvironmentLookup()),
                                   common::random::SecureRandomInstance());
  const std::vector<std::uint8_t> secret = {'t', 'o', 'k', 'e', 'n'};
  std::vector<std::uint8_t> sealed = protection.Protect(secret);
  EXPECT_NE(sealed, secret);
  EXPECT_EQ(protection.Unprotect(sealed), secret);
  // The blob's last bytes are its signature, which Windows and Wine both check.
  sealed.back() ^= 0x55;
  // The XOR with 0x55 changes the byte whatever its value, so this blob is sure to differ from the
  // one just opened.
  EXPECT_THROW(protection.Unprotect(sealed), DataProtectionError);
}

TEST_F(WindowsFacilitiesTest, ALoopbackListenerIsInTheTableAndItsPortIsNotBindable) {
#ifdef _WIN32
  // Winsock has to be started before the first socket call, or socket() fails.
  StartSockets();
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The port stays zero, which lets Windows pick a free one. getsockname then reads back the
  // number chosen, so the test does not depend on a fixed port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const auto port = ntohs(address.sin_port);
  EXPECT_TRUE(IsTcpPortListening(ReadTableListingListener(port), port));
  // The result is the reason the bind failed, and is empty when the bind worked. The ASSERT below
  // must come before the dereference.
  const std::optional<std::string> failure = PortUtil::BindTcpFailure(port);
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->empty());
  ::closesocket(listener);
  // The listener never accepted a connection, so closing it frees the port at once and the bind
  // must now succeed.
  const std::optional<std::string> second = PortUtil::BindTcpFailure(port);
  EXPECT_FALSE(second) << *second;
#endif
}

TEST_F(WindowsFacilitiesTest, TheMachineHasALoopbackInterfaceAndAShortHostName) {
  bool loopback = false;
  for (const NetworkInterface& entry : SystemNetworkInterfaces().List()) {
    loopback = loopback || entry.loopback;
  }
  EXPECT_TRUE(loopback);
  const std::string host = common::net::ShortHostName();
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(host.find('.'), std::string::npos);
}

TEST_F(WindowsFacilitiesTest, AReadOfInputEndsWhenTheStopDescriptorIsReadable) {
#ifdef _WIN32
  // In both pipes index 0 is the read end and index 1 the write end. Binary mode keeps CR LF as
  // two bytes, so the text read can be compared exactly.
  int input[2];
  int stop[2];
  ASSERT_EQ(::_pipe(input, 256, _O_BINARY), 0);
  ASSERT_EQ(::_pipe(stop, 256, _O_BINARY), 0);
  ::_write(input[1], "yes\r\n", 5);
  std::string read;
  EXPECT_EQ(common::process::ReadUnlessStopped(input[0], stop[0], read),
            common::process::StopAwareRead::Data);
  EXPECT_EQ(read, "yes\r\n");
  ::_write(stop[1], "x", 1);
  // The first read took all the input and its writer is still open, so there is neither data nor
  // an end to find. Only the byte in the stop pipe can finish this read.
  EXPECT_EQ(common::process::ReadUnlessStopped(input[0], stop[0], read),
            common::process::StopAwareRead::Stopped);
  ::_close(input[1]);
  ::_close(stop[1]);
  ::_close(stop[0]);
  // Now both writers are closed and no stop byte was sent. The answer has to be End: a stop pipe
  // that was merely closed does not count as a request to stop.
  int ended[2];
  ASSERT_EQ(::_pipe(ended, 256, _O_BINARY), 0);
  ::_close(ended[1]);
  EXPECT_EQ(common::process::ReadUnlessStopped(input[0], ended[0], read),
            common::process::StopAwareRead::End);
#endif
}

TEST_F(WindowsFacilitiesTest, CtrlBreakReachesTheRunsCancellation) {
#ifdef _WIN32
  // The handler must be in place before the event is sent, since the default handling of
  // Ctrl+Break ends the process.
  StopRequests& requests = StopRequests::InstallForProcess();
  // Group 0 sends the event to every process attached to this console, this one included.
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
    GTEST_SKIP() << "no console to send a control event to (error " << ::GetLastError() << ")";
  }
  // False once the stop is seen; the half minute only guards against a hang.
  ASSERT_FALSE(common::time::SleepInSlicesUnlessStopped(
      common::time::SystemClockInstance(), std::chrono::seconds(30), requests.Token()));
  EXPECT_EQ(requests.Received(), StopRequestKind::Interrupt);
#endif
}

}  // namespace
}  // namespace morvantel::platform
