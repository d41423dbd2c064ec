// The tool runner of the Windows build: CreateProcessW with the one raw command line the
// caller built (the program's path in quotes, then the arguments exactly as given), both
// output pipes read at once on threads of their own and handed over on the calling
// thread, and the time limit through a job object that ends the whole tree.
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/text/unicode_text.h"
#include "common/text/wide_text.h"
#include "platform/machine/machine.h"
#include "platform/process/tool_path_lookup.h"
#include "platform/process/tool_runner.h"
#include "platform/process/tool_stream_collector.h"

namespace morvantel::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using common::text::WideFromUtf8;

char SearchPathSeparator() {
  return ';';
}

namespace {

// How long the kill after a time-out may take before it counts as not clean.
constexpr std::chrono::milliseconds kKillWait{5000};
// While the killed tree goes, it is looked at this often.
constexpr DWORD kKillLookMilliseconds = 20;

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~OwnedHandle() { Reset(); }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void Reset() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

[[noreturn]] void FailToStart(const std::string& file, const char* what) {
  throw ToolStartError(file,
                       std::string(what) + ": " +
                           std::system_category().message(static_cast<int>(::GetLastError())));
}

SECURITY_ATTRIBUTES Inheritable() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = TRUE;
  return attributes;
}

// A pipe whose write end the tool inherits and whose read end stays here.
struct OutputPipe {
  OwnedHandle read;
  OwnedHandle write;
};

OutputPipe MakeOutputPipe(const std::string& file) {
  SECURITY_ATTRIBUTES attributes = Inheritable();
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &attributes, 0)) FailToStart(file, "CreatePipe");
  OutputPipe pipe{OwnedHandle(read), OwnedHandle(write)};
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

OwnedHandle StandardInputFor(const ToolRequest& request) {
  SECURITY_ATTRIBUTES attributes = Inheritable();
  if (request.standard_input == ToolStandardInput::Null) {
    return OwnedHandle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &attributes, OPEN_EXISTING, 0, nullptr));
  }
  HANDLE copy = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_INPUT_HANDLE), ::GetCurrentProcess(),
                    &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  return OwnedHandle(copy);
}

