#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace morvantel::common::trust {

// SHA-256 over data that arrives in pieces (a download, a file read in chunks).
class IncrementalSha256 {
 public:
  IncrementalSha256();
  ~IncrementalSha256();
  IncrementalSha256(const IncrementalSha256&) = delete;
  IncrementalSha256& operator=(const IncrementalSha256&) = delete;

  void Update(const void* data, std::size_t length);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // The digest of everything given so far, as hexadecimal text; the hasher is spent.
  std::string LowerHexFinal();
  std::string UpperHexFinal();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// SHA-256 as lower-case hexadecimal text.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);
// Of a whole file, read in pieces; a file that cannot be read throws
// std::filesystem::filesystem_error.
std::string Sha256HexOfFile(const std::filesystem::path& file);

}  // namespace morvantel::common::trust
