#pragma once

#include <filesystem>

namespace morvantel::common::fs {

// The type of an entry as the system's status of it tells it (the st_mode of a stat): the
// one mapping for every implementation that examines entries itself.
std::filesystem::file_type FileTypeOfMode(unsigned mode);

}  // namespace morvantel::common::fs
