#pragma once

// Runs a program in a pseudo-terminal, as an operator at a terminal runs it: standard
// input, output and error are the terminal, so the program prompts. The test reads what
// the terminal shows and types lines, or ends the input as Ctrl-D at the start of a line
// does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace morvantel::e2e {

class TerminalSession {
 public:
  // Starts the program with the arguments and this process's environment with the given
  // variables set over it.
  TerminalSession(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& variables) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << errno;
      return;
    }
    const std::string slave_name = ::ptsname(master_);
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (variables.find(text.substr(0, text.find('='))) == variables.end()) {
        env_text.push_back(text);
      }
    }
    for (const auto& [name, value] : variables) env_text.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (std::string& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      // The child: a session of its own whose controlling terminal is the slave side.
      ::setsid();
      const int slave = ::open(slave_name.c_str(), O_RDWR);
      if (slave < 0) ::_exit(127);
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, STDIN_FILENO);
      ::dup2(slave, STDOUT_FILENO);
      ::dup2(slave, STDERR_FILENO);
      if (slave > STDERR_FILENO) ::close(slave);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~TerminalSession() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Everything the terminal showed so far.
  const std::string& Screen() const { return screen_; }

  // Reads until the text appears after what earlier reads consumed; returns what it read
  // up to the end of the text, and consumes it. Fails the test when the program ends
  // first, or when it shows nothing new for a long while (a safety bound, not a timing).
  std::string ReadUntil(std::string_view text) {
    for (;;) {
      const std::size_t found = screen_.find(text, consumed_);
      if (found != std::string::npos) {
        const std::size_t end = found + text.size();
        std::string read = screen_.substr(consumed_, end - consumed_);
        consumed_ = end;
        return read;
      }
      if (!ReadMore()) {
        ADD_FAILURE() << "the terminal never showed '" << text << "':\n" << screen_;
        return {};
      }
    }
  }

  // One line typed and Enter.
  void Type(std::string_view line) {
    std::string text(line);
    text += '\r';
    Write(text);
  }
  // The end of input: Ctrl-D at the start of a line.
  void EndInput() { Write(std::string(1, '\x04')); }
  // Ctrl-C: the terminal sends the program its interrupt.
  void Interrupt() { Write(std::string(1, '\x03')); }

  // Reads what is left until the program closes the terminal, then its exit code (-1 for
  // a signal).
  int Wait() {
    while (ReadMore()) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  void Write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t written = ::write(master_, text.data() + done, text.size() - done);
      if (written <= 0) {
        ADD_FAILURE() << "cannot type into the terminal";
        return;
      }
      done += static_cast<std::size_t>(written);
    }
  }

  // Whatever the terminal has next; false once the program has closed it or has shown
  // nothing for the safety bound.
  bool ReadMore() {
    constexpr int kSafetyBoundMs = 180000;
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, kSafetyBoundMs) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;  // EIO: every slave descriptor is closed
    screen_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  std::size_t consumed_ = 0;
};

}  // namespace morvantel::e2e
