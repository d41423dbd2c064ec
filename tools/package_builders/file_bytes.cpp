#include "tools/package_builders/file_bytes.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace morvantel::tools::package_builders {

Bytes ToBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::string ToText(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

void WriteFile(const std::filesystem::path& file, std::string_view content) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void WriteFile(const std::filesystem::path& file, const Bytes& content) {
  WriteFile(file, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

Bytes ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::filesystem::path& file) {
  return ToText(ReadBytes(file));
}

}  // namespace morvantel::tools::package_builders
