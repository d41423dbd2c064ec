#include "common/text/edit_distance.h"

#include <algorithm>
#include <vector>

#include "common/text/ascii_text.h"

namespace morvantel::common::text {

std::size_t EditDistanceIgnoreCase(std::string_view a, std::string_view b) {
  // Three rows of the distance matrix: two back for a swap, one back, and the current one.
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> before_previous(width), previous(width), current(width);
  for (std::size_t j = 0; j < width; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j < width; ++j) {
      const bool same = ToLowerAscii(a[i - 1]) == ToLowerAscii(b[j - 1]);
      current[j] =
          std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && ToLowerAscii(a[i - 1]) == ToLowerAscii(b[j - 2]) &&
          ToLowerAscii(a[i - 2]) == ToLowerAscii(b[j - 1])) {
        current[j] = std::min(current[j], before_previous[j - 2] + 1);
      }
    }
    std::swap(before_previous, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

}  // namespace morvantel::common::text
