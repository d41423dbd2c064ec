#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/random/random_source.h"
#include "platform/process/tool_runner.h"

namespace morvantel::platform {

class Machine;

// The IIS administration interface failed: the configuration cannot be opened (IIS not
// installed, no elevation), read (not well-formed, not an IIS configuration) or changed.
// A failed commit is the file system's own error.
class IisConfigurationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The machine has no IIS: its configuration file is not there. The message names the file
// and what to install.
class IisNotInstalledError : public IisConfigurationError {
 public:
  using IisConfigurationError::IisConfigurationError;
};

// Throws IisNotInstalledError when the machine has no IIS, before anything asks IIS for
// more: a publication then makes nothing at all (no certificate, no grant, no binding).
void RequireIis(const Machine& machine);

// A tool of the publication could not be started at all.
class IisOperationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a tool run gave, both streams byte for byte.
struct IisProcessResult {
  std::string standard_output;
  std::string standard_error;
  int exit_code = -1;
  friend bool operator==(const IisProcessResult&, const IisProcessResult&) = default;
};

// Publishes the web portal under IIS: the application pool and the site in the
// machine's applicationHost.config (one change set, committed whole), read access for
// the pool's identity on the site folder through icacls, and the HTTPS certificate's
// binding to the port through netsh. The site gets an HTTPS binding only with a
// certificate bound to its port: one without would answer no TLS handshake. Every value
// put on a tool's command line is quoted by the Windows rules, so that no pool name, path
// or thumbprint can split an argument or add one.
class IisSiteConfigurator {
 public:
  struct IisSiteSpec {
    std::string SiteName;
    std::string AppPoolName;
    std::string PhysicalPath;  // written into the configuration as given
    int HttpPort = 0;
    std::optional<int> HttpsPort;         // none or below 1: no HTTPS
    std::optional<std::string> HostName;  // none or empty: every host name
    std::string ManagedRuntimeVersion;    // "" for a pool without managed runtime
    // "LocalSystem", "LocalService", "NetworkService" (exact case); anything else is
    // the pool's own virtual identity (ApplicationPoolIdentity).
    std::string IdentityType;
    std::optional<std::string> CertificateThumbprint;
    friend bool operator==(const IisSiteSpec&, const IisSiteSpec&) = default;
  };

  // The application id of a certificate binding is a new GUID from `random`.
  IisSiteConfigurator(const Machine& machine, ToolRunner& runner,
                      common::random::RandomSource& random);

  // The pool and the site in one change set (the HTTPS binding only when the spec names an
  // HTTPS port and a thumbprint), then the folder rights, then the certificate binding.
  // When the certificate cannot be bound, the HTTPS binding is taken out again in a
  // second change set. Returns the warnings of the tools that failed, each one line of
  // text (a tool's error output may add lines); the publication goes on after each.
  // IisConfigurationError and the commit's file-system errors reach the caller
  // unchanged, with nothing committed and no tool run; IisOperationError when icacls or
  // netsh cannot be started.
  std::vector<std::string> CreateOrUpdate(const IisSiteSpec& spec);

  // icacls "<path>" /grant "IIS AppPool\<pool>:(OI)(CI)RX" /T. Nothing when either is
  // blank; a failing icacls gives its warning and the operation goes on.
  std::optional<std::string> GrantAppPoolPermissions(std::string_view pool_name,
                                                     std::string_view physical_path);

  // netsh http add sslcert ipport=0.0.0.0:<port> certhash=<hash> appid={<guid>}, the
  // hash being the thumbprint without blanks and colons. 0 and 183 (a binding for the
  // address and port exists, left unchanged) are success; any other code gives its
  // warning.
  std::optional<std::string> BindCertificate(int https_port, std::string_view thumbprint);

  // Starts the tool without a shell, both streams collected, and waits for its end.
  // Throws IisOperationError "Failed to start <file>." when it cannot be started.
  IisProcessResult RunProcess(std::string_view file, std::string_view arguments);

  // The tools' argument strings (the table of the publication).
  static std::string IcaclsGrantArguments(std::string_view pool_name,
                                          std::string_view physical_path);
  static std::string NetshBindArguments(int https_port, std::string_view thumbprint,
                                        std::string_view app_id);
  // "*:" + port + ":" + host name ("" when none).
  static std::string BindingInformation(int port, const std::optional<std::string>& host_name);
  // The identity type written to the pool: LocalSystem, LocalService, NetworkService or
  // ApplicationPoolIdentity.
  static std::string PoolIdentityType(std::string_view identity_type);

 private:
  // Takes the site's HTTPS binding out again; the warning when that fails.
  std::optional<std::string> RemoveHttpsBinding(const IisSiteSpec& spec);

  const Machine& machine_;
  ToolRunner& runner_;
  common::random::RandomSource& random_;
};

// "IisSiteSpec { SiteName = ..., AppPoolName = ..., ..., HttpsPort = , ... }": every
// member by name, an absent one as empty.
std::string ToString(const IisSiteConfigurator::IisSiteSpec& spec);

}  // namespace morvantel::platform
