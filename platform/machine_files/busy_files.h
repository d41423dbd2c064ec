#pragma once

#include <filesystem>
#include <vector>

namespace morvantel::platform {

// The files of the machine that Windows would refuse to let go: the programs its running
// processes execute, and the files held open without shared delete (on this disk, an
// exclusive flock such as the run lock's). Read from the live processes at the moment of
// one operation; every path is canonical and lies inside the machine's root.
struct BusyFiles {
  std::vector<std::filesystem::path> executing;
  std::vector<std::filesystem::path> locked;
};

// Which of the two kinds an operation needs to know; the other is not read.
struct BusyKinds {
  bool executing = true;
  bool locked = true;
};

// The busy files inside `canonical_root` (a canonical folder): the executables of the live
// processes (/proc/<pid>/exe), and the files under exclusive flocks (/proc/locks) on the
// root's device, found among the open files of the process holding each.
BusyFiles GatherBusyFiles(const std::filesystem::path& canonical_root, BusyKinds kinds = {});

}  // namespace morvantel::platform
