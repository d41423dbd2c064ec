#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/fs/atomic_file.h"
#include "common/json/json_value.h"

namespace morvantel::platform {

class Machine;

// One JSON state file of the machine. Nothing when the file does not exist; a file that
// is not valid JSON throws std::runtime_error naming it (state is written whole, so a
// malformed file means someone edited it by hand).
std::optional<common::json::Value> ReadStateFile(const std::filesystem::path& file);

// Writes the file whole (temporary file and rename), creating its folder, so that a
// concurrent reader sees the old or the new state and never a torn one.
void WriteStateFile(const std::filesystem::path& file, const common::json::Value& value,
                    common::fs::FilePermissions permissions = common::fs::FilePermissions::Default);

// A name made safe as one file or folder name and folded, because the names it stands
// for (services, registry keys) compare ignoring case on Windows over the whole of
// Unicode: the name's comparison key (common::text::WindowsNameKey) with its ASCII
// letters lower-cased; ASCII letters, digits, '.', '-', '_' and blanks stay, every other
// byte is %XX. So "Morvantel.Äx.X" and "Morvantel.äx.X" share one file, as they are one
// service.
std::string StateFileName(std::string_view name);

// Serialises the read-modify-write steps of the tools on one machine: an exclusive
// lock on a file in the state folder, held for the object's lifetime.
class StateLock {
 public:
  explicit StateLock(const Machine& machine);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace morvantel::platform
