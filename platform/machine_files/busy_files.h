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
// processes execute (canonical paths inside the machine's root), the files held open
// without shared delete (on this disk, an exclusive flock such as the run lock's), and the
// files other processes hold open at all (an operator's log viewer, `sleep 300 <app.log`:
// what Windows' command shell opens for a redirection shares no deleting) inside its folder;
// those on the root's device. Read from the live processes at the moment of one operation.
struct BusyFiles {
  std::vector<std::filesystem::path> executing;
  // The flocks as /proc/locks lists them, read once, and the machine's device among them:
  // only the lines an entry asks about are read.
  std::string locks;
  LockedFile device;
  std::string device_text;
  // The regular files of the machine (on its device, inside its folder as the descriptors'
  // links name it) that another process has open, by inode, in order.
  std::vector<std::uintmax_t> open;
  // The current folders of the processes (canonical paths inside the machine's folder): a
  // shell that stands in a folder. Windows holds a process's current folder open, so neither
  // it nor a folder above it can be renamed, moved or removed while the process stands there.
  std::vector<std::filesystem::path> current_folders;
};

// Which of the kinds an operation needs to know; the others are not read. The open files are
// the dearest (every descriptor of every other process), so only a removal and a folder's
// rename or removal ask for them; the current folders cost one link per process, read in the
// pass that reads the programs, and only a folder's rename or removal asks for them.
struct BusyKinds {
  bool executing = true;
  bool locked = true;
  bool open = false;
  bool current_folders = false;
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
// and their current folders (/proc/<pid>/cwd, this process's own too, as Windows holds it)
// inside its folder, the exclusive flocks (/proc/locks) on its device, and the files inside
// its folder that the other processes have open (/proc/<pid>/fd; this process's own are its
// to let go). A lock or an open file is then told by its file's inode, so a folder's tree is
// walked only when a lock is held on the device or a file of the machine is open, and no
// process's open files are read unless the kinds ask for them.
BusyFiles GatherBusyFiles(const BusyScope& scope, BusyKinds kinds = {});

// The held file that keeps the (resolved) entry where it is: the entry itself when it is
// locked (or open, when `open_counts`), or, when it is a folder, such a file in the folder
// tree it heads, named below the entry's path (files on the machine's device only). Nothing
// is looked at unless some file is held there; the entry is told by the identity its
// resolving found, and its tree by the inodes its folders list, without examining each entry.
std::optional<std::filesystem::path> HeldFileIn(const BusyFiles& busy, const ResolvedPath& entry,
                                                bool open_counts);

}  // namespace morvantel::platform
