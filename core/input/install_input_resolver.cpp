/*
 * Turns an install run's options into accepted values, asking the operator where the source can
 * prompt and collecting refusals in a list instead of throwing them. Resolve takes the folder,
 * role, installation type, name, ports and MAIN URL in that order, because later steps read what
 * earlier ones stored in the options. JudgeGivenInputs applies the text rules to what can be
 * judged without a question, and writes no probe file and contacts no MAIN. Both go through the
 * same parsing helpers, so a text refused by one is refused by the other. The write probe creates
 * missing folders and then removes them again.
 */
#include "core/input/install_input_resolver.h"

#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "common/errors/argument_error.h"
#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/instance_layout/install_defaults.h"
#include "common/instance_layout/instance_name.h"
#include "common/instance_layout/run_folder_names.h"
#include "common/net/absolute_uri.h"
#include "common/net/url_resolution.h"
#include "common/random/guid.h"
#include "common/text/unicode_text.h"
#include "core/errors/result_codes.h"
#include "core/input/existing_install_probe.h"
#include "core/input/input_values.h"
#include "core/input/port_planner.h"
#include "platform/machine/machine.h"

namespace morvantel::core::input {

namespace fs = std::filesystem;
using common::text::EscapeControlCharacters;
using common::text::IsBlank;
using common::text::ToLowerInvariant;
using common::text::TrimWhiteSpace;
using orchestration::InstallationOptions;
namespace result_codes = errors::result_codes;

namespace {

// Spelled like InstallFolder::kField, so a folder that fails the write probe and one whose text is
// refused are reported under the same field.
constexpr std::string_view kInstallDirField = "installDir";
constexpr std::string_view kMainUrlField = "mainInstanceUrl";

constexpr std::string_view kInstallDirLabel = "Install directory";
constexpr std::string_view kIsMainQuestion = "Is this the MAIN installation?";
// The numbers offered here have to match the keys NormalizeEnvironment accepts and the default "1"
// that ResolveEnvironment passes with the question.
constexpr std::string_view kInstallationTypeLabel =
    "Installation type  [1] Production (default)  [2] Test  [3] Development";
constexpr std::string_view kInstanceNameLabel = "Instance name";
constexpr std::string_view kMainUrlLabel = "MAIN instance URL";

constexpr std::string_view kProduction = "Production";
constexpr std::string_view kExampleUrl = "http://main-server:5005";

using logging::ReportTo;

// An absent text and a blank one both come back empty, so callers have a single case to test.
std::string Trimmed(const std::optional<std::string>& text) {
  return text ? std::string(TrimWhiteSpace(*text)) : std::string();
}

// The result is a view into `value`, so the string has to outlive the question it is passed to.
// Empty means that the question offers no default.
std::optional<std::string_view> DefaultOrNone(const std::string& value) {
  if (value.empty()) return std::nullopt;
  return value;
}

void AddError(std::vector<InstallInputError>& errors, std::string_view field, std::string_view code,
              std::string message) {
  errors.push_back({std::string(field), std::string(code), std::move(message)});
}

// Letter case is ignored. For a secondary installation this keeps the default name from being
// taken from the options or offered as the answer to Enter.
bool IsMainInstanceName(std::string_view name) {
  return common::text::EqualsIgnoreCaseInvariant(name,
                                                 common::instance_layout::kDefaultInstanceName);
}

// A failure the MAIN URL step would report when its attempts run out.
struct UrlFailure {
  std::string code;
  std::string message;
};

UrlFailure ProbeFailure(const federation::MainProbeResult& result, std::string_view url) {
  UrlFailure failure;
  // Code and message fall back separately: a result with a code but a blank message keeps its code
  // and gets the general sentence below, and the reverse holds too.
  failure.code = result.Code && !IsBlank(*result.Code)
                     ? *result.Code
                     : std::string(result_codes::kMainUrlUnreachable);
  // The probe's message names the URL and what its peer answered, either of which may
  // hold a control character.
  failure.message =
      result.Message && !IsBlank(*result.Message)
          ? EscapeControlCharacters(*result.Message)
          : "MAIN instance " + EscapeControlCharacters(url) + " could not be verified.";
  return failure;
}

// A directory as the resolution's own lines show it: cut, so that a line stays readable.
std::string ShownDirectory(std::string_view text) {
  constexpr std::size_t kShown = 80;
  return ShownInputText(text, kShown);
}

// A path the install reads whose names Windows would read otherwise: refused as the
// installation folder is, naming the option, since the run would read another file or
// folder (or a device) than the one the operator named.
void JudgeReadPath(const platform::Machine& machine, std::string_view option,
                   std::string_view field, std::string_view path, common::fs::WindowsNameKind last,
                   std::vector<InstallInputError>& errors) {
  // A blank path means the option was not given, so there is nothing to judge.
  if (IsBlank(path)) return;
  const std::optional<std::string> why = WhyWindowsReadsPathOtherwise(machine, path, last);
  if (!why) return;
  // `*why` is a predicate, so the quoted path has to stand directly before it as the subject of
  // the sentence.
  AddError(errors, field, result_codes::kInvalidArgument,
           std::string(option) + " '" + ShownInputText(TrimWhiteSpace(path)) + "' " + *why +
               " Nothing was changed: give " + std::string(option) +
               " a path Windows reads as it is written.");
}

// The paths are judged independently, so one call can add up to three errors. The last name of the
// payload is judged as a file name, those of the other two as folder names.
void JudgeReadPaths(const platform::Machine& machine, const InstallationOptions& options,
                    std::vector<InstallInputError>& errors) {
  using common::fs::WindowsNameKind;
  JudgeReadPath(machine, "--payload", "payload", options.PayloadPath, WindowsNameKind::kFile,
                errors);
  // An absent template becomes an empty text, which JudgeReadPath skips. The temporary string
  // lives until the call returns, and the error holds copies of the text, so no view outlasts it.
  JudgeReadPath(machine, "--template", "template", options.TemplateDir.value_or(""),
                WindowsNameKind::kFolder, errors);
  JudgeReadPath(machine, "--seed-root", "seedRoot", options.SeedRoot, WindowsNameKind::kFolder,
                errors);
}

}  // namespace

InstallInputResolver::InstallInputResolver(const platform::Machine& machine,
                                           platform::ToolRunner& runner,
                                           const common::time::Clock& clock,
                                           common::random::RandomSource& random)
    : machine_(machine), runner_(runner), clock_(clock), random_(random) {}

// A null `options` or `source` throws, while a refused input becomes an entry in `errors`. A
// refused step does not stop the ones after it, so one call can report the folder, the name, the
// ports and the URL together. On false, `options` may already hold the values of the steps that
// succeeded.
bool InstallInputResolver::Resolve(InstallationOptions* options, IInstallInputSource* source,
                                   std::vector<InstallInputError>& errors,
                                   logging::ProgressSink* log, bool installation_type_explicit,
                                   federation::IMainInstanceProbe* probe) {
  if (options == nullptr) throw common::errors::ArgumentNullError("options");
  if (source == nullptr) throw common::errors::ArgumentNullError("source");
  // Entries left from an earlier call would otherwise make this one return false.
  errors.clear();
  // The folder is settled before the name, because Apply reads options.InstallDir to look for an
  // existing installation. The role comes before the name and the URL, which both depend on it.
  ResolveInstallDir(*options, *source, errors, log);
  ResolveIsMain(*options, *source);
  ResolveEnvironment(*options, *source, installation_type_explicit, log);
  const bool named = ResolveInstanceName(*options, *source, errors, log);
  // The planner gets a list of its own, so nothing it does with that list can touch the folder and
  // name errors gathered so far. It is also told when no name was accepted.
  std::vector<InstallInputError> port_errors;
  PortPlanner(machine_, runner_, clock_)
      .Resolve(options, source, port_errors, log, /*inventory=*/nullptr, /*name_refused=*/!named);
  errors.insert(errors.end(), port_errors.begin(), port_errors.end());
  ResolveMainInstanceUrl(*options, *source, errors, log, probe);
  return errors.empty();
}

// ---- install directory ----

void InstallInputResolver::ResolveInstallDir(InstallationOptions& options,
                                             IInstallInputSource& source,
                                             std::vector<InstallInputError>& errors,
                                             logging::ProgressSink* log) {
  // A blank option falls back to the default folder below the system drive, so the first default
  // is not empty when it is offered or parsed.
  std::string first_default(TrimWhiteSpace(options.InstallDir));
  if (first_default.empty()) first_default = DefaultInstallDir();
  std::string dir = first_default;
  // A folder given explicitly is not asked about again, even when the source can prompt. It is
  // then judged once, like in a run without prompts.
  const bool prompting = source.CanPrompt() && !options.InstallDirExplicit;
  // Every question offers the first default: a refused folder offered back would make
  // Enter repeat the refusal.
  const auto ask = [&]() {
    const std::string answer = Trimmed(source.Ask(kInstallDirLabel, first_default));
    // With a first default of C:\Morvantel, a refused answer "D:\CON" followed by an empty one
    // sets `dir` back to C:\Morvantel, not to D:\CON.
    dir = answer.empty() ? first_default : answer;
  };

  // Further passes happen only when prompting: without a prompt the first pass returns, with the
  // folder stored or with its error added.
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (prompting) ask();
    const ParsedInput<InstallFolder> folder = InstallFolder::Parse(machine_, dir);
    std::optional<InstallInputError> problem;
    // The text rule goes first, since ProbeDirectory creates folders on disk and must see only a
    // path that rule has accepted.
    if (!folder) {
      problem = folder.Refusal();
    } else if (std::optional<std::string> reason = ProbeDirectory(folder->Native(), log)) {
      problem = InstallInputError{std::string(kInstallDirField),
                                  std::string(result_codes::kInstallDirNotWritable), *reason};
    }
    if (!problem) {
      // The native path is stored instead of the typed text, so later steps work on the folder as
      // Parse placed and spelled it.
      options.InstallDir = folder->Native().string();
      return;
    }
    ReportTo(log, "[input] Install directory '" + ShownDirectory(dir) + "': " + problem->Message);
    if (!prompting) {
      // Without a prompt the refusal itself is reported, so it keeps its own code, for example
      // INSTALL_DIR_INVALID.
      errors.push_back(std::move(*problem));
      return;
    }
  }
  // After the last question the error carries the not-writable code whatever the refusals were;
  // their reasons are in the log lines above. The number in the text is written out, so a change
  // of kAttempts has to change it too.
  AddError(errors, kInstallDirField, result_codes::kInstallDirNotWritable,
           "Install directory '" + ShownDirectory(dir) + "' is not usable after 3 attempts.");
}

