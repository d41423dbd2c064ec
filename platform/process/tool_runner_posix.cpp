#include "platform/process/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "common/text/ascii_text.h"
#include "platform/machine/machine.h"
#include "platform/process/process_tree.h"
#include "platform/process/status_channel.h"
#include "platform/process/tool_path_lookup.h"
#include "platform/process/tool_stream_collector.h"

namespace morvantel::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Descriptor numbers the tool finds its streams and status channel on.
constexpr int kChildStatusDescriptor = 3;
// The pipes are moved above the descriptors the child gets, so that placing them in
// the child never overwrites one another.
constexpr int kLowestPipeDescriptor = 10;
// How long the kill after a time-out may take before it counts as not clean.
constexpr std::chrono::milliseconds kKillWait{5000};
// Without a process descriptor the exit is noticed by looking this often.
constexpr int kExitPollMilliseconds = 20;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

UniqueFd Lifted(int fd) {
  const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, kLowestPipeDescriptor);
  ::close(fd);
  return UniqueFd(lifted);
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Pipe MakePipe(const std::string& file) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw ToolStartError(file, std::strerror(errno));
  Pipe pipe{Lifted(fds[0]), Lifted(fds[1])};
  if (!pipe.read_end.valid() || !pipe.write_end.valid()) {
    throw ToolStartError(file, std::strerror(errno));
  }
  return pipe;
}

enum class ReadOutcome { Data, EndOfStream, WouldBlock };

ReadOutcome ReadSome(int fd, std::string& into) {
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.assign(buffer, static_cast<std::size_t>(n));
      return ReadOutcome::Data;
    }
    if (n == 0) return ReadOutcome::EndOfStream;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadOutcome::WouldBlock;
    return ReadOutcome::EndOfStream;
  }
}

struct ChildExit {
  bool exited = false;
  int wait_status = 0;
};

bool TryReap(pid_t pid, ChildExit& exit_state) {
  if (exit_state.exited) return true;
  while (true) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) {
      exit_state.exited = true;
      exit_state.wait_status = status;
      return true;
    }
    if (reaped < 0 && errno == EINTR) continue;
    if (reaped < 0 && errno == ECHILD) {
      // Reaped elsewhere (a SIGCHLD handler of the host program): the code is lost.
      exit_state.exited = true;
      exit_state.wait_status = SIGKILL;  // reads as killed
      return true;
    }
    return false;
  }
}

class SpawnResources {
 public:
  SpawnResources() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnResources() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::string StatusVariableEntry() {
  return std::string(kStatusChannelVariable) + "=" + std::to_string(kChildStatusDescriptor);
}

// The tool's environment: the process's own with the overrides applied, and the status
// channel's variable naming the descriptor the tool gets (whatever the overrides said).
std::vector<std::string> ToolEnvironment(const std::vector<EnvironmentVariable>& overrides) {
  std::vector<std::string> environment = MergeEnvironment(CurrentProcessEnvironment(), overrides);
  environment.erase(std::remove_if(environment.begin(), environment.end(),
                                   [](const std::string& entry) {
                                     return entry.rfind(std::string(kStatusChannelVariable) + "=",
                                                        0) == 0;
                                   }),
                    environment.end());
  environment.push_back(StatusVariableEntry());
  return environment;
}

// A started tool: its process, a descriptor that becomes readable when it ends (invalid
// where the kernel gives none), and the read ends of its output and status pipes.
struct StartedTool {
  pid_t pid = -1;
  UniqueFd process;
  UniqueFd out;
  UniqueFd err;
  UniqueFd status;
};

// The child's descriptors: standard input (when given), the three pipes' write ends, and
// nothing else open; and its working directory, when the request names one.
void PlaceChildDescriptors(SpawnResources& spawn, const UniqueFd& input, const Pipe& out,
                           const Pipe& err, const Pipe& status,
                           const std::optional<std::string>& working_directory) {
  if (input.valid()) posix_spawn_file_actions_adddup2(&spawn.actions_, input.get(), 0);
  posix_spawn_file_actions_adddup2(&spawn.actions_, out.write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&spawn.actions_, err.write_end.get(), 2);
  posix_spawn_file_actions_adddup2(&spawn.actions_, status.write_end.get(), kChildStatusDescriptor);
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions_, kChildStatusDescriptor + 1);
  if (working_directory) {
    posix_spawn_file_actions_addchdir_np(&spawn.actions_, working_directory->c_str());
  }
}

