/*
 * Lists where an archive's entries land and refuses a list whose entries cannot stand side by side
 * on Windows. LandingEntriesBelow or LandingEntriesByName builds the list;
 * RefuseEntriesWindowsCannotPlace then feeds it in order to one Claims object, which records every
 * folder and file path an entry names and throws ArchiveError on the first conflict. The list
 * points at the archive's entries and the claims point at the list, so each must outlive what
 * refers to it.
 */
#include "common/archive/entry_names.h"

#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/archive/contained_path.h"
#include "common/errors/stop_requested.h"
#include "common/fs/windows_names.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::common::archive {

namespace {

constexpr std::string_view kCaseNote =
    " (names that differ only in letter case are one name on Windows)";

bool IsFolderEntry(const ZipEntryInfo& entry, std::string_view forward_name) {
  return entry.kind == ZipEntryKind::Folder || forward_name.ends_with('/');
}

bool IsFileOrFolder(const ZipEntryInfo& entry) {
  return entry.kind == ZipEntryKind::File || entry.kind == ZipEntryKind::Folder;
}

// The name without a folder entry's trailing "/".
std::string_view WithoutTrailingSlashes(std::string_view name) {
  while (name.ends_with('/')) name.remove_suffix(1);
  return name;
}

std::string Shown(const LandingEntry& entry) {
  return ToForwardSlashes(entry.entry->name);
}

// A path an earlier entry names: as a file it lands on, or as a folder it makes.
struct Claim {
  const LandingEntry* by = nullptr;
  std::string spelled;  // the path as that entry spells it
  bool file = false;
};

[[noreturn]] void RefuseSecondFile(const LandingEntry& second, const Claim& first) {
  // Both sides are landings, not raw names, so "a/./b" after "a//b" counts as a repeat. A
  // difference here can only be one that the Windows key ignores, as between "Web.config" and
  // "web.config".
  if (first.spelled == second.landing) {
    throw ArchiveError("ZIP entry '" + Shown(second) + "' appears more than once in the archive.");
  }
  throw ArchiveError("ZIP entry '" + Shown(second) + "' names the same file as '" +
                     Shown(*first.by) +
                     "' (names that differ only in letter case are one file on Windows).");
}

[[noreturn]] void RefuseFileAndFolder(const LandingEntry& second, const Claim& first,
                                      std::string_view spelled) {
  // Take calls this only when exactly one of the two is a file, so the kind of the earlier claim
  // also settles the kind of the second.
  const std::string what = first.file ? "' puts a folder where '" : "' puts a file where '";
  const std::string earlier = first.file ? "' puts a file" : "' puts a folder";
  const std::string note = first.spelled == spelled ? "" : std::string(kCaseNote);
  throw ArchiveError("ZIP entry '" + Shown(second) + what + Shown(*first.by) + earlier + note +
                     ".");
}

// A part of the entry's landing that Windows would read otherwise.
void RefuseNameWindowsReadsOtherwise(const LandingEntry& entry, std::string_view part, bool file) {
  const std::optional<fs::WindowsNameFinding> finding = fs::JudgeWindowsNameToMake(part);
  if (!finding) return;
  throw ArchiveError(
      "ZIP entry '" + text::EscapeControlCharacters(Shown(entry)) + "' " +
      fs::DescribeWindowsNameFinding(
          *finding, part, file ? fs::WindowsNameKind::kFile : fs::WindowsNameKind::kFolder));
}

// The paths named so far, by their key as Windows compares names.
class Claims {
 public:
  // Claims each leading path of the landing, not just the whole. A file "A/x" claims "A" as a
  // folder and "A/x" as a file; a later file "a" meets the first claim under the same key and is
  // refused, with the case note because "A" and "a" are spelled differently.
  void Add(const LandingEntry& entry) {
    const std::vector<std::string_view> parts = text::Split(entry.landing, '/');
    std::string spelled;
    std::string key;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const bool file = i + 1 == parts.size() && !entry.folder;
      RefuseNameWindowsReadsOtherwise(entry, parts[i], file);
      if (i > 0) {
        spelled += '/';
        key += '/';
      }
      spelled += parts[i];
      key += text::WindowsNameKey(parts[i]);
      Take(entry, spelled, key, file);
    }
  }

 private:
  void Take(const LandingEntry& entry, const std::string& spelled, const std::string& key,
            bool file) {
    // An existing claim is left untouched, so messages name the earliest entry. A folder meeting a
    // folder passes both tests below, which lets many files share a parent.
    const auto [it, added] = claims_.try_emplace(key, Claim{&entry, spelled, file});
    if (added) return;
    const Claim& earlier = it->second;
    if (earlier.file && file) RefuseSecondFile(entry, earlier);
    if (earlier.file || file) RefuseFileAndFolder(entry, earlier, spelled);
  }

  std::unordered_map<std::string, Claim> claims_;
};

}  // namespace

std::vector<LandingEntry> LandingEntriesBelow(const ZipArchive& archive,
                                              const std::filesystem::path& root,
                                              const std::stop_token& stop) {
  std::vector<LandingEntry> entries;
  for (const ZipEntryInfo& entry : archive.Entries()) {
    errors::ThrowIfStopRequested(stop);
    if (!IsFileOrFolder(entry)) continue;
    const std::string name = ToForwardSlashes(entry.name);
    // A trailing slash would end the landing in an empty part. IsFolderEntry below still gets the
    // unstripped name, where that slash marks a folder.
    const std::optional<std::string> landing = LandingName(root, WithoutTrailingSlashes(name));
    if (!landing) continue;
    entries.push_back({&entry, *landing, IsFolderEntry(entry, name)});
  }
  return entries;
}

// The name's parts without empty and "." parts, a ".." part taking the one before it away
// as a path below a folder reads it (one with none before it stays).
std::string LexicalLanding(std::string_view forward_name) {
  std::vector<std::string_view> kept;
  for (std::string_view part : text::Split(forward_name, '/')) {
    if (part.empty() || part == ".") continue;
    // In "a/../../b" the first ".." removes "a", the second finds nothing before it and stays,
    // giving "../b". The test against ".." keeps leading ones from cancelling each other.
    if (part == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  return text::Join(kept, "/");
}

std::vector<LandingEntry> LandingEntriesByName(const ZipArchive& archive) {
  std::vector<LandingEntry> entries;
  // Unlike LandingEntriesBelow, this loop does not filter by kind, so a symbolic link takes part
  // as a file unless its name ends in a slash.
  for (const ZipEntryInfo& entry : archive.Entries()) {
    const std::string name = ToForwardSlashes(entry.name);
    std::string landing = LexicalLanding(name);
    // Names such as "./" or "a/.." mean the root itself and have no path to claim.
    if (landing.empty()) continue;
    entries.push_back({&entry, std::move(landing), IsFolderEntry(entry, name)});
  }
  return entries;
}

void RefuseEntriesWindowsCannotPlace(const std::vector<LandingEntry>& entries,
                                     const std::stop_token& stop) {
  Claims claims;
  for (const LandingEntry& entry : entries) {
    errors::ThrowIfStopRequested(stop);
    claims.Add(entry);
  }
}

void RefuseEntriesWindowsCannotPlace(const ZipArchive& archive) {
  RefuseEntriesWindowsCannotPlace(LandingEntriesByName(archive));
}

}  // namespace morvantel::common::archive
