/*
 * Reads per-drive capacities out of the machine's settings and adds up what a folder's files take,
 * the two figures from which the room left on a drive follows. Current() holds the mutex while it
 * compares the settings file's stamp with that of the last good read, and parses again only when
 * they differ. A failed stat or a settings error leaves the earlier map in force.
 */
#include "platform/machine_files/drive_capacity.h"

#include <sys/stat.h>

#include <cctype>
#include <system_error>

#include "platform/machine/machine.h"

namespace morvantel::platform {

DriveCapacities ReadDriveCapacities(const common::json::Value& settings) {
  DriveCapacities capacities;
  const common::json::Value* drives =
      settings.is_object() ? settings.FindLastExact(kSettingDrives) : nullptr;
  if (drives == nullptr || !drives->is_object()) return capacities;
  for (const auto& member : drives->members()) {
    if (member.name.size() != 1 || !std::isalpha(static_cast<unsigned char>(member.name[0]))) {
      continue;
    }
    if (!member.value.is_object()) continue;
    const common::json::Value* bytes = member.value.FindLastExact(kSettingCapacityBytes);
    const auto value = bytes != nullptr && bytes->is_number() ? bytes->as_int64() : std::nullopt;
    if (!value || *value < 0) continue;
    // "c" and "C" share one key, so of two such members the one visited later wins.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(member.name[0])));
    capacities[letter] = static_cast<std::uintmax_t>(*value);
  }
  return capacities;
}

LiveDriveCapacities::LiveDriveCapacities(std::filesystem::path settings_file)
    : settings_file_(std::move(settings_file)) {}

DriveCapacities LiveDriveCapacities::Current() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  struct stat info {};
  if (::stat(settings_file_.c_str(), &info) != 0) return capacities_;
  const Stamp stamp{
      static_cast<std::uintmax_t>(info.st_ino), static_cast<std::uintmax_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
  if (stamp_ == stamp) return capacities_;
  try {
    capacities_ = ReadDriveCapacities(ReadMachineSettingsFile(settings_file_));
    // Stored only after a good read, so a file that failed to parse is tried again on the next
    // call.
    stamp_ = stamp;
  } catch (const MachineSettingsError&) {
    // Half written by an editor, most likely: the capacities last read stand until it reads.
  }
  return capacities_;
}

std::uintmax_t BytesUsedUnder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::uintmax_t used = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    std::error_code entry_error;
    // is_regular_file follows links, so without the second test a link would count its target's
    // size.
    if (!it->is_regular_file(entry_error) || it->is_symlink(entry_error)) continue;
    const std::uintmax_t size = it->file_size(entry_error);
    // A file that vanishes during the walk is left out of the sum.
    if (!entry_error) used += size;
  }
  return used;
}

}  // namespace morvantel::platform
