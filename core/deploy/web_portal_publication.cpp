// The Web category: the public web portal, a host that runs under IIS (not as a Windows
// service) from the install root's "Web" folder.

#include <system_error>

#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/instance_layout/instance_layout.h"
#include "common/json/json_reader.h"
#include "common/json/json_writer.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/deploy/framework_deployer.h"
#include "core/serialization/registration_records.h"
#include "platform/iis/iis_site_configurator.h"
#include "platform/iis/self_signed_cert_generator.h"

namespace morvantel::core::deploy {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using common::text::IsBlank;

// Comma-separated extensions that SetDefaultIfAbsent writes to Settings:StaticFiles. A list
// already in the file wins over it, so a change here reaches only portals whose key is absent,
// blank or not a string.
constexpr std::string_view kStaticFilesDefault =
    ".htm,.html,.txt,.css,.js,.map,.json,.png,.jpg,.jpeg,.gif,.ico,.svg,.webp,.avif,.woff,.woff2,"
    ".ttf,.otf,.eot,.pdf,.zip,.rar,.mp4,.ogg,.webm,.swf,.tpl,.cur,.msg";
constexpr int kCertificateYears = 5;
// std::filesystem declares preferred_separator as wchar_t on Windows; a char copy is what can be
// appended to the std::string texts below.
constexpr char kSeparator = fs::path::preferred_separator;

using logging::ReportTo;

// The path without trailing separators.
std::string Trimmed(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

// Trims first, so a path given with or without a trailing separator yields the same text: on Linux
// /srv/web and /srv/web/ both give /srv/web/. SetInstallOwnedValue compares texts, and a varying
// ending would count as a change.
std::string WithSeparator(const fs::path& path) {
  return Trimmed(path) + kSeparator;
}

// Gives nothing both for a missing key and for a value of another type, so the two setters below
// treat a number, null or array as if the key were not there and replace it.
std::optional<std::string> StringValue(const json::Value& settings, std::string_view key) {
  const json::Value* value = settings.FindLastExact(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// Uses the parser's default options, unlike the lenient read in ReconcileWebPortalConfig. A root
// of another type comes back as well, so callers pass the result to RequireObject before they look
// up a key.
json::Value ReadStrictObject(const fs::path& file) {
  return json::Parse(common::text::StripUtf8Bom(common::fs::ReadWholeFile(file)));
}

// Turns a missing or wrongly typed value into an exception whose text starts with the given name.
// The returned reference points into the caller's document, so that document has to outlive it.
const json::Value& RequireObject(const json::Value* value, std::string_view what) {
  if (value == nullptr || !value->is_object()) {
    throw std::runtime_error(std::string(what) + " is not a JSON object");
  }
  return *value;
}

// Settings:MainPath of the portal's configuration as written; nothing when absent.
std::optional<std::string> ReadBackMainPath(const fs::path& configuration) {
  const json::Value root = ReadStrictObject(configuration);
  const json::Value& settings = RequireObject(&root, "the document root");
  const json::Value* section = settings.FindLastExact("Settings");
  // Absence and damage part ways here: a missing section or key returns nothing, while a wrong
  // type throws and the caller records the reason.
  if (section == nullptr) return std::nullopt;
  const json::Value* main_path = RequireObject(section, "Settings").FindLastExact("MainPath");
  if (main_path == nullptr) return std::nullopt;
  if (!main_path->is_string()) throw std::runtime_error("Settings:MainPath is not a string");
  return main_path->as_string();
}

// <section>.Version as a string; empty when the section or the version is absent.
std::string VersionOf(const json::Value& root, std::string_view section_name) {
  const json::Value* section = root.FindLastExact(section_name);
  if (section == nullptr) return "";
  const json::Value* version =
      RequireObject(section, std::string(section_name)).FindLastExact("Version");
  if (version == nullptr) return "";
  // A JSON null is present but is no string, so it throws instead of counting as absent.
  // EvaluateWebPortalPrerequisites then records a failure and does not go on to the next section.
  if (!version->is_string()) {
    throw std::runtime_error(std::string(section_name) + ".Version is not a string");
  }
  return version->as_string();
}

bool HoldsFileNamed(const fs::path& folder, std::string_view file_name) {
  // The error_code overloads report a failed walk through error instead of throwing: a missing or
  // unreadable folder ends the loop and counts as not found. The regular-file test keeps a folder
  // that bears the file's name from matching.
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (common::text::EqualsIgnoreCase(it->path().filename().string(), file_name) &&
        it->is_regular_file(error)) {
      return true;
    }
  }
  return false;
}

std::string Describe(const std::exception& error) {
  return error.what();
}

// A site is given no HTTPS binding without a certificate to bind to its port; the
// operator is told which settings would give it one.
std::string NoCertificateWarning(const std::string& site_name, std::int32_t https_port) {
  return "IIS:" + site_name + ": no HTTPS binding on port " + std::to_string(https_port) +
         ", since no certificate is bound to it. Set Deploy:WebPortalCertificateThumbprint (a "
         "certificate of the machine's store) or Deploy:GenerateSelfSignedCertificate (true) in "
         "appsettings.json to bind one, or Deploy:WebPortalHttpsPort to null for none.";
}

}  // namespace

std::string ToString(const FrameworkDeployer::WebPortalPrerequisites& p) {
  std::string failures = "[" + common::text::Join(p.Failures, ", ") + "]";
  return "WebPortalPrerequisites { Satisfied = " + std::string(p.Satisfied ? "True" : "False") +
         ", PoolVersion = " + p.PoolVersion + ", PoolVersionKey = " + p.PoolVersionKey +
         ", InstanceRoot = " + p.InstanceRoot + ", Failures = " + failures + " }";
}

// The order matters: ReconcileWebPortalConfig writes the configuration that
// EvaluateWebPortalPrerequisites then reads back, and the IIS step runs only once nothing is
// unmet. Unmet prerequisites are handed back in result.WebPortalFailures, not thrown; a
// configuration whose root is not an object does leave as WebPortalConfigError.
void FrameworkDeployer::PublishWebPortal(const fs::path& web_dir,
                                         const FrameworkDeployOptions& options,
                                         logging::ProgressSink* log,
                                         FrameworkDeployResult& result) const {
  ReportTo(log, "Publishing Web.Portal");
  if (!IsPortAvailable(options.WebPortalHttpPort)) {
    result.Warnings.push_back("Port " + std::to_string(options.WebPortalHttpPort) +
                              " already in use — assuming IIS/nginx owns it.");
  }
  ReconcileWebPortalConfig(web_dir, options, log, result);
  EnsureWebAppDataDirectories(web_dir, log, result);
  const WebPortalPrerequisites prerequisites =
      EvaluateWebPortalPrerequisites(web_dir, options, log);
  if (!prerequisites.Satisfied) {
    for (const std::string& failure : prerequisites.Failures) {
      result.WebPortalFailures.push_back(failure);
    }
    ReportTo(log, "[svc] NOT registering/starting " + options.ResolveWebPortalServiceName() +
                      " — " + std::to_string(prerequisites.Failures.size()) +
                      " unmet prerequisite(s); the install will abort rather than leave a host "
                      "restarting into the same missing file.");
    return;
  }
  // The prerequisites are evaluated before this choice, so a deployment without IIS reports its
  // missing files too.
  if (options.EnableIis) {
    PublishUnderIis(web_dir, options, prerequisites, log, result);
    return;
  }
  ReportTo(log,
           "[svc] IIS NOT configured for " + options.ResolveIisSiteName() +
               " - '--iis' was not passed. The Web tree is deployed and the management console is "
               "unaffected (it is a child process of the Application Service, not an IIS site). "
               "Re-run with --iis, or publish the site yourself, to serve the public portal.");
  result.Warnings.push_back(
      "IIS was not configured (no --iis): the public Web.Portal front-end is not published.");
}

// Returns the configured thumbprint as given, or a freshly generated one. When neither is to be
// had the result is nothing or the blank text from the options, so the caller has to test for
// blank as well as for absence.
std::optional<std::string> FrameworkDeployer::CertificateThumbprint(
    const FrameworkDeployOptions& options, logging::ProgressSink* log,
    FrameworkDeployResult& result) const {
  std::optional<std::string> thumbprint = options.WebPortalCertificateThumbprint;
  // Generation needs three things: no usable configured thumbprint, the generate option switched
  // on and an HTTPS port set. With the option on and port 8443 but a thumbprint configured, the
  // configured one is returned and nothing is generated.
  if ((thumbprint && !IsBlank(*thumbprint)) || !options.GenerateSelfSignedCertificate ||
      !options.WebPortalHttpsPort) {
    return thumbprint;
  }
  const std::string dns_name = !IsBlank(options.WebPortalHostName) ? options.WebPortalHostName
                               : seams_.machine_name               ? seams_.machine_name()
                                                     : serialization::ThisMachineName();
  try {
    // The assignment happens only if Create returns, so after an exception thumbprint keeps its
    // earlier value. Publishing goes on over the warning, and PublishUnderIis adds its own about
    // the missing HTTPS binding when the port is above zero.
    thumbprint = platform::SelfSignedCertGenerator(runner_).Create(dns_name, kCertificateYears);
    ReportTo(log, "Self-signed cert created (thumbprint " + thumbprint->substr(0, 8) + "…)");
  } catch (const std::exception& error) {
    result.Warnings.push_back("Self-signed cert generation failed: " + Describe(error));
  }
  return thumbprint;
}

void FrameworkDeployer::PublishUnderIis(const fs::path& web_dir,
                                        const FrameworkDeployOptions& options,
                                        const WebPortalPrerequisites& prerequisites,
                                        logging::ProgressSink* log,
                                        FrameworkDeployResult& result) const {
  // Without IIS nothing of the publication is made, a certificate neither.
  platform::RequireIis(machine_);
  platform::IisSiteConfigurator::IisSiteSpec spec;
  spec.SiteName = options.ResolveIisSiteName();
  spec.AppPoolName = options.ResolveIisAppPoolName();
  spec.PhysicalPath = web_dir.string();
  spec.HttpPort = options.WebPortalHttpPort;
  spec.HttpsPort = options.WebPortalHttpsPort;
  spec.HostName = options.WebPortalHostName;
  spec.ManagedRuntimeVersion = "";
  spec.IdentityType = "ApplicationPoolIdentity";
  spec.CertificateThumbprint = CertificateThumbprint(options, log, result);
  // With port 443 and a blank thumbprint the warning is added, but spec keeps the port; an unset
  // or zero port gets no warning.
  if (spec.HttpsPort && *spec.HttpsPort > 0 &&
      (!spec.CertificateThumbprint || IsBlank(*spec.CertificateThumbprint))) {
    result.Warnings.push_back(NoCertificateWarning(spec.SiteName, *spec.HttpsPort));
  }
  ReportTo(log, "IIS site → site='" + spec.SiteName + "' appPool='" + spec.AppPoolName +
                    "' physicalPath='" + spec.PhysicalPath + "'");
  ReportTo(log, "[svc] starting IIS:" + spec.SiteName + " (instance.json present, " +
                    prerequisites.PoolVersionKey + "=" + prerequisites.PoolVersion +
                    ", Current/Nugets/NugetLibs/Morvantel.Gate resolved, Settings:MainPath → " +
                    prerequisites.InstanceRoot + ")");
  // A tool that fails leaves the site published but something about it undone: the run's
  // warning says what.
  for (std::string& warning :
       platform::IisSiteConfigurator(machine_, runner_, seams_.random).CreateOrUpdate(spec)) {
    result.Warnings.push_back("IIS:" + spec.SiteName + ": " + std::move(warning));
  }
  // Reached only if CreateOrUpdate returned: an exception from it leaves the host unlisted, while
  // mere warnings do not.
  result.RegisteredHosts.push_back("IIS:" + spec.SiteName);
}

// Edits the parsed document instead of writing a fresh one, so keys the install does not own keep
// their values. An absent file is created, a readable one is edited, and an unreadable one is set
// aside and rebuilt.
void FrameworkDeployer::ReconcileWebPortalConfig(const fs::path& web_dir,
                                                 const FrameworkDeployOptions& options,
                                                 logging::ProgressSink* log,
                                                 FrameworkDeployResult& result) const {
  const fs::path path = web_dir / common::instance_layout::layout_names::kHostConfigFileName;
  const bool shipped = common::fs::Files().Exists(path);
  json::Value document = json::Value::Object();
  if (shipped) {
    try {
      json::ReadOptions lenient;
      // The portal's own configuration reader takes comments and trailing commas; a file
      // it can start with is one the install can reconcile.
      lenient.allow_comments = true;
      lenient.allow_trailing_commas = true;
      document = json::Parse(common::text::StripUtf8Bom(common::fs::ReadWholeFile(path)), lenient);
    } catch (const std::exception& failure) {
      // Whatever an operator kept in a file nobody can read stays beside it.
      const fs::path kept =
          common::fs::PathFromUtf8(path.string() + ".unreadable-" +
                                   common::time::FormatFolderStamp(seams_.clock.UtcNowTicks()));
      // The rename has to come before the rebuilt document is written to the same path, which
      // would otherwise replace the only copy. If the rename itself throws, the exception leaves
      // this method and nothing is written.
      common::fs::Files().Rename(path, kept);
      result.Warnings.push_back("Web.Portal appsettings.json was unparseable (" +
                                Describe(failure) +
                                ") — rebuilt from install values. The unreadable file was kept as "
                                "'" +
                                kept.string() + "'.");
      document = json::Value::Object();
    }
  }
  // A file that parses but has another root, such as an array, ends here. It is not rebuilt like
  // unreadable text: the exception leaves the method before the write, so the file stays
  // untouched.
  if (!document.is_object()) {
    throw WebPortalConfigError("Web.Portal appsettings.json root is not a JSON object: " +
                               path.string());
  }
  // The settings reference points into document, so the setter calls below change the tree that
  // json::Write puts out at the end. A Settings value that is not an object, such as a string, is
  // replaced by a new empty object.
  json::Value* found = document.FindLastExact("Settings");
  json::Value& settings = found != nullptr && found->is_object()
                              ? *found
                              : document.Set("Settings", json::Value::Object());
  ReportTo(log, "Reconciling Web.Portal config → " + path.string() + " (shipped file " +
                    (shipped ? "present — install-owned keys rewritten" : "absent — created") +
                    ")");

  const fs::path instance_root = InstanceRootOf(options);
  // MainPath and AppFileExtender name the same folder in two spellings: on Linux the root
  // /srv/inst gives /srv/inst/Applications/ and /srv/inst/Applications.
  // EvaluateWebPortalPrerequisites derives the instance root as the parent of MainPath, so this
  // folder must stay directly under the root.
  SetInstallOwnedValue(settings, "MainPath", WithSeparator(instance_root / "Applications"), log);
  SetInstallOwnedValue(settings, "AppFileExtender", Trimmed(instance_root / "Applications"), log);
  SetInstallOwnedValue(settings, "PortalPath", WithSeparator(web_dir), log);
  SetInstallOwnedValue(
      settings, "LogPath",
      WithSeparator(common::fs::PathFromUtf8(Trimmed(web_dir)) / "App_Data" / "Logs"), log);
  SetInstallOwnedValue(settings, "RequestSerializerPath", "", log);
  SetInstallOwnedValue(settings, "AppServiceUrl",
                       "http://127.0.0.1:" + std::to_string(options.AppPort), log);
  SetInstallOwnedValue(settings, "WorkflowServiceUrl",
                       "http://127.0.0.1:" + std::to_string(options.WorkflowPort), log);
  // A blank option leaves whatever the file holds, so an install that names no main site does not
  // wipe one set before.
  if (!IsBlank(options.MainSite)) SetInstallOwnedValue(settings, "MainSite", options.MainSite, log);
  SetDefaultIfAbsent(settings, "StaticFiles", kStaticFilesDefault, log);

  json::WriteOptions write;
  write.indented = true;
  // Written even when each key was already correct. That also turns a file accepted with comments
  // or trailing commas into one that the stricter parse in ReadBackMainPath can take later in the
  // same run.
  common::fs::WriteFileAtomically(path, json::Write(document, write));
}

// For keys the install decides on each run: a differing value is overwritten and the old text goes
// to the log. A value that was not a string is replaced too, but logged as set, since StringValue
// returned nothing for it.
void FrameworkDeployer::SetInstallOwnedValue(json::Value& settings, std::string_view key,
                                             std::string_view value, logging::ProgressSink* log) {
  const std::optional<std::string> current = StringValue(settings, key);
  const std::string name(key);
  if (current && *current == value) {
    ReportTo(log, "[config] Settings:" + name + " already correct = " + std::string(value));
    return;
  }
  settings.Set(name, json::Value::String(std::string(value)));
  if (current) {
    ReportTo(log, "[config] Settings:" + name + " rewritten: '" + *current + "' -> '" +
                      std::string(value) + "'");
  } else {
    ReportTo(log, "[config] Settings:" + name + " set = " + std::string(value));
  }
}

// The counterpart of SetInstallOwnedValue for keys an operator may tune: existing text stays,
// whatever it says, and only a missing, blank or non-string value gets the default.
void FrameworkDeployer::SetDefaultIfAbsent(json::Value& settings, std::string_view key,
                                           std::string_view default_value,
                                           logging::ProgressSink* log) {
  const std::optional<std::string> current = StringValue(settings, key);
  const std::string name(key);
  if (!current || IsBlank(*current)) {
    settings.Set(name, json::Value::String(std::string(default_value)));
    ReportTo(log, "[config] Settings:" + name +
                      " was absent - default written = " + std::string(default_value));
    return;
  }
  ReportTo(log, "[config] Settings:" + name + " already present - left as shipped");
}

// A folder that cannot be made costs only a warning, and the loop goes on to the next. The
// prerequisites do not look at these folders, so publishing continues without them.
void FrameworkDeployer::EnsureWebAppDataDirectories(const fs::path& web_dir,
                                                    logging::ProgressSink* log,
                                                    FrameworkDeployResult& result) {
  for (const std::string_view relative :
       common::instance_layout::layout_names::kWebRunTimeFolders) {
    const fs::path folder = (web_dir / common::fs::PathFromUtf8(relative)).lexically_normal();
    std::error_code ignored;
    // An error of the probe also reads as not a directory, so creation is tried and its outcome
    // decides what is reported.
    if (fs::is_directory(folder, ignored)) continue;
    std::error_code error;
    try {
      common::fs::Files().CreateFolders(folder);
    } catch (const fs::filesystem_error& failure) {
      error = failure.code();
    }
    if (error) {
      result.Warnings.push_back("Could not create Web App_Data directory '" + folder.string() +
                                "': " + error.message());
      continue;
    }
    ReportTo(log, "[layout] Web App_Data dir created: " + folder.string());
  }
}

// Gathers what is unmet instead of stopping at the first failure, so one run shows the operator
// the whole list. Three things are checked: MainPath leads to this instance, the instance record
// names a version, and the pool holds the gate library. It only reads the disk.
FrameworkDeployer::WebPortalPrerequisites FrameworkDeployer::EvaluateWebPortalPrerequisites(
    const fs::path& web_dir, const FrameworkDeployOptions& options, logging::ProgressSink* log) {
  WebPortalPrerequisites prerequisites;
  const fs::path configuration =
      web_dir / common::instance_layout::layout_names::kHostConfigFileName;
  const fs::path instance_root = InstanceRootOf(options);
  const std::string root_text = Trimmed(instance_root);
  std::vector<std::string>& failures = prerequisites.Failures;

  std::error_code error;
  if (fs::exists(configuration, error)) {
    std::optional<std::string> main_path;
    try {
      main_path = ReadBackMainPath(configuration);
    } catch (const std::exception& failure) {
      failures.push_back("Web.Portal config '" + configuration.string() +
                         "' could not be read back: " + Describe(failure));
    }
    if (!main_path || IsBlank(*main_path)) {
      failures.push_back("Settings:MainPath is not configured in '" + configuration.string() +
                         "' (Web.Portal aborts on this before it opens a socket)");
    } else {
      // Undoes what ReconcileWebPortalConfig built: /srv/inst/Applications/ joined with ..
      // normalizes to /srv/inst/, and trimming gives /srv/inst, equal to root_text. Without the
      // trim the trailing separator would make the same folder look different, as the comparison
      // is on text.
      const std::string resolved =
          Trimmed(fs::absolute(common::fs::PathFromUtf8(*main_path) / "..").lexically_normal());
      if (resolved != root_text) {
        failures.push_back("Settings:MainPath '" + *main_path + "' resolves to '" + resolved +
                           "', not to this install's instance root '" + root_text +
                           "' — Web.Portal would look for instance.json in the wrong tree");
      }
    }
  } else {
    failures.push_back("Web.Portal config '" + configuration.string() + "' does not exist");
  }

  std::string version;
  std::string key = "Framework.Version";
  const fs::path instance_configuration =
      instance_root / common::instance_layout::layout_names::kVersionFolder /
      common::instance_layout::layout_names::kInstanceRecordFileName;
  if (fs::exists(instance_configuration, error)) {
    try {
      const json::Value root = ReadStrictObject(instance_configuration);
      RequireObject(&root, "the document root");
      // Framework comes first and Portal is the fallback; key follows the source so that messages
      // name the right one. With no Framework section and a Portal.Version of 2.1, version becomes
      // 2.1 and key Portal.Version.
      version = VersionOf(root, "Framework");
      if (IsBlank(version)) {
        version = VersionOf(root, "Portal");
        key = "Portal.Version";
      }
      if (IsBlank(version)) {
        failures.push_back("'" + instance_configuration.string() +
                           "' carries neither Framework.Version nor Portal.Version, so nothing "
                           "names the framework pool to load (InstanceConfiguration:48-49 throws "
                           "InvalidOperationException on this)");
      }
    } catch (const std::exception& failure) {
      version.clear();
      failures.push_back("'" + instance_configuration.string() +
                         "' is not parsable JSON: " + Describe(failure));
    }
  } else {
    failures.push_back("instance configuration '" + instance_configuration.string() +
                       "' has not been written yet (Hosts/Morvantel.Web.Portal/"
                       "InstanceConfiguration:39-40 throws FileNotFoundException on this)");
  }

  // A blank version means one of the branches above has already recorded a failure, and the
  // message below would have no version to quote, so the pool goes unchecked.
  if (!IsBlank(version)) {
    const fs::path libraries = instance_root / "Version" / "Current" / "Nugets" / "NugetLibs";
    const fs::path gate = libraries / "Morvantel.Gate";
    // Tested from the outside in, so the recursive search runs only when both folders exist. It
    // accepts the library at any depth, for example in 2.1/lib below the gate folder.
    if (!fs::is_directory(libraries, error) || !fs::is_directory(gate, error) ||
        !HoldsFileNamed(gate, "Morvantel.Gate.dll")) {
      failures.push_back(
          "the instance framework pool does not carry Morvantel.Gate.dll — expected it under '" +
          gate.string() + std::string(1, kSeparator) + "{version}" + std::string(1, kSeparator) +
          "'. This is the pool the hosts load from; " + key + "='" + version + "' in '" +
          instance_configuration.string() +
          "' says a framework release was installed, so either the framework category did not "
          "land or its NuGet payload was not expanded. Do NOT go looking in "
          "Version/Current/Framework — that pool is retired and a fresh install never creates "
          "it");
    }
  }

  // Satisfied is derived from the list alone, so a new check only has to add its failure above
  // this point to count. The other fields are filled in either way, and PublishUnderIis quotes
  // them in its log.
  prerequisites.Satisfied = failures.empty();
  prerequisites.PoolVersion = version;
  prerequisites.PoolVersionKey = key;
  prerequisites.InstanceRoot = root_text;
  if (prerequisites.Satisfied) {
    ReportTo(log,
             "[svc][prereq] Web.Portal OK: '" + instance_configuration.string() + "' present (" +
                 key + "=" + version +
                 "), Current/Nugets/NugetLibs carries Morvantel.Gate.dll, Settings:MainPath → '" +
                 root_text + "'");
  } else {
    for (const std::string& failure : failures) ReportTo(log, "[svc][prereq] UNMET: " + failure);
  }
  return prerequisites;
}

}  // namespace morvantel::core::deploy
