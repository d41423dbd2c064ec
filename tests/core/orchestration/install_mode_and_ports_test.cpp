/*
 * Checks how an install request is settled and how its ports are examined before anything is
 * installed. CompleteInstallRequest rewrites the web server and the store address in the options,
 * while IsDevMode and ReportInstallMode only read the mode. EnsureDistinctPorts compares the three
 * ports with each other, and EnsurePortIsFree asks a PortPlanner about one port and accepts a busy
 * one only if it belongs to this installation. Both port checks stop the install by throwing
 * SETUP-E005, and the tests hold real ports open to bring that about.
 */
#include "core/orchestration/install_mode_and_ports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors/setup_exceptions.h"
#include "core/manifest/install_manifest_writer.h"
#include "tests/support/install_test_machine.h"
#include "tests/support/scripted_tool_runner.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::orchestration {
namespace {

using morvantel::testing::ThrownMessage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct RequestCompletionCase {
  std::string name;
  std::string mode;
  std::string web_server;
  std::string store;
  std::string completed_web_server;
  std::string completed_store;
};

class CompleteInstallRequestTest : public ::testing::TestWithParam<RequestCompletionCase> {};

TEST_P(CompleteInstallRequestTest, SettlesTheWebServerAndTheStoreOnceAndForAll) {
  const RequestCompletionCase& c = GetParam();
  InstallationOptions options;
  options.Mode = c.mode;
  options.WebServer = c.web_server;
  options.Framework.StoreBaseUrl = c.store;
  CompleteInstallRequest(options);
  EXPECT_EQ(options.WebServer, c.completed_web_server);
  // The deploy settings have a web server field of their own, and the two must agree after the
  // call.
  EXPECT_EQ(options.Deploy.WebServer, c.completed_web_server);
  EXPECT_EQ(options.Framework.StoreBaseUrl, c.completed_store);
  EXPECT_EQ(options.Mode, c.mode);  // kept as given; every step compares it trimmed

  // A second pass over settled values must change nothing: " NGINX " became "nginx" in the first
  // and stays so.
  CompleteInstallRequest(options);
  EXPECT_EQ(options.WebServer, c.completed_web_server);
  EXPECT_EQ(options.Framework.StoreBaseUrl, c.completed_store);
}

// Strings of their own, so that a case can append a slash to one. They stand above the table that
// uses them because objects in one file are initialised in the order they are written.
const std::string kCompletionPublicStore(kPublicStoreBaseUrl);
const std::string kCompletionLocalStore(kLocalDevelopmentStoreBaseUrl);

// The web server is trimmed and compared without regard to case: "none" stays, and everything
// else, "iis" and the empty text included, becomes "nginx". The store only changes when the mode
// is dev and the address is exactly the public one. So " Dev " with the public store gets the
// local one, while the same address with a slash behind it counts as the user's own choice and is
// kept, as is an empty one.
INSTANTIATE_TEST_SUITE_P(
    Requests, CompleteInstallRequestTest,
    ::testing::Values(
        RequestCompletionCase{"NginxWithBlanksAndCapitals", "prod", " NGINX ",
                              kCompletionPublicStore, "nginx", kCompletionPublicStore},
        RequestCompletionCase{"UnknownServerIsNginx", "prod", "iis", kCompletionPublicStore,
                              "nginx", kCompletionPublicStore},
        RequestCompletionCase{"NoneInAnyCase", "prod", "None", kCompletionPublicStore, "none",
                              kCompletionPublicStore},
        RequestCompletionCase{"EmptyServerIsNginx", "prod", "", kCompletionPublicStore, "nginx",
                              kCompletionPublicStore},
        RequestCompletionCase{"DevWithBlanksTakesTheLocalStore", " Dev ", "nginx",
                              kCompletionPublicStore, "nginx", kCompletionLocalStore},
        RequestCompletionCase{"DevKeepsThePublicStoreWithASlash", "dev", "none",
                              kCompletionPublicStore + "/", "none", kCompletionPublicStore + "/"},
        RequestCompletionCase{"DevKeepsAnotherStore", "DEV", "nginx", "https://store.example",
                              "nginx", "https://store.example"},
        RequestCompletionCase{"DevWithoutAStoreStaysWithout", "dev", "nginx", "", "nginx", ""},
        RequestCompletionCase{"ProdKeepsThePublicStore", "prod", "nginx", kCompletionPublicStore,
                              "nginx", kCompletionPublicStore},
        RequestCompletionCase{"TestKeepsThePublicStore", "test", "nginx", kCompletionPublicStore,
                              "nginx", kCompletionPublicStore},
        RequestCompletionCase{"BlankModeIsProd", " ", "nginx", kCompletionPublicStore, "nginx",
                              kCompletionPublicStore}),
    [](const auto& info) { return info.param.name; });

TEST(InstallModeTest, TheReportNamesTheNormalisedModeAndChangesNothing) {
  InstallationOptions options;
  options.Mode = " Dev ";
  options.Framework.StoreBaseUrl = std::string(kPublicStoreBaseUrl);
  morvantel::testing::CapturingSink sink;
  ReportInstallMode(options, &sink);
  // An empty mode is reported as prod, the mode an install has when none is given.
  options.Mode = "";
  ReportInstallMode(options, &sink);
  // A missing sink is allowed and adds no line, as the two expected lines show.
  ReportInstallMode(options, nullptr);
  EXPECT_THAT(sink.lines, ElementsAre("Install mode: dev", "Install mode: prod"));
  // Reporting a dev install leaves the public store in place; swapping it is up to
  // CompleteInstallRequest.
  EXPECT_EQ(options.Framework.StoreBaseUrl, kPublicStoreBaseUrl);
}

TEST(InstallModeTest, DevModeIsComparedTrimmedAndIgnoringCase) {
  InstallationOptions options;
  options.Mode = " Dev ";
  EXPECT_TRUE(IsDevMode(options));
  // The whole word has to match, so a longer word that starts with "dev" does not switch the mode.
  options.Mode = "development";
  EXPECT_FALSE(IsDevMode(options));
  options.Mode = "";
  EXPECT_FALSE(IsDevMode(options));
}

TEST(DistinctPortsTest, TwoEqualPortsStopBeforeAnythingWithCodeFive) {
  InstallationOptions options;
  options.AppPort = 5005;
  // App and workflow are equal here, and the management port differs. The message prints all three
  // values so that the user can see which pair clashes.
  options.WorkflowPort = 5005;
  options.MgmtPort = 5007;
  try {
    EnsureDistinctPorts(options);
    // Reached only if the call above did not throw.
    FAIL() << "no failure";
  } catch (const errors::InstallationAbortedException& failure) {
    // The number matches the SETUP-E005 at the start of the message.
    EXPECT_EQ(failure.ErrorCode(), 5);
    EXPECT_STREQ(failure.what(),
                 "SETUP-E005: Duplicate port configuration: app/workflow/management ports must be "
                 "distinct (app=5005 wf=5005 mgmt=5007)");
  }
  // 5005, 5006 and 5007 are all different, so the check passes.
  options.WorkflowPort = 5006;
  EXPECT_NO_THROW(EnsureDistinctPorts(options));
  // Now workflow and management are both 5006 with app at 5005, which shows that this pair is
  // compared too.
  options.MgmtPort = 5006;
  EXPECT_THROW(EnsureDistinctPorts(options), errors::InstallationAbortedException);
}

class EnsurePortIsFreeTest : public ::testing::Test {
 protected:
  EnsurePortIsFreeTest() { options_.InstallDir = machine_.InstallDir().string(); }

