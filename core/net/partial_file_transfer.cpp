#include "core/net/partial_file_transfer.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/fs/move_without_replacing.h"
#include "common/fs/whole_file.h"
#include "core/net/http_errors.h"
#include "core/net/http_status.h"

namespace morvantel::core::net {

using common::fs::Files;
using common::fs::OpenMode;

fs::path PartialPathOf(const fs::path& destination) {
  fs::path partial = destination;
  partial += kPartialSuffix;
  return partial;
}

std::uintmax_t PartialLength(const fs::path& partial) {
  return Files().TryFileSize(partial).value_or(0);
}

fs::path ValidatorPath(const fs::path& partial) {
  fs::path validator = partial;
  validator += ".validator";
  return validator;
}

std::optional<std::string> ResumeValidatorOf(const HttpResponseHead& head) {
  if (std::optional<std::string> etag = head.headers.Find("ETag")) {
    if (!etag->empty() && !etag->starts_with("W/")) return etag;
  }
  std::optional<std::string> modified = head.headers.Find("Last-Modified");
  if (modified && modified->empty()) return std::nullopt;
  return modified;
}

namespace {

// A validator that could not have come from a header line is no validator: the file may
// have been written by something else.
std::optional<std::string> StoredValidator(const fs::path& partial) {
  std::optional<std::string> stored = common::fs::TryReadWholeFile(ValidatorPath(partial));
  if (!stored || stored->empty() ||
      std::ranges::any_of(*stored, [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return std::nullopt;
  }
  return stored;
}

}  // namespace

void AddResumeHeaders(HttpRequest& request, const fs::path& partial, std::uintmax_t resume_offset) {
  if (resume_offset == 0) return;
  request.AddHeader("Range", "bytes=" + std::to_string(resume_offset) + "-");
  if (const std::optional<std::string> validator = StoredValidator(partial)) {
    request.AddHeader("If-Range", *validator);
  }
}

void RemovePartial(const fs::path& partial) {
  Files().Remove(partial);
  Files().Remove(ValidatorPath(partial));
}

void MoveVerifiedIntoPlace(const fs::path& partial, const fs::path& destination) {
  const fs::file_status existing = Files().Status(destination);
  if (fs::exists(existing) && !fs::is_directory(existing)) {
    Files().Remove(destination);
  }
  common::fs::MoveWithoutReplacing(partial, destination);
  Files().Remove(ValidatorPath(partial));
}

PartialFileTransfer::PartialFileTransfer(fs::path partial, std::uintmax_t resume_offset,
                                         const std::stop_token& cancel,
                                         std::string cancelled_message)
    : partial_(std::move(partial)),
      resume_offset_(resume_offset),
      cancellation_(cancel),
      cancelled_message_(std::move(cancelled_message)) {
  buffer_.reserve(kBufferSize);
}

PartialFileTransfer::~PartialFileTransfer() {
  if (!file_) return;
  try {
    Flush();
  } catch (const std::exception&) {
    // Already failing; what could not be kept is fetched again next time.
  }
}

void PartialFileTransfer::Begin(const HttpResponseHead& head) {
  if (file_) return;
  if (resume_offset_ > 0 && head.status_code != kPartialContent) {
    // The server ignored the range, or the file changed since the first bytes (If-Range),
    // and sends the whole file from its first byte. Removed rather than emptied, so that a
    // drive with a capacity counts none of the old bytes.
    Files().Remove(partial_);
    resume_offset_ = 0;
  }
  KeepValidator(head);
  file_ = Files().Open(partial_, OpenMode::Append);
  if (resume_offset_ > 0) {
    HashBytesOnDisk();
  }
}

void PartialFileTransfer::Append(std::string_view piece) {
  ThrowIfCancelled();
  digest_.Update(piece);
  appended_ += piece.size();
  while (!piece.empty()) {
    const std::size_t taken = std::min(piece.size(), kBufferSize - buffer_.size());
    buffer_.insert(buffer_.end(), piece.begin(), piece.begin() + taken);
    piece.remove_prefix(taken);
    if (buffer_.size() == kBufferSize) Flush();
  }
}

std::string PartialFileTransfer::Finish(const HttpResponseHead& head) {
  Begin(head);
  ThrowIfCancelled();
  Flush();
  // Some disks tell that they are full only when the bytes reach them, and a file that is
  // moved into place as verified must be there whole. A drive with room to spare for what
  // the file holds takes the bytes as they are written; only where the room is short is the
  // wait for the disk worth its cost (a download of hundreds of megabytes would wait about
  // as long again).
  if (RoomIsShort()) file_->Sync();
  const std::unique_ptr<common::fs::OpenedFile> file = std::move(file_);
  file->Close();
  return digest_.UpperHexFinal();
}

bool PartialFileTransfer::RoomIsShort() const {
  const std::optional<std::uintmax_t> room = Files().SpaceAvailable(partial_);
  return !room || *room < resume_offset_ + appended_;
}

void PartialFileTransfer::ThrowIfCancelled() const {
  if (cancellation_.stop_requested()) throw HttpCancelledError(cancelled_message_);
}

void PartialFileTransfer::Flush() {
  try {
    file_->Write({buffer_.data(), buffer_.size()});
  } catch (...) {
    // Not written again when the transfer ends: part of it may be in the file already, and
    // a second copy would make the file no beginning of the answer.
    buffer_.clear();
    throw;
  }
  buffer_.clear();
}

void PartialFileTransfer::KeepValidator(const HttpResponseHead& head) {
  const std::optional<std::string> validator = ResumeValidatorOf(head);
  if (validator) {
    if (validator != StoredValidator(partial_))
      Files().WriteFile(ValidatorPath(partial_), *validator);
  } else if (resume_offset_ == 0) {
    // A whole file without a validator: what an earlier answer left no longer describes it.
    Files().Remove(ValidatorPath(partial_));
  }
}

void PartialFileTransfer::HashBytesOnDisk() {
  const std::unique_ptr<common::fs::OpenedFile> existing = Files().Open(partial_, OpenMode::Read);
  std::vector<char> piece(kBufferSize);
  while (const std::size_t read = existing->Read(piece.data(), piece.size())) {
    digest_.Update({piece.data(), read});
  }
}

}  // namespace morvantel::core::net