// Uses the same parsing as ResolveInstallDir but no write probe, so it yields the path the
// resolution would store for this text without creating anything. A refused text gives nothing.
std::optional<fs::path> InstallInputResolver::LockableInstallDir(std::string_view directory) const {
  const ParsedInput<InstallFolder> folder = InstallFolder::Parse(machine_, directory);
  if (!folder) return std::nullopt;
  return folder->Native();
}

std::optional<InstanceName> InstallInputResolver::LockableInstanceName(
    const InstallationOptions& options) {
  // Nothing comes back when a secondary installation has no name of its own yet, since that name
  // is known only after a question or not at all.
  const std::optional<std::string> chosen = UnpromptedInstanceName(options);
  if (!chosen) return std::nullopt;
  // By the one name rule: a name it refuses is refused by the resolution, not locked.
  return InstanceName::Read(*chosen);
}

// Gives the name a run would use without asking. For a MAIN installation a blank name becomes the
// default name and any other is kept. For a secondary one a blank name, or the default name in any
// letter case, gives nothing, which callers without a prompt report as a missing name.
std::optional<std::string> InstallInputResolver::UnpromptedInstanceName(
    const InstallationOptions& options) {
  const std::string name(TrimWhiteSpace(options.GivenInstanceName));
  if (options.IsMainInstance) {
    return name.empty() ? std::string(common::instance_layout::kDefaultInstanceName) : name;
  }
  if (!name.empty() && !IsMainInstanceName(name)) return name;
  return std::nullopt;
}

