#include "tools/package_builders/file_bytes.h"

#include <fstream>
#include <stdexcept>

namespace morvantel::tools::package_builders {

namespace {

// The file in one read: the builders read host programs of several megabytes for every
// payload, and a stream iterator's byte at a time cost several times the read itself,
// most of all in an instrumented build.
template <typename Buffer>
Buffer ReadWhole(const std::filesystem::path& file) {
  std::error_code error;
  const bool regular = std::filesystem::is_regular_file(file, error);
  const std::uintmax_t size = regular ? std::filesystem::file_size(file, error) : 0;
  std::ifstream in(file, std::ios::binary);
  if (!regular || error || !in) throw std::runtime_error("cannot read " + file.string());
  Buffer content(static_cast<std::size_t>(size), 0);
  in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(content.size()));
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return content;
}

}  // namespace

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
  return ReadWhole<Bytes>(file);
}

std::string ReadText(const std::filesystem::path& file) {
  return ReadWhole<std::string>(file);
}

std::string Utf8Path(const std::filesystem::path& file) {
  const std::u8string text = file.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace morvantel::tools::package_builders
