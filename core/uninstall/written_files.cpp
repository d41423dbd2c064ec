#include "core/uninstall/written_files.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "common/fs/atomic_file.h"
#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/instance_layout/run_folder_names.h"
#include "common/json/json_reader.h"
#include "common/text/unicode_text.h"
#include "common/text/wide_text.h"
#include "core/install_folder/folder_paths.h"
#include "core/uninstall/removal_path_rules.h"
#include "core/uninstall/uninstall_report.h"

namespace morvantel::core::uninstall {

using install_folder::DescribeEntries;
using install_folder::DescribeFirstNames;
using install_folder::EntriesInNameOrder;
using install_folder::EntryName;

namespace fs = std::filesystem;
namespace layout_names = common::instance_layout::layout_names;

namespace {

// The ledger's flag of a file an earlier install left that the payload no longer has: the
// deployment kept it, it did not place it.
constexpr std::string_view kRetainedFlag = "retained-not-in-payload";

// The form a path of a judged folder is looked up in, as Windows compares paths: normalised,
// in upper case (with the ASCII road most names take).
std::string PathKey(const fs::path& path) {
  return common::text::ToUpperInvariant(common::fs::PathUtf8(common::fs::NormalizeRoot(path)));
}

// A name in the path's own characters as UTF-8: itself where paths are narrow.
template <typename Char>
auto NameUtf8(std::basic_string_view<Char> name) {
  if constexpr (std::is_same_v<Char, char>) {
    return name;
  } else {
    return common::text::Utf8FromWide(name);
  }
}

// The key of a path the ledger names: most are normal already, and are keyed as they are.
std::string TargetKey(const std::string& target) {
  if (common::fs::IsAbsoluteAndNormal(target)) return common::text::ToUpperInvariant(target);
  return PathKey(common::fs::PathFromUtf8(target));
}

// The key of an entry a listing of the folder keyed folder_key gave: the folder's key and the
// entry's name, without normalising the whole path again for each of a folder's files.
std::string EntryKey(const std::string& folder_key, const fs::path& entry) {
  std::string key = folder_key;
  constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);
  if (key.empty() || key.back() != kSeparator) key += kSeparator;
  return key + common::text::ToUpperInvariant(NameUtf8(EntryName(entry)));
}

// The targets of the ledger's placements that the deployment made from the payload.
std::vector<std::string> PlacedTargets(const std::string& ledger_text) {
  std::vector<std::string> targets;
  const common::json::Value ledger = common::json::Parse(ledger_text);
  const common::json::Value* placements =
      ledger.is_object() ? ledger.FindFirstExact("placements") : nullptr;
  if (placements == nullptr || !placements->is_array()) return targets;
  for (const common::json::Value& placement : placements->items()) {
    if (!placement.is_object()) continue;
    const common::json::Value* target = placement.FindFirstExact("target");
    const common::json::Value* flag = placement.FindFirstExact("flag");
    const common::json::Value* action = placement.FindFirstExact("action");
    if (target == nullptr || !target->is_string() || common::text::IsBlank(target->as_string())) {
      continue;
    }
    if (flag != nullptr && flag->is_string() && flag->as_string() == kRetainedFlag) continue;
    if (action != nullptr && action->is_string() && action->as_string() != "Added") continue;
    targets.push_back(target->as_string());
  }
  return targets;
}

bool IsLink(const fs::file_status& status) {
  return fs::is_symlink(status);
}

}  // namespace

// Where a walk of a judged folder is: what decides whose the files there are, found once per
// folder rather than per file (Web holds the portal's thousands).
enum class WrittenFiles::Region {
  LogsTop,     // directly in Logs: the per-install logs are the program's
  LogsBelow,   // a folder in Logs: nothing is
  Web,         // Web: what the ledger names, and the hosts' configuration
  WebRunTime,  // a run-time folder of the portal: everything is
};

WrittenFiles::Region WrittenFiles::RegionOf(const fs::path& folder) const {
  if (common::fs::SameFolder(folder, logs_)) return Region::LogsTop;
  if (common::fs::SameFolder(folder, web_)) return Region::Web;
  return common::fs::IsStrictlyInsideFolder(logs_, folder) ? Region::LogsBelow : Region::Web;
}