// Judges ahead of the resolution whatever no later answer can change. With a prompt the name and
// the URL are left out, because the operator may still change the role they depend on. An empty
// result does not promise success: the write probe, the ports and the check of the MAIN come
// later.
std::vector<InstallInputError> InstallInputResolver::JudgeGivenInputs(
    const InstallationOptions& options, bool can_prompt, logging::ProgressSink* log) const {
  std::vector<InstallInputError> errors;
  // The resolution's own lines for what it judged, said only when the run stops here: a run
  // that goes on has the resolution say them.
  std::vector<std::string> lines;
  // This is the exact opposite of `prompting` in ResolveInstallDir: the folder is judged here when
  // it will not be asked for.
  if (!can_prompt || options.InstallDirExplicit) {
    std::string dir(TrimWhiteSpace(options.InstallDir));
    if (dir.empty()) dir = DefaultInstallDir();
    if (const ParsedInput<InstallFolder> folder = InstallFolder::Parse(machine_, dir); !folder) {
      lines.push_back("[input] Install directory '" + ShownDirectory(dir) +
                      "': " + folder.Refusal().Message);
      errors.push_back(folder.Refusal());
    }
  }
  // These paths are judged whether or not the source can prompt, since Resolve neither asks for
  // them nor judges them.
  JudgeReadPaths(machine_, options, errors);
  if (!can_prompt) {
    if (const std::optional<std::string> name = UnpromptedInstanceName(options)) {
      if (const ParsedInput<InstanceName> parsed = ParseInstanceName(*name); !parsed) {
        errors.push_back(parsed.Refusal());
      } else if (parsed->WasNormalised()) {
        // A normalised name is accepted, so this line is shown only if another input is refused;
        // otherwise Apply reports it.
        lines.push_back("[input] " + parsed->DescribeNormalisation());
      }
    } else {
      AddNameRequired(errors);
    }
    if (!options.IsMainInstance) {
      // Checks the form of the URL only. Whether a MAIN answers there is left to
      // ResolveMainInstanceUrl.
      if (const auto url = JudgeUnpromptedMainUrl(Trimmed(options.MainInstanceUrl)); !url) {
        errors.push_back(url.Refusal());
      }
    }
  }
  if (!errors.empty()) {
    for (const std::string& line : lines) ReportTo(log, line);
  }
  return errors;
}

