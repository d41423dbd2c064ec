#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/federation/main_instance_probe.h"
#include "core/input/input_values.h"
#include "core/input/install_input_error.h"
#include "core/input/install_input_source.h"
#include "core/logging/progress_sink.h"
#include "core/options/installation_options.h"

namespace morvantel::platform {
class Machine;
class ToolRunner;
}  // namespace morvantel::platform

namespace morvantel::core::input {

// Completes and checks the inputs of an install run before anything on the machine
// changes: the install directory (created and written once as a probe, then put back as it
// was), MAIN or secondary, the installation type, the instance name, the three ports and a
// secondary's MAIN instance URL. An interactive source is asked for what is missing or
// wrong, up to three times; a non-interactive run never asks. Problems are collected, never
// thrown, so one run reports all of them, and one bad input does not stop the others from
// being resolved.
class InstallInputResolver {
 public:
  static constexpr int kAttempts = 3;
  // The longest installation folder the install takes (InstallFolder's rule).
  static constexpr std::size_t kMaxInstallDirLength = InstallFolder::kMaxLength;

  // Windows-form directories ("C:\Morvantel", "D:\X") are mapped to the machine's folders;
  // the runner and the machine serve the port and existing-install checks, and the clock
  // reads the install manifests among them.
  InstallInputResolver(const platform::Machine& machine, platform::ToolRunner& runner,
                       const common::time::Clock& clock, common::random::RandomSource& random);

  // Runs every step, in order, always all of them, and returns true exactly when no error
  // was collected. Throws common::errors::ArgumentError for a missing options object
  // ("options") or source ("source"). Without a probe a MainInstanceProbe with its default
  // time-out checks a secondary's MAIN URL.
  bool Resolve(orchestration::InstallationOptions* options, IInstallInputSource* source,
               std::vector<InstallInputError>& errors, logging::ProgressSink* log = nullptr,
               bool installation_type_explicit = false,
               federation::IMainInstanceProbe* probe = nullptr);

  void ResolveInstallDir(orchestration::InstallationOptions& options, IInstallInputSource& source,
                         std::vector<InstallInputError>& errors, logging::ProgressSink* log);
  // The system drive's "Morvantel" folder ("C:\Morvantel").
  std::string DefaultInstallDir() const;
  // Nothing when the directory can be created and written; the reason otherwise. Leaves
  // the disk as it found it. A directory that InstallFolder's rule refuses is never
  // touched: the reason is that refusal's message.
  std::optional<std::string> ValidateDirectory(std::string_view directory,
                                               logging::ProgressSink* log) const;
  // The native folder of a directory that InstallFolder's rule takes: the folder whose run
  // lock an install takes before it resolves anything. Nothing otherwise (the resolution
  // then refuses it).
  std::optional<std::filesystem::path> LockableInstallDir(std::string_view directory) const;
  // The instance name a run that cannot prompt settles on, by the same rule as the
  // resolution: the name whose machine-wide run lock an install takes before anything
  // else. Nothing when the resolution would refuse the name (or want one).
  static std::optional<common::instance_layout::InstanceName> LockableInstanceName(
      const orchestration::InstallationOptions& options);
  // What a run would be refused for that its given texts already show: the installation
  // folder by InstallFolder's rule (when the run will not ask for it), the paths it reads
  // (--payload, --template, --seed-root) by WhyWindowsReadsPathOtherwise ("INVALID_ARGUMENT"),
  // and for a run that cannot prompt the instance name (by the name rule, and a secondary's
  // need of its own) and a secondary's MAIN URL by its form. The same errors the resolution
  // collects for them, found without reading or writing anything on the machine, so that a run
  // refused for them takes no lock and makes nothing. When it finds any, the resolution's lines for
  // what it judged go to the log (a folder's reason, a name's normalisation).
  std::vector<InstallInputError> JudgeGivenInputs(const orchestration::InstallationOptions& options,
                                                  bool can_prompt,
                                                  logging::ProgressSink* log = nullptr) const;
  // The folders the install reads (TemplateDir, SeedRoot) as folders of this machine: a
  // drive path ("D:\Ref") is that folder of the machine, as the payload's is where it is
  // opened; any other path stays as given.
  void PlaceReadFolders(orchestration::InstallationOptions& options) const;
  // The full path, then its parent, and so on, up to the first that exists (not included).
  static std::vector<std::filesystem::path> NonExistentLevels(const std::filesystem::path& full);
  // Deepest first, each only when empty; a failure is logged and the others still tried.
  static void RemoveProbeLevels(const std::vector<std::filesystem::path>& levels,
                                logging::ProgressSink* log);

  static void ResolveIsMain(orchestration::InstallationOptions& options,
                            IInstallInputSource& source);
  static void ResolveEnvironment(orchestration::InstallationOptions& options,
                                 IInstallInputSource& source, bool explicitly_given,
                                 logging::ProgressSink* log);
  // "Production", "Test", "Development", or nothing for an answer that names none.
  static std::optional<std::string> NormalizeEnvironment(std::optional<std::string_view> text);

  // Parses the name given (GivenInstanceName) or answered into InstanceName; whether it
  // settled one (false after adding why not).
  bool ResolveInstanceName(orchestration::InstallationOptions& options, IInstallInputSource& source,
                           std::vector<InstallInputError>& errors, logging::ProgressSink* log);
  // Takes the parsed name: written into the options, its normalisation said.
  void Apply(orchestration::InstallationOptions& options,
             const common::instance_layout::InstanceName& name, logging::ProgressSink* log);

  static void ResolveMainInstanceUrl(orchestration::InstallationOptions& options,
                                     IInstallInputSource& source,
                                     std::vector<InstallInputError>& errors,
                                     logging::ProgressSink* log,
                                     federation::IMainInstanceProbe* probe);
  // The MAIN instance URL as kept: scheme and authority, then the path without trailing "/";
  // query and fragment dropped. Refused as "MAIN_URL_INVALID" when it is no absolute http or
  // https URL.
  static ParsedInput<std::string> TryNormalizeUrl(std::string_view text);
  static void AcceptMainInstance(orchestration::InstallationOptions& options,
                                 std::string_view normalized,
                                 const federation::MainProbeResult& result,
                                 logging::ProgressSink* log);

 private:
  // The name a run that cannot prompt takes: a MAIN's own or "Default", a secondary's own
  // (not "Default"); nothing when a secondary has none.
  static std::optional<std::string> UnpromptedInstanceName(
      const orchestration::InstallationOptions& options);
  static void AddNameRequired(std::vector<InstallInputError>& errors);
  // A secondary's MAIN URL as a run that cannot prompt has it: its normalised form, or why it
  // is missing or not a URL.
  static ParsedInput<std::string> JudgeUnpromptedMainUrl(std::string_view url);
  // Creates the folder with its missing levels, writes a probe file, and puts the disk back
  // as it was; the reason when that fails.
  std::optional<std::string> ProbeDirectory(const std::filesystem::path& full,
                                            logging::ProgressSink* log) const;
  std::optional<std::string> ProbeWrite(const std::filesystem::path& directory) const;

  const platform::Machine& machine_;
  platform::ToolRunner& runner_;
  const common::time::Clock& clock_;
  common::random::RandomSource& random_;
};

}  // namespace morvantel::core::input
