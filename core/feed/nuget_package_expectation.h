#pragma once

#include <string>
#include <utility>

namespace morvantel::core::feed {

// One package the framework manifest declares. An empty digest means none is checked.
struct NuGetPackageExpectation {
  NuGetPackageExpectation(std::string id, std::string version, std::string sha256)
      : Id(std::move(id)), Version(std::move(version)), Sha256(std::move(sha256)) {}
  std::string Id;
  std::string Version;
  std::string Sha256;  // hex SHA-256 of the whole package file
};

}  // namespace morvantel::core::feed
