#pragma once

#include <cstddef>
#include <string_view>

namespace morvantel::common::text {

// How many single-character edits (insert, delete, replace, or swap two neighbours) turn
// one text into the other, ASCII letters compared ignoring case. A mistyped word is most
// often one or two such edits from the word meant.
std::size_t EditDistanceIgnoreCase(std::string_view a, std::string_view b);

}  // namespace morvantel::common::text