// Rewrites the template folder and the seed root in place when they are written as Windows drive
// paths. Relative and native paths stay exactly as given, including blanks around them, and the
// payload path is not touched.
void InstallInputResolver::PlaceReadFolders(InstallationOptions& options) const {
  const auto place = [this](std::string& folder) {
    const std::string_view given = TrimWhiteSpace(folder);
    // `given` points into `folder`, so the native text has to be a finished string before the
    // assignment overwrites it, as it is here.
    if (platform::ParseWindowsDrivePath(given)) folder = machine_.ToNativePath(given).string();
  };
  if (options.TemplateDir && !IsBlank(*options.TemplateDir)) place(*options.TemplateDir);
  if (!IsBlank(options.SeedRoot)) place(options.SeedRoot);
}

std::string InstallInputResolver::DefaultInstallDir() const {
  return (machine_.SystemDrive() / common::instance_layout::kDefaultInstallDirName).string();
}

// Returns the reason the folder cannot be used, or nothing when it can. Like the resolution, it
// tries the folder by creating it and writing to it.
std::optional<std::string> InstallInputResolver::ValidateDirectory(
    std::string_view directory, logging::ProgressSink* log) const {
  // Blank text has to be stopped here, because InstallFolder::Parse takes it as the default folder
  // and would judge that one instead.
  if (IsBlank(directory)) return "Path is empty.";
  const ParsedInput<InstallFolder> folder = InstallFolder::Parse(machine_, directory);
  if (!folder) return folder.Refusal().Message;
  return ProbeDirectory(folder->Native(), log);
}

