/*
 * Builds one category's manifest as JSON text by joining strings, with no JSON library.
 * ReleaseManifestJson takes the version apart, turns the packages into one-line objects, walks the
 * category folder for the per-file digests and then assembles everything in a fixed key order.
 * Digests are read from the files on disk at the time of the call, so the folder must already hold
 * its final packages and binaries. The options can make declared digests or listed names differ
 * from the files on purpose, for test releases.
 */
#include "tools/sample_payload/release_manifest.h"

#include <algorithm>
#include <cctype>

#include "tools/package_builders/digest.h"
#include "tools/package_builders/file_bytes.h"

namespace morvantel::tools::sample_payload {

namespace fs = std::filesystem;

namespace {

// The versions' numbers as the manifest repeats them.
struct VersionNumbers {
  int major = 0, minor = 0, revision = 0;
};

// Reads up to three dot-separated numbers; parts that are absent stay 0. "1.04.2" gives 1, 4 and
// 2, since a leading zero adds nothing, and "1.4" gives 1, 4 and 0.
VersionNumbers NumbersOf(std::string_view package_version) {
  VersionNumbers numbers;
  int* parts[] = {&numbers.major, &numbers.minor, &numbers.revision};
  std::size_t at = 0;
  for (int* part : parts) {
    std::size_t end = package_version.find('.', at);
    // In the last part end is npos, and the count is then larger than what is left, so substr
    // returns the rest.
    const std::string_view digits = package_version.substr(at, end - at);
    for (char c : digits) *part = *part * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return numbers;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// No comma follows the last item, as JSON demands. An empty list gives an empty string, which
// leaves valid empty brackets around it.
std::string Join(const std::vector<std::string>& items, std::string_view indent) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += std::string(indent) + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
  }
  return out;
}

std::string DeclaredDigest(const SamplePayloadOptions& options, const ReleasePackage& package) {
  if (options.bad_package_digest && package.id == "Morvantel.Core") {
    // A real digest of other text: it has the right form, and only a comparison with the package
    // exposes it.
    return package_builders::Sha256Hex("not the package that travels");
  }
  return package_builders::Sha256HexOfFile(package.file);
}

// Compares whole names without regard to case. The casts to unsigned char are needed because
// tolower is undefined for negative character values.
bool NamesAlgorithm(std::string_view name, std::string_view a, std::string_view b) {
  const auto same = [&](std::string_view spelled) {
    return std::equal(name.begin(), name.end(), spelled.begin(), spelled.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) ==
             std::tolower(static_cast<unsigned char>(y));
    });
  };
  return same(a) || same(b);
}

// A file's digest in the algorithm the options name (see SamplePayloadOptions).
std::string FileDigest(const SamplePayloadOptions& options, const fs::path& file) {
  const std::string& algorithm = options.checksum_algorithm;
  if (NamesAlgorithm(algorithm, "sha-256", "sha256")) {
    return package_builders::Sha256HexOfFile(file);
  }
  if (NamesAlgorithm(algorithm, "sha-512", "sha512")) {
    return package_builders::Sha512HexOfFile(file);
  }
  // The name goes into the hash, so the result differs from the file's plain SHA-256 while looking
  // like one.
  return package_builders::Sha256Hex(algorithm + "\n" + package_builders::ReadText(file));
}

// Changes only the name in the manifest; the file keeps its own, and its digest is taken through
// the real path.
std::string ListedName(const SamplePayloadOptions& options, std::string_view category,
                       std::string name) {
  if (options.listed_in_lower_case_category == category) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// "path": "digest" of every file below the folder but the manifest (generic relative
// paths), sorted.
std::vector<std::string> FileDigests(const SamplePayloadOptions& options, std::string_view category,
                                     const fs::path& root) {
  std::vector<std::string> lines;
  if (root.empty() || !fs::is_directory(root)) return lines;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), root).generic_string();
    // A manifest cannot hold its own digest. The name is relative to the root, so a manifest.json
    // in a subfolder is still listed.
    if (name == "manifest.json") continue;
    lines.push_back(Quoted(ListedName(options, category, name)) + ": " +
                    Quoted(FileDigest(options, entry.path())));
  }
  // Directory iteration has no fixed order; sorting gives the same text for the same tree.
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace

std::string ReleaseManifestJson(const SamplePayloadOptions& options, std::string_view category,
                                const std::vector<ReleasePackage>& declared,
                                const std::vector<ReleasePackage>& routed,
                                const fs::path& category_dir) {
  const VersionNumbers numbers = NumbersOf(SamplePayloadBuilder::PackageVersion(options.version));
  std::vector<std::string> packages;
  for (const ReleasePackage& package : declared) {
    packages.push_back("{ \"id\": " + Quoted(package.id) +
                       ", \"version\": " + Quoted(package.version) +
                       ", \"sha256\": " + Quoted(DeclaredDigest(options, package)) + " }");
  }
  std::vector<std::string> entries;
  for (const ReleasePackage& package : routed) {
    entries.push_back("{ \"id\": " + Quoted(package.id) +
                      ", \"version\": " + Quoted(package.version) + ", \"target\": \"\" }");
  }
  const std::vector<std::string> files = FileDigests(options, category, category_dir);
  std::string json = "{\n  \"manifestVersion\": 1,\n  \"packageType\": \"framework\",\n";
  json += "  \"releaseId\": \"sample-" + options.version + "\",\n";
  json += "  \"category\": " + Quoted(category) + ",\n  \"variant\": \"obfuscated\",\n";
  json += "  \"version\": " + Quoted(options.version) + ",\n";
  json += "  \"major\": " + std::to_string(numbers.major) +
          ",\n  \"minor\": " + std::to_string(numbers.minor) +
          ",\n  \"revision\": " + std::to_string(numbers.revision) + ",\n";
  json += "  \"signer\": \"sample-payload\",\n  \"releaseNotes\": \"Sample release.\",\n";
  json += "  \"compatibility\": { \"minSupportedFramework\": " + Quoted(options.version) +
          ", \"dotnetTfm\": \"net8.0\", \"breakingChange\": false },\n";
  json += "  \"packages\": [\n" + Join(packages, "    ") + "  ],\n";
  // Left out entirely when nothing is routed, as for a category shipped with its binaries.
  if (!entries.empty()) {
    json += "  \"payloadLayout\": {\n    \"schemaVersion\": 1,\n    \"entries\": [\n" +
            Join(entries, "      ") + "    ]\n  },\n";
  }
  json += "  \"checksum\": {\n    \"algorithm\": " + Quoted(options.checksum_algorithm) +
          ",\n    \"files\": {\n" + Join(files, "      ") + "    }\n  }\n}\n";
  return json;
}

}  // namespace morvantel::tools::sample_payload
