#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvantel::tools::package_builders {

// SHA-256 and SHA-512 as lower-case hexadecimal text, of bytes or of a whole file (read in
// pieces). The builders keep their own digests rather than the product's, so a test's
// expectation never comes from the code it tests.
std::string Sha256Hex(std::string_view bytes);
std::string Sha256HexOfFile(const std::filesystem::path& file);
std::string Sha512Hex(std::string_view bytes);
std::string Sha512HexOfFile(const std::filesystem::path& file);

}  // namespace morvantel::tools::package_builders
