#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvantel::common::fs {

// The whole content of a file, byte for byte. Throws std::filesystem::filesystem_error
// naming the file and the system's reason when it cannot be opened or read.
std::string ReadWholeFile(const std::filesystem::path& file);

// The same, for readers to whom a missing or unreadable file means "nothing there": no
// value instead of an error.
std::optional<std::string> TryReadWholeFile(const std::filesystem::path& file);

}  // namespace morvantel::common::fs
