#pragma once

// What each build keeps of a file's protection, for cases that check a file's mode survives
// or that a secret is the owner's alone: POSIX permission bits on Linux; on Windows the
// read-only attribute (all that std::filesystem tells of a mode there) and the file's DACL.

#include <filesystem>
#include <string>

namespace morvantel::testing {

// The mode std::filesystem reports for a file once it was given this mode: the mode itself
// on Linux; on Windows 0666, or 0444 when the mode leaves the owner no write.
std::filesystem::perms ModeAsKept(std::filesystem::perms given);

// Why the file is not protected as a secret (empty when it is): on Linux its mode is not
// 0600; on Windows its DACL is not protected from inheritance or lets in anyone but its
// owner and SYSTEM.
std::string WhyNotOwnerOnly(const std::filesystem::path& file);

}  // namespace morvantel::testing
