#pragma once

// Files unpacked from an archive with the SHA-256 of the very bytes that were written, and
// the comparison of such files with a list of digests that vouches for them.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvantel::common::trust {

// A file's name relative to the folder it was unpacked into ("/"-separated) and the
// SHA-256 (lower-case hex) of its bytes.
using FileDigests = std::map<std::string, std::string>;

// Unpacks the archive as common::archive::Extractor::ExtractZip does and returns the
// digest of every file written, taken from the bytes as they went to disk, so proving
// them costs no second read. Two file entries of one name are refused with
// common::archive::ArchiveError ("ZIP entry '<name>' appears more than once in the
// archive."): the file left on disk would not be the one a listed digest was compared
// with.
FileDigests ExtractZipWithDigests(const std::filesystem::path& archive,
                                  const std::filesystem::path& destination, bool overwrite);

// The first file that a list of digests does not vouch for.
struct UnprovenFile {
  enum class Kind { kMismatch, kMissing, kUnlisted };
  Kind kind = Kind::kMismatch;
  std::string name;
  std::string expected;  // the listed digest (mismatch, missing)
  std::string actual;    // the file's digest (mismatch, unlisted)
};

// What the list says about the files. Listed names are looked at in the list's order
// (a digest that differs, ignoring the hex digits' case, or a file that is absent), then
// the files the list does not name, in name order. Names compare exactly. `exempt` names
// the files that need no digest (the list's own document and its signatures); a listed
// name for which `may_be_absent` says yes is not reported when absent.
std::optional<UnprovenFile> FindUnprovenFile(
    const std::vector<std::pair<std::string, std::string>>& listed, const FileDigests& files,
    const std::function<bool(std::string_view name)>& exempt,
    const std::function<bool(std::string_view name)>& may_be_absent = nullptr);

}  // namespace morvantel::common::trust
