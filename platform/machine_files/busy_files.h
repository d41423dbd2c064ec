#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine_files/machine_paths.h"

namespace morvantel::platform {

// A file under an exclusive flock, as /proc/locks names it: its device and inode.
using LockedFile = FileIdentity;

// The files of the machine that Windows would refuse to let go: the programs its running
// processes execute (canonical paths inside the machine's root), and the files held open
// without shared delete (on this disk, an exclusive flock such as the run lock's; those on
// the root's device). Read from the live processes at the moment of one operation.
struct BusyFiles {
  std::vector<std::filesystem::path> executing;
  // The flocks as /proc/locks lists them, read once, and the machine's device among them:
  // only the lines an entry asks about are read.
  std::string locks;
  LockedFile device;
  std::string device_text;
};

// Which of the two kinds an operation needs to know; the other is not read.
struct BusyKinds {
  bool executing = true;
  bool locked = true;
};

// Where the busy files of a machine are looked for: its folder as the processes' links name
// it, and the device that folder lies on, read once (a lock is told by its file's device and
// inode, and the machine's folder stays where it is).
struct BusyScope {
  std::filesystem::path canonical_root;
  std::optional<LockedFile> device;  // the device's numbers; inode unused
  // The device as /proc/locks writes it (" 08:01:"), which tells the lines worth reading.
  std::string device_text;
};
BusyScope BusyScopeOf(const std::filesystem::path& canonical_root);

// The busy files of the machine: the executables of the live processes (/proc/<pid>/exe)
// inside its folder, and the exclusive flocks (/proc/locks) on its device. A lock is told by
// its file's inode, so that no process's open files need be read: the other programs of
// this disk may hold thousands.
BusyFiles GatherBusyFiles(const BusyScope& scope, BusyKinds kinds = {});

// Whether the (resolved) entry itself is a locked file, or, when it is a folder, any entry in
// the folder tree it heads is (locks on the machine's device only). Nothing is looked at
// unless some lock is held there; the entry is told by the identity its resolving found, and
// its tree by the inodes its folders list, without examining each entry.
bool HoldsALockedFile(const BusyFiles& busy, const ResolvedPath& entry);

}  // namespace morvantel::platform
