#pragma once

#include <string>

namespace morvantel::core::input {

// One rejected input of an install run. Problems are collected, never thrown, so that one
// run reports all of them at once.
struct InstallInputError {
  // The input as its option is named: "installDir", "instanceName", "appPort",
  // "workflowPort", "managementPort", "ports", "mainInstanceUrl".
  std::string Field;
  std::string Code;  // upper case, e.g. "PORT_IN_USE"
  std::string Message;
  friend bool operator==(const InstallInputError&, const InstallInputError&) = default;
};

// Field + ": " + Message + " [" + Code + "]".
std::string ToString(const InstallInputError& error);

}  // namespace morvantel::core::input
