#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/environment.h"

namespace morvantel::platform {

class Machine;

enum class ToolStream { StandardOutput, StandardError };

enum class ToolStandardInput {
  Null,     // the tool reads end-of-file at once
  Inherit,  // the caller's own standard input (an operator may answer the tool)
};

// How the collected streams are kept.
enum class ToolOutputForm {
  AsReceived,  // byte for byte
  // Cut into lines at LF, CR LF or a lone CR, each line followed by CR LF (a last line
  // without a line end included), as Windows programs collect a child's output lines.
  CrLfLines,
};

struct ToolRequest {
  // A bare tool name ("sc.exe", "netstat"), looked up on the search path as Windows
  // would; or a path, native or in drive-letter form ("C:\Windows\System32\sc.exe").
  std::string file;
  // The one raw Windows argument string. It reaches the tool unsplit as its only
  // argument, so the tool sees exactly the caller's quoting. Empty: no argument at all.
  std::string arguments;
  // Nothing: no limit. At the limit the tool's whole process tree is killed.
  std::optional<std::chrono::milliseconds> time_limit;
  // Set for this run in addition to the runner's environment (a later one wins).
  std::vector<EnvironmentVariable> extra_environment;
  std::optional<std::filesystem::path> working_directory;
  ToolStandardInput standard_input = ToolStandardInput::Null;
  ToolOutputForm output_form = ToolOutputForm::AsReceived;
  // Called on the calling thread with each complete line (without its line end) as it
  // arrives, in arrival order; a last line without a line end comes at the end.
  std::function<void(ToolStream, std::string_view line)> on_line;
};

struct ToolResult {
  // The tool's full 32-bit code when it reported one on the status channel, else its
  // exit status; -1 when it was killed (at the time limit or by a signal) without
  // having reported a code.
  int exit_code = -1;
  std::string standard_output;
  std::string standard_error;
  bool timed_out = false;
  // When the kill after a time-out did not complete cleanly: what went wrong.
  std::optional<std::string> kill_failure;
};

// The tool could not be started (not found, not executable, spawn failed).
class ToolStartError : public std::runtime_error {
 public:
  ToolStartError(std::string file, std::string reason);
  const std::string& file() const { return file_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string file_;
  std::string reason_;
};

// Starts outside tools. Product code takes a ToolRunner& so tests can hand it a fake.
class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // Runs the tool to its end or its time limit. Throws ToolStartError when it cannot be
  // started; every outcome after the start is in the result.
  virtual ToolResult Run(const ToolRequest& request) = 0;
};

struct ProcessToolRunnerOptions {
  // Applied to every tool's environment, and their PATH to the tool lookup. Empty: the
  // process's own environment as it is.
  std::vector<EnvironmentVariable> environment_overrides;
  // Maps drive-letter file names and working folders to the machine's folders. Without
  // one such names are taken as native paths.
  const Machine* machine = nullptr;
};

// The real runner: the tool is started without a shell (posix_spawn) in a process group
// of its own; both output streams and the status channel are read concurrently with
// the wait (poll); at the time limit the group and every descendant are killed.
class ProcessToolRunner final : public ToolRunner {
 public:
  ProcessToolRunner();
  explicit ProcessToolRunner(ProcessToolRunnerOptions options);
  ToolResult Run(const ToolRequest& request) override;

 private:
  ProcessToolRunnerOptions options_;
};

// The executable a request's file names: a name holding a separator or a drive letter
// is a path (mapped through the machine when given); a bare name is looked up in each
// entry of the search path (":"-separated; ";" on Windows) in order, as given and, when it has no
// extension, with ".exe" appended. Only regular files count. Nothing when not found.
std::optional<std::filesystem::path> ResolveToolPath(std::string_view file,
                                                     std::string_view search_path,
                                                     const Machine* machine);

}  // namespace morvantel::platform
