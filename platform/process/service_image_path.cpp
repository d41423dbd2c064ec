#include "platform/process/service_image_path.h"

#include <exception>
#include <vector>

#include "common/fs/file_system.h"
#include "common/fs/path_safety.h"
#include "common/text/ascii_text.h"
#include "platform/machine/machine_environment.h"

namespace morvantel::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kLongPathPrefix = "\\\\?\\";
constexpr std::string_view kProgramExtension = ".exe";

std::optional<std::string> VariableValue(const std::vector<EnvironmentVariable>& variables,
                                         std::string_view name) {
  for (const EnvironmentVariable& variable : variables) {
    if (common::text::EqualsIgnoreCase(variable.name, name)) return variable.value;
  }
  return std::nullopt;
}

std::string_view WithoutLongPathPrefix(std::string_view path) {
  if (path.starts_with(kLongPathPrefix)) path.remove_prefix(kLongPathPrefix.size());
  return path;
}

// Whether the last component of the name carries an extension ("host.exe", "a.b"), after
// which Windows appends none.
bool FileNameHasExtension(std::string_view name) {
  const std::size_t separator = name.find_last_of("\\/");
  const std::string_view file =
      separator == std::string_view::npos ? name : name.substr(separator + 1);
  return file.find('.') != std::string_view::npos;
}

// The name on this machine, normalised; nothing for a name without its folder or one the
// machine cannot place.
std::optional<fs::path> NativeFileOf(const Machine& machine, std::string_view name) {
  if (name.empty()) return std::nullopt;
  try {
    const fs::path native = machine.ToNativePath(name);
    if (!native.is_absolute()) return std::nullopt;
    const fs::path normal = common::fs::NormalizeRoot(native);
    // The service manager starts the file a link leads to: the program lies where that is. A
    // link that leads off the machine leads to no folder of it: the path is taken as given.
    return machine.FollowLinks(normal);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool IsFile(const std::optional<fs::path>& file) {
  if (!file) return false;
  try {
    return common::fs::Files().Status(*file).type() == fs::file_type::regular;
  } catch (const std::exception&) {
    return false;
  }
}

// One name the service manager may start: with ".exe" appended when it has no extension
// and that file is there; as written otherwise.
ServiceProgram ProgramNamed(const Machine& machine, std::string_view name) {
  if (!FileNameHasExtension(name)) {
    const std::string with_extension = std::string(name) + std::string(kProgramExtension);
    std::optional<fs::path> file = NativeFileOf(machine, with_extension);
    if (IsFile(file)) return {with_extension, std::move(file), true, {}};
  }
  std::optional<fs::path> file = NativeFileOf(machine, name);
  const bool found = IsFile(file);
  return {std::string(name), std::move(file), found, {}};
}

ServiceProgram QuotedProgram(const Machine& machine, std::string_view text) {
  const std::size_t close = text.find('"', 1);
  const std::string_view name =
      text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  ServiceProgram program = ProgramNamed(machine, WithoutLongPathPrefix(name));
  if (close != std::string_view::npos) program.arguments = std::string(text.substr(close + 1));
  return program;
}

// The ends of the prefixes Windows tries, in its order: each blank or tab that ends a word,
// then the end of the text.
std::vector<std::size_t> CandidateEnds(std::string_view text) {
  std::vector<std::size_t> ends;
  for (std::size_t at = text.find_first_of(kBlanks); at != std::string_view::npos;
       at = text.find_first_of(kBlanks, at + 1)) {
    if (kBlanks.find(text[at - 1]) == std::string_view::npos) ends.push_back(at);
  }
  const std::size_t last = text.find_last_not_of(kBlanks);
  if (ends.empty() || ends.back() <= last) ends.push_back(last + 1);
  return ends;
}

ServiceProgram UnquotedProgram(const Machine& machine, std::string_view text) {
  text = WithoutLongPathPrefix(text);
  const std::vector<std::size_t> ends = CandidateEnds(text);
  const auto at = [&](std::size_t end) {
    ServiceProgram program = ProgramNamed(machine, text.substr(0, end));
    program.arguments = std::string(text.substr(end));
    return program;
  };
  for (const std::size_t end : ends) {
    ServiceProgram program = at(end);
    if (program.found) return program;
  }
  // Nothing to start: the program the text names by its ".exe", else the one Windows tries
  // first.
  for (const std::size_t end : ends) {
    if (common::text::EndsWithIgnoreCase(text.substr(0, end), kProgramExtension)) return at(end);
  }
  return at(ends.front());
}

}  // namespace

std::string ExpandMachineVariables(const Machine& machine, std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  const std::vector<EnvironmentVariable> variables = SystemVariablesInWindowsForm(machine);
  std::string expanded;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('%', at);
    const std::size_t close =
        open == std::string_view::npos ? std::string_view::npos : text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    expanded.append(text.substr(at, open - at));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const std::optional<std::string> value =
        name.empty() ? std::nullopt : VariableValue(variables, name);
    expanded += value ? *value : std::string(text.substr(open, close - open + 1));
    at = close + 1;
  }
  expanded.append(text.substr(std::min(at, text.size())));
  return expanded;
}

ServiceProgram ReadServiceImagePath(const Machine& machine, std::string_view image_path) {
  const std::string expanded = ExpandMachineVariables(machine, image_path);
  const std::size_t start = expanded.find_first_not_of(kBlanks);
  if (start == std::string::npos) return {};
  const std::string_view text = std::string_view(expanded).substr(start);
  return text.front() == '"' ? QuotedProgram(machine, text) : UnquotedProgram(machine, text);
}

}  // namespace morvantel::platform
