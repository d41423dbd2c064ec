#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "core/logging/progress_sink.h"
#include "core/uninstall/file_removal.h"
#include "core/uninstall/uninstall_result.h"

namespace morvantel::core::uninstall {

// What of the installation folder's "Web" and "Logs" a run of this program wrote, told from
// what an operator put there since: an uninstall deletes only the former there, and keeps
// and names the rest.
//
// Web: the files the instance's pool ledger ("pool-manifest.json") records as placed from
// the payload, the hosts' configuration file of that name (edited since or not: the install
// writes that name, and it configures the instance that goes), what a killed write of it
// left beside it, and whatever lies in the folders the install makes there for the portal's
// run-time data (layout_names::kWebRunTimeFolders). A file the ledger records as kept from
// before the install ("retained-not-in-payload") was not placed by it. Logs: the per-install
// logs, directly in it. A link is nobody's file to judge: it stays.
//
// Every other folder the file step removes goes whole, as the manifest records it: the
// instance's own folder (its hosts, its applications and the store write there as they run,
// so nothing in it can be told an operator's) and the service host folders (the hosts write
// beside their programs as they run).
struct WrittenFilesSorting;

class WrittenFiles {
 public:
  // Nothing judged: every folder goes whole.
  WrittenFiles() = default;

  // Reads the instance's pool ledger now, from its own folder (instance_dir), before the
  // file step deletes that folder. A ledger that is missing, reached through a link from the
  // installation folder, or does not read, tells nothing: then Web goes whole as the manifest
  // records it, as it did before the ledger told files apart (an install from a template,
  // a removal an earlier version cut short after the instance's folder), and the file step
  // says so (ReportUnjudgedWeb, DescribeRemovalRule).
  static WrittenFiles Read(const common::instance_layout::InstanceLayout& layout,
                           const std::filesystem::path& instance_dir);

  // Whether the folder's files are judged one by one: the installation folder's "Logs", and
  // its "Web" when the ledger was read (as Windows compares folders). A link in the folder's
  // place is not judged: it is removed as itself.
  bool Judges(const std::filesystem::path& folder) const;
  // Whether Web is judged by the ledger; the line that says it goes whole when it is not.
  bool JudgesWeb() const;
  void ReportUnjudgedWeb(logging::ProgressSink* progress) const;
  // Whether this program wrote the file (a plain file, not a link) of a judged folder.
  bool Wrote(const std::filesystem::path& file) const;
  // Why a file of a judged folder is not this program's, for the report.
  std::string WhyNotWritten(const std::filesystem::path& file) const;

 private:
  friend std::optional<WrittenFilesSorting> SortWrittenFiles(const std::filesystem::path&,
                                                             const WrittenFiles&, UninstallResult&,
                                                             logging::ProgressSink*);
  enum class Region;
  Region RegionOf(const std::filesystem::path& folder) const;
  // The region of a folder below one of the region, by the folder's key (PathKey).
  Region RegionBelow(Region region, const std::string& folder_key) const;
  // file_key: the file's key (PathKey), asked for only where the ledger decides.
  bool WroteIn(Region region, const std::filesystem::path& file,
               const std::function<std::string()>& file_key) const;
  // Sorts the folder's entries, and those of the folders below it, into the sorting; dir_key:
  // the folder's key, which its entries' keys extend.
  void Sort(const std::filesystem::path& dir, const std::string& dir_key, Region region,
            WrittenFilesSorting& sorting) const;
  bool InWeb(const std::filesystem::path& file) const;

  std::filesystem::path web_;   // normalised; empty: nothing judged
  std::filesystem::path logs_;  // normalised
  std::filesystem::path ledger_;
  bool ledgerRead_ = false;
  // The files placed in Web by the ledger, the configuration and its temporaries: normalised
  // and in upper case, as Windows compares paths.
  std::unordered_set<std::string> written_;
  // The portal's run-time folders in Web, in the same form.
  std::unordered_set<std::string> runTimeFolders_;
};

// What of a judged folder this program wrote and what it did not, found without following a
// link: the files to delete, the files to keep (a link among them), and the folders below it,
// deepest first, to prune once emptied.
struct WrittenFilesSorting {
  std::vector<std::filesystem::path> written;
  std::vector<std::filesystem::path> kept;
  std::vector<std::filesystem::path> folders;
};

// The sorting of the folder; nothing (a warning, the folder a survivor) when it cannot be
// listed, so that nothing in it is judged on a part of its listing.
std::optional<WrittenFilesSorting> SortWrittenFiles(const std::filesystem::path& folder,
                                                    const WrittenFiles& written,
                                                    UninstallResult& result,
                                                    logging::ProgressSink* progress);

// Deletes each written file, then the folders below the judged folder that this left empty;
// every kept file stays, named in a line and among the result's Kept. A file or folder that
// would not go is a warning and a survivor. root: the anchor of every removal.
void DeleteSortedFiles(const std::filesystem::path& folder, const WrittenFilesSorting& sorting,
                       const WrittenFiles& written, FileRemoval& removal,
                       const std::filesystem::path& root, UninstallResult& result,
                       logging::ProgressSink* progress);

// "<N> file(s) no run of this program wrote: " and the first six, ", ..." after them when
// there are more.
std::string DescribeKeptFiles(const std::vector<std::string>& kept);

// What this uninstall deletes, as the install root's closing line states it: with an install
// manifest (recorded) its folders, without one the folders an install of the instance makes
// where the folder proved to hold it; of them the instance's own folder and the service host
// folders whole, of Web (when its ledger was read, web_judged) and Logs only what this
// program wrote; then the files it kept, when it kept any.
std::string DescribeRemovalRule(bool recorded, bool web_judged,
                                const std::vector<std::string>& kept);

}  // namespace morvantel::core::uninstall
