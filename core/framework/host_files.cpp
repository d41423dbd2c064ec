#include "core/framework/host_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "common/fs/file_write_error.h"
#include "common/time/date_time.h"

namespace morvantel::core::framework::host_files {

namespace {

[[noreturn]] void ThrowErrno(const char* what, const std::filesystem::path& file) {
  throw std::filesystem::filesystem_error(what, file,
                                          std::error_code(errno, std::generic_category()));
}

}  // namespace

std::vector<std::filesystem::path> ListFilesRecursive(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  // The iterator does not descend into a linked folder; the link itself is an entry.
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    std::error_code ignored;
    if (!it->is_symlink(ignored) && it->is_directory(ignored)) continue;
    files.push_back(it->path().lexically_relative(root));
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.generic_string() < b.generic_string(); });
  return files;
}

bool IsLink(const std::filesystem::path& path) {
  std::error_code unreadable;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, unreadable));
}

void WriteWholeFile(const std::filesystem::path& file, const std::string& bytes) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  if (IsLink(file)) std::filesystem::remove(file);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) ThrowErrno("cannot create the file", file);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw common::fs::FileWriteError("cannot write the file", file,
                                       std::error_code(error, std::generic_category()),
                                       bytes.size());
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    throw common::fs::FileWriteError("cannot close the file", file,
                                     std::error_code(errno, std::generic_category()), bytes.size());
  }
}

void CopyFileKeepingTime(const std::filesystem::path& source,
                         const std::filesystem::path& destination) {
  // Writing over a link would write into whatever it names, perhaps outside the folder.
  if (IsLink(destination)) std::filesystem::remove(destination);
  if (IsLink(source)) {
    std::error_code ignored;
    if (std::filesystem::exists(std::filesystem::symlink_status(destination, ignored))) {
      std::filesystem::remove(destination);
    }
    std::filesystem::copy_symlink(source, destination);
    return;
  }
  std::filesystem::copy_file(source, destination,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::last_write_time(destination, std::filesystem::last_write_time(source));
}

namespace {

// Each folder of the relative folder path below the root, a link on the way replaced.
void MakeRealFolders(const std::filesystem::path& root, const std::filesystem::path& folder) {
  std::filesystem::create_directories(root);
  std::filesystem::path at = root;
  for (const auto& part : folder) {
    at /= part;
    if (IsLink(at)) std::filesystem::remove(at);
    std::filesystem::create_directory(at);
  }
}

}  // namespace

void CreateRealFoldersOf(const std::filesystem::path& root, const std::filesystem::path& relative) {
  MakeRealFolders(root, relative.parent_path());
}

std::vector<std::filesystem::path> CopyTreeOverwrite(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination) {
  std::filesystem::create_directories(destination);
  // Folders first, so that empty ones come across too; then the files and links in a fixed
  // order, so that the list of written paths does not depend on the file system's order.
  for (auto it = std::filesystem::recursive_directory_iterator(source);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    std::error_code ignored;
    if (!it->is_symlink(ignored) && it->is_directory(ignored)) {
      MakeRealFolders(destination, it->path().lexically_relative(source));
    }
  }
  std::vector<std::filesystem::path> written;
  for (const auto& relative : ListFilesRecursive(source)) {
    const auto target = destination / relative;
    CreateRealFoldersOf(destination, relative);
    CopyFileKeepingTime(source / relative, target);
    written.push_back(target);
  }
  return written;
}

std::optional<std::int64_t> LastWriteUtcTicks(const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::file_time_type written = std::filesystem::last_write_time(file, error);
  if (error) return std::nullopt;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  return common::time::kUnixEpochTicks + since_epoch.count() / 100;
}

std::string AbsoluteText(const std::filesystem::path& path) {
  return std::filesystem::absolute(path).lexically_normal().string();
}

}  // namespace morvantel::core::framework::host_files
