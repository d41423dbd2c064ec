#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace morvantel::core::feed {

enum class NupkgFetchStatus : std::int32_t {
  Downloaded = 0,
  // The feed answered 404.
  NotFound = 1,
  // No usable answer, or no URL could be built.
  Unreachable = 2,
  // The package is only on the private feed and nothing allows reading it.
  NotConfigured = 3,
};

// What became of one package fetch. Only an integrity failure is raised instead
// (NupkgIntegrityException); everything else the caller judges from the status.
struct NupkgFetchResult {
  std::optional<std::string> Path;     // the stored package; on success only
  std::optional<std::string> Sha256;   // upper-case hex of the stored file; on success only
  std::optional<std::string> Message;  // what went wrong; none on success
  NupkgFetchStatus Status = NupkgFetchStatus::Unreachable;

  static NupkgFetchResult Downloaded(std::string path, std::string sha256) {
    return {std::move(path), std::move(sha256), std::nullopt, NupkgFetchStatus::Downloaded};
  }
  static NupkgFetchResult Failed(NupkgFetchStatus status, std::string message) {
    return {std::nullopt, std::nullopt, std::move(message), status};
  }
  static NupkgFetchResult Unreachable(std::string message) {
    return Failed(NupkgFetchStatus::Unreachable, std::move(message));
  }

  bool operator==(const NupkgFetchResult&) const = default;
};

// A downloaded package whose bytes are not the ones the release declared.
class NupkgIntegrityException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace morvantel::core::feed
