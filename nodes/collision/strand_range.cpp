#include "nodes/collision/strand_range.h"

#include <algorithm>

namespace quillmere {
namespace collision {

void open_intervals(Span<const std::int32_t> range, std::uint32_t segment_count,
                    std::vector<IndexInterval>& out) {
  out.clear();
  const std::size_t m = range.size();
  if (m < 2) return;
  const auto p = [range](std::size_t i) { return static_cast<std::uint32_t>(range[i]); };
  const std::uint32_t n = segment_count;

  std::size_t j = 0;
  std::uint32_t begin = 0;
  std::uint32_t end = p(0);
  if (p(0) == 0) {
    begin = p(1);
    end = m > 2 ? p(2) : n;
    j = 2;
  }
  for (;;) {
    const std::uint32_t capped = std::min(end, n);
    if (begin < capped) out.push_back({begin, capped});
    if (j + 2 <= m - 1) {
      begin = p(j + 1);
      end = p(j + 2);
      j += 2;
      continue;
    }
    // The tail [last value, segment count) is walked once, unless the list already reached it;
    // after the tail the capped end is the segment count, which ends the walk.
    if (p(m - 1) == n || capped >= n) break;
    begin = p(m - 1);
    end = n;
    j += 2;
  }
}

}  // namespace collision
}  // namespace quillmere
