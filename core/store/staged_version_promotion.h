#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "common/random/random_source.h"

namespace morvantel::core::store {

// Process-wide. A promotion takes PromotionLock before InstanceJsonLock, never the other
// way round.
std::mutex& PromotionLock();

// Swaps the staged version into place under PromotionLock: an existing installed root
// becomes "<installed>.rollback.<digits>" (kept after a success), the staging root
// becomes the installed root, and the commit action (the registration in
// "instance.json") runs while the lock is held. When any of it fails the promoted folder
// is set aside and removed, the previous content is moved back, and the first error
// passes on. The random source names the rollback and set-aside folders. Throws
// common::errors::ArgumentError for a blank staging or installed root ("stagingRoot",
// "installedRoot") and ArgumentNullError for no action ("commitRegistry").
void PromoteStagedVersion(const std::filesystem::path& staging_root,
                          const std::filesystem::path& installed_root,
                          const std::function<void()>& commit_registry,
                          common::random::RandomSource& random);

// Moves an existing folder aside to "<path>.failed.<digits>" and returns where it went;
// nothing for a blank path, no folder there, or a move that fails. Never throws.
std::optional<std::filesystem::path> QuarantineDirectory(const std::filesystem::path& path,
                                                         common::random::RandomSource& random);

// Quarantines the folder and then deletes it: a failed attempt leaves nothing that a
// host could take for an application version. A deletion that fails is one line on
// standard error, and the folder stays set aside. Never throws.
void DiscardDirectory(const std::filesystem::path& path, common::random::RandomSource& random);

// Deletes the file when it exists; never throws.
void TryDeleteFile(const std::filesystem::path& path);

}  // namespace morvantel::core::store
