#include "platform/name_lookup/folder_name_cache.h"

#include <sys/stat.h>
#include <time.h>

#include <system_error>

#include "common/text/unicode_text.h"
#include "platform/name_lookup/case_insensitive_lookup.h"

namespace morvantel::platform {

namespace fs = std::filesystem;

namespace {

std::optional<timespec> ChangeTimeOf(const fs::path& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return status.st_ctim;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool NotLater(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

// The wall clock the file system stamps change times with (its coarse ticks and its finer
// readings alike are never later than this, read after the change).
timespec Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

using NamesByKey = std::unordered_map<std::string, std::set<std::string>>;

void Remember(NamesByKey& by_key, std::string name) {
  by_key[common::text::WindowsNameKey(name)].insert(std::move(name));
}

void Forget(NamesByKey& by_key, const std::string& name) {
  const auto found = by_key.find(common::text::WindowsNameKey(name));
  if (found == by_key.end()) return;
  found->second.erase(name);
  if (found->second.empty()) by_key.erase(found);
}

// Whether the path is the folder or lies below it, component by component.
bool IsAtOrBelow(const fs::path& folder, const fs::path& path) {
  auto inside = path.begin();
  for (const auto& part : folder) {
    if (inside == path.end() || *inside != part) return false;
    ++inside;
  }
  return true;
}

bool EntryExists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

}  // namespace

const FolderNameCache::Listing* FolderNameCache::CurrentListing(const fs::path& folder) {
  const std::optional<timespec> changed = ChangeTimeOf(folder);
  if (!changed) return nullptr;
  return ListingAt(folder, *changed);
}

const FolderNameCache::Listing* FolderNameCache::ListingAt(const fs::path& folder,
                                                           const timespec& changed) {
  Listing& listing = listings_[folder];
  if (listing.read &&
      (SameTime(listing.changed, changed) ||
       (listing.own_change_until && NotLater(changed, *listing.own_change_until)))) {
    listing.changed = changed;
    listing.own_change_until.reset();
    return &listing;
  }
  listing =
      Listing{.read = true, .changed = changed, .own_change_until = std::nullopt, .by_key = {}};
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) {
    listings_.erase(folder);
    return nullptr;
  }
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    Remember(listing.by_key, entries->path().filename().string());
  }
  return &listing;
}

std::optional<std::string> FolderNameCache::OtherSpellingOf(const fs::path& folder,
                                                            std::string_view name,
                                                            const timespec& changed) {
  const std::lock_guard<std::mutex> guard(mutex_);
  const Listing* listing = ListingAt(folder, changed);
  if (listing == nullptr) return std::nullopt;
  const auto found = listing->by_key.find(common::text::WindowsNameKey(name));
  if (found == listing->by_key.end()) return std::nullopt;
  for (const std::string& spelling : found->second) {
    if (spelling != name) return spelling;
  }
  return std::nullopt;
}

std::optional<std::string> FolderNameCache::ExistingEntryNamed(const fs::path& folder,
                                                               std::string_view name) {
  if (EntryExists(folder / std::string(name))) return std::string(name);
  const std::lock_guard<std::mutex> guard(mutex_);
  const Listing* listing = CurrentListing(folder);
  if (listing == nullptr) return std::nullopt;
  const auto found = listing->by_key.find(common::text::WindowsNameKey(name));
  if (found == listing->by_key.end()) return std::nullopt;
  return *found->second.begin();
}

fs::path FolderNameCache::ResolveExistingCase(const fs::path& base, const fs::path& relative) {
  return platform::ResolveExistingCase(base, relative,
                                       [this](const fs::path& folder, std::string_view name) {
                                         return ExistingEntryNamed(folder, name);
                                       });
}

FolderNameCache::Listing* FolderNameCache::ListingToUpdate(const fs::path& folder) {
  const auto found = listings_.find(folder);
  if (found == listings_.end() || !found->second.read) return nullptr;
  found->second.own_change_until = Now();
  return &found->second;
}

void FolderNameCache::NoteMade(const fs::path& folder, std::string_view name) {
  const std::lock_guard<std::mutex> guard(mutex_);
  if (Listing* listing = ListingToUpdate(folder)) Remember(listing->by_key, std::string(name));
}

void FolderNameCache::NoteGone(const fs::path& folder, std::string_view name) {
  const std::lock_guard<std::mutex> guard(mutex_);
  const fs::path gone = folder / std::string(name);
  // The listings of the folders that went with it: the folders that stand there later are
  // other folders. Below a path they sort right after it.
  for (auto below = listings_.lower_bound(gone);
       below != listings_.end() && IsAtOrBelow(gone, below->first);) {
    below = listings_.erase(below);
  }
  if (Listing* listing = ListingToUpdate(folder)) Forget(listing->by_key, std::string(name));
}

}  // namespace morvantel::platform