// A group of its own, so that the whole tree can be killed at the time limit; and the
// signal dispositions and mask of a fresh program, whatever the host program set.
void GiveChildAFreshStart(SpawnResources& spawn) {
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  posix_spawnattr_setflags(&spawn.attributes_,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&spawn.attributes_, 0);
  posix_spawnattr_setsigmask(&spawn.attributes_, &no_signals);
  posix_spawnattr_setsigdefault(&spawn.attributes_, &all_signals);
}

// The request's working directory as this machine names it (through the machine, when
// there is one); nothing when the request names none.
std::optional<std::string> NativeWorkingDirectory(const ToolRequest& request,
                                                  const Machine* machine) {
  if (!request.working_directory) return std::nullopt;
  return machine != nullptr ? machine->ToNativePath(request.working_directory->string()).string()
                            : request.working_directory->string();
}

// The argument vector posix_spawn takes, pointing into the texts given: the program and
// the raw argument string as the tool's single argument, never split here.
std::vector<char*> ArgumentVector(const std::string& program, const std::string& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  if (!arguments.empty()) argv.push_back(const_cast<char*>(arguments.c_str()));
  argv.push_back(nullptr);
  return argv;
}

std::vector<char*> EnvironmentVector(std::vector<std::string>& environment) {
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  return envp;
}

// Starts the program with the request's argument string, standard input, working
// directory and the environment. ToolStartError when a pipe or the start itself fails.
StartedTool StartTool(const ToolRequest& request, const fs::path& executable,
                      std::vector<std::string> environment, const Machine* machine) {
  Pipe out = MakePipe(request.file);
  Pipe err = MakePipe(request.file);
  Pipe status = MakePipe(request.file);
  UniqueFd input;
  if (request.standard_input == ToolStandardInput::Null) {
    // A pipe that nothing writes to: its writing end goes at once, so the tool reads the end
    // of its input at once, as from the null device, without a file of its own.
    input = std::move(MakePipe(request.file).read_end);
  }
  const std::optional<std::string> working_directory = NativeWorkingDirectory(request, machine);
  SpawnResources spawn;
  PlaceChildDescriptors(spawn, input, out, err, status, working_directory);
  GiveChildAFreshStart(spawn);

  const std::string program = executable.string();
  const std::vector<char*> argv = ArgumentVector(program, request.arguments);
  const std::vector<char*> envp = EnvironmentVector(environment);

  StartedTool tool;
  const int spawn_error = ::posix_spawn(&tool.pid, program.c_str(), &spawn.actions_,
                                        &spawn.attributes_, argv.data(), envp.data());
  out.write_end.reset();
  err.write_end.reset();
  status.write_end.reset();
  input.reset();
  if (spawn_error != 0) {
    throw ToolStartError(request.file, program + ": " + std::strerror(spawn_error));
  }
  // A descriptor that becomes readable when the tool ends, so the exit is one more
  // thing poll waits for.
  tool.process = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, tool.pid, 0)));
  tool.out = std::move(out.read_end);
  tool.err = std::move(err.read_end);
  tool.status = std::move(status.read_end);
  return tool;
}

// What the tool wrote so far, and which of its pipes are still open.
struct ToolOutput {
  explicit ToolOutput(const ToolRequest& request)
      : standard_output(ToolStream::StandardOutput, request),
        standard_error(ToolStream::StandardError, request) {}

