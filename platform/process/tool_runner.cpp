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
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "common/text/ascii_text.h"
#include "platform/machine/machine.h"
#include "platform/process/line_assembler.h"
#include "platform/process/process_tree.h"
#include "platform/process/status_channel.h"

namespace morvantel::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

ToolStartError::ToolStartError(std::string file, std::string reason)
    : std::runtime_error("Failed to start " + file + "."),
      file_(std::move(file)),
      reason_(std::move(reason)) {}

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

std::string SearchPathOf(const std::vector<EnvironmentVariable>& overrides) {
  for (auto it = overrides.rbegin(); it != overrides.rend(); ++it) {
    if (it->name == "PATH") return it->value;
  }
  const char* path = std::getenv("PATH");
  return path == nullptr ? std::string() : std::string(path);
}

bool HasExtension(const fs::path& path) {
  return path.has_extension();
}

bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<fs::path> FirstExisting(const fs::path& candidate) {
  if (IsRegularFile(candidate)) return candidate;
  if (!HasExtension(candidate.filename())) {
    fs::path with_exe = candidate;
    with_exe += ".exe";
    if (IsRegularFile(with_exe)) return with_exe;
  }
  return std::nullopt;
}

// One output stream of the tool: its pipe, what was collected and the line handling.
class StreamCollector {
 public:
  StreamCollector(ToolStream stream, const ToolRequest& request)
      : stream_(stream), form_(request.output_form), on_line_(request.on_line) {
    if (form_ == ToolOutputForm::CrLfLines || on_line_) {
      lines_ = std::make_unique<LineAssembler>([this](std::string_view line) {
        if (form_ == ToolOutputForm::CrLfLines) {
          text_.append(line);
          text_.append("\r\n");
        }
        if (on_line_) on_line_(stream_, line);
      });
    }
  }

  void Append(std::string_view piece) {
    if (form_ == ToolOutputForm::AsReceived) text_.append(piece);
    if (lines_) lines_->Feed(piece);
  }
  void Finish() {
    if (lines_) lines_->Finish();
  }
  std::string Take() { return std::move(text_); }

 private:
  ToolStream stream_;
  ToolOutputForm form_;
  std::function<void(ToolStream, std::string_view)> on_line_;
  std::unique_ptr<LineAssembler> lines_;
  std::string text_;
};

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

}  // namespace

