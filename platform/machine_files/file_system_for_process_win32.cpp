/*
 * Answers every call with a new plain file system, without consulting the environment.
 */
#include "common/fs/file_system_plain.h"
#include "platform/machine_files/file_system_for_process.h"

namespace morvantel::platform {

std::unique_ptr<common::fs::FileSystem> FileSystemForProcess(const EnvironmentLookup&) {
  return std::make_unique<common::fs::PlainFileSystem>();
}

}  // namespace morvantel::platform
