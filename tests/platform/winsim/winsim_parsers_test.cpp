/*
 * Checks the parsing, matching and formatting beneath the simulated tools without setting up a
 * simulated machine. Most tests pass literal text or a hand-built table to a function and compare
 * the exact result, so a change of spacing, quoting or order in the output shows up here. Parsers
 * signal bad input with an empty result, and those for sc and netstat also take a string for the
 * reason. The registry test is the one that builds up state, in a scratch folder, and its steps
 * depend on their order.
 */
#include <gtest/gtest.h>

#include "common/json/json_reader.h"
#include "platform/machine_state/registry_store.h"
#include "platform/machine_state/state_files.h"
#include "platform/net/socket_table.h"
#include "platform/winsim_tools/faults.h"
#include "platform/winsim_tools/machine_setup.h"
#include "platform/winsim_tools/netstat_tool.h"
#include "platform/winsim_tools/reg_tool.h"
#include "platform/winsim_tools/sc_tool.h"
#include "tests/support/platform_test_support.h"

namespace morvantel::platform::winsim {
namespace {

namespace json = morvantel::common::json;
using Strings = std::vector<std::string>;

TEST(SplitMultiStringDataTest, CutsAtTwoCharacterZerosAndKeepsEscapedOnes) {
  struct Case {
    std::string data;
    std::optional<char> separator;
    Strings strings;
  };
  // In the second case the doubled backslash makes \\0 a literal \0, so the cut falls at the later
  // one and yields PATHS=C:\0dir and X=1. Leading, repeated and trailing separators produce no
  // empty strings, and a backslash before another character stays as it is. With an explicit
  // separator, \0 is ordinary text.
  const std::vector<Case> cases{
      {R"(A=1\0B=two words)", std::nullopt, {"A=1", "B=two words"}},
      {R"(PATHS=C:\\0dir\0X=1)", std::nullopt, {R"(PATHS=C:\0dir)", "X=1"}},
      {R"(DIR=C:\X\0Y=\\0)", std::nullopt, {R"(DIR=C:\X)", R"(Y=\0)"}},
      {R"(\0A\0\0B\0)", std::nullopt, {"A", "B"}},
      {"", std::nullopt, {}},
      {R"(back\slash)", std::nullopt, {R"(back\slash)"}},
      {"A=1;B=2", ';', {"A=1", "B=2"}},
      {R"(A\0B)", ';', {R"(A\0B)"}},
  };
  for (const auto& [data, separator, strings] : cases) {
    EXPECT_EQ(SplitMultiStringData(data, separator), strings) << data;
  }
}

TEST(ParseScCommandTest, ReadsVerbNameAndOptions) {
  std::string error;
  // The leading \\HOST is skipped, and verb and option names match in any case. A word ending in
  // an equals sign takes the next argument as its value, so "extra", coming after a complete pair,
  // counts as positional again.
  const auto command = ParseScCommand(
      {"\\\\HOST", "CREATE", "Svc", "binPath=", "\"C:\\x.exe\"", "START=", "auto", "extra"}, error);
  ASSERT_TRUE(command) << error;
  EXPECT_EQ(command->verb, "create");
  EXPECT_EQ(command->positional, (Strings{"Svc", "extra"}));
  ASSERT_NE(command->Option("binpath"), nullptr);
  EXPECT_EQ(*command->Option("binpath"), "\"C:\\x.exe\"");
  EXPECT_EQ(*command->Option("start"), "auto");
  // An option at the end has no value to take. The parse fails and the error names the option as
  // it was typed.
  EXPECT_FALSE(ParseScCommand({"create", "Svc", "binPath="}, error));
  EXPECT_NE(error.find("binPath="), std::string::npos);
  EXPECT_FALSE(ParseScCommand({}, error));
}

TEST(ParseProcNetTableTest, ReadsAddressesPortsStatesAndInodes) {
  // The kernel prints an IPv4 address as a hexadecimal word, here with its bytes reversed:
  // 0100007F is 127.0.0.1. The port is plain hexadecimal, so 138D is 5005. State 0A is listening
  // and 01 established. The heading and the garbage line must be dropped without losing the rows
  // between them.
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:138D 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 4242 1 0000000000000000 100 0 0 10 0\n"
      "   1: 0100007F:D2F0 0100007F:138D 01 00000000:00000000 00:00000000 00000000     0        "
      "0 4343 1 0000000000000000 20 4 30 10 -1\n"
      "garbage line\n";
  const auto entries = ParseProcNetTable(tcp, SocketProtocol::Tcp);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].local_address, "127.0.0.1");
  EXPECT_EQ(entries[0].local_port, 5005);
  EXPECT_EQ(entries[0].state, TcpState::Listen);
  EXPECT_EQ(entries[0].inode, 4242u);
  EXPECT_EQ(entries[1].remote_port, 5005);
  EXPECT_EQ(entries[1].state, TcpState::Established);

