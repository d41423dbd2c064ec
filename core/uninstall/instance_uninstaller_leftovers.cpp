// What an install leaves outside the instance's folders for it: its queued store
// registrations, the console shortcut on the desktop and its offline staging. The file step
// calls these only for a folder that holds the instance (see FileStepHooks).
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/instance_layout/console_shortcut.h"
#include "common/instance_layout/instance_fingerprint.h"
#include "common/instance_layout/setup_run_files.h"
#include "common/text/ascii_text.h"
#include "core/registration/retry_queue.h"
#include "core/uninstall/entry_type.h"
#include "core/uninstall/instance_uninstaller.h"
#include "core/uninstall/uninstall_report.h"
#include "platform/shell/desktop_shortcut.h"

namespace morvantel::core::uninstall {

namespace {

namespace fs = std::filesystem;
using common::instance_layout::InstanceLayout;
using serialization::InstallManifest;

// The other instance of the installation folder whose own fingerprint holds the id, if any:
// a copy of the folder's shared fingerprint makes instances beside each other share an id,
// and the queue cannot tell their entries apart.
std::optional<std::string> OtherHolderOf(const InstanceLayout& layout, const std::string& id) {
  std::vector<common::fs::FolderEntry> instances;
  try {
    // If the folder cannot be listed, no other holder is assumed, and the caller goes on to drop
    // the entries.
    instances = common::fs::Files().List(layout.InstancesDir());
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
  for (const common::fs::FolderEntry& entry : instances) {
    // This instance's own fingerprint holds the id too, so without the skip it would be found as
    // its own rival.
    if (entry.path == layout.InstanceDir()) continue;
    const fs::path copy = entry.path / common::instance_layout::layout_names::kCacheFolder /
                          common::instance_layout::layout_names::kFingerprintFileName;
    const std::optional<std::string> held =
        common::instance_layout::TryReadInstanceFingerprint(copy.string());
    // An instance whose fingerprint cannot be read is passed over. The folder's name serves as the
    // instance name in the caller's message.
    if (held && common::text::EqualsIgnoreCase(*held, id)) return entry.path.filename().string();
  }
  return std::nullopt;
}

// Whether the file is a shortcut the install made for a console of this machine: its
// whole text is the install's, at the port when one is known.
bool IsInstallShortcut(const fs::path& file, std::optional<std::int32_t> port) {
  const std::optional<std::string> text = common::fs::TryReadWholeFile(file);
  // A file that cannot be read cannot be shown to be the install's, so it is kept.
  if (!text) return false;
  const auto shortcutFor = [](std::int32_t p) {
    return platform::DesktopShortcut::ShortcutText(
        common::instance_layout::ManagementConsoleUrl(p));
  };
  // With a known port the whole text must match, so a shortcut to a console at another port is not
  // taken for this one.
  if (port) return *text == shortcutFor(*port);
  // Any port: the text around the port's digits is the install's.
  const std::string sample = shortcutFor(0);
  // Port 0 serves as a placeholder. If ":0/" starts at index 40, digit is 41: head is the first 41
  // characters, up to and including the colon, and tail starts at 42 with the slash.
  const std::size_t digit = sample.find(":0/") + 1;
  const std::string_view head = std::string_view(sample).substr(0, digit);
  const std::string_view tail = std::string_view(sample).substr(digit + 1);
  // The "<=" demands at least one character between head and tail. It also keeps the two from
  // overlapping in a short text, so the length computed below cannot wrap around.
  if (text->size() <= head.size() + tail.size() || !text->starts_with(head) ||
      !text->ends_with(tail)) {
    return false;
  }
  const std::string_view digits =
      std::string_view(*text).substr(head.size(), text->size() - head.size() - tail.size());
  // Between head and tail "8080" passes, while "80a0" does not.
  for (const char c : digits) {
    if (!common::text::IsAsciiDigit(c)) return false;
  }
  return true;
}

}  // namespace

// Drops the queue entries filed under the id, unless another instance beside this one holds the
// same id; then all of them stay, as dropping by id would take the other's too. A failure is put
// into the result and not thrown.
void InstanceUninstaller::DropQueuedRegistrations(const InstanceLayout& layout,
                                                  const std::string& id, UninstallResult& result,
                                                  logging::ProgressSink* progress) const {
  // Without an id there is nothing to match entries by.
  if (id.empty()) return;
  if (const std::optional<std::string> other = OtherHolderOf(layout, id)) {
    ReportTo(progress, "Queued store registrations of instance id " + id + " kept: instance '" +
                           *other + "' carries the same id.");
    return;
  }
  const fs::path queue = layout.RegisterQueuePath();
  try {
    const int dropped = registration::DropQueuedRegistrations(queue, id, services_.clock);
    // An empty or unrelated queue is the ordinary case and passes without a line.
    if (dropped > 0) {
      ReportTo(progress, "Dropped " + std::to_string(dropped) +
                             " queued store registration(s) of this instance from " +
                             queue.string());
    }
  } catch (const std::exception& failure) {
    ReportTo(progress, "[warn] Could not drop this instance's queued store registrations from " +
                           queue.string() + ": " + failure.what());
    result.Survived("queued store registrations of instance id " + id + " in " + queue.string());
  }
}

void InstanceUninstaller::RemoveOfflineStaging(const InstanceLayout& layout,
                                               UninstallResult& result,
                                               logging::ProgressSink* progress) const {
  // Built from the same three values that the removal below receives, so the test, the removal and
  // the messages are about one folder.
  const fs::path staging = common::instance_layout::OfflineStagingFolder(
      services_.temp_folder(), layout.InstallDir(), layout.InstanceName());
  // Only a real directory is removed; a missing entry, a file or a link ends the step silently.
  if (EntryTypeOrNone(staging) != fs::file_type::directory) return;
  std::error_code error;
  common::instance_layout::RemoveOfflineStagingFolder(services_.temp_folder(), layout.InstallDir(),
                                                      layout.InstanceName(), error);
  // The removal reports through the error code, and any error lists the folder as survived, even
  // if part of its content is already gone.
  if (error) {
    ReportTo(progress, "[warn] Could not remove the offline staging folder " + staging.string() +
                           ": " + error.message());
    result.Survived(staging.string());
  } else {
    ReportTo(progress, "Removed the offline staging folder " + staging.string());
  }
}

// Removes the shortcut from the user's desktop only if its name, its type and its text all fit;
// one whose text differs is kept with a message and does not enter the result.
void InstanceUninstaller::RemoveConsoleShortcut(const InstanceLayout& layout,
                                                const InstallManifest* manifest,
                                                UninstallResult& result,
                                                logging::ProgressSink* progress) const {
  const std::optional<fs::path> desktop =
      platform::DesktopShortcut::DesktopFolder(/*per_user=*/true, services_.environment);
  if (!desktop) return;
  const fs::path file =
      *desktop /
      common::fs::PathFromUtf8(common::instance_layout::ShortcutFileName(layout.InstanceName()));
  if (EntryTypeOrNone(file) != fs::file_type::regular) return;
  std::optional<std::int32_t> port;
  // A missing, zero or negative port leaves the optional empty, and IsInstallShortcut then accepts
  // the install's text with any port digits.
  if (manifest != nullptr && manifest->Ports && manifest->Ports->Management > 0) {
    port = manifest->Ports->Management;
  }
  if (!IsInstallShortcut(file, port)) {
    ReportTo(progress, "Desktop shortcut " + file.string() +
                           " kept: it does not open this instance's management console.");
    return;
  }
  try {
    // The success line depends on the return value, so nothing is claimed when Remove reports that
    // it removed nothing.
    if (common::fs::Files().Remove(file)) {
      ReportTo(progress, "Removed the desktop shortcut " + file.string());
    }
  } catch (const fs::filesystem_error& failure) {
    ReportTo(progress, "[warn] Could not remove the desktop shortcut " + file.string() + ": " +
                           failure.code().message());
    result.Survived(file.string());
  }
}

}  // namespace morvantel::core::uninstall
