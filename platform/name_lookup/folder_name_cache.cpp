#include "platform/name_lookup/folder_name_cache.h"

#include <dirent.h>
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

void Remember(NamesByKey& by_key, const std::string& key, std::string_view name) {
  by_key[key].emplace(name);
}

void Forget(NamesByKey& by_key, const std::string& key, std::string_view name) {
  const auto found = by_key.find(key);
  if (found == by_key.end()) return;
  found->second.erase(std::string(name));
  if (found->second.empty()) by_key.erase(found);
}

// The names the folder lists; nothing when it cannot be listed.
std::optional<NamesByKey> NamesListed(const std::string& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return std::nullopt;
  NamesByKey by_key;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    Remember(by_key, common::text::WindowsNameKey(name), name);
  }
  ::closedir(listing);
  return by_key;
}

bool EntryExists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::string Joined(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined.append(name);
  return joined;
}

}  // namespace

const FolderNameCache::Listing* FolderNameCache::CurrentListing(const fs::path& folder) {
  const std::optional<timespec> changed = ChangeTimeOf(folder);
  if (!changed) return nullptr;
  return ListingAt(folder.native(), *changed);
}

const FolderNameCache::Listing* FolderNameCache::ListingAt(std::string_view folder,
                                                           const timespec& changed) {
  const auto found = listings_.find(folder);
  if (found != listings_.end()) {
    Listing& listing = found->second;
    if (SameTime(listing.changed, changed) ||
        (listing.own_change_until && NotLater(changed, *listing.own_change_until))) {
      listing.changed = changed;
      listing.own_change_until.reset();
      return &listing;
    }
  }
  std::string path(folder);
  std::optional<NamesByKey> names = NamesListed(path);
  if (!names) {
    if (found != listings_.end()) listings_.erase(found);
    return nullptr;
  }
  Listing& listing = listings_[std::move(path)];
  listing =
      Listing{.changed = changed, .own_change_until = std::nullopt, .by_key = std::move(*names)};
  return &listing;
}

std::optional<std::string> FolderNameCache::OtherSpellingOf(const fs::path& folder,
                                                            std::string_view name,
                                                            const timespec& changed) {
  return OtherSpellingOf(std::string_view(folder.native()), name, changed);
}

std::optional<std::string> FolderNameCache::OtherSpellingOf(std::string_view folder,
                                                            std::string_view name,
                                                            const timespec& changed) {
  const std::string key = common::text::WindowsNameKey(name);
  const std::lock_guard<std::mutex> guard(mutex_);
  const Listing* listing = ListingAt(folder, changed);
  if (listing == nullptr) return std::nullopt;
  const auto found = listing->by_key.find(key);
  if (found == listing->by_key.end()) return std::nullopt;
  for (const std::string& spelling : found->second) {
    if (spelling != name) return spelling;
  }
  return std::nullopt;
}

std::optional<std::string> FolderNameCache::ExistingEntryNamed(const fs::path& folder,
                                                               std::string_view name) {
  if (EntryExists(folder / std::string(name))) return std::string(name);
  const std::string key = common::text::WindowsNameKey(name);
  const std::lock_guard<std::mutex> guard(mutex_);
  const Listing* listing = CurrentListing(folder);
  if (listing == nullptr) return std::nullopt;
  const auto found = listing->by_key.find(key);
  if (found == listing->by_key.end()) return std::nullopt;
  return *found->second.begin();
}

fs::path FolderNameCache::ResolveExistingCase(const fs::path& base, const fs::path& relative) {
  return platform::ResolveExistingCase(base, relative,
                                       [this](const fs::path& folder, std::string_view name) {
                                         return ExistingEntryNamed(folder, name);
                                       });
}

FolderNameCache::Listing* FolderNameCache::ListingToUpdate(std::string_view folder) {
  const auto found = listings_.find(folder);
  if (found == listings_.end()) return nullptr;
  found->second.own_change_until = Now();
  return &found->second;
}

void FolderNameCache::NoteMade(const fs::path& folder, std::string_view name) {
  NoteMade(std::string_view(folder.native()), name);
}

void FolderNameCache::NoteMade(std::string_view folder, std::string_view name) {
  const std::string key = common::text::WindowsNameKey(name);
  const std::lock_guard<std::mutex> guard(mutex_);
  if (Listing* listing = ListingToUpdate(folder)) Remember(listing->by_key, key, name);
}

void FolderNameCache::NoteGone(const fs::path& folder, std::string_view name) {
  NoteGone(std::string_view(folder.native()), name);
}

void FolderNameCache::NoteGone(std::string_view folder, std::string_view name) {
  const std::string key = common::text::WindowsNameKey(name);
  const std::string gone = Joined(folder, name);
  const std::string below = gone + '/';
  const std::lock_guard<std::mutex> guard(mutex_);
  // The listings of the folders that went with it: the folders that stand there later are
  // other folders.
  if (const auto found = listings_.find(gone); found != listings_.end()) listings_.erase(found);
  for (auto at = listings_.lower_bound(below);
       at != listings_.end() && at->first.starts_with(below);) {
    at = listings_.erase(at);
  }
  if (Listing* listing = ListingToUpdate(folder)) Forget(listing->by_key, key, name);
}

}  // namespace morvantel::platform
