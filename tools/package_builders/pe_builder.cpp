#include "tools/package_builders/pe_builder.h"

#include <string>
#include <utility>

namespace morvantel::tools::package_builders {

namespace {

std::size_t Align(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}
void Put16(Bytes& data, std::size_t at, std::uint16_t value) {
  if (data.size() < at + 2) data.resize(at + 2, 0);
  data[at] = static_cast<std::uint8_t>(value);
  data[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(Bytes& data, std::size_t at, std::uint32_t value) {
  Put16(data, at, static_cast<std::uint16_t>(value));
  Put16(data, at + 2, static_cast<std::uint16_t>(value >> 16));
}
void PadTo4(Bytes& data) {
  data.resize(Align(data.size(), 4), 0);
}
Bytes Utf16z(std::string_view ascii) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// One version block: wLength, wValueLength, wType, the key, the value, the children, each
// part starting on a 32-bit boundary.
Bytes Block(std::string_view key, std::uint16_t type, const Bytes& value,
            std::uint16_t value_length, const Bytes& children) {
  Bytes block(6, 0);
  const Bytes key_bytes = Utf16z(key);
  block.insert(block.end(), key_bytes.begin(), key_bytes.end());
  PadTo4(block);
  block.insert(block.end(), value.begin(), value.end());
  if (!children.empty()) {
    PadTo4(block);
    block.insert(block.end(), children.begin(), children.end());
  }
  Put16(block, 0, static_cast<std::uint16_t>(block.size()));
  Put16(block, 2, value_length);
  Put16(block, 4, type);
  return block;
}

void AppendChild(Bytes& children, const Bytes& child) {
  PadTo4(children);
  children.insert(children.end(), child.begin(), child.end());
}

}  // namespace

PeBuilder& PeBuilder::Pe32Plus(bool value) {
  pe32_plus_ = value;
  return *this;
}

PeBuilder& PeBuilder::String(std::string key, std::string value) {
  strings_[std::move(key)] = std::move(value);
  return *this;
}

PeBuilder& PeBuilder::StringTableKey(std::string key) {
  table_key_ = std::move(key);
  return *this;
}

PeBuilder& PeBuilder::NoVersionResource() {
  with_resource_ = false;
  return *this;
}

Bytes PeBuilder::Build() const {
  constexpr std::uint32_t kFileAlignment = 0x200;
  constexpr std::uint32_t kSectionRva = 0x1000;
  constexpr std::uint32_t kHeaderOffset = 0x40;
  const std::uint16_t optional_size = pe32_plus_ ? 240 : 224;

  std::size_t resource_size = 16;
  Bytes section = with_resource_ ? ResourceSection(kSectionRva, resource_size) : Bytes(16, 0);
  const auto raw_size = static_cast<std::uint32_t>(Align(section.size(), kFileAlignment));
  section.resize(raw_size, 0);

  Bytes image(kFileAlignment, 0);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, kHeaderOffset);
  std::size_t at = kHeaderOffset;
  Put32(image, at, 0x00004550);  // "PE\0\0"
  at += 4;
  Put16(image, at, pe32_plus_ ? 0x8664 : 0x014C);  // machine
  Put16(image, at + 2, 1);                         // sections
  Put16(image, at + 16, optional_size);
  Put16(image, at + 18, 0x2022);  // executable, DLL
  at += 20;
  const std::size_t optional = at;
  Put16(image, optional, pe32_plus_ ? 0x20B : 0x10B);
  // Only what a reader of data directories needs: the count and the resource entry.
  const std::size_t directories = optional + (pe32_plus_ ? 112 : 96);
  Put32(image, directories - 4, 16);  // NumberOfRvaAndSizes
  if (with_resource_) {
    Put32(image, directories + 2 * 8, kSectionRva);
    Put32(image, directories + 2 * 8 + 4, static_cast<std::uint32_t>(resource_size));
  }
  const std::size_t header = optional + optional_size;
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  for (int i = 0; i < 8; ++i) image[header + i] = static_cast<std::uint8_t>(name[i]);
  Put32(image, header + 8, static_cast<std::uint32_t>(resource_size));  // VirtualSize
  Put32(image, header + 12, kSectionRva);
  Put32(image, header + 16, raw_size);
  Put32(image, header + 20, kFileAlignment);
  Put32(image, header + 36, 0x40000040);  // initialised data, readable
  image.insert(image.end(), section.begin(), section.end());
  return image;
}

std::filesystem::path PeBuilder::WriteTo(const std::filesystem::path& file) const {
  WriteFile(file, Build());
  return file;
}

Bytes PeBuilder::VersionInfo() const {
  Bytes fixed(52, 0);
  Put32(fixed, 0, 0xFEEF04BD);
  Put32(fixed, 4, 0x00010000);
  Bytes strings;
  for (const auto& [key, value] : strings_) {
    const Bytes text = Utf16z(value);
    AppendChild(strings, Block(key, 1, text, static_cast<std::uint16_t>(text.size() / 2), Bytes()));
  }
  Bytes table_children;
  AppendChild(table_children, Block(table_key_, 1, Bytes(), 0, strings));
  Bytes translation(4, 0);
  Put16(translation, 0,
        static_cast<std::uint16_t>(std::stoul(table_key_.substr(0, 4), nullptr, 16)));
  Put16(translation, 2,
        static_cast<std::uint16_t>(std::stoul(table_key_.substr(4, 4), nullptr, 16)));
  Bytes var_children;
  AppendChild(var_children, Block("Translation", 0, translation, 4, Bytes()));
  Bytes info_children;
  AppendChild(info_children, Block("StringFileInfo", 1, Bytes(), 0, table_children));
  AppendChild(info_children, Block("VarFileInfo", 1, Bytes(), 0, var_children));
  return Block("VS_VERSION_INFO", 0, fixed, 52, info_children);
}

Bytes PeBuilder::ResourceSection(std::uint32_t section_rva, std::size_t& resource_size) const {
  Bytes data;
  auto directory = [&data](std::size_t at, std::uint32_t id, std::uint32_t target) {
    Put16(data, at + 14, 1);  // one entry with an id
    Put32(data, at + 16, id);
    Put32(data, at + 20, target);
  };
  directory(0, 16, 0x80000000u | 24);
  directory(24, 1, 0x80000000u | 48);
  directory(48, 0x0409, 72);
  const Bytes info = VersionInfo();
  Put32(data, 72, section_rva + 88);
  Put32(data, 76, static_cast<std::uint32_t>(info.size()));
  Put32(data, 80, 0);
  data.resize(88, 0);
  data.insert(data.end(), info.begin(), info.end());
  resource_size = data.size();
  return data;
}

}  // namespace morvantel::tools::package_builders
