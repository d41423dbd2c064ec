/*
 * Covers the closing text block of an install, the choice of addresses it offers and its delivery.
 * BuildAccessSummary works from the options, the deploy options and a list of remote addresses;
 * the bind host decides whether that list, one fixed address or no remote address appears.
 * RemoteAccessAddresses reduces the machine's interfaces to such a list. EmitAccessSummary takes a
 * platform and a sink, and must still deliver the block when the interfaces cannot be read.
 */
#include "core/orchestration/access_summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/install_test_machine.h"
#include "tests/support/instance_names.h"

namespace morvantel::core::orchestration {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// By default an interface is up and not loopback, so a test names only what makes it unusable.
// They share the name "eth", which means the name cannot influence the selection.
platform::NetworkInterface Interface(std::vector<std::string> addresses, bool up = true,
                                     bool loopback = false) {
  return platform::NetworkInterface{"eth", up, loopback, std::move(addresses)};
}

class AccessSummaryTest : public ::testing::Test {
 protected:
  // The directory is fixed here because the block prints it. The instance name and the ports 5005,
  // 5006 and 5007 in the expected texts come from the defaults of InstallationOptions.
  AccessSummaryTest() { options_.InstallDir = "C:\\Morvantel"; }
  InstallationOptions options_;
};

TEST_F(AccessSummaryTest, TheBlockNamesEveryAddressAndWhatEachPortListensOn) {
  options_.Deploy.BindHost = "0.0.0.0";
  // The whole text is compared, so column padding, CRLF line ends and the missing line break after
  // the last rule are all part of the expectation.
  EXPECT_EQ(BuildAccessSummary(options_, options_.Deploy, {"10.0.0.5", "192.168.1.7"}),
            "\r\n"
            "========================================================\r\n"
            "  INSTALL COMPLETE - instance 'Default'\r\n"
            "========================================================\r\n"
            "  Management UI (this machine)      : http://127.0.0.1:5007/\r\n"
            "  Management UI (remote)            : http://10.0.0.5:5007/\r\n"
            "  Management UI (remote)            : http://192.168.1.7:5007/\r\n"
            "  Remote access needs port 5007 open in the firewall.\r\n"
            "  Management port 5007 listens on all interfaces; app (5005) listens on all "
            "interfaces;\r\n"
            "  workflow (5006) is loopback-only and stays internal.\r\n"
            "  Install directory                 : C:\\Morvantel\r\n"
            "\r\n"
            "========================================================");
}

// Without services nothing was started, so no address or port line offers what does not
// answer; with them, the same run's block offers the console.
TEST_F(AccessSummaryTest, ARunThatSkippedItsServicesOffersNoAddress) {
  // The bind host and address would normally produce remote lines, so their absence is due to
  // SkipServices alone. The second half flips just that flag and the lines appear.
  options_.Deploy.BindHost = "0.0.0.0";
  options_.SkipServices = true;
  EXPECT_EQ(BuildAccessSummary(options_, options_.Deploy, {"10.0.0.5"}),
            "\r\n"
            "========================================================\r\n"
            "  INSTALL COMPLETE - instance 'Default'\r\n"
            "========================================================\r\n"
            "  Management UI                     : none - services were skipped "
            "(--skip-services)\r\n"
            "  Install directory                 : C:\\Morvantel\r\n"
            "\r\n"
            "========================================================");
  options_.SkipServices = false;
  EXPECT_THAT(BuildAccessSummary(options_, options_.Deploy, {"10.0.0.5"}),
              HasSubstr("  Management UI (this machine)      : http://127.0.0.1:5007/\r\n"
                        "  Management UI (remote)            : http://10.0.0.5:5007/\r\n"));
}

// The Application Service of a main instance binds 127.0.0.1: its console is reached on
// this machine only, so the summary offers no remote address and no firewall hint.
TEST_F(AccessSummaryTest, ALoopbackBindIsCalledLoopbackOnlyWithNoRemoteAddress) {
  for (const std::string bind : {"", "127.0.0.1"}) {
    options_.Deploy.BindHost = bind;
    const std::string summary = BuildAccessSummary(options_, options_.Deploy, {"10.0.0.5"});
    EXPECT_THAT(summary,
                HasSubstr("  Management UI (this machine)      : http://127.0.0.1:5007/\r\n"
                          "  Management UI (remote)            : none - it listens on "
                          "127.0.0.1 only (loopback)\r\n"
                          "  Management port 5007 listens on 127.0.0.1 only (loopback); "
                          "app (5005)\r\n"
                          "  and workflow (5006) are loopback-only and stay internal.\r\n"));
    // The address was passed in, so this proves that the loopback case drops it rather than having
    // none to show.
    EXPECT_THAT(summary, Not(HasSubstr("10.0.0.5")));
    EXPECT_THAT(summary, Not(HasSubstr("firewall")));
    EXPECT_THAT(summary, Not(HasSubstr("all interfaces")));
  }
}

TEST_F(AccessSummaryTest, AnApplicationServiceBoundToEveryInterfaceIsNotCalledLoopbackOnly) {
  options_.Deploy.BindHost = "0.0.0.0";
  options_.InstanceName = common::instance_layout::InstanceName::Default();
  // With no address known, the remote line falls back to a general phrase that still gives the
  // port.
  const std::string summary = BuildAccessSummary(options_, options_.Deploy, {});
  EXPECT_THAT(summary, HasSubstr("  INSTALL COMPLETE - instance 'Default'\r\n"));
  EXPECT_THAT(summary, HasSubstr("  Management UI (remote)            : this machine's IP address "
                                 "on port 5007\r\n"));
  EXPECT_THAT(summary, HasSubstr("  Management port 5007 listens on all interfaces; app (5005) "
                                 "listens on all interfaces;\r\n  workflow (5006) is loopback-only "
                                 "and stays internal.\r\n"));
  options_.Deploy.BindHost = "10.1.2.3";
  const std::string one_address = BuildAccessSummary(options_, options_.Deploy, {"10.0.0.5"});
  EXPECT_THAT(one_address,
              HasSubstr("  Management UI (remote)            : http://10.1.2.3:5007/\r\n"
                        "  Remote access needs port 5007 open in the firewall.\r\n"
                        "  Management port 5007 listens on 10.1.2.3; app (5005) "
                        "listens on 10.1.2.3;\r\n"));
  EXPECT_THAT(one_address, Not(HasSubstr("10.0.0.5")));
}

// The bind address is the operator's --app-bind: shown, never handed to the terminal.
TEST_F(AccessSummaryTest, ABindAddressIsShownWithItsControlCharactersEscaped) {
  // The hex escape ends at "[", so this is the ESC character followed by "[2J", which tells a
  // terminal to clear its screen. The expected text has a visible backslash, x, 1 and B in its
  // place.
  options_.Deploy.BindHost = "10.1.2.3\x1b[2J";
  const std::string summary = BuildAccessSummary(options_, options_.Deploy, {});
  EXPECT_THAT(summary,
              HasSubstr("  Management UI (remote)            : http://10.1.2.3\\x1B[2J:5007/\r\n"));
  EXPECT_THAT(summary, HasSubstr("  Management port 5007 listens on 10.1.2.3\\x1B[2J; app (5005) "
                                 "listens on 10.1.2.3\\x1B[2J;\r\n"));
  EXPECT_THAT(summary, Not(HasSubstr("\x1b")));
}

TEST(RemoteAccessAddressesTest, OnlyReachableIpv4AddressesOnceEach) {
  EXPECT_THAT(RemoteAccessAddresses(
                  {Interface({"169.254.3.4", "127.0.0.1"}), Interface({"10.0.0.5"}, /*up=*/false),
                   Interface({"10.0.0.6"}, true, /*loopback=*/true),
                   Interface({"192.168.1.7", "10.0.0.8"}), Interface({"10.0.0.8"})}),
              ElementsAre("192.168.1.7", "10.0.0.8"));
}

TEST(EmitAccessSummaryTest, UnreadableInterfacesStillGiveTheSummaryAndNoSinkGivesNothing) {
  testing::InstallTestMachine machine;
  InstallationOptions options;
  // Binding to every interface matters here: a loopback bind prints no remote addresses, so the
  // failed read would leave no trace in the text.
  options.Deploy.BindHost = "0.0.0.0";
  InstallPlatform platform = machine.Platform();
  platform.network_interfaces = []() -> std::vector<platform::NetworkInterface> {
    throw std::runtime_error("no interfaces");
  };
  EmitAccessSummary(options, options.Deploy, &machine.sink, platform);
  // The whole block arrives as a single sink entry in spite of its many line breaks. The assertion
  // also protects the access to lines[0].
  ASSERT_EQ(machine.sink.lines.size(), 1u);
  EXPECT_THAT(machine.sink.lines[0], HasSubstr("this machine's IP address on port 5007"));
  // The interface read still throws in this call, so neither the null sink nor that exception may
  // reach the caller.
  EXPECT_NO_THROW(EmitAccessSummary(options, options.Deploy, nullptr, platform));
}

}  // namespace
}  // namespace morvantel::core::orchestration