std::optional<std::string> InstallInputResolver::ProbeDirectory(const fs::path& full,
                                                                logging::ProgressSink* log) const {
  // The missing levels must be listed before CreateFolders runs. Afterwards they exist, and the
  // cleanup could not tell the probe's folders from those that were there before.
  const std::vector<fs::path> levels = NonExistentLevels(full);
  std::optional<std::string> reason;
  try {
    // Fails where a file or a link to one stands, so what it leaves is a folder.
    common::fs::Files().CreateFolders(full);
    reason = ProbeWrite(full);
  } catch (const fs::filesystem_error& error) {
    reason = "Cannot be created (" + error.code().message() + ").";
  }
  // Runs after a failure as well, since the creation may have made some upper levels before it
  // stopped at a deeper one.
  RemoveProbeLevels(levels, log);
  return reason;
}

std::optional<std::string> InstallInputResolver::ProbeWrite(const fs::path& directory) const {
  std::string hex = common::random::Guid::New(random_).ToString();
  // The random part of the file name makes a clash with an existing file unlikely.
  std::erase(hex, '-');
  const fs::path probe =
      directory / common::fs::PathFromUtf8(common::instance_layout::WriteProbeFileName(hex));
  common::fs::FileSystem& files = common::fs::Files();
  std::optional<std::string> reason;
  try {
    // Created new, so the probe cannot write through a link to anywhere but here.
    const std::unique_ptr<common::fs::OpenedFile> file =
        files.Open(probe, common::fs::OpenMode::CreateNew, common::fs::FilePermissions::OwnerOnly);
    file->Write("probe");
    // Closed inside the try, so that an error thrown by the close also counts as not writable.
    file->Close();
  } catch (const fs::filesystem_error& error) {
    reason = "Not writable (" + error.code().message() + ").";
  }
  // A failed removal does not change the verdict on writing. A probe file left behind keeps its
  // folder from being empty, so RemoveProbeLevels leaves that folder in place.
  try {
    files.Remove(probe);
  } catch (const fs::filesystem_error&) {
  }
  return reason;
}

std::vector<fs::path> InstallInputResolver::NonExistentLevels(const fs::path& full) {
  std::vector<fs::path> levels;
  fs::path level = full;
  while (!level.empty()) {
    try {
      if (common::fs::Files().Status(level).type() != fs::file_type::not_found) break;
    } catch (const fs::filesystem_error&) {
      // A level whose state cannot be read is treated as existing, so it is not listed for
      // removal.
      break;
    }
    levels.push_back(level);
    const fs::path parent = level.parent_path();
    // The parent of a root is the root itself, so a missing root would keep the loop going without
    // this test. A relative path ends at an empty parent instead.
    if (parent == level) break;
    level = parent;
  }
  return levels;
}

// Needs the levels deepest first, because a parent becomes empty only once its child is gone.
// Failures are logged and do not affect the probe's answer.
void InstallInputResolver::RemoveProbeLevels(const std::vector<fs::path>& levels,
                                             logging::ProgressSink* log) {
  common::fs::FileSystem& files = common::fs::Files();
  for (const fs::path& level : levels) {
    try {
      // A level may be absent when the creation failed before reaching it.
      if (files.Status(level).type() != fs::file_type::directory) continue;
      // Something else may have been put into the folder since it was created. It is then kept,
      // and so are its parents, which are not empty either.
      if (!files.List(level).empty()) continue;
      files.Remove(level);
    } catch (const fs::filesystem_error& error) {
      ReportTo(log, "[input] Write-probe directory '" + level.string() +
                        "' could not be removed (" + error.code().message() +
                        "); leaving it in place.");
    }
  }
}

// ---- role and installation type ----

