#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/trust/sha256.h"
#include "core/net/http_errors.h"

namespace morvantel::core::net {

namespace fs = std::filesystem;
using common::trust::IncrementalSha256;

// A transfer writes the destination path followed by ".part" until its digest is proven;
// an interrupted transfer leaves that file behind so that the next one can resume.
inline constexpr int kPartialContent = 206;

// The length of the partial file, 0 when there is none.
std::uintmax_t PartialLength(const fs::path& partial);

// Puts the verified file in place of whatever file stood at the destination. The move
// itself never replaces, so something that appears there in between is not overwritten,
// and a folder at the destination is never removed (the move fails, the file stays).
void MoveVerifiedIntoPlace(const fs::path& partial, const fs::path& destination);

[[noreturn]] void ThrowPartialFileError(const char* what, const fs::path& path);

// A file descriptor that is closed when it goes out of scope.
class FileHandle {
 public:
  FileHandle(const fs::path& path, int flags) : path_(path) {
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      ThrowPartialFileError("cannot open", path);
    }
  }
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  void WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        ThrowPartialFileError("cannot write", path_);
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  // Answers 0 at the end of the file.
  std::size_t Read(char* buffer, std::size_t capacity) {
    for (;;) {
      const ssize_t read = ::read(fd_, buffer, capacity);
      if (read >= 0) return static_cast<std::size_t>(read);
      if (errno != EINTR) ThrowPartialFileError("cannot read", path_);
    }
  }

  void Close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
      ThrowPartialFileError("cannot close", path_);
    }
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// The receiving end of one successful answer: the partial file being appended to and the
// digest of everything in it. Bytes that arrived stay in the file whatever ends the
// transfer, so that the next call can resume after them.
class PartialFileTransfer {
 public:
  static constexpr std::size_t kBufferSize = 81'920;

  PartialFileTransfer(fs::path partial, std::uintmax_t resume_offset, const std::stop_token& cancel,
                      std::string cancelled_message)
      : partial_(std::move(partial)),
        resume_offset_(resume_offset),
        cancellation_(cancel),
        cancelled_message_(std::move(cancelled_message)) {
    buffer_.reserve(kBufferSize);
  }

  ~PartialFileTransfer() {
    if (!file_) return;
    try {
      Flush();
    } catch (const std::exception&) {
      // Already failing; what could not be kept is fetched again next time.
    }
  }

  PartialFileTransfer(const PartialFileTransfer&) = delete;
  PartialFileTransfer& operator=(const PartialFileTransfer&) = delete;

  // Called with the status of a successful answer, before its first body byte.
  void Begin(int status_code) {
    if (file_) return;
    if (resume_offset_ > 0 && status_code != kPartialContent) {
      // The server ignored the range and sends the whole file from its first byte.
      fs::remove(partial_);
      resume_offset_ = 0;
    }
    file_.emplace(partial_, O_WRONLY | O_CREAT | O_APPEND);
    if (resume_offset_ > 0) {
      HashBytesOnDisk();
    }
  }

  void Append(std::string_view piece) {
    if (cancellation_.stop_requested()) throw HttpCancelledError(cancelled_message_);
    digest_.Update(piece);
    while (!piece.empty()) {
      const std::size_t taken = std::min(piece.size(), kBufferSize - buffer_.size());
      buffer_.insert(buffer_.end(), piece.begin(), piece.begin() + taken);
      piece.remove_prefix(taken);
      if (buffer_.size() == kBufferSize) Flush();
    }
  }

  // Flushes and closes the partial file once the answer with this status is complete;
  // answers the upper-case hexadecimal digest of the file.
  std::string Finish(int status_code) {
    Begin(status_code);
    if (cancellation_.stop_requested()) throw HttpCancelledError(cancelled_message_);
    Flush();
    file_->Close();
    file_.reset();
    return digest_.UpperHexFinal();
  }

 private:
  void Flush() {
    file_->WriteAll({buffer_.data(), buffer_.size()});
    buffer_.clear();
  }

  void HashBytesOnDisk() {
    FileHandle existing(partial_, O_RDONLY);
    std::vector<char> piece(kBufferSize);
    while (const std::size_t read = existing.Read(piece.data(), piece.size())) {
      digest_.Update({piece.data(), read});
    }
  }

  fs::path partial_;
  std::uintmax_t resume_offset_;
  const std::stop_token& cancellation_;
  std::string cancelled_message_;
  std::optional<FileHandle> file_;
  std::vector<char> buffer_;
  IncrementalSha256 digest_;
};

}  // namespace morvantel::core::net
