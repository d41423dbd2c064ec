#pragma once

#include <filesystem>
#include <vector>

namespace morvantel::platform {

// A file under an exclusive flock, as /proc/locks names it: its device and inode.
struct LockedFile {
  unsigned major = 0;
  unsigned minor = 0;
  std::uintmax_t inode = 0;
  friend bool operator==(const LockedFile&, const LockedFile&) = default;
};

// The files of the machine that Windows would refuse to let go: the programs its running
// processes execute (canonical paths inside the machine's root), and the files held open
// without shared delete (on this disk, an exclusive flock such as the run lock's; those on
// the root's device). Read from the live processes at the moment of one operation.
struct BusyFiles {
  std::vector<std::filesystem::path> executing;
  std::vector<LockedFile> locked;
};

// Which of the two kinds an operation needs to know; the other is not read.
struct BusyKinds {
  bool executing = true;
  bool locked = true;
};

// The busy files of the machine in `canonical_root` (a canonical folder): the executables of
// the live processes (/proc/<pid>/exe) inside it, and the exclusive flocks (/proc/locks) on
// its device. A lock is told by its file's inode, so that no process's open files need be
// read: the other programs of this disk may hold thousands.
BusyFiles GatherBusyFiles(const std::filesystem::path& canonical_root, BusyKinds kinds = {});

// Whether the entry itself (a link not followed) is a locked file, or, with `below`, any
// entry in the folder tree it heads is. The tree is walked only when some lock is held.
bool HoldsALockedFile(const std::vector<LockedFile>& locked, const std::filesystem::path& entry,
                      bool below);

}  // namespace morvantel::platform
