#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvantel::testing::structure {

// One include line of a source file; paths are relative to the source tree, with '/'.
struct IncludeLine {
  std::string file;      // "core/feed/feed_client.cpp"
  int line = 0;          // from 1
  std::string spelled;   // the include as the line writes it
  std::string included;  // the tree path it names ("common/net/url.h")
};

// The include lines of every .h and .cpp below the given top folders of the tree that name
// a file of the tree: a path from the tree's root, or one relative to the including file
// that exists. Library headers are left out.
std::vector<IncludeLine> ReadIncludes(const std::filesystem::path& root,
                                      const std::vector<std::string>& top_folders);

// "core/feed/feed_client.cpp:12 includes \"common/net/url.h\"".
std::string Describe(const IncludeLine& include);

}  // namespace morvantel::testing::structure