  // Gives the message of the exception, or "(no error)" when none was thrown. Each call makes a
  // new planner, so nothing found out for one check can carry over into the next.
  std::string Check(int port, std::string_view label) {
    input::PortPlanner planner(machine_.machine(), machine_.tools, machine_.clock);
    return ThrownMessage([&] { EnsurePortIsFree(port, label, options_, &machine_.sink, planner); });
  }

  testing::InstallTestMachine machine_;
  InstallationOptions options_;
};

TEST_F(EnsurePortIsFreeTest, AFreePortPassesSilently) {
  EXPECT_EQ(Check(platform::testing::UnusedLoopbackPort(), "app"), "(no error)");
  // A free port leaves no line, unlike a busy one that is accepted, which is reported in the last
  // test.
  EXPECT_THAT(machine_.sink.lines, IsEmpty());
}

TEST_F(EnsurePortIsFreeTest, AForeignListenerStopsTheInstallWithCodeFive) {
  // Listens on the port until the end of the test, so the port is really busy during each check.
  const platform::testing::HeldPort held(/*listen=*/true);
  // The words "another process" are only used when the listener's process is known, so the machine
  // has to name one. This test's own process is no part of the installation and serves as the
  // stranger.
  machine_.NameThisProcessAsListenerOf(held.port());
  const std::string port = std::to_string(held.port());
  const std::string foreign =
      "SETUP-E005: Port " + port +
      " (workflow) is already in use by another process. Choose a different port (--app-port / "
      "--workflow-port / --management-port) or stop the process holding it.";
  EXPECT_EQ(Check(held.port(), "workflow"), foreign);

  // A forced install does not get past a foreign listener. The refusal stays and gains a sentence
  // naming the two things that could have tied the port to the installation.
  options_.Framework.OverwriteExisting = true;
  EXPECT_EQ(Check(held.port(), "workflow"),
            foreign + " (--force was given, but nothing ties this port to the installation in '" +
                options_.InstallDir +
                "': neither the running listener nor any install manifest there.)");
}

// Where the machine does not name a listener's process (Wine names none), the refusal says
// what could be read, and never that another program holds the port.
TEST_F(EnsurePortIsFreeTest, AListenerWhoseProcessCannotBeReadIsRefusedSayingSo) {
  const platform::testing::HeldPort held(/*listen=*/true);
  const std::string port = std::to_string(held.port());
  // Takes the place of the machine's own tools, so the planner sees exactly the one line set
  // below.
  platform::testing::ScriptedToolRunner netstat;
  // The last column is the process number, and 0 names no process that could be looked up. The
  // port still shows as listening.
  netstat.answer.standard_output =
      "  TCP    0.0.0.0:" + port + "    0.0.0.0:0    LISTENING    0\r\n";
  // Built from the scripted runner, which is why this test cannot use Check. Both calls below
  // share it.
  input::PortPlanner planner(machine_.machine(), netstat, machine_.clock);
  const auto check = [&] {
    return ThrownMessage([&] { EnsurePortIsFree(held.port(), "app", options_, nullptr, planner); });
  };
  const std::string refused =
      "SETUP-E005: Port " + port + " (app) is already in use, and " +
      std::string(input::PortPlanner::UnreadableListenerDetail) +
      ". Choose a different port (--app-port / --workflow-port / --management-port) or stop the "
      "process holding it.";
  EXPECT_EQ(check(), refused);
  // The lambda refers to options_ itself, so the next call sees this change.
  options_.Framework.OverwriteExisting = true;
  EXPECT_EQ(check(), refused +
                         " (--force was given, but nothing ties this port to the "
                         "installation in '" +
                         options_.InstallDir +
                         "': the running listener's process cannot be read, and no install "
                         "manifest there records the port.)");
  // Nothing is known about the holder, so even the forced refusal must not claim that it is a
  // different program.
  EXPECT_EQ(check().find("another process"), std::string::npos);
}

TEST_F(EnsurePortIsFreeTest, WithoutAnInstallDirectoryEveryBusyPortIsForeign) {
  const platform::testing::HeldPort held(/*listen=*/true);
  // Without a folder there is no manifest to look in, so a forced install has nothing to prove
  // that the port is its own.
  options_.InstallDir = "";
  options_.Framework.OverwriteExisting = true;
  EXPECT_THAT(Check(held.port(), "app"), ::testing::StartsWith("SETUP-E005: Port "));
}

TEST_F(EnsurePortIsFreeTest, APortTheManifestRecordsIsAcceptedOnAReinstall) {
  const platform::testing::HeldPort held(/*listen=*/true);
  // Has to be set before the manifest is written, since the port recorded there is what makes it
  // acceptable later.
  options_.AppPort = held.port();
  // No instance name is set in the options, and the line expected below speaks of instance
  // 'Default'.
  ASSERT_TRUE(manifest::InstallManifestWriter::Write(&options_, nullptr, false, std::nullopt,
                                                     nullptr, machine_.clock));
  // The record is accepted because a reinstall was asked for, as the reported line says in
  // brackets.
  options_.Framework.OverwriteExisting = true;

  // The listener's process was not named to the machine in this test, so the manifest alone
  // carries the decision.
  EXPECT_EQ(Check(held.port(), "app"), "(no error)");
  // Accepting a busy port is always put on record here, with the reason and the promise that the
  // port is freed when the existing instance is replaced.
  EXPECT_THAT(machine_.sink.lines,
              ElementsAre("Port " + std::to_string(held.port()) +
                          " (app) is in use but belongs to this installation (recorded as its own "
                          "port by the install manifest of instance 'Default' under '" +
                          options_.InstallDir +
                          "' (accepted because a reinstall was requested)) \u2014 accepted; it is "
                          "freed when the existing instance is replaced."));
}

}  // namespace
}  // namespace morvantel::core::orchestration
