#include "common/trust/extracted_digests.h"

#include <memory>
#include <set>

#include "common/archive/extractor.h"
#include "common/archive/zip_archive.h"
#include "common/text/ascii_text.h"
#include "common/trust/sha256.h"

namespace morvantel::common::trust {

namespace {

// Finishes the digest of the file being written, if any, under its name.
void FinishFile(std::optional<std::string>& name, std::unique_ptr<IncrementalSha256>& hasher,
                FileDigests& digests) {
  if (!name) return;
  digests[*name] = hasher->LowerHexFinal();
  name.reset();
  hasher.reset();
}

}  // namespace

FileDigests ExtractZipWithDigests(const std::filesystem::path& archive,
                                  const std::filesystem::path& destination, bool overwrite) {
  FileDigests digests;
  std::optional<std::string> current;
  std::unique_ptr<IncrementalSha256> hasher;
  archive::Extractor::WriteObserver observer;
  observer.begin = [&](const std::string& name) {
    FinishFile(current, hasher, digests);
    if (digests.contains(name)) {
      throw archive::ArchiveError("ZIP entry '" + name +
                                  "' appears more than once in the archive.");
    }
    current = name;
    hasher = std::make_unique<IncrementalSha256>();
  };
  observer.piece = [&](const char* data, std::size_t length) { hasher->Update(data, length); };
  archive::Extractor::ExtractZip(archive, destination, overwrite, observer);
  FinishFile(current, hasher, digests);
  return digests;
}

std::optional<UnprovenFile> FindUnprovenFile(
    const std::vector<std::pair<std::string, std::string>>& listed, const FileDigests& files,
    const std::function<bool(std::string_view name)>& exempt,
    const std::function<bool(std::string_view name)>& may_be_absent) {
  std::set<std::string_view> named;
  for (const auto& [name, expected] : listed) {
    named.insert(name);
    const auto file = files.find(name);
    if (file == files.end()) {
      if (may_be_absent && may_be_absent(name)) continue;
      return UnprovenFile{UnprovenFile::Kind::kMissing, name, expected, ""};
    }
    if (!text::EqualsIgnoreCase(file->second, expected)) {
      return UnprovenFile{UnprovenFile::Kind::kMismatch, name, expected, file->second};
    }
  }
  for (const auto& [name, digest] : files) {
    if (named.contains(name) || (exempt && exempt(name))) continue;
    return UnprovenFile{UnprovenFile::Kind::kUnlisted, name, "", digest};
  }
  return std::nullopt;
}

}  // namespace morvantel::common::trust
