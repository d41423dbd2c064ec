#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvantel::testing::structure {

// A place where a source file changes or opens a file itself instead of through the file
// interface of common/fs: a std::filesystem operation that changes the disk (through
// std::filesystem:: or an alias of it), a file stream, or a C or POSIX call that opens,
// makes, moves or removes a file.
struct FileAccessCall {
  std::string file;  // the tree path
  int line = 0;      // from 1
  std::string call;  // "std::filesystem::remove_all", "std::ofstream", "::open"
};

// The names a text makes aliases of std::filesystem ("namespace fs = std::filesystem;").
std::set<std::string> FilesystemAliases(std::string_view text);

// The calls in a file's text; `file` is the tree path they carry, `aliases` the aliases of
// std::filesystem that the text sees from elsewhere (its own header's). Comments, literals
// and preprocessor lines are passed over.
std::vector<FileAccessCall> FileAccessCalls(std::string_view text, const std::string& file,
                                            const std::set<std::string>& aliases = {});

// "core/deploy/x.cpp:12 (std::filesystem::rename)".
std::string Describe(const FileAccessCall& call);

}  // namespace morvantel::testing::structure
