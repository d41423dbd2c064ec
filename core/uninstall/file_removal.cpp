#include "core/uninstall/file_removal.h"

#include <cerrno>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "common/fs/file_system.h"
#include "common/fs/file_system_errors.h"
#include "common/fs/path_safety.h"

namespace morvantel::core::uninstall {

namespace fs = std::filesystem;

namespace {

using common::fs::Files;

[[noreturn]] void Fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

[[noreturn]] void Fail(const char* what, const fs::path& path, const std::error_code& error) {
  throw fs::filesystem_error(what, path, error);
}

// The entry's own status; a path that cannot be examined fails as `what`.
fs::file_type TypeOrFail(const fs::path& path, const char* what) {
  try {
    return Files().Status(path).type();
  } catch (const fs::filesystem_error& failure) {
    Fail(what, path, failure.code());
  }
}

// A folder between the anchor and the target: a link there is refused, not followed.
void RequireFolderOnTheWay(const fs::path& shown) {
  switch (TypeOrFail(shown, "cannot open folder")) {
    case fs::file_type::directory:
      return;
    case fs::file_type::symlink:
      Fail("a link stands in the place of a folder and is not followed", shown, ELOOP);
    case fs::file_type::not_found:
      Fail("cannot open folder", shown, ENOENT);
    default:
      Fail("cannot open folder", shown, ENOTDIR);
  }
}

// The folder the walk starts from, which the caller trusts: a link there is followed.
void RequireStartingFolder(const fs::path& folder) {
  const fs::file_type type = TypeOrFail(folder, "cannot open folder");
  if (type == fs::file_type::not_found) Fail("cannot open folder", folder, ENOENT);
  if (type != fs::file_type::directory && type != fs::file_type::symlink) {
    Fail("cannot open folder", folder, ENOTDIR);
  }
}

// Checks the way from the anchor down to the folder that holds the target, and gives the
// target's normal form.
fs::path CheckWayTo(const fs::path& target, const fs::path& anchor) {
  const fs::path normal_target = common::fs::NormalizeRoot(target);
  if (normal_target.filename().empty()) Fail("cannot remove a root", normal_target, EPERM);
  if (!anchor.empty()) {
    const fs::path normal_anchor = common::fs::NormalizeRoot(anchor);
    if (common::fs::IsStrictlyInside(normal_anchor, normal_target)) {
      RequireStartingFolder(normal_anchor);
      fs::path shown = normal_anchor;
      const fs::path relative = normal_target.lexically_relative(normal_anchor);
      for (auto part = relative.begin(); std::next(part) != relative.end(); ++part) {
        shown /= *part;
        RequireFolderOnTheWay(shown);
      }
      return normal_target;
    }
  }
  RequireStartingFolder(normal_target.parent_path());
  return normal_target;
}

void RemoveOne(const fs::path& shown) {
  try {
    if (!Files().Remove(shown)) Fail("cannot remove", shown, ENOENT);
  } catch (const fs::filesystem_error& failure) {
    Fail("cannot remove", shown, failure.code());
  }
}

// The tree removed entry by entry, each named when it fails: what tells the user which
// entry held the removal up when the removal of the whole tree failed part way.
void RemoveEntryByEntry(const fs::path& shown) {
  const fs::file_type type = TypeOrFail(shown, "cannot remove");
  if (type == fs::file_type::not_found) return;  // gone meanwhile
  if (type == fs::file_type::directory) {
    std::vector<common::fs::FolderEntry> entries;
    try {
      entries = Files().List(shown);
    } catch (const fs::filesystem_error& failure) {
      Fail("cannot open folder", shown, failure.code());
    }
    for (const common::fs::FolderEntry& entry : entries) RemoveEntryByEntry(entry.path);
  }
  RemoveOne(shown);
}

}  // namespace

void NoFollowFileRemoval::RemoveTree(const fs::path& target, const fs::path& anchor) {
  const fs::path shown = CheckWayTo(target, anchor);
  if (TypeOrFail(shown, "cannot remove") == fs::file_type::not_found) return;
  try {
    Files().RemoveTree(shown);
  } catch (const fs::filesystem_error& failure) {
    // A rule of the machine (a file in use below) refused the whole tree before any of it
    // went: that is the answer. Any other failure came part way; the walk names the entry.
    if (&failure.code().category() == &common::fs::WindowsFileErrorCategory()) throw;
    RemoveEntryByEntry(shown);
  }
}

void NoFollowFileRemoval::RemoveEmptyDirectory(const fs::path& directory, const fs::path& anchor) {
  const fs::path shown = CheckWayTo(directory, anchor);
  const fs::file_type type = TypeOrFail(shown, "cannot remove");
  if (type == fs::file_type::not_found) Fail("cannot remove", shown, ENOENT);
  if (type != fs::file_type::directory) Fail("cannot remove", shown, ENOTDIR);
  RemoveOne(shown);
}

void NoFollowFileRemoval::RemoveFile(const fs::path& file, const fs::path& anchor) {
  const fs::path shown = CheckWayTo(file, anchor);
  const fs::file_type type = TypeOrFail(shown, "cannot remove");
  if (type == fs::file_type::not_found) Fail("cannot remove", shown, ENOENT);
  if (type == fs::file_type::directory) Fail("cannot remove", shown, EISDIR);
  RemoveOne(shown);
}

}  // namespace morvantel::core::uninstall