WrittenFiles::Region WrittenFiles::RegionBelow(Region region, const std::string& folder_key) const {
  switch (region) {
    case Region::LogsTop:
    case Region::LogsBelow:
      return Region::LogsBelow;
    case Region::WebRunTime:
      return Region::WebRunTime;
    case Region::Web:
      break;
  }
  return runTimeFolders_.contains(folder_key) ? Region::WebRunTime : Region::Web;
}

bool WrittenFiles::WroteIn(Region region, const fs::path& file,
                           const std::function<std::string()>& file_key) const {
  switch (region) {
    case Region::LogsTop:
      return common::instance_layout::IsInstallLogFileName(file.filename().string());
    case Region::LogsBelow:
      return false;
    case Region::WebRunTime:
      return true;
    case Region::Web:
      break;
  }
  return written_.contains(file_key());
}

void WrittenFiles::Sort(const fs::path& dir, const std::string& dir_key, Region region,
                        WrittenFilesSorting& sorting) const {
  std::error_code error;
  const std::vector<fs::directory_entry> entries = EntriesInNameOrder(dir, error);
  if (error) throw fs::filesystem_error("cannot list folder", dir, error);
  for (const fs::directory_entry& entry : entries) {
    std::error_code statusError;
    const fs::file_status status = entry.symlink_status(statusError);
    const auto key = [&] { return EntryKey(dir_key, entry.path()); };
    if (!IsLink(status) && fs::is_directory(status)) {
      const std::string folderKey = key();
      Sort(entry.path(), folderKey, RegionBelow(region, folderKey), sorting);
      sorting.folders.push_back(entry.path());
    } else if (fs::is_regular_file(status) && WroteIn(region, entry.path(), key)) {
      sorting.written.push_back(entry.path());
    } else {
      sorting.kept.push_back(entry.path());
    }
  }
}

WrittenFiles WrittenFiles::Read(const common::instance_layout::InstanceLayout& layout,
                                const fs::path& instance_dir) {
  WrittenFiles written;
  const fs::path root = common::fs::NormalizeRoot(layout.InstallDir());
  written.web_ = common::fs::NormalizeRoot(layout.WebDir());
  written.logs_ = common::fs::NormalizeRoot(layout.InstallLogsDir());
  for (std::string_view folder : layout_names::kWebRunTimeFolders) {
    written.runTimeFolders_.insert(PathKey(written.web_ / common::fs::PathFromUtf8(folder)));
  }
  const fs::path config = layout.WebDir() / layout_names::kHostConfigFileName;
  written.written_.insert(PathKey(config));
  for (const fs::path& temporary :
       common::fs::AtomicWriteTemporariesIn(layout.WebDir(), [](std::string_view name) {
         return common::text::EqualsIgnoreCaseInvariant(name, layout_names::kHostConfigFileName);
       })) {
    written.written_.insert(PathKey(temporary));
  }
  written.ledger_ = instance_dir / layout_names::kVersionFolder / layout_names::kCurrentFolder /
                    layout_names::kPoolLedgerFileName;
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(written.ledger_, error)) ||
      common::fs::PassesThroughLink(root, written.ledger_)) {
    return written;
  }
  try {
    for (const std::string& target : PlacedTargets(common::fs::ReadWholeFile(written.ledger_))) {
      written.written_.insert(TargetKey(target));
    }
    written.ledgerRead_ = true;
  } catch (const std::exception&) {
    // A torn or foreign ledger names nothing: the files stay as an operator's would.
  }
  return written;
}

bool WrittenFiles::Judges(const fs::path& folder) const {
  std::error_code error;
  // A link in the folder's place is removed as itself, never walked.
  if (web_.empty() || IsLink(fs::symlink_status(folder, error))) return false;
  return (ledgerRead_ && common::fs::SameFolder(folder, web_)) ||
         common::fs::SameFolder(folder, logs_);
}

void WrittenFiles::ReportUnjudgedWeb(logging::ProgressSink* progress) const {
  std::error_code error;
  if (ledgerRead_ || web_.empty() || !fs::is_directory(fs::symlink_status(web_, error))) return;
  ReportTo(progress, web_.string() +
                         " goes whole, as the install manifest records it: no pool "
                         "ledger of the instance could be read at " +
                         ledger_.string() +
                         ", so what the install placed there cannot be told from what others "
                         "put there.");
}

bool WrittenFiles::InWeb(const fs::path& file) const {
  return !web_.empty() && common::fs::IsStrictlyInsideFolder(web_, file);
}

