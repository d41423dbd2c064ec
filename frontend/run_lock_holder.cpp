/*
 * Writes and reads back the text record by which the holder of a run lock identifies itself.
 * DescribeRunLockHolder takes the record apart through RunLockHolderValue, so the keys written and
 * the keys looked up must stay the same.
 */
#include "frontend/run_lock_holder.h"

#include "common/process/executable_path.h"
#include "common/process/process_id.h"
#include "common/text/ascii_text.h"
#include "common/time/date_time.h"

namespace morvantel::frontend {

std::string RunLockHolderRecord(std::string_view verb, const common::time::Clock& clock,
                                std::optional<std::string_view> install_dir) {
  return RunLockHolderRecord(verb, common::time::FormatSetupLogTime(clock.UtcNowTicks()),
                             install_dir);
}

std::string RunLockHolderRecord(std::string_view verb, std::string_view started,
                                std::optional<std::string_view> install_dir) {
  std::string program;
  try {
    program = common::process::ExecutablePath().string();
  } catch (const std::exception&) {
    // A failed path lookup must not keep the run from recording its process id, so a fixed name
    // stands in.
    program = "morvantel-setup";
  }
  std::string record = "pid=" + std::to_string(common::process::CurrentProcessId()) +
                       "\r\nprogram=" + program + "\r\nverb=" + std::string(verb) +
                       "\r\nstarted=" + std::string(started) + "\r\n";
  if (install_dir) record += "dir=" + std::string(*install_dir) + "\r\n";
  return record;
}

std::string RunLockHolderValue(std::string_view holder_record, std::string_view key) {
  for (const std::string_view line : common::text::SplitLines(holder_record)) {
    // The size test comes first so that the index is in range, and the '=' test keeps a longer key
    // from matching. For the key "pid", "pid=4242" gives "4242", while "pid" and "pidx=1" are
    // passed over. The first matching line wins.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return std::string(line.substr(key.size() + 1));
    }
  }
  return {};
}

std::string DescribeRunLockHolder(std::string_view holder_record) {
  const std::string pid = RunLockHolderValue(holder_record, "pid");
  // Without a process id the other parts are not told, even when the record has them.
  if (pid.empty()) return "another process (it has not said which yet)";
  std::string holder = "process " + pid;
  const std::string program = RunLockHolderValue(holder_record, "program");
  const std::string verb = RunLockHolderValue(holder_record, "verb");
  const std::string dir = RunLockHolderValue(holder_record, "dir");
  const std::string started = RunLockHolderValue(holder_record, "started");
  if (!program.empty()) holder += " (" + program + ")";
  if (!verb.empty()) holder += ", running " + verb;
  if (!dir.empty()) holder += " in '" + dir + "'";
  if (!started.empty()) holder += " since " + started;
  return holder;
}

}  // namespace morvantel::frontend
