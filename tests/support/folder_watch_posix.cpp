#include "tests/support/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace morvantel::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF;

std::string WhatHappened(std::uint32_t mask) {
  if ((mask & IN_CREATE) != 0) return "made";
  if ((mask & (IN_DELETE | IN_DELETE_SELF)) != 0) return "removed";
  if ((mask & (IN_MOVED_FROM | IN_MOVED_TO)) != 0) return "moved";
  if ((mask & IN_CLOSE_WRITE) != 0) return "written";
  return "changed";
}

}  // namespace

FolderWatch::FolderWatch(const fs::path& root) : root_(root) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  Watch(root_);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.is_directory() && !entry.is_symlink()) Watch(entry.path());
  }
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void FolderWatch::Watch(const fs::path& folder) {
  const int watch = ::inotify_add_watch(fd_, folder.c_str(), kWatched);
  if (watch < 0) throw std::system_error(errno, std::generic_category(), folder.string());
  watched_.emplace_back(watch, folder);
}

std::vector<std::string> FolderWatch::Changes() {
  std::vector<std::string> changes;
  alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t length = ::read(fd_, buffer.data(), buffer.size());
    if (length <= 0) break;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_IGNORED) != 0) continue;
      fs::path folder;
      for (const auto& [watch, path] : watched_) {
        if (watch == event->wd) folder = path;
      }
      const fs::path changed = event->len > 0 ? folder / event->name : folder;
      changes.push_back(WhatHappened(event->mask) + " " +
                        changed.lexically_relative(root_).string());
    }
  }
  return changes;
}

}  // namespace morvantel::testing
