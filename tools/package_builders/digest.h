#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvantel::tools::package_builders {

// SHA-256 as lower-case hexadecimal text, of bytes or of a whole file (read in pieces).
std::string Sha256Hex(std::string_view bytes);
std::string Sha256HexOfFile(const std::filesystem::path& file);

}  // namespace morvantel::tools::package_builders