  ToolStreamCollector standard_output;
  ToolStreamCollector standard_error;
  std::string status_text;
  bool out_open = true;
  bool err_open = true;
  bool status_open = true;
  std::string piece;  // the last read
};

// How long one poll may wait: until the deadline, and no longer than the exit poll's
// interval while the exit can only be noticed by looking. Nothing once the deadline has
// passed.
std::optional<int> PollTimeout(const std::optional<Clock::time_point>& deadline,
                               bool watch_exit_by_polling) {
  int timeout = -1;
  if (deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
  }
  if (watch_exit_by_polling) {
    timeout = timeout < 0 ? kExitPollMilliseconds : std::min(timeout, kExitPollMilliseconds);
  }
  return timeout;
}

// One wait on every open pipe and the exit at once, and what it brought: the pieces read
// are handed on, a pipe at its end is marked closed, and an ended tool is reaped. False
// when poll failed.
bool PollOnce(const StartedTool& tool, int timeout, ToolOutput& output, ChildExit& exit_state) {
  pollfd fds[4];
  int count = 0;
  int out_index = -1, err_index = -1, status_index = -1, process_index = -1;
  if (output.out_open) out_index = count, fds[count++] = {tool.out.get(), POLLIN, 0};
  if (output.err_open) err_index = count, fds[count++] = {tool.err.get(), POLLIN, 0};
  if (output.status_open) status_index = count, fds[count++] = {tool.status.get(), POLLIN, 0};
  if (!exit_state.exited && tool.process.valid()) {
    process_index = count, fds[count++] = {tool.process.get(), POLLIN, 0};
  }
  const int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
  if (ready < 0 && errno != EINTR) return false;
  auto drain = [&](int index, int fd, bool& open, auto&& sink) {
    if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
    if (ReadSome(fd, output.piece) == ReadOutcome::Data) {
      sink(output.piece);
    } else {
      open = false;
    }
  };
  if (ready > 0) {
    drain(out_index, tool.out.get(), output.out_open,
          [&](std::string_view data) { output.standard_output.Append(data); });
    drain(err_index, tool.err.get(), output.err_open,
          [&](std::string_view data) { output.standard_error.Append(data); });
    drain(status_index, tool.status.get(), output.status_open,
          [&](std::string_view data) { output.status_text.append(data); });
  }
  if (!exit_state.exited && (process_index < 0 || (ready > 0 && fds[process_index].revents))) {
    TryReap(tool.pid, exit_state);
  }
  return true;
}

// Reads what is left in the pipe without waiting for more.
void ReadRest(const UniqueFd& pipe, std::string& piece,
              const std::function<void(std::string_view)>& sink) {
  while (ReadSome(pipe.get(), piece) == ReadOutcome::Data) sink(piece);
}

// Reads the pipes until the tool has ended and closed its output; false when the time
// limit came first. One thread waits on everything at once, so neither stream can fill its
// pipe and block the tool while the other is read; the buffers have one writer only.
bool ReadUntilExit(const StartedTool& tool, const std::optional<Clock::time_point>& deadline,
                   ToolOutput& output, ChildExit& exit_state) {
  while (!(exit_state.exited && !output.out_open && !output.err_open)) {
    const std::optional<int> timeout =
        PollTimeout(deadline, !exit_state.exited && !tool.process.valid());
    if (!timeout) return false;
    if (!PollOnce(tool, *timeout, output, exit_state)) return true;
    // The status channel may stay open in a descendant that outlives the tool; once the
    // tool has ended, what it wrote is all there is.
    if (exit_state.exited && output.status_open) {
      ::fcntl(tool.status.get(), F_SETFL, O_NONBLOCK);
      ReadRest(tool.status, output.piece,
               [&](std::string_view data) { output.status_text.append(data); });
      output.status_open = false;
    }
  }
  return true;
}

