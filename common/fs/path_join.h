#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace morvantel::common::fs {

// The root with each segment appended as a path component, in this machine's spelling:
// JoinPath("C/Morvantel", {"Setup", "instance-Default.json"}) gives
// "C/Morvantel/Setup/instance-Default.json". A trailing separator of the root is not
// doubled; an empty root leaves the segments relative.
std::string JoinPath(std::string_view root, std::initializer_list<std::string_view> segments);

}  // namespace morvantel::common::fs