  // An IPv6 address is four such words, each reversed by itself. The last word 01000000 becomes
  // 00000001, which makes the second address ::1. Ports 138E and 138F are 5006 and 5007.
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:138E 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000     0        0 77 1 0000000000000000 100 0 0 10 0\n"
      "   1: 00000000000000000000000001000000:138F 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000     0        0 78 1 0000000000000000 100 0 0 10 0\n";
  const auto entries6 = ParseProcNetTable(tcp6, SocketProtocol::Tcp6);
  ASSERT_EQ(entries6.size(), 2u);
  EXPECT_EQ(entries6[0].local_address, "::");
  EXPECT_EQ(entries6[0].local_port, 5006);
  EXPECT_EQ(entries6[1].local_address, "::1");
  EXPECT_TRUE(IsTcpPortListening(entries6, 5007));
  EXPECT_FALSE(IsTcpPortListening(entries6, 5005));
}

SocketEntry Entry(SocketProtocol protocol, std::string local, std::uint16_t port, TcpState state,
                  std::uint64_t inode, std::string remote = "0.0.0.0",
                  std::uint16_t remote_port = 0) {
  SocketEntry entry;
  entry.protocol = protocol;
  entry.local_address = std::move(local);
  entry.local_port = port;
  entry.remote_address = std::move(remote);
  entry.remote_port = remote_port;
  entry.state = state;
  entry.inode = inode;
  return entry;
}

TEST(FormatNetstatTest, PrintsTheWindowsLayoutInItsOrder) {
  // The rows are given out of printing order. The output puts IPv4 TCP first, then IPv6 TCP, then
  // UDP, and 5006 comes before 40000, so ports are not ordered as text.
  const std::vector<SocketEntry> table{
      Entry(SocketProtocol::Udp, "0.0.0.0", 123, TcpState::Unknown, 5),
      Entry(SocketProtocol::Tcp6, "::", 5005, TcpState::Listen, 4, "::"),
      Entry(SocketProtocol::Tcp, "127.0.0.1", 5006, TcpState::Listen, 2),
      Entry(SocketProtocol::Tcp, "127.0.0.1", 40000, TcpState::TimeWait, 3, "127.0.0.1", 5006),
      Entry(SocketProtocol::Tcp, "0.0.0.0", 5005, TcpState::Listen, 1),
  };
  // Owners are found by inode: 1 and 4 belong to pid 4321 and 2 to pid 77. Inodes 3 and 5 have no
  // entry, so their rows print 0.
  const std::map<std::uint64_t, pid_t> owners{{1, 4321}, {4, 4321}, {2, 77}};
  NetstatOptions options;
  options.all = true;
  options.owning_pid = true;
  EXPECT_EQ(FormatNetstat(table, owners, options),
            "\r\nActive Connections\r\n\r\n"
            "  Proto  Local Address          Foreign Address        State           PID\r\n"
            "  TCP    0.0.0.0:5005           0.0.0.0:0              LISTENING       4321\r\n"
            "  TCP    127.0.0.1:5006         0.0.0.0:0              LISTENING       77\r\n"
            "  TCP    127.0.0.1:40000        127.0.0.1:5006         TIME_WAIT       0\r\n"
            "  TCP    [::]:5005              [::]:0                 LISTENING       4321\r\n"
            "  UDP    0.0.0.0:123            *:*                                    0\r\n");
  // Without all, the listeners and the UDP row disappear and just the TIME_WAIT connection
  // remains. Without owning_pid the PID column goes too, along with the padding after the state.
  options.all = false;
  options.owning_pid = false;
  EXPECT_EQ(FormatNetstat(table, owners, options),
            "\r\nActive Connections\r\n\r\n"
            "  Proto  Local Address          Foreign Address        State\r\n"
            "  TCP    127.0.0.1:40000        127.0.0.1:5006         TIME_WAIT\r\n");
}

