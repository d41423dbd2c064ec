#pragma once

// Whole-file reads and writes of the package builders.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvantel::tools::package_builders {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text);
std::string ToText(const Bytes& bytes);

// Writes the bytes to the file, creating its folders and replacing what was there.
void WriteFile(const std::filesystem::path& file, std::string_view content);
void WriteFile(const std::filesystem::path& file, const Bytes& content);

// Throws std::runtime_error naming the file when it cannot be read.
Bytes ReadBytes(const std::filesystem::path& file);
std::string ReadText(const std::filesystem::path& file);

// The path as the C libraries take a file name (libzip, OpenSSL): UTF-8 on every system.
std::string Utf8Path(const std::filesystem::path& file);

}  // namespace morvantel::tools::package_builders