// The environment block: the process's own with the overrides applied, in UTF-16, sorted by
// name ignoring case as Windows keeps a block, each entry ended by a NUL and the block by
// another.
std::wstring EnvironmentBlock(const std::vector<EnvironmentVariable>& overrides) {
  std::vector<std::string> entries = MergeEnvironment(CurrentProcessEnvironment(), overrides);
  const auto name = [](const std::string& entry) {
    return common::text::WindowsNameKey(entry.substr(0, entry.find('=')));
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const std::string& a, const std::string& b) { return name(a) < name(b); });
  std::wstring block;
  for (const std::string& entry : entries) {
    block += WideFromUtf8(entry);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// The one command line: the program in quotes (a path never holds one), then the caller's
// arguments untouched.
std::wstring CommandLineOf(const fs::path& executable, const std::string& arguments) {
  std::wstring line = L"\"" + executable.wstring() + L"\"";
  if (!arguments.empty()) line += L" " + WideFromUtf8(arguments);
  return line;
}

struct StartedProcess {
  OwnedHandle process;
  OwnedHandle job;
  DWORD pid = 0;
};

// Only the three standard handles are inherited, nothing else this process holds open.
StartedProcess Launch(const ToolRequest& request, const fs::path& executable,
                      std::wstring environment, const Machine* machine, HANDLE input, HANDLE out,
                      HANDLE err) {
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> list_bytes(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  HANDLE inherited[] = {input, out, err};
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    FailToStart(request.file, "the inherited handles");
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = attributes;
  std::wstring command_line = CommandLineOf(executable, request.arguments);
  std::wstring folder;
  if (request.working_directory) {
    folder = machine != nullptr
                 ? machine->ToNativePath(request.working_directory->string()).wstring()
                 : request.working_directory->wstring();
  }
  // A process group of its own: the operator's Ctrl-C is the run's to handle, not the
  // tool's, as a tool started in its own group elsewhere never sees it.
  constexpr DWORD kFlags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION started{};
  const BOOL created = ::CreateProcessW(
      executable.c_str(), command_line.data(), nullptr, nullptr, TRUE, kFlags, environment.data(),
      folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &started);
  ::DeleteProcThreadAttributeList(attributes);
  if (!created) FailToStart(request.file, "CreateProcessW");
  StartedProcess process{OwnedHandle(started.hProcess),
                         OwnedHandle(::CreateJobObjectW(nullptr, nullptr)), started.dwProcessId};
  // In the job before it runs, so that everything it starts is in it too. A process that
  // cannot join one (an older system's job of our own) is ended alone at the limit.
  if (!process.job.valid() || !::AssignProcessToJobObject(process.job.get(), started.hProcess)) {
    process.job.Reset();
  }
  ::ResumeThread(started.hThread);
  ::CloseHandle(started.hThread);
  return process;
}

// What the reading threads hand to the calling thread.
class ToolInbox {
 public:
  void Put(ToolStream stream, std::string piece) {
    const std::lock_guard lock(mutex_);
    pieces_.emplace_back(stream, std::move(piece));
    changed_.notify_one();
  }
  void Close() {
    const std::lock_guard lock(mutex_);
    --open_;
    changed_.notify_one();
  }
  // Hands over what came; false when the deadline came first with streams still open.
  bool DrainUntilClosed(const std::optional<Clock::time_point>& deadline, ToolStreamCollector& out,
                        ToolStreamCollector& err) {
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto ready = [&] { return !pieces_.empty() || open_ == 0; };
      if (deadline) {
        if (!changed_.wait_until(lock, *deadline, ready)) return false;
      } else {
        changed_.wait(lock, ready);
      }
      std::deque<std::pair<ToolStream, std::string>> taken;
      taken.swap(pieces_);
      const bool closed = open_ == 0;
      lock.unlock();
      for (auto& [stream, piece] : taken) {
        (stream == ToolStream::StandardOutput ? out : err).Append(piece);
      }
      if (closed) return true;
      lock.lock();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<ToolStream, std::string>> pieces_;
  int open_ = 2;
};

// One reading thread per pipe; its thread handle lets a read stuck in a pipe that a killed
// tree's straggler still holds be cancelled.
class PipeReader {
 public:
  PipeReader(ToolInbox& inbox, ToolStream stream, OwnedHandle pipe)
      : pipe_(std::move(pipe)), thread_([this, &inbox, stream] { Read(inbox, stream); }) {}
  ~PipeReader() { Join(); }

  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  void Cancel() {
    const std::lock_guard lock(mutex_);
    if (thread_handle_.valid()) ::CancelSynchronousIo(thread_handle_.get());
  }

 private:
  void Read(ToolInbox& inbox, ToolStream stream) {
    HANDLE self = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, 0,
                      FALSE, DUPLICATE_SAME_ACCESS);
    {
      const std::lock_guard lock(mutex_);
      thread_handle_ = OwnedHandle(self);
    }
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(pipe_.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
      inbox.Put(stream, std::string(buffer, got));
    }
    inbox.Close();
  }

  OwnedHandle pipe_;
  std::mutex mutex_;
  OwnedHandle thread_handle_;
  std::thread thread_;
};

bool TreeIsGone(const StartedProcess& tool) {
  if (::WaitForSingleObject(tool.process.get(), 0) != WAIT_OBJECT_0) return false;
  if (!tool.job.valid()) return true;
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  return ::QueryInformationJobObject(tool.job.get(), JobObjectBasicAccountingInformation,
                                     &accounting, sizeof accounting, nullptr) &&
         accounting.ActiveProcesses == 0;
}

// Ends the whole tree at the time limit and waits a while for it to go; what it cannot
// make sure of goes into the result's kill failure.
void KillAtTimeLimit(const StartedProcess& tool, ToolResult& result) {
  result.timed_out = true;
  if (tool.job.valid()) {
    ::TerminateJobObject(tool.job.get(), 1);
  } else {
    ::TerminateProcess(tool.process.get(), 1);
  }
  const auto kill_deadline = Clock::now() + kKillWait;
  while (!TreeIsGone(tool) && Clock::now() < kill_deadline) {
    ::WaitForSingleObject(tool.process.get(), kKillLookMilliseconds);
  }
  if (::WaitForSingleObject(tool.process.get(), 0) != WAIT_OBJECT_0) {
    result.kill_failure = "process " + std::to_string(tool.pid) + " did not end within " +
                          std::to_string(kKillWait.count()) + " ms of being killed";
  } else if (!TreeIsGone(tool)) {
    result.kill_failure = "processes of the tree of " + std::to_string(tool.pid) +
                          " were still running " + std::to_string(kKillWait.count()) +
                          " ms after being killed";
  }
}

// A wait until the deadline, for WaitForSingleObject; INFINITE without one.
DWORD MillisecondsUntil(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return INFINITE;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

// The tool's own 32-bit code; -1 when it was ended at the limit.
int ExitCodeOf(const StartedProcess& tool, const ToolResult& result) {
  DWORD code = 0;
  if (result.timed_out || !::GetExitCodeProcess(tool.process.get(), &code)) return -1;
  return static_cast<int>(code);
}

}  // namespace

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
  OutputPipe out = MakeOutputPipe(request.file);
  OutputPipe err = MakeOutputPipe(request.file);
  OwnedHandle input = StandardInputFor(request);
  const StartedProcess tool =
      Launch(request, *executable, EnvironmentBlock(overrides), options_.machine, input.get(),
             out.write.get(), err.write.get());
  // The tool holds the write ends now; the pipes end when it and its tree have gone.
  out.write.Reset();
  err.write.Reset();
  input.Reset();
  const std::optional<Clock::time_point> deadline =
      request.time_limit ? std::optional<Clock::time_point>(Clock::now() + *request.time_limit)
                         : std::nullopt;

  ToolStreamCollector standard_output(ToolStream::StandardOutput, request);
  ToolStreamCollector standard_error(ToolStream::StandardError, request);
  ToolInbox inbox;
  PipeReader out_reader(inbox, ToolStream::StandardOutput, std::move(out.read));
  PipeReader err_reader(inbox, ToolStream::StandardError, std::move(err.read));
  ToolResult result;
  const bool ended =
      inbox.DrainUntilClosed(deadline, standard_output, standard_error) &&
      ::WaitForSingleObject(tool.process.get(), MillisecondsUntil(deadline)) == WAIT_OBJECT_0;
  if (!ended) {
    KillAtTimeLimit(tool, result);
    // What the killed tree wrote before it died is still in the pipes.
    if (!inbox.DrainUntilClosed(Clock::now() + kKillWait, standard_output, standard_error)) {
      out_reader.Cancel();
      err_reader.Cancel();
    }
  }
  out_reader.Join();
  err_reader.Join();
  inbox.DrainUntilClosed(std::nullopt, standard_output, standard_error);
  standard_output.Finish();
  standard_error.Finish();
  result.standard_output = standard_output.Take();
  result.standard_error = standard_error.Take();
  result.exit_code = ExitCodeOf(tool, result);
  return result;
}

}  // namespace morvantel::platform
