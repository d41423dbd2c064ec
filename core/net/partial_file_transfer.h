#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs/file_system.h"
#include "common/trust/sha256.h"
#include "core/net/http_request.h"
#include "core/net/http_response.h"

namespace morvantel::core::net {

namespace fs = std::filesystem;
using common::trust::IncrementalSha256;

// A transfer writes the destination path followed by ".part" until its digest is proven;
// an interrupted transfer leaves that file behind so that the next one can resume.
inline constexpr std::string_view kPartialSuffix = ".part";

// The partial file of a destination: its whole path followed by kPartialSuffix.
fs::path PartialPathOf(const fs::path& destination);

// The length of the partial file, 0 when there is none or it cannot be measured.
std::uintmax_t PartialLength(const fs::path& partial);

// Beside the partial file, "<partial>.validator" keeps what identified the file when its
// first bytes arrived: the answer's strong ETag, else its Last-Modified. A resume sends it
// as If-Range, so that a file republished in between comes back whole (200) at once
// instead of its new tail being spliced onto the old bytes.
fs::path ValidatorPath(const fs::path& partial);

// What identifies the answer's file for a later If-Range: its ETag when that is strong, else
// its Last-Modified; nothing when it has neither (a weak ETag cannot guard a range).
std::optional<std::string> ResumeValidatorOf(const HttpResponseHead& head);

// The resume fields of a request that continues the partial file after `resume_offset`
// bytes: "Range: bytes=<offset>-" and, when the first answer left a validator, If-Range
// with it. Nothing for an offset of 0.
void AddResumeHeaders(HttpRequest& request, const fs::path& partial, std::uintmax_t resume_offset);

// The partial file and its validator are gone (whatever of them was there).
void RemovePartial(const fs::path& partial);

// Puts the verified file in place of whatever file stood at the destination. The move
// itself never replaces, so something that appears there in between is not overwritten,
// and a folder at the destination is never removed (the move fails, the file stays).
// Its validator goes with it.
void MoveVerifiedIntoPlace(const fs::path& partial, const fs::path& destination);

// The receiving end of one successful answer: the partial file being appended to and the
// digest of everything in it. Bytes that arrived stay in the file whatever ends the
// transfer, so that the next call can resume after them. The file is opened once per answer
// and written in buffers of kBufferSize bytes through that one handle.
class PartialFileTransfer {
 public:
  static constexpr std::size_t kBufferSize = 81'920;

  PartialFileTransfer(fs::path partial, std::uintmax_t resume_offset, const std::stop_token& cancel,
                      std::string cancelled_message);
  ~PartialFileTransfer();

  PartialFileTransfer(const PartialFileTransfer&) = delete;
  PartialFileTransfer& operator=(const PartialFileTransfer&) = delete;

  // Called with the head of a successful answer, before its first body byte. An answer
  // that is not the asked-for rest (anything but 206 to a resume) is the whole file from
  // its first byte: the old bytes go, and the answer's validator is kept for the next
  // resume.
  void Begin(const HttpResponseHead& head);

  void Append(std::string_view piece);

  // Writes what is left and closes the partial file once the answer with this status is
  // complete, first waiting until its bytes are on the disk when the drive's room left is
  // less than the file holds (or cannot be told); answers the upper-case hexadecimal digest
  // of the file.
  std::string Finish(const HttpResponseHead& head);

 private:
  void ThrowIfCancelled() const;
  bool RoomIsShort() const;
  void Flush();
  void HashBytesOnDisk();
  void KeepValidator(const HttpResponseHead& head);

  fs::path partial_;
  std::uintmax_t resume_offset_;
  const std::stop_token& cancellation_;
  std::string cancelled_message_;
  std::unique_ptr<common::fs::OpenedFile> file_;
  std::vector<char> buffer_;
  IncrementalSha256 digest_;
  std::uintmax_t appended_ = 0;  // the answer's bytes so far
};

}  // namespace morvantel::core::net