bool WrittenFiles::Wrote(const fs::path& file) const {
  const fs::path folder = file.parent_path();
  if (!common::fs::IsInsideOrSameFolder(logs_, folder) && !InWeb(file)) return false;
  // The region of the file's folder, as a walk down from the judged folder finds it.
  Region region = RegionOf(folder);
  if (region == Region::Web) {
    for (fs::path above = folder; common::fs::IsStrictlyInsideFolder(web_, above);
         above = above.parent_path()) {
      if (runTimeFolders_.contains(PathKey(above))) region = Region::WebRunTime;
    }
  }
  return WroteIn(region, file, [&] { return PathKey(file); });
}

bool WrittenFiles::JudgesWeb() const {
  return ledgerRead_;
}

std::string WrittenFiles::WhyNotWritten(const fs::path& file) const {
  if (!InWeb(file)) return "it is no per-install log of this program";
  if (!ledgerRead_) return "no pool ledger of the instance could be read at " + ledger_.string();
  return "the pool ledger " + ledger_.string() + " records no such file as placed by an install";
}

std::optional<WrittenFilesSorting> SortWrittenFiles(const fs::path& folder,
                                                    const WrittenFiles& written,
                                                    UninstallResult& result,
                                                    logging::ProgressSink* progress) {
  WrittenFilesSorting sorting;
  try {
    written.Sort(folder, PathKey(folder), written.RegionOf(folder), sorting);
    return sorting;
  } catch (const std::exception& failure) {
    ReportTo(progress, "[warn] Could not delete " + folder.string() +
                           ": its files could not be listed to tell this program's from "
                           "others (" +
                           failure.what() + ").");
    result.Survived(folder.string());
    return std::nullopt;
  }
}

void DeleteSortedFiles(const fs::path& folder, const WrittenFilesSorting& sorting,
                       const WrittenFiles& written, FileRemoval& removal, const fs::path& root,
                       UninstallResult& result, logging::ProgressSink* progress) {
  ReportTo(progress, "Deleting what this program wrote in " + folder.string() + " (" +
                         std::to_string(sorting.written.size()) + " file(s)); " +
                         std::to_string(sorting.kept.size()) +
                         " file(s) no run of this program wrote stay");
  for (const fs::path& file : sorting.written) {
    try {
      removal.RemoveFile(file, root);
    } catch (const std::exception& failure) {
      ReportTo(progress, "[warn] Could not delete " + file.string() + ": " + failure.what() +
                             " (a service may still hold a file lock - stop it and retry).");
      result.Survived(file.string());
    }
  }
  for (const fs::path& dir : sorting.folders) {
    int count = 0;
    DescribeEntries(dir, count);
    if (count != 0) continue;
    try {
      removal.RemoveEmptyDirectory(dir, root);
    } catch (const std::exception& failure) {
      ReportTo(progress,
               "[warn] " + dir.string() + " is empty but could not be removed: " + failure.what());
    }
  }
  for (const fs::path& file : sorting.kept) {
    ReportTo(progress, "Kept " + file.string() + ": no run of this program wrote it (" +
                           written.WhyNotWritten(file) + ").");
    result.Kept.push_back(file.string());
  }
}

std::string DescribeKeptFiles(const std::vector<std::string>& kept) {
  return std::to_string(kept.size()) +
         " file(s) no run of this program wrote: " + DescribeFirstNames(kept);
}

std::string DescribeRemovalRule(bool recorded, bool web_judged,
                                const std::vector<std::string>& kept) {
  std::string rule =
      recorded ? "this uninstall deletes only the folders the install manifest records"
               : "without an install manifest this uninstall deletes only the folders an install "
                 "of this instance makes, and only where the folder proved to hold the instance";
  rule += web_judged
              ? " (the instance's own folder and the service host folders whole; of Web and Logs "
                "only what this program wrote there: the files of the pool ledger, the hosts' "
                "configuration even when edited since, the portal's App_Data run-time folders, "
                "the per-install logs)"
              : " (the instance's own folder, the service host folders and Web whole, no pool "
                "ledger telling the install's files in Web; of Logs only the per-install logs)";
  rule += ", what killed runs left under the program's own names, and the instance's own records";
  if (!kept.empty()) rule += "; kept " + DescribeKeptFiles(kept);
  return rule + ".";
}

}  // namespace morvantel::core::uninstall