// Kills the tool's tree at its time limit and waits a while for it to go; what it cannot
// make sure of goes into the result's kill failure. What the killed tree had written
// before it died is still in the pipes and is read.
void KillAtTimeLimit(const StartedTool& tool, ToolOutput& output, ChildExit& exit_state,
                     ToolResult& result) {
  result.timed_out = true;
  const std::vector<pid_t> killed = KillProcessTree(tool.pid);
  const auto kill_deadline = Clock::now() + kKillWait;
  // The tool is reaped here; its killed descendants end on their own time, and the
  // tree counts as killed only once they have.
  while (!(TryReap(tool.pid, exit_state) && TreeIsGone(tool.pid, killed)) &&
         Clock::now() < kill_deadline) {
    ::poll(nullptr, 0, kExitPollMilliseconds);
  }
  if (!exit_state.exited) {
    result.kill_failure = "process " + std::to_string(tool.pid) + " did not end within " +
                          std::to_string(kKillWait.count()) + " ms of being killed";
  } else if (!TreeIsGone(tool.pid, killed)) {
    result.kill_failure = "processes of the tree of " + std::to_string(tool.pid) +
                          " were still running " + std::to_string(kKillWait.count()) +
                          " ms after being killed";
  }
  for (const UniqueFd* pipe : {&tool.out, &tool.err, &tool.status}) {
    ::fcntl(pipe->get(), F_SETFL, O_NONBLOCK);
  }
  if (output.out_open) {
    ReadRest(tool.out, output.piece,
             [&](std::string_view data) { output.standard_output.Append(data); });
  }
  if (output.err_open) {
    ReadRest(tool.err, output.piece,
             [&](std::string_view data) { output.standard_error.Append(data); });
  }
  if (output.status_open) {
    ReadRest(tool.status, output.piece,
             [&](std::string_view data) { output.status_text.append(data); });
  }
}

// The tool's code: what it reported on the status channel when that agrees with how it
// exited, else its exit status; the report, or -1, when it did not exit by itself.
int ExitCodeOf(const ChildExit& exit_state, const std::string& status_text) {
  const std::optional<int> reported = ParseStatusChannelText(status_text);
  if (exit_state.exited && WIFEXITED(exit_state.wait_status)) {
    const int status_code = WEXITSTATUS(exit_state.wait_status);
    // A report whose low byte disagrees with the exit status is stale (the tool wrote
    // one code and then ended with another): the exit status is the truth then.
    return reported && ExitStatusForCode(*reported) == status_code ? *reported : status_code;
  }
  return reported.value_or(-1);
}

}  // namespace

char SearchPathSeparator() {
  return ':';
}

ProcessToolRunner::ProcessToolRunner() = default;
ProcessToolRunner::ProcessToolRunner(ProcessToolRunnerOptions options)
    : options_(std::move(options)) {}

ToolResult ProcessToolRunner::Run(const ToolRequest& request) {
  std::vector<EnvironmentVariable> overrides = options_.environment_overrides;
  overrides.insert(overrides.end(), request.extra_environment.begin(),
                   request.extra_environment.end());
  const auto executable = ResolveToolPath(request.file, SearchPathOf(overrides), options_.machine);
  if (!executable) {
    throw ToolStartError(request.file, "no such program: '" + request.file + "'");
  }
  const StartedTool tool =
      StartTool(request, *executable, ToolEnvironment(overrides), options_.machine);
  const std::optional<Clock::time_point> deadline =
      request.time_limit ? std::optional<Clock::time_point>(Clock::now() + *request.time_limit)
                         : std::nullopt;

  ToolOutput output(request);
  ChildExit exit_state;
  ToolResult result;
  if (!ReadUntilExit(tool, deadline, output, exit_state)) {
    KillAtTimeLimit(tool, output, exit_state, result);
  }
  output.standard_output.Finish();
  output.standard_error.Finish();
  result.standard_output = output.standard_output.Take();
  result.standard_error = output.standard_error.Take();
  result.exit_code = ExitCodeOf(exit_state, output.status_text);
  return result;
}

}  // namespace morvantel::platform
