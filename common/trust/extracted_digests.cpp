#include "common/trust/extracted_digests.h"

#include <memory>
#include <vector>

#include "common/archive/contained_path.h"
#include "common/archive/entry_names.h"
#include "common/archive/extractor.h"
#include "common/archive/zip_archive.h"
#include "common/errors/stop_requested.h"
#include "common/fs/path_safety.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::common::trust {

namespace {

// The digests of the file being unpacked, one hasher per algorithm the plan asked for.
struct FileBeingHashed {
  std::string name;
  std::vector<std::unique_ptr<IncrementalDigest>> hashers;

  void Finish(FileDigests& digests) {
    FileDigest& digest = digests[name];
    for (const auto& hasher : hashers) digest[hasher->algorithm()] = hasher->LowerHexFinal();
  }
};

std::string FoldedFileName(std::string_view name) {
  return text::WindowsNameKey(archive::ToForwardSlashes(name));
}

}  // namespace

FileDigests ExtractZipWithDigests(const std::filesystem::path& archive,
                                  const std::filesystem::path& destination, bool overwrite,
                                  const DigestPlan& plan, const std::stop_token& stop) {
  const std::filesystem::path root = fs::NormalizeRoot(destination);
  FileDigests digests;
  std::optional<FileBeingHashed> current;
  archive::Extractor::WriteObserver observer;
  observer.stop = stop;
  observer.begin = [&](const std::string& entry_name) {
    if (current) current->Finish(digests);
    current.reset();
    errors::ThrowIfStopRequested(stop);
    // The extraction has accepted the entry, so it lands inside the root, and on a file
    // no other entry names: it refuses two entries that land on one file before writing.
    const std::string name = archive::LandingName(root, entry_name).value_or(entry_name);
    current.emplace(FileBeingHashed{name, {}});
    if (plan) {
      for (DigestAlgorithm algorithm : plan(name)) {
        current->hashers.push_back(std::make_unique<IncrementalDigest>(algorithm));
      }
    }
  };
  observer.piece = [&](const char* data, std::size_t length) {
    // A file of hundreds of megabytes takes seconds: the stop does not wait for its end.
    errors::ThrowIfStopRequested(stop);
    for (const auto& hasher : current->hashers) hasher->Update(data, length);
  };
  archive::Extractor::ExtractZip(archive, destination, overwrite, observer);
  if (current) current->Finish(digests);
  return digests;
}

UnpackPreview PreviewUnpack(const std::filesystem::path& archive_path,
                            const std::filesystem::path& destination,
                            const std::function<bool(std::string_view name)>& read_first,
                            const std::stop_token& stop) {
  const std::filesystem::path root = fs::NormalizeRoot(destination);
  const archive::ZipArchive archive = archive::ZipArchive::Open(archive_path);
  const std::vector<archive::LandingEntry> entries =
      archive::LandingEntriesBelow(archive, root, stop);
  archive::RefuseEntriesWindowsCannotPlace(entries, stop);
  UnpackPreview preview;
  for (const archive::LandingEntry& entry : entries) {
    if (entry.folder || entry.entry->kind != archive::ZipEntryKind::File) continue;
    preview.names.insert(entry.landing);
    if (read_first && read_first(entry.landing)) {
      errors::ThrowIfStopRequested(stop);
      preview.read[entry.landing] = archive.ReadAll(*entry.entry);
    }
  }
  return preview;
}

ListedNameIndex::ListedNameIndex(const FileDigests& files) : files_(files) {
  for (const auto& [name, digest] : files) by_folded_name_[FoldedFileName(name)].push_back(name);
}

ListedFileMatch ListedNameIndex::Match(std::string_view listed_name) const {
  const std::string name = archive::ToForwardSlashes(listed_name);
  if (files_.contains(name)) return {ListedFileMatch::Kind::kFound, name, {}};
  const auto folded = by_folded_name_.find(FoldedFileName(name));
  if (folded == by_folded_name_.end()) return {};
  if (folded->second.size() == 1) {
    return {ListedFileMatch::Kind::kFound, folded->second.front(), {}};
  }
  return {ListedFileMatch::Kind::kAmbiguous, "", folded->second};
}

ListedFilesJudgement JudgeListedFiles(
    const std::vector<std::pair<std::string, std::string>>& listed, const FileDigests& files,
    DigestAlgorithm algorithm, const std::function<bool(std::string_view name)>& exempt,
    const std::function<bool(std::string_view name)>& may_be_absent) {
  const ListedNameIndex index(files);
  std::set<std::string> matched;
  ListedFilesJudgement judgement;
  for (const auto& [name, expected] : listed) {
    const ListedFileMatch match = index.Match(name);
    if (match.kind == ListedFileMatch::Kind::kAmbiguous) {
      judgement.unproven =
          UnprovenFile{UnprovenFile::Kind::kAmbiguous, name, "", expected, "", match.candidates};
      return judgement;
    }
    if (match.kind == ListedFileMatch::Kind::kAbsent) {
      if (may_be_absent && may_be_absent(name)) continue;
      judgement.unproven = UnprovenFile{UnprovenFile::Kind::kMissing, name, "", expected, "", {}};
      return judgement;
    }
    matched.insert(match.file);
    const FileDigest& digest = files.at(match.file);
    const auto actual = digest.find(algorithm);
    if (actual == digest.end()) {
      judgement.unproven =
          UnprovenFile{UnprovenFile::Kind::kNotHashed, name, match.file, expected, "", {}};
      return judgement;
    }
    if (!text::EqualsIgnoreCase(actual->second, expected)) {
      judgement.unproven = UnprovenFile{
          UnprovenFile::Kind::kMismatch, name, match.file, expected, actual->second, {}};
      return judgement;
    }
  }
  for (const auto& [name, digest] : files) {
    if (matched.contains(name) || (exempt && exempt(name))) continue;
    judgement.unlisted.push_back(name);
  }
  return judgement;
}

}  // namespace morvantel::common::trust