std::optional<fs::path> ResolveToolPath(std::string_view file, std::string_view search_path,
                                        const Machine* machine) {
  if (file.empty()) return std::nullopt;
  if (ParseWindowsDrivePath(file)) {
    return FirstExisting(machine != nullptr ? machine->ToNativePath(file)
                                            : fs::path(std::string(file)));
  }
  if (file.find_first_of("/\\") != std::string_view::npos) {
    std::string native(file);
    if (native.front() != '/') std::replace(native.begin(), native.end(), '\\', '/');
    return FirstExisting(fs::path(native));
  }
  for (const std::string_view entry : common::text::Split(search_path, ':')) {
    if (entry.empty()) continue;
    if (auto found = FirstExisting(fs::path(std::string(entry)) / std::string(file))) {
      return found;
    }
  }
  return std::nullopt;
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

  std::vector<std::string> environment = MergeEnvironment(CurrentProcessEnvironment(), overrides);
  environment.erase(std::remove_if(environment.begin(), environment.end(),
                                   [](const std::string& entry) {
                                     return entry.rfind(std::string(kStatusChannelVariable) + "=",
                                                        0) == 0;
                                   }),
                    environment.end());
  environment.push_back(StatusVariableEntry());

  Pipe out = MakePipe(request.file);
  Pipe err = MakePipe(request.file);
  Pipe status = MakePipe(request.file);
  UniqueFd input;
  if (request.standard_input == ToolStandardInput::Null) {
    input = Lifted(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!input.valid()) throw ToolStartError(request.file, std::strerror(errno));
  }

  SpawnResources spawn;
  if (input.valid()) posix_spawn_file_actions_adddup2(&spawn.actions_, input.get(), 0);
  posix_spawn_file_actions_adddup2(&spawn.actions_, out.write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&spawn.actions_, err.write_end.get(), 2);
  posix_spawn_file_actions_adddup2(&spawn.actions_, status.write_end.get(), kChildStatusDescriptor);
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions_, kChildStatusDescriptor + 1);
  std::string working_directory;
  if (request.working_directory) {
    working_directory =
        options_.machine != nullptr
            ? options_.machine->ToNativePath(request.working_directory->string()).string()
            : request.working_directory->string();
    posix_spawn_file_actions_addchdir_np(&spawn.actions_, working_directory.c_str());
  }
  // A group of its own, so that the whole tree can be killed at the time limit; and the
  // signal dispositions and mask of a fresh program, whatever the host program set.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  posix_spawnattr_setflags(&spawn.attributes_,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&spawn.attributes_, 0);
  posix_spawnattr_setsigmask(&spawn.attributes_, &no_signals);
  posix_spawnattr_setsigdefault(&spawn.attributes_, &all_signals);

  const std::string program = executable->string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  // The raw argument string is the tool's single argument, never split here.
  if (!request.arguments.empty()) argv.push_back(const_cast<char*>(request.arguments.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawn_error = ::posix_spawn(&pid, program.c_str(), &spawn.actions_, &spawn.attributes_,
                                        argv.data(), envp.data());
  out.write_end.reset();
  err.write_end.reset();
  status.write_end.reset();
  input.reset();
  if (spawn_error != 0) {
    throw ToolStartError(request.file, program + ": " + std::strerror(spawn_error));
  }

  // A descriptor that becomes readable when the tool ends, so the exit is one more
  // thing poll waits for.
  UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const auto started = Clock::now();
  const std::optional<Clock::time_point> deadline =
      request.time_limit ? std::optional<Clock::time_point>(started + *request.time_limit)
                         : std::nullopt;

  StreamCollector stdout_collector(ToolStream::StandardOutput, request);
  StreamCollector stderr_collector(ToolStream::StandardError, request);
  std::string status_text;
  ChildExit exit_state;
  bool out_open = true, err_open = true, status_open = true;
  bool timed_out = false;
  std::string piece;

  // One thread waits on everything at once, so neither stream can fill its pipe and
  // block the tool while the other is read; the buffers have one writer only.
  while (!(exit_state.exited && !out_open && !err_open)) {
    int timeout = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        timed_out = true;
        break;
      }
      timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    if (!exit_state.exited && !process.valid()) {
      timeout = timeout < 0 ? kExitPollMilliseconds : std::min(timeout, kExitPollMilliseconds);
    }
    pollfd fds[4];
    int count = 0;
    int out_index = -1, err_index = -1, status_index = -1, process_index = -1;
    if (out_open) out_index = count, fds[count++] = {out.read_end.get(), POLLIN, 0};
    if (err_open) err_index = count, fds[count++] = {err.read_end.get(), POLLIN, 0};
    if (status_open) status_index = count, fds[count++] = {status.read_end.get(), POLLIN, 0};
    if (!exit_state.exited && process.valid()) {
      process_index = count, fds[count++] = {process.get(), POLLIN, 0};
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
    if (ready < 0 && errno != EINTR) break;
    auto drain = [&](int index, int fd, bool& open, auto&& sink) {
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      if (ReadSome(fd, piece) == ReadOutcome::Data) {
        sink(piece);
      } else {
        open = false;
      }
    };
    if (ready > 0) {
      drain(out_index, out.read_end.get(), out_open,
            [&](std::string_view data) { stdout_collector.Append(data); });
      drain(err_index, err.read_end.get(), err_open,
            [&](std::string_view data) { stderr_collector.Append(data); });
      drain(status_index, status.read_end.get(), status_open,
            [&](std::string_view data) { status_text.append(data); });
    }
    if (!exit_state.exited && (process_index < 0 || (ready > 0 && fds[process_index].revents))) {
      TryReap(pid, exit_state);
    }
    // The status channel may stay open in a descendant that outlives the tool; once the
    // tool has ended, what it wrote is all there is.
    if (exit_state.exited && status_open) {
      ::fcntl(status.read_end.get(), F_SETFL, O_NONBLOCK);
      while (ReadSome(status.read_end.get(), piece) == ReadOutcome::Data) status_text.append(piece);
      status_open = false;
    }
  }

  ToolResult result;
  if (timed_out) {
    result.timed_out = true;
    const std::vector<pid_t> killed = KillProcessTree(pid);
    const auto kill_deadline = Clock::now() + kKillWait;
    // The tool is reaped here; its killed descendants end on their own time, and the
    // tree counts as killed only once they have.
    while (!(TryReap(pid, exit_state) && TreeIsGone(pid, killed)) && Clock::now() < kill_deadline) {
      ::poll(nullptr, 0, kExitPollMilliseconds);
    }
    if (!exit_state.exited) {
      result.kill_failure = "process " + std::to_string(pid) + " did not end within " +
                            std::to_string(kKillWait.count()) + " ms of being killed";
    } else if (!TreeIsGone(pid, killed)) {
      result.kill_failure = "processes of the tree of " + std::to_string(pid) +
                            " were still running " + std::to_string(kKillWait.count()) +
                            " ms after being killed";
    }
    // What the killed tree had written before it died is still in the pipes.
    for (auto* pipe : {&out, &err, &status}) ::fcntl(pipe->read_end.get(), F_SETFL, O_NONBLOCK);
    if (out_open) {
      while (ReadSome(out.read_end.get(), piece) == ReadOutcome::Data)
        stdout_collector.Append(piece);
    }
    if (err_open) {
      while (ReadSome(err.read_end.get(), piece) == ReadOutcome::Data)
        stderr_collector.Append(piece);
    }
    if (status_open) {
      while (ReadSome(status.read_end.get(), piece) == ReadOutcome::Data) status_text.append(piece);
    }
  }
  stdout_collector.Finish();
  stderr_collector.Finish();
  result.standard_output = stdout_collector.Take();
  result.standard_error = stderr_collector.Take();

  const std::optional<int> reported = ParseStatusChannelText(status_text);
  if (exit_state.exited && WIFEXITED(exit_state.wait_status)) {
    const int status_code = WEXITSTATUS(exit_state.wait_status);
    // A report whose low byte disagrees with the exit status is stale (the tool wrote
    // one code and then ended with another): the exit status is the truth then.
    result.exit_code =
        reported && ExitStatusForCode(*reported) == status_code ? *reported : status_code;
  } else {
    result.exit_code = reported.value_or(-1);
  }
  return result;
}

}  // namespace morvantel::platform
