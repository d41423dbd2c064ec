#pragma once

#include <cstdint>
#include <system_error>

namespace morvantel::common::fs {

// A Win32 error code (GetLastError) as the file interface reports it: the errors callers
// compare by their portable condition (a missing file, a name that is taken, a folder not
// empty, access denied) in the generic category, the Windows rules of file_system_errors.h
// (a file in use, a full disk, an invalid name, a path past the limit) in theirs, any other
// in the system category with Windows' own code.
std::error_code WindowsErrorCode(std::uint32_t error);

}  // namespace morvantel::common::fs
