#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvantel::core::errors {

// A downloaded file whose SHA-256 digest is not the expected one (SETUP-E004).
class PayloadCorruptException : public std::runtime_error {
 public:
  PayloadCorruptException(std::string_view file_name, std::string_view expected,
                          std::string_view actual);

  const std::string& FileName() const { return file_name_; }

 private:
  std::string file_name_;
};

// The saved sign-in session cannot be read or decoded (SETUP-E008).
class SessionCorruptException : public std::runtime_error {
 public:
  explicit SessionCorruptException(std::string_view message);
  SessionCorruptException(std::string_view message, std::exception_ptr inner);

  const std::exception_ptr& InnerException() const { return inner_; }

 private:
  std::exception_ptr inner_;
};

// A failure that stops an install; the code is readable by callers, e.g. the orchestrator
// records it as the install manifest's failure code.
class InstallationAbortedException : public std::runtime_error {
 public:
  InstallationAbortedException(int error_code, std::string_view message);
  InstallationAbortedException(int error_code, std::string_view message, std::exception_ptr inner);

  int ErrorCode() const { return error_code_; }
  const std::exception_ptr& InnerException() const { return inner_; }

 private:
  int error_code_;
  std::exception_ptr inner_;
};

// The same abort, its code and the failure it carries, with more said after its message
// ("SETUP-E006: <message><more>").
InstallationAbortedException WithMoreSaid(const InstallationAbortedException& abort,
                                          std::string_view more);

// The framework version directory already exists and no overwrite was asked (SETUP-E010).
class FrameworkAlreadyInstalledException : public std::runtime_error {
 public:
  FrameworkAlreadyInstalledException(std::string_view version, std::string_view install_dir);

  const std::string& Version() const { return version_; }
  const std::string& InstallDir() const { return install_dir_; }

 private:
  std::string version_;
  std::string install_dir_;
};

}  // namespace morvantel::core::errors