TEST(ParseNetstatOptionsTest, AcceptsJoinedAndSeparateLetters) {
  std::string problem;
  for (const Strings& arguments :
       {Strings{"-ano"}, Strings{"-a", "-n", "-o"}, Strings{"/a", "/o"}}) {
    const auto options = ParseNetstatOptions(arguments, problem);
    ASSERT_TRUE(options) << problem;
    EXPECT_TRUE(options->all);
    EXPECT_TRUE(options->owning_pid);
  }
  // A p at the end of joined letters takes the next argument as the protocol, which is returned in
  // capitals.
  const auto tcp = ParseNetstatOptions({"-anp", "tcp"}, problem);
  ASSERT_TRUE(tcp);
  EXPECT_EQ(tcp->protocol, "TCP");
  EXPECT_FALSE(ParseNetstatOptions({"-x"}, problem));
  // Letters without a leading dash or slash are refused, not guessed to be options.
  EXPECT_FALSE(ParseNetstatOptions({"ano"}, problem));
}

TEST(FaultsTest, MatchesToolVerbAndArgumentsInListOrder) {
  // The first matching entry wins, and a field left out of an entry does not restrict it. "start
  // Morvantel.Plant7.X" meets the first entry despite its capitals; "query Y" fails that entry's
  // verb and falls to the second, where "SC" matches "sc".
  const json::Value settings = json::Parse(R"({"faults": [
      {"tool": "sc.exe", "verb": "start", "argumentsContain": "plant7", "exitCode": 1053},
      {"tool": "SC", "exitCode": 5, "stderr": "denied"},
      {"tool": "netstat", "hang": true},
      {"service": "Morvantel.A.B", "exitAfterStart": true, "exitCode": 3, "runMs": 1500}
  ]})");
  const auto plant = FindToolFault(settings, "sc.exe", "start Morvantel.Plant7.X", {"start", "x"});
  ASSERT_TRUE(plant);
  EXPECT_EQ(plant->exit_code, 1053);
  const auto other = FindToolFault(settings, "sc", "query Y", {"QUERY", "Y"});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->exit_code, 5);
  EXPECT_EQ(other->standard_error, "denied");
  const auto netstat = FindToolFault(settings, "NETSTAT.EXE", "-ano", {"-ano"});
  ASSERT_TRUE(netstat);
  EXPECT_TRUE(netstat->hang);
  // The last entry has a service but no tool, so it must not count as a fault for every tool.
  EXPECT_FALSE(FindToolFault(settings, "reg.exe", "", {}));
  const auto service = FindServiceFault(settings, "morvantel.a.b");
  ASSERT_TRUE(service);
  EXPECT_TRUE(service->exit_after_start);
  EXPECT_EQ(service->exit_code, 3);
  EXPECT_EQ(service->run_time, std::chrono::milliseconds(1500));
  EXPECT_FALSE(FindServiceFault(settings, "Morvantel.A.C"));
  // A "faults" member that is an object and not a list is treated as having no faults.
  EXPECT_FALSE(FindToolFault(json::Parse(R"({"faults": {"tool": "sc"}})"), "sc", "", {}));
}

