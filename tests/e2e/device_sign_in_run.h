/*
 * Starts the setup program in a terminal session against two fake services and hands the session
 * back while the program still runs. The fakes' addresses go into the settings file first, then
 * the program is launched, and its two questions are answered in the order they appear. From there
 * the caller reads the screen and waits for the exit code.
 */
#pragma once

// An install at a terminal that registers interactively, and so signs in with a device code:
// the store and the identity service in its settings, every input on the command line but
// the two questions a main instance's terminal install still asks, which take their defaults.

#include <map>
#include <memory>
#include <string>

#include "common/json/json_value.h"
#include "tests/e2e/install_run.h"
#include "tests/e2e/terminal_session.h"
#include "tests/support/fake_identity_service.h"
#include "tests/support/fake_store.h"

namespace morvantel::e2e {

// The fakes are only asked for their addresses here, so a test scripts their answers before the
// call. The program goes on using them and the install's folders after the return, so all three
// must outlive the session.
inline std::unique_ptr<TerminalSession> StartDeviceSignInInstall(
    InstallRun& install, const morvantel::testing::FakeIdentityService& identity,
    const morvantel::testing::FakeStore& store) {
  namespace json = common::json;
  json::Value sections = json::Value::Object();
  sections.Set("Store", json::Value::Object())
      .Set("RegisterUrl", json::Value::String(store.RegisterUrl()));
  // Set hands back the stored value, so the two keys below land inside "Idm" itself. The reference
  // points into sections and must not be used once that is moved into WriteSettings.
  json::Value& idm = sections.Set("Idm", json::Value::Object());
  idm.Set("TokenBaseUrl", json::Value::String(identity.BaseUrl()));
  idm.Set("DeviceClientId", json::Value::String("morvantel-setup"));
  install.WriteSettings(std::move(sections));

  // A copy, so the TERM set below stays out of the install's own environment and its other runs.
  std::map<std::string, std::string> variables = install.environment();
  // A dumb terminal has no cursor movement or colours, which keeps the prompts matchable as plain
  // text.
  variables["TERM"] = "dumb";
  auto terminal =
      std::make_unique<TerminalSession>(install.program().folder() / "morvantel-setup",
                                        std::vector<std::string>{"--base-url",
                                                                 "http://localhost:5055",
                                                                 "--accept-eula",
                                                                 "--offline",
                                                                 "--payload",
                                                                 install.payload().string(),
                                                                 "--environment",
                                                                 "Production",
                                                                 "--skip-services",
                                                                 "--install-dir",
                                                                 "C:\\Morvantel",
                                                                 "--main",
                                                                 "--instance-name",
                                                                 "Default",
                                                                 "--register-interactive",
                                                                 "--app-port",
                                                                 InstallRun::FreePort(),
                                                                 "--workflow-port",
                                                                 InstallRun::FreePort(),
                                                                 "--management-port",
                                                                 InstallRun::FreePort()},
                                        variables);
  // Each answer waits for its full prompt, default included: a changed wording or default would no
  // longer match. The empty answers accept "y" and then "Default", the same values as --main and
  // --instance-name.
  terminal->ReadUntil("Is this the MAIN installation? [y/n] (y): ");
  terminal->Type("");
  terminal->ReadUntil("Instance name: (Default) ");
  terminal->Type("");
  return terminal;
}

}  // namespace morvantel::e2e