void InstallInputResolver::ResolveIsMain(InstallationOptions& options,
                                         IInstallInputSource& source) {
  // Without a prompt the role stays as the options give it.
  if (!source.CanPrompt()) return;
  // The given role is the default of the question, and the answer replaces it before the name and
  // URL steps read it.
  options.IsMainInstance = source.Confirm(kIsMainQuestion, options.IsMainInstance);
}

void InstallInputResolver::ResolveEnvironment(InstallationOptions& options,
                                              IInstallInputSource& source, bool explicitly_given,
                                              logging::ProgressSink* log) {
  // An explicitly given type is kept as it is, without a question or normalisation here.
  if (explicitly_given) return;
  if (!source.CanPrompt()) {
    // Only a blank value is filled in; any other text in the options stays unchanged.
    if (IsBlank(options.Environment)) options.Environment = kProduction;
    return;
  }
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const std::optional<std::string> answer = source.Ask(kInstallationTypeLabel, "1");
    // An empty or absent answer is read as Production, so only an unknown text uses up an attempt.
    if (const auto environment = NormalizeEnvironment(answer)) {
      options.Environment = *environment;
      return;
    }
    ReportTo(log, "[input] '" + EscapeControlCharacters(answer.value_or("")) +
                      "' is not an installation type. Answer 1, 2 or 3.");
  }
  // Running out of attempts is no error here, unlike for the folder, the name and the URL: the run
  // goes on as Production and the log says so.
  options.Environment = kProduction;
  ReportTo(log, "[input] Installation type not answered after 3 attempts; assuming Production.");
}

std::optional<std::string> InstallInputResolver::NormalizeEnvironment(
    std::optional<std::string_view> text) {
  // Blanks and letter case do not matter: " DEV " becomes "dev" and gives "Development", while "4"
  // matches no key and gives nothing.
  const std::string key = ToLowerInvariant(TrimWhiteSpace(text.value_or("")));
  if (key.empty() || key == "1" || key == "prod" || key == "production") return "Production";
  if (key == "2" || key == "test") return "Test";
  if (key == "3" || key == "dev" || key == "development") return "Development";
  return std::nullopt;
}

// ---- instance name ----

bool InstallInputResolver::ResolveInstanceName(InstallationOptions& options,
                                               IInstallInputSource& source,
                                               std::vector<InstallInputError>& errors,
                                               logging::ProgressSink* log) {
  // Returns true exactly when Apply has stored a name in the options; Resolve passes the opposite
  // to the port planner. Each false return adds one error.
  const std::string name(TrimWhiteSpace(options.GivenInstanceName));
  if (!source.CanPrompt()) {
    const std::optional<std::string> chosen = UnpromptedInstanceName(options);
    if (!chosen) {
      AddNameRequired(errors);
      return false;
    }
    const ParsedInput<InstanceName> parsed = ParseInstanceName(*chosen);
    if (!parsed) {
      errors.push_back(parsed.Refusal());
      return false;
    }
    Apply(options, *parsed, log);
    return true;
  }

  // Stays empty for a secondary installation whose given name is blank or the default name, so the
  // question then offers no default and the operator has to type a name.
  std::string default_answer;
  if (options.IsMainInstance) {
    default_answer =
        name.empty() ? std::string(common::instance_layout::kDefaultInstanceName) : name;
  } else if (!IsMainInstanceName(name)) {
    default_answer = name;
  }
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const std::string candidate =
        Trimmed(source.Ask(kInstanceNameLabel, DefaultOrNone(default_answer)));
    if (candidate.empty()) {
      ReportTo(log, "[input] Instance name is required for a secondary installation.");
      continue;
    }
    // Parsed directly instead of through ParseInstanceName, because the decision to ask again
    // needs `without_letters`, which an InstallInputError does not carry.
    const InstanceName::Parsed parsed = InstanceName::Parse(candidate);
    if (parsed) {
      Apply(options, *parsed, log);
      return true;
    }
    // A name without letters or digits is asked for again; any other refusal ends here.
    if (!parsed.Refusal().without_letters) {
      errors.push_back(NameInputError(parsed.Refusal()));
      return false;
    }
    ReportTo(log, "[input] Instance name '" + EscapeControlCharacters(candidate) +
                      "' contains no usable letters or digits.");
  }
  AddError(errors, kInstanceNameField, result_codes::kInstanceNameRequired,
           "Instance name was not supplied after 3 attempts.");
  return false;
}

