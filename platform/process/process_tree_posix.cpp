#include "platform/process/process_tree.h"

#include <signal.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"

namespace morvantel::platform {

namespace fs = std::filesystem;

std::optional<ProcessStat> ReadProcessStat(pid_t pid) {
  const std::optional<std::string> read = common::fs::TryReadWholeFile(
      common::fs::PathFromUtf8("/proc/" + std::to_string(pid) + "/stat"));
  if (!read) return std::nullopt;
  const std::string& text = *read;
  // The command name sits in parentheses and may itself hold blanks and parentheses; the
  // fields after the last ')' are plain numbers.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcessStat stat;
  stat.pid = pid;
  std::string skip;
  fields >> stat.state >> stat.parent >> stat.group;
  // Fields 6 to 21 (session ... itrealvalue) come before the start time, field 22.
  for (int field = 6; field <= 21; ++field) fields >> skip;
  fields >> stat.start_time;
  if (!fields) return std::nullopt;
  return stat;
}

std::vector<ProcessStat> ListProcesses() {
  std::vector<ProcessStat> processes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    const auto [end, parse_error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parse_error != std::errc() || end != name.data() + name.size()) continue;
    if (auto stat = ReadProcessStat(pid)) processes.push_back(*stat);
  }
  return processes;
}

bool IsProcessAlive(pid_t pid, std::optional<std::uint64_t> start_time) {
  if (pid <= 0) return false;
  const auto stat = ReadProcessStat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X' || stat->state == 'x') return false;
  return !start_time || stat->start_time == *start_time;
}

std::vector<pid_t> DescendantsOf(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& process : ListProcesses()) children.emplace(process.parent, process.pid);
  std::vector<pid_t> found;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

std::vector<pid_t> LiveGroupMembers(pid_t group) {
  std::vector<pid_t> members;
  for (const auto& process : ListProcesses()) {
    if (process.group == group && process.state != 'Z' && process.state != 'X') {
      members.push_back(process.pid);
    }
  }
  return members;
}

std::vector<pid_t> KillProcessTree(pid_t root, int signal_number) {
  if (root <= 0) return {};
  ::kill(-root, SIGSTOP);
  ::kill(root, SIGSTOP);
  const std::vector<pid_t> descendants = DescendantsOf(root);
  for (const pid_t pid : descendants) ::kill(pid, SIGSTOP);
  ::kill(-root, signal_number);
  ::kill(root, signal_number);
  for (const pid_t pid : descendants) ::kill(pid, signal_number);
  if (signal_number != SIGKILL) {
    // A stopped process would hold a catchable signal until it is continued.
    ::kill(-root, SIGCONT);
    ::kill(root, SIGCONT);
    for (const pid_t pid : descendants) ::kill(pid, SIGCONT);
  }
  std::vector<pid_t> signalled{root};
  signalled.insert(signalled.end(), descendants.begin(), descendants.end());
  return signalled;
}

bool TreeIsGone(pid_t group, const std::vector<pid_t>& processes) {
  for (const pid_t pid : processes) {
    if (IsProcessAlive(pid)) return false;
  }
  return LiveGroupMembers(group).empty();
}

}  // namespace morvantel::platform
