#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace morvantel::platform {

// The lookups of case_insensitive_lookup.h, with the names of each folder remembered once it
// has been listed. A name that does not exist in its exact spelling is looked for among the
// folder's names ignoring case, which costs a listing of the folder; a program that fills a
// folder with many new files would list it once per file. The remembered names stay good
// while the folder's change time is the one seen when they were read, and the names this
// process makes or removes itself are noted as it does so (NoteMade, NoteGone), so filling
// a folder lists it once. A note costs no look at the disk: the change time the folder shows
// next is taken as the note's own while it is no later than the clock when the note was
// made. A change by another process shows in a later change time; one made in between, or
// within the same tick of the clock as this process's own, may go unseen until the folder
// changes again. Safe to use from several threads.
class FolderNameCache {
 public:
  std::optional<std::string> ExistingEntryNamed(const std::filesystem::path& folder,
                                                std::string_view name);
  std::filesystem::path ResolveExistingCase(const std::filesystem::path& base,
                                            const std::filesystem::path& relative);
  // The entry of the folder whose name equals `name` ignoring case but is spelled otherwise
  // (the first in byte order of those); nothing when there is none. For a caller that has
  // just found that `name` itself is not there and has read the folder's change time
  // (`changed`): the names remembered at that time are used, else the folder is listed.
  std::optional<std::string> OtherSpellingOf(const std::filesystem::path& folder,
                                             std::string_view name, const timespec& changed);
  // This process has just made the entry `name` in the folder.
  void NoteMade(const std::filesystem::path& folder, std::string_view name);
  // This process has just removed or moved away the entry `name` of the folder, with
  // everything below it.
  void NoteGone(const std::filesystem::path& folder, std::string_view name);
  // The same three for a folder given as the text of its path, as the remembered names
  // are kept by (no path is made of it).
  std::optional<std::string> OtherSpellingOf(std::string_view folder, std::string_view name,
                                             const timespec& changed);
  void NoteMade(std::string_view folder, std::string_view name);
  void NoteGone(std::string_view folder, std::string_view name);

 private:
  struct Listing {
    timespec changed{};
    // The clock when this process last noted a change of its own that the folder's change
    // time has not been seen to show yet.
    std::optional<timespec> own_change_until;
    // The names of each Windows name key (more than one only where the disk below tells
    // them apart), in byte order.
    std::unordered_map<std::string, std::set<std::string>> by_key;
  };
  // The folder's listing, read again when the folder changed since; nothing when it cannot
  // be listed.
  const Listing* CurrentListing(const std::filesystem::path& folder);
  // The same, for the folder's change time as the caller read it.
  const Listing* ListingAt(std::string_view folder, const timespec& changed);
  // The remembered listing of the folder, when there is one, marked as changed by this
  // process just now.
  Listing* ListingToUpdate(std::string_view folder);

  std::mutex mutex_;
  // By the folder's path as given (its native text: compared as text, not component by
  // component).
  std::map<std::string, Listing, std::less<>> listings_;
};

}  // namespace morvantel::platform