void InstallInputResolver::Apply(InstallationOptions& options, const InstanceName& name,
                                 logging::ProgressSink* log) {
  if (name.WasNormalised()) ReportTo(log, "[input] " + name.DescribeNormalisation());
  // Stored before the early return for a missing log, so the name is kept whether or not anyone
  // listens.
  options.InstanceName = name;
  // Only said, never a reason to stop: the front end decides about a reinstall.
  if (log == nullptr) return;
  std::optional<std::string> install_dir;
  // A blank folder is skipped because Parse would turn it into the default folder, and the search
  // would then cover a place this run has not chosen. If the folder is refused, the search goes by
  // the name alone.
  if (!IsBlank(options.InstallDir)) {
    if (const ParsedInput<InstallFolder> folder =
            InstallFolder::Parse(machine_, options.InstallDir)) {
      install_dir = folder->Native().string();
    }
  }
  const ExistingInstallProbe probe(&machine_, runner_);
  if (const auto existing = probe.Detect(install_dir, name)) {
    ReportTo(log, "[input] " + existing->Describe());
  }
}

// ---- MAIN instance URL ----

ParsedInput<std::string> InstallInputResolver::JudgeUnpromptedMainUrl(std::string_view url) {
  // Callers pass trimmed text, so a blank URL arrives empty and gets the "required" code, while a
  // malformed one gets the "invalid" code from TryNormalizeUrl.
  if (url.empty()) {
    return InstallInputError{
        std::string(kMainUrlField), std::string(result_codes::kMainUrlRequired),
        "A secondary installation must be told the MAIN instance URL (--main-url)."};
  }
  return TryNormalizeUrl(url);
}

// Shared by JudgeGivenInputs and ResolveInstanceName, so a missing name is reported in the same
// words at either stage.
void InstallInputResolver::AddNameRequired(std::vector<InstallInputError>& errors) {
  AddError(errors, kInstanceNameField, result_codes::kInstanceNameRequired,
           "A secondary installation must be given its own instance name (--instance-name).");
}

void InstallInputResolver::ResolveMainInstanceUrl(InstallationOptions& options,
                                                  IInstallInputSource& source,
                                                  std::vector<InstallInputError>& errors,
                                                  logging::ProgressSink* log,
                                                  federation::IMainInstanceProbe* probe) {
  // A MAIN installation has no other MAIN to find, so a URL in its options is neither checked nor
  // changed.
  if (options.IsMainInstance) return;
  // Declared at function level because `probe` may point to it until the last attempt. A probe
  // passed in by the caller stays the caller's.
  std::unique_ptr<federation::MainInstanceProbe> default_probe;
  if (probe == nullptr) {
    default_probe = std::make_unique<federation::MainInstanceProbe>();
    probe = default_probe.get();
  }
  const std::string url = Trimmed(options.MainInstanceUrl);

  if (!source.CanPrompt()) {
    const ParsedInput<std::string> normalized = JudgeUnpromptedMainUrl(url);
    if (!normalized) {
      errors.push_back(normalized.Refusal());
      return;
    }
    // Without a prompt there is a single probe and no second try; its failure goes straight into
    // the errors.
    if (const auto result = probe->Probe(*normalized); result.Ok) {
      AcceptMainInstance(options, *normalized, result, log);
    } else {
      UrlFailure failure = ProbeFailure(result, *normalized);
      AddError(errors, kMainUrlField, failure.code, std::move(failure.message));
    }
    return;
  }

  // Every question offers the URL the run was given: a refused text offered back would
  // make Enter repeat the refusal.
  UrlFailure pending;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const std::string answer = Trimmed(source.Ask(kMainUrlLabel, DefaultOrNone(url)));
    // An empty answer falls back to the URL of the options, not to the last one refused.
    const std::string candidate = answer.empty() ? url : answer;
    if (candidate.empty()) {
      ReportTo(log, "[input] MAIN instance URL is required for a secondary installation.");
      pending = {std::string(result_codes::kMainUrlRequired),
                 "A secondary installation must be told the MAIN instance URL."};
      continue;
    }
    const ParsedInput<std::string> normalized = TryNormalizeUrl(candidate);
    if (!normalized) {
      ReportTo(log, "[input] " + normalized.Refusal().Message);
      pending = {normalized.Refusal().Code, normalized.Refusal().Message};
      continue;
    }
    const federation::MainProbeResult result = probe->Probe(*normalized);
    if (result.Ok) {
      AcceptMainInstance(options, *normalized, result, log);
      return;
    }
    // Each pass that does not return replaces `pending`, so the error after the loop gives the
    // last reason only. Two malformed answers followed by an unreachable MAIN report the
    // unreachable one.
    pending = ProbeFailure(result, *normalized);
    ReportTo(log, "[input] " + EscapeControlCharacters(*normalized) + " rejected [" + pending.code +
                      "]: " + pending.message);
  }
  AddError(errors, kMainUrlField, pending.code, pending.message);
}

