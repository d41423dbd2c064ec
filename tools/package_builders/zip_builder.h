#pragma once

// Writes ZIP archives through libzip. Entry names go in as raw bytes, unchecked, so a test
// can craft the hostile names an archive from outside may carry ("../x", "/abs", "C:/x",
// "a\\..\\b"); an entry can also be given a declared size that is not its real one, or the
// mode bits of a symbolic link. Large entries can come from a file, which is streamed when
// the archive is written rather than held in memory.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/package_builders/file_bytes.h"

namespace morvantel::tools::package_builders {

class ZipBuilder {
 public:
  enum class Method { Store, Deflate };

  struct EntryOptions {
    Method method = Method::Deflate;
    // 1 (fastest) to 9 (smallest); 0 is libzip's default.
    int level = 0;
    // Last-write time of the entry (seconds since 1970, local DOS time as libzip keeps it).
    std::optional<std::time_t> mtime;
    // The uncompressed size written into the entry's headers instead of the real one.
    std::optional<std::uint32_t> declared_size;
    // Unix mode bits for the external attributes (e.g. 0120777 for a symbolic link).
    std::optional<std::uint32_t> unix_mode;
  };

  ZipBuilder& Add(std::string name, std::string_view content);
  ZipBuilder& Add(std::string name, const Bytes& content);
  // An entry whose content is read from the file when the archive is written.
  ZipBuilder& AddFile(std::string name, std::filesystem::path source);
  // Modifiers of the entry added last.
  ZipBuilder& Stored();
  ZipBuilder& Level(int level);
  ZipBuilder& Mtime(std::time_t when);
  ZipBuilder& DeclaredSize(std::uint32_t size);
  ZipBuilder& UnixMode(std::uint32_t mode);
  // A folder entry; the name should end with "/".
  ZipBuilder& AddDirectory(std::string name);

  // Appends the other builder's entries after these.
  ZipBuilder& Append(const ZipBuilder& other);

  bool empty() const { return entries_.empty(); }

  // Writes the archive, replacing any file at the path, and returns the path. Throws
  // std::runtime_error when libzip refuses an entry or the archive.
  std::filesystem::path WriteTo(const std::filesystem::path& file) const;

 private:
  struct Entry {
    std::string name;
    Bytes content;
    std::optional<std::filesystem::path> source;
    bool directory = false;
    EntryOptions options;
  };

  EntryOptions& Last();
  // Rewrites the uncompressed size in the headers of every entry that asked to lie about it.
  void PatchDeclaredSizes(const std::filesystem::path& file) const;

  std::vector<Entry> entries_;
};

}  // namespace morvantel::tools::package_builders
