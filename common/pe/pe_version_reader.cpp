#include "common/pe/pe_version_reader.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/text/ascii_text.h"

namespace morvantel::common::pe {

namespace {

// Assemblies are far smaller; a bigger file is not something to hold in memory to look
// at a few hundred bytes of resource.
constexpr std::uintmax_t kMaxImageBytes = 512ull * 1024 * 1024;
constexpr std::uint32_t kResourceTypeVersion = 16;
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000u;

[[noreturn]] void Malformed(const std::string& what) {
  throw PeFormatError("Not a well-formed PE image: " + what + ".");
}

// Bounds-checked little-endian reads over the image.
class Image {
 public:
  explicit Image(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  bool Has(std::size_t at, std::size_t length) const {
    return at <= bytes_.size() && length <= bytes_.size() - at;
  }
  std::uint16_t U16(std::size_t at) const {
    if (!Has(at, 2)) Malformed("a field lies past the end of the file");
    return static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
  }
  std::uint32_t U32(std::size_t at) const {
    return static_cast<std::uint32_t>(U16(at)) | (static_cast<std::uint32_t>(U16(at + 2)) << 16);
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

struct Section {
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
};

// The file offset of an address of the loaded image, and how many bytes from there
// belong to the same section on disk.
std::pair<std::size_t, std::size_t> MapRva(const std::vector<Section>& sections, const Image& image,
                                           std::uint32_t rva) {
  for (const auto& section : sections) {
    const std::uint64_t span = std::max(section.virtual_size, section.raw_size);
    if (rva < section.virtual_address || rva >= section.virtual_address + span) continue;
    const std::uint64_t delta = rva - section.virtual_address;
    if (delta >= section.raw_size) Malformed("a resource lies outside its section's data");
    const std::uint64_t offset = section.raw_offset + delta;
    if (offset >= image.size()) Malformed("a section's data lies past the end of the file");
    const std::uint64_t available =
        std::min<std::uint64_t>(section.raw_size - delta, image.size() - offset);
    return {static_cast<std::size_t>(offset), static_cast<std::size_t>(available)};
  }
  Malformed("an address belongs to no section");
}

// One entry of a resource directory: its id (or name offset) and its target.
struct DirectoryEntry {
  std::uint32_t name;
  std::uint32_t target;
};

std::vector<DirectoryEntry> ReadDirectory(const Image& image, std::size_t base, std::size_t limit,
                                          std::uint32_t offset) {
  if (offset > limit || !image.Has(base + offset, 16) || limit - offset < 16) {
    Malformed("a resource directory lies outside the resource section");
  }
  const std::size_t at = base + offset;
  const std::size_t count = static_cast<std::size_t>(image.U16(at + 12)) + image.U16(at + 14);
  if ((limit - offset - 16) / 8 < count) Malformed("a resource directory overruns its section");
  std::vector<DirectoryEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    entries.push_back({image.U32(at + 16 + 8 * i), image.U32(at + 20 + 8 * i)});
  }
  return entries;
}

// The bytes of the first RT_VERSION resource, or nothing when there is none.
std::optional<std::span<const std::uint8_t>> FindVersionResource(
    std::span<const std::uint8_t> bytes) {
  const Image image(bytes);
  if (image.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') Malformed("no MZ header");
  const std::size_t pe = image.U32(0x3C);
  if (!image.Has(pe, 24) || image.U32(pe) != 0x00004550u) Malformed("no PE signature");
  const std::size_t section_count = image.U16(pe + 6);
  const std::size_t optional_size = image.U16(pe + 20);
  const std::size_t optional = pe + 24;
  if (!image.Has(optional, optional_size)) Malformed("the optional header is cut short");
  const std::uint16_t magic = image.U16(optional);
  std::size_t directories = 0;
  if (magic == 0x10B) {
    directories = optional + 96;
  } else if (magic == 0x20B) {
    directories = optional + 112;
  } else {
    Malformed("an unknown optional header kind");
  }
  if (directories > optional + optional_size) Malformed("the optional header is cut short");
  const std::uint32_t directory_count = image.U32(directories - 4);
  // The resource table is the third data directory.
  if (directory_count < 3 || directories + 3 * 8 > optional + optional_size) return std::nullopt;
  const std::uint32_t resource_rva = image.U32(directories + 16);
  if (resource_rva == 0) return std::nullopt;

  std::vector<Section> sections;
  const std::size_t table = optional + optional_size;
  if (!image.Has(table, section_count * 40)) Malformed("the section table is cut short");
  for (std::size_t i = 0; i < section_count; ++i) {
    const std::size_t at = table + 40 * i;
    sections.push_back(
        {image.U32(at + 12), image.U32(at + 8), image.U32(at + 16), image.U32(at + 20)});
  }
  const auto [base, limit] = MapRva(sections, image, resource_rva);

  // Type, then name, then language: the first name and the first language of the
  // version type, as the loader picks them for a neutral lookup.
  std::uint32_t next = 0;
  bool found = false;
  for (const auto& entry : ReadDirectory(image, base, limit, 0)) {
    if (entry.name == kResourceTypeVersion) {
      next = entry.target;
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  for (int level = 0; level < 2; ++level) {
    if ((next & kSubdirectoryFlag) == 0) Malformed("a resource level is not a directory");
    const auto entries = ReadDirectory(image, base, limit, next & ~kSubdirectoryFlag);
    if (entries.empty()) return std::nullopt;
    next = entries.front().target;
  }
  if ((next & kSubdirectoryFlag) != 0 || next > limit || limit - next < 16) {
    Malformed("the version resource has no data entry");
  }
  const std::uint32_t data_rva = image.U32(base + next);
  const std::uint32_t data_size = image.U32(base + next + 4);
  const auto [data_offset, data_available] = MapRva(sections, image, data_rva);
  if (data_size > data_available) Malformed("the version resource overruns its section");
  return bytes.subspan(data_offset, data_size);
}

void AppendUtf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// UTF-16LE from `at` up to the first NUL or `end`, as UTF-8; a lone surrogate becomes
// U+FFFD. Returns the text and the offset just past the NUL (or `end`).
std::pair<std::string, std::size_t> ReadUtf16z(const Image& image, std::size_t at,
                                               std::size_t end) {
  std::string text;
  while (at + 2 <= end) {
    std::uint32_t unit = image.U16(at);
    at += 2;
    if (unit == 0) return {text, at};
    if (unit >= 0xD800 && unit < 0xDC00 && at + 2 <= end) {
      const std::uint32_t low = image.U16(at);
      if (low >= 0xDC00 && low < 0xE000) {
        at += 2;
        AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
    AppendUtf8(text, unit);
  }
  return {text, end};
}

std::size_t Align4(std::size_t value) {
  return (value + 3) & ~static_cast<std::size_t>(3);
}

// One block of the version tree: wLength, wValueLength, wType, key, value, children.
struct Block {
  std::string key;
  std::uint16_t value_length = 0;
  std::uint16_t type = 0;
  std::size_t value = 0;     // offset of the value
  std::size_t children = 0;  // offset of the first child
  std::size_t end = 0;       // offset just past the block
};

Block ReadBlock(const Image& image, std::size_t at, std::size_t limit) {
  if (at + 6 > limit) Malformed("a version block header is cut short");
  const std::size_t length = image.U16(at);
  if (length < 6 || length > limit - at) Malformed("a version block overruns its parent");
  Block block;
  block.end = at + length;
  block.value_length = image.U16(at + 2);
  block.type = image.U16(at + 4);
  auto [key, after_key] = ReadUtf16z(image, at + 6, block.end);
  block.key = std::move(key);
  block.value = std::min(Align4(after_key), block.end);
  // Text values count their length in 16-bit units, binary ones in bytes.
  const std::size_t value_bytes =
      block.type == 1 ? static_cast<std::size_t>(block.value_length) * 2 : block.value_length;
  block.children = std::min(Align4(std::min(block.value + value_bytes, block.end)), block.end);
  return block;
}

std::vector<Block> Children(const Image& image, const Block& parent) {
  std::vector<Block> children;
  std::size_t at = parent.children;
  while (at + 6 <= parent.end) {
    // Some producers pad the end of a parent with zeros; a zero length ends the list.
    if (image.U16(at) == 0) break;
    Block child = ReadBlock(image, at, parent.end);
    at = Align4(child.end);
    children.push_back(std::move(child));
  }
  return children;
}

}  // namespace

std::optional<std::string> PeVersionReader::ReadStringFromImage(std::span<const std::uint8_t> bytes,
                                                                std::string_view key) {
  const auto resource = FindVersionResource(bytes);
  if (!resource) return std::nullopt;
  const Image image(*resource);
  const Block root = ReadBlock(image, 0, image.size());
  if (root.key != "VS_VERSION_INFO") Malformed("the version resource has no VS_VERSION_INFO");

  std::vector<std::pair<std::string, std::map<std::string, std::string>>> tables;
  std::vector<std::string> translations;
  for (const auto& child : Children(image, root)) {
    if (child.key == "StringFileInfo") {
      for (const auto& table : Children(image, child)) {
        std::map<std::string, std::string> strings;
        for (const auto& entry : Children(image, table)) {
          strings[entry.key] = ReadUtf16z(image, entry.value, entry.end).first;
        }
        tables.emplace_back(table.key, std::move(strings));
      }
    } else if (child.key == "VarFileInfo") {
      for (const auto& var : Children(image, child)) {
        if (var.key != "Translation") continue;
        for (std::size_t at = var.value; at + 4 <= var.children && at + 4 <= var.end; at += 4) {
          char text[9];
          std::snprintf(text, sizeof text, "%04x%04x", image.U16(at), image.U16(at + 2));
          translations.emplace_back(text);
        }
      }
    }
  }
  for (const auto& translation : translations) {
    for (const auto& [table_key, strings] : tables) {
      if (!text::EqualsIgnoreCase(table_key, translation)) continue;
      if (auto it = strings.find(std::string(key)); it != strings.end()) return it->second;
    }
  }
  for (const auto& [table_key, strings] : tables) {
    if (auto it = strings.find(std::string(key)); it != strings.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> PeVersionReader::ReadString(const std::filesystem::path& file,
                                                       std::string_view key) {
  const std::uintmax_t size = std::filesystem::file_size(file);
  if (size > kMaxImageBytes) Malformed("the file is too large for an image with resources");
  const std::string image = common::fs::ReadWholeFile(file);
  const std::vector<std::uint8_t> bytes(image.begin(), image.end());
  return ReadStringFromImage(bytes, key);
}

std::optional<std::string> PeVersionReader::ReadProductVersion(const std::filesystem::path& file) {
  return ReadString(file, "ProductVersion");
}

}  // namespace morvantel::common::pe