TEST(RegistryStoreTest, KeysAndValuesCompareIgnoringCaseAndKeepTheirSpelling) {
  ::morvantel::testing::TempDir scratch;
  RegistryStore registry(scratch.path());
  const auto key =
      *ParseRegistryKeyPath(R"(HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Svc.One)");
  registry.SetValue(key, MultiStringValue("Environment", {"A=1", "B=two words"}));
  registry.SetValue(key, DWordValue("Start", 2));
  // This addresses the same key and value in other case, so it replaces 2 with 3 and adds nothing.
  // The key keeps its first spelling, while the value takes the newer name "start" and stays in
  // second place.
  registry.SetValue(*ParseRegistryKeyPath(R"(hklm\system\currentcontrolset\services\SVC.ONE)"),
                    DWordValue("start", 3));
  const auto lower = *ParseRegistryKeyPath(R"(HKLM\system\CURRENTCONTROLSET\services\svc.one)");
  EXPECT_TRUE(registry.KeyExists(lower));
  EXPECT_EQ(registry.Spelled(lower).FullName(),
            R"(HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Svc.One)");
  const auto values = registry.Values(lower);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].strings, (Strings{"A=1", "B=two words"}));
  EXPECT_EQ(values[1].name, "start");
  EXPECT_EQ(values[1].number, 3u);
  EXPECT_EQ(
      registry.SubkeyNames(*ParseRegistryKeyPath(R"(HKLM\SYSTEM\CurrentControlSet\Services)")),
      (Strings{"Svc.One"}));
  EXPECT_TRUE(registry.DeleteValue(lower, "ENVIRONMENT"));
  EXPECT_FALSE(registry.Value(lower, "Environment"));
  // Deleting a key higher up takes everything below it along, including the service key used so
  // far.
  EXPECT_TRUE(registry.DeleteKey(*ParseRegistryKeyPath(R"(HKLM\SYSTEM\CurrentControlSet)")));
  EXPECT_FALSE(registry.KeyExists(lower));
  EXPECT_FALSE(ParseRegistryKeyPath(R"(HKXX\Software)"));
}

TEST(StateFileNameTest, FoldsCaseAndEscapesWhatAFileNameCannotHold) {
  EXPECT_EQ(StateFileName("Morvantel.Plant7.ApplicationService"),
            "morvantel.plant7.applicationservice");
  // Each character that is not allowed becomes a percent sign and its hexadecimal code. The
  // percent sign is escaped too, as %25, so a name that already contains %2F cannot be confused
  // with an escaped slash.
  EXPECT_EQ(StateFileName("a/b:c%"), "a%2Fb%3Ac%25");
  // Two dots would name the parent folder and an empty name no file at all, so both get a leading
  // percent sign, with the dots escaped as well.
  EXPECT_EQ(StateFileName(".."), "%%2E%2E");
  EXPECT_EQ(StateFileName(""), "%");
}

TEST(FormatShellExportsTest, QuotesValuesForAPosixShell) {
  // Nothing can be escaped inside single quotes in a POSIX shell. The quote is closed, an escaped
  // one added and quoting reopened, so it's becomes 'it'\''s'.
  EXPECT_EQ(FormatShellExports({{"A", "/x y"}, {"B", "it's"}}),
            "export A='/x y'\nexport B='it'\\''s'\n");
}

TEST(LoadMachineCommandTest, NamesTheProgramByItsPathAndQuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(LoadMachineCommand("/work/build/winsim", "/tmp/machine"),
            "eval \"$(/work/build/winsim env /tmp/machine)\"");
  // The single quotes still work inside the double quotes of eval, because a shell parses the text
  // within $( ) afresh.
  EXPECT_EQ(LoadMachineCommand("/opt/my tools/winsim", "/tmp/it's"),
            "eval \"$('/opt/my tools/winsim' env '/tmp/it'\\''s')\"");
  // An empty word needs quotes or it would vanish from the command line, and $HOME needs them so
  // that the shell does not expand it.
  EXPECT_EQ(ShellWord(""), "''");
  EXPECT_EQ(ShellWord("$HOME"), "'$HOME'");
}

}  // namespace
}  // namespace morvantel::platform::winsim
