#pragma once

// A write that failed for want of space, as the install's roads report it. The rule that
// tells such a write from any other failure is common::fs::NameFullDisk; this follows the
// causes that the setup exceptions carry and keeps their codes.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/fs/disk_space.h"

namespace morvantel::core::errors {

// The failure's message, and when the failure is or carries a write that failed for want
// of space, that message naming the full disk (common::fs::FullDiskMessage) with the first
// of the folders that holds the file written. For the roads that report a failure as a
// line and go on.
std::string MessageNamingAFullDisk(
    const std::exception_ptr& failure, const std::vector<std::filesystem::path>& folders,
    const common::fs::FreeSpaceProbe& probe = &common::fs::AvailableSpace);

// When the failure is or carries a write that failed for want of space: an
// InstallationAbortedException with the failure's own code (`code` for a failure without
// one) whose message names the full disk, "The disk holding <folder> is full (<the
// failure's message without its SETUP-E code>)", carrying the failure as its cause.
// Nothing for every other failure.
std::optional<std::exception_ptr> FullDiskFailure(
    const std::exception_ptr& failure, const std::vector<std::filesystem::path>& folders, int code,
    const common::fs::FreeSpaceProbe& probe = &common::fs::AvailableSpace);

// Throws the failure being handled again: as FullDiskFailure names it when it is a full
// disk, as it is otherwise. Called only inside a catch block.
[[noreturn]] void RethrowNamingAFullDisk(
    const std::vector<std::filesystem::path>& folders, int code,
    const common::fs::FreeSpaceProbe& probe = &common::fs::AvailableSpace);

}  // namespace morvantel::core::errors
