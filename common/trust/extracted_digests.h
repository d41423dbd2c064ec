#pragma once

// Files unpacked from an archive with the digests of the very bytes that were written, and
// the comparison of such files with a list of digests that vouches for them.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/trust/digest.h"

namespace morvantel::common::trust {

// The digests taken of one file's bytes (lower-case hex), by algorithm.
using FileDigest = std::map<DigestAlgorithm, std::string>;
// Files by the name they were unpacked under, relative to the destination, "/"-separated
// and normalised ("a/./b" and "a//b" are "a/b"), with the digests taken of each.
using FileDigests = std::map<std::string, FileDigest>;
// The algorithms to hash a file with as it is unpacked, by its name; none leaves it
// unhashed (it is still listed).
using DigestPlan = std::function<std::set<DigestAlgorithm>(std::string_view name)>;

// Unpacks the archive as common::archive::Extractor::ExtractZip does and returns every
// file written with the digests the plan asks for, taken from the bytes as they went to
// disk, so proving them costs no second read. Two entries that land on one file, exactly
// or as Windows compares names, and an entry whose name Windows reads otherwise, are
// refused by the extraction before anything is written
// (common::archive::RefuseEntriesWindowsCannotPlace: "ZIP entry '<name>' appears more than
// once in the archive.", "... names the same file as '<earlier>' ...", "... has the file
// name 'x.exe.', which ends in a dot; ..."): the file left on disk would not be the one a
// listed digest was compared with.
//
// The stop token is looked at before each entry and between the pieces of a large one: once
// it is triggered the extraction ends there with common::errors::StopRequestedError, what
// it wrote so far left on disk (as after any failure: the caller's folder to remove), the
// partly written entry removed.
FileDigests ExtractZipWithDigests(const std::filesystem::path& archive,
                                  const std::filesystem::path& destination, bool overwrite,
                                  const DigestPlan& plan, const std::stop_token& stop = {});

// What unpacking the archive into the destination would write, learnt before anything is
// written: the name of every file (named as ExtractZipWithDigests names it) and the bytes
// of the files `read_first` asks for, so that what those say (a manifest's algorithm) can
// decide how the rest is hashed as it is unpacked. Two entries that name one file are
// refused here already, as the extraction refuses them (nothing is read of such an
// archive); other entries the extraction would refuse are left out, and it refuses them
// itself. A triggered stop token ends it before the next entry it reads
// (common::errors::StopRequestedError).
struct UnpackPreview {
  std::set<std::string> names;
  std::map<std::string, std::string> read;
};
UnpackPreview PreviewUnpack(const std::filesystem::path& archive,
                            const std::filesystem::path& destination,
                            const std::function<bool(std::string_view name)>& read_first,
                            const std::stop_token& stop = {});

// The file a listed name stands for. A list may have been written on Windows, where "\"
// separates folders as "/" does and names that differ only in letter case name one file:
// a listed name is the file of exactly its name ("\" read as "/"), else the one file whose
// name equals it ignoring letter case. When two or more files equal it ignoring case and
// none exactly, it is ambiguous: which of them the digest vouches for cannot be told.
// The files of one archive unpacked by ExtractZipWithDigests never are (it refuses names
// that are one file on Windows); files gathered otherwise may be.
struct ListedFileMatch {
  enum class Kind { kFound, kAbsent, kAmbiguous };
  Kind kind = Kind::kAbsent;
  std::string file;                     // kFound
  std::vector<std::string> candidates;  // kAmbiguous, in name order
};

// Indexes the files once for any number of listed names; the files must outlive it.
class ListedNameIndex {
 public:
  explicit ListedNameIndex(const FileDigests& files);
  ListedFileMatch Match(std::string_view listed_name) const;

 private:
  const FileDigests& files_;
  // The files by their names upper-cased as Windows compares file names.
  std::unordered_map<std::string, std::vector<std::string>> by_folded_name_;
};

// The first listed file that the list does not vouch for.
struct UnprovenFile {
  enum class Kind { kMismatch, kMissing, kAmbiguous, kNotHashed };
  Kind kind = Kind::kMismatch;
  std::string name;                     // the listed name
  std::string file;                     // the file it matched (mismatch, not hashed)
  std::string expected;                 // the listed digest
  std::string actual;                   // the file's digest (mismatch)
  std::vector<std::string> candidates;  // the files it matched ignoring case (ambiguous)
};

// What a list says about the files.
struct ListedFilesJudgement {
  std::optional<UnprovenFile> unproven;
  // The files no listed name stands for, in name order, without the exempt ones.
  std::vector<std::string> unlisted;
};

// Judges the files by a list of digests in one algorithm. Listed names are looked at in the
// list's order: a digest that differs (ignoring the hex digits' case), a file that is
// absent or ambiguous, or one that was not hashed in that algorithm as it was unpacked, is
// unproven. `exempt` names the files that need no digest (the list's own document and its
// signatures); a listed name for which `may_be_absent` says yes is not reported when
// absent.
ListedFilesJudgement JudgeListedFiles(
    const std::vector<std::pair<std::string, std::string>>& listed, const FileDigests& files,
    DigestAlgorithm algorithm, const std::function<bool(std::string_view name)>& exempt,
    const std::function<bool(std::string_view name)>& may_be_absent = nullptr);

}  // namespace morvantel::common::trust
