#pragma once

// Runs a copy of the built program as a process. The copy lies in a scratch folder of its
// own (a hard link of the built file, when the two share a file system): the setup log's
// "logs" folder and "appsettings.json" lie beside the executable, so every test gets a
// fresh, known folder and the build folder stays clean.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "tests/support/platform_test_support.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace morvantel::e2e {

struct ProcessOutcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class ProgramCopy {
 public:
  ProgramCopy() {
    const std::filesystem::path built = platform::testing::BuildFolder() / "morvantel-setup";
    program_ = folder_.path() / "morvantel-setup";
    // A second name of the built file where the file system allows one: the program never
    // writes to its own file, and a copy of each test's own wrote the whole executable
    // (tens of megabytes in an instrumented build) for every process test.
    std::error_code linked;
    std::filesystem::create_hard_link(built, program_, linked);
    if (linked) std::filesystem::copy_file(built, program_);
  }

  const std::filesystem::path& folder() const { return folder_.path(); }

  void WriteBeside(const std::string& name, const std::string& text) const {
    std::ofstream(folder_.path() / name, std::ios::binary) << text;
  }

  // Everything the setup log files of the run hold.
  std::string LogText() const {
    std::string text;
    const std::filesystem::path logs = folder_.path() / "logs";
    if (!std::filesystem::exists(logs)) return text;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
      text += common::fs::ReadWholeFile(entry.path());
    }
    return text;
  }

  // A run started and not yet waited for; its output goes to files of its own, so that
  // several runs of the copy can go at once.
  class Started {
   public:
    Started(pid_t pid, std::filesystem::path out_file, std::filesystem::path err_file)
        : pid_(pid), out_file_(std::move(out_file)), err_file_(std::move(err_file)) {}
    pid_t pid() const { return pid_; }
    // What it has written to standard output so far.
    std::string OutSoFar() const { return common::fs::ReadWholeFile(out_file_); }
    // Waits for the end; a run killed by a signal has exit code -1.
    ProcessOutcome Wait() {
      ProcessOutcome outcome;
      int status = 0;
      if (pid_ > 0) waitpid(pid_, &status, 0);
      pid_ = -1;
      outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      outcome.out = common::fs::ReadWholeFile(out_file_);
      outcome.err = common::fs::ReadWholeFile(err_file_);
      return outcome;
    }

   private:
    pid_t pid_;
    std::filesystem::path out_file_;
    std::filesystem::path err_file_;
  };

  // Runs the copy with standard input from /dev/null (so input is redirected), the
  // process's environment with the given variables set (an empty value removes one), in
  // the given working folder (none: this process's).
  ProcessOutcome Run(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& variables = {},
                     const std::filesystem::path& working_folder = {}) const {
    return Start(args, variables, "", working_folder).Wait();
  }

  // The same, without waiting; `name` tells the output files of this run apart.
  Started Start(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& variables, const std::string& name,
                const std::filesystem::path& working_folder = {}) const {
    const std::filesystem::path out_file = folder_.path() / ("stdout" + name + ".txt");
    const std::filesystem::path err_file = folder_.path() / ("stderr" + name + ".txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!working_folder.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    }
    const pid_t pid = Spawn(actions, args, variables);
    posix_spawn_file_actions_destroy(&actions);
    return Started(pid, out_file, err_file);
  }

  // A run started without the standard streams it is given none of (">&- 2>&-"): each of
  // the numbers in `closed` is closed in the child, the others are /dev/null.
  ProcessOutcome RunWithClosed(const std::vector<int>& closed, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& variables) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      if (std::find(closed.begin(), closed.end(), stream) != closed.end()) {
        posix_spawn_file_actions_addclose(&actions, stream);
      } else {
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_RDWR, 0);
      }
    }
    const pid_t pid = Spawn(actions, args, variables);
    posix_spawn_file_actions_destroy(&actions);
    ProcessOutcome outcome;
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
  }

  // A run whose standard output is a pipe the caller reads from `read_end` (and closes), as
  // "| head" reads it; standard error goes to "stderr<name>.txt", standard input is
  // /dev/null.
  struct Piped {
    pid_t pid = -1;
    int read_end = -1;
  };
  Piped StartPiped(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& variables,
                   const std::string& name) const {
    int ends[2];
    if (::pipe(ends) != 0) {
      ADD_FAILURE() << "no pipe";
      return {};
    }
    const std::filesystem::path err_file = folder_.path() / ("stderr" + name + ".txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_addclose(&actions, ends[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const pid_t pid = Spawn(actions, args, variables);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    return Piped{pid, ends[0]};
  }

 private:
  // The copy started with the arguments and this process's environment with the variables
  // set over it (an empty value removes one); -1 when it could not be started.
  pid_t Spawn(const posix_spawn_file_actions_t& actions, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& variables) const {
    std::vector<std::string> argv_text{program_.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name_of = text.substr(0, text.find('='));
      if (variables.find(name_of) == variables.end()) env_text.push_back(text);
    }
    for (const auto& [variable, value] : variables) {
      if (!value.empty()) env_text.push_back(variable + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
    if (spawned != 0) {
      ADD_FAILURE() << "posix_spawn failed: " << spawned;
      return -1;
    }
    return pid;
  }

  ::morvantel::testing::TempDir folder_;
  std::filesystem::path program_;
};

}  // namespace morvantel::e2e