// Returns the form of the URL that is probed, or a refusal with the "invalid" code. Messages quote
// the text with control characters escaped, since it comes from the operator.
ParsedInput<std::string> InstallInputResolver::TryNormalizeUrl(std::string_view text) {
  const std::string shown = EscapeControlCharacters(text);
  const std::string_view trimmed = TrimWhiteSpace(text);
  const auto invalid = [](std::string message) {
    return InstallInputError{std::string(kMainUrlField), std::string(result_codes::kMainUrlInvalid),
                             std::move(message)};
  };
  const std::string not_absolute =
      "'" + shown + "' is not an absolute URL (expected e.g. " + std::string(kExampleUrl) + ").";
  const std::optional<common::net::AbsoluteUri> uri = common::net::ParseAbsoluteUri(trimmed);
  if (!uri) return invalid(not_absolute);
  if (uri->scheme != "http" && uri->scheme != "https") {
    return invalid("'" + shown + "' must use http or https (got '" +
                   EscapeControlCharacters(uri->scheme) + "').");
  }
  const std::optional<common::net::UrlParts> parts = common::net::SplitHttpUrl(trimmed);
  if (!parts) return invalid(not_absolute);
  // User information is left out: the gate needs none, and the URL is logged and stored.
  std::string result = common::net::OriginText(*parts);
  std::string_view path = parts->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  result += path;
  return result;
}

void InstallInputResolver::AcceptMainInstance(InstallationOptions& options,
                                              std::string_view normalized,
                                              const federation::MainProbeResult& result,
                                              logging::ProgressSink* log) {
  // The address the MAIN reports for itself wins over the one the operator gave; the normalised
  // URL is kept only when the report is absent or blank.
  const std::string kept = result.ServiceUrl && !IsBlank(*result.ServiceUrl)
                               ? *result.ServiceUrl
                               : std::string(normalized);
  options.MainInstanceUrl = kept;
  if (log == nullptr) return;
  // The URLs are the operator's and the MAIN's, the details what the MAIN said of itself.
  const std::string details =
      " (instance=" + EscapeControlCharacters(result.InstanceName.value_or("")) +
      ", framework=" + EscapeControlCharacters(result.FrameworkVersion.value_or("")) + ")";
  // The comparison decides the wording only. A difference in letter case still counts as the same
  // URL, while any other difference, such as another host, shows both.
  if (ToLowerInvariant(kept) == ToLowerInvariant(normalized)) {
    ReportTo(log, "[input] MAIN verified: " + EscapeControlCharacters(kept) + details);
  } else {
    ReportTo(log, "[input] MAIN resolved: " + EscapeControlCharacters(normalized) + " -> " +
                      EscapeControlCharacters(kept) + details);
  }
}

}  // namespace morvantel::core::input
