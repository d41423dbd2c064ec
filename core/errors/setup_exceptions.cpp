/*
 * Gives each kind of setup failure an exception whose what() text starts with its code. The
 * constructors pass their message through SetupError::Format before the base class stores it, so
 * callers hand in plain text without a code. WithMoreSaid relies on that: it takes the prefix off
 * an existing abort and lets the constructor put it back.
 */
#include "core/errors/setup_exceptions.h"

#include <utility>

#include "core/errors/setup_error.h"

namespace morvantel::core::errors {

namespace {

namespace codes = setup_error_codes;

std::string HashMismatchMessage(std::string_view file_name, std::string_view expected,
                                std::string_view actual) {
  std::string text = "File '";
  text += file_name;
  text += "' hash mismatch \u2014 expected ";
  text += expected;
  text += ", got ";
  text += actual;
  return text;
}

std::string AlreadyInstalledMessage(std::string_view version, std::string_view install_dir) {
  std::string text = "Framework version ";
  text += version;
  text += " is already installed at ";
  text += install_dir;
  text += ". Remove it manually if you want to reinstall.";
  return text;
}

}  // namespace

// Both digests survive only inside the message; the file name is also kept as a field.
PayloadCorruptException::PayloadCorruptException(std::string_view file_name,
                                                 std::string_view expected, std::string_view actual)
    : std::runtime_error(SetupError::Format(codes::kPayloadCorrupt,
                                            HashMismatchMessage(file_name, expected, actual))),
      file_name_(file_name) {}

// A null inner exception means that no underlying failure was recorded.
SessionCorruptException::SessionCorruptException(std::string_view message)
    : SessionCorruptException(message, nullptr) {}

SessionCorruptException::SessionCorruptException(std::string_view message, std::exception_ptr inner)
    : std::runtime_error(SetupError::Format(codes::kSessionCorrupt, message)),
      inner_(std::move(inner)) {}

InstallationAbortedException::InstallationAbortedException(int error_code, std::string_view message)
    : InstallationAbortedException(error_code, message, nullptr) {}

InstallationAbortedException::InstallationAbortedException(int error_code, std::string_view message,
                                                           std::exception_ptr inner)
    : std::runtime_error(SetupError::Format(error_code, message)),
      error_code_(error_code),
      inner_(std::move(inner)) {}

// Returns a new exception and leaves the given one untouched; the inner exception is shared
// through its pointer, not rethrown.
InstallationAbortedException WithMoreSaid(const InstallationAbortedException& abort,
                                          std::string_view more) {
  std::string message = abort.what();
  const std::string prefix = SetupError::Format(abort.ErrorCode(), "");
  // Without this the constructor would add the code a second time. For code 6, "SETUP-E006: copy
  // failed" loses its first 12 characters, gains the extra text, and gets the prefix back on
  // construction.
  if (message.starts_with(prefix)) message.erase(0, prefix.size());
  message += more;
  return InstallationAbortedException(abort.ErrorCode(), message, abort.InnerException());
}

FrameworkAlreadyInstalledException::FrameworkAlreadyInstalledException(std::string_view version,
                                                                       std::string_view install_dir)
    : std::runtime_error(SetupError::Format(codes::kFrameworkAlreadyInstalled,
                                            AlreadyInstalledMessage(version, install_dir))),
      version_(version),
      install_dir_(install_dir) {}

}  // namespace morvantel::core::errors
