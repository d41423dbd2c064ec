/*
 * Creates a folder under a random name and retries with a fresh name while the chosen one is
 * taken.
 */
#include "tools/package_builders/unique_folder.h"
#include "common/fs/path_text.h"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace morvantel::tools::package_builders {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNameCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kRandomCharacters = 6;
constexpr int kAttempts = 100;

}  // namespace

fs::path MakeUniqueFolder(const fs::path& parent, std::string_view prefix) {
  std::random_device seed;
  std::mt19937 picks(seed());
  // Both bounds are inclusive, so the last index is the size minus one: 0 to 61 for these 62
  // characters.
  std::uniform_int_distribution<std::size_t> pick(0, kNameCharacters.size() - 1);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name(prefix);
    name += '-';
    for (int i = 0; i < kRandomCharacters; ++i) name += kNameCharacters[pick(picks)];
    const fs::path folder = parent / common::fs::PathFromUtf8(name);
    std::error_code error;
    // When a folder of that name already exists, create_directory returns false without setting an
    // error. That case alone goes on to the next attempt; a real failure throws below at once.
    if (fs::create_directory(folder, error)) {
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
      return folder;
    }
    if (error)
      throw std::runtime_error("cannot make a folder below " + parent.string() + ": " +
                               error.message());
  }
  throw std::runtime_error("no unused folder name below " + parent.string());
}

}  // namespace morvantel::tools::package_builders
