// The collision segments a strand tests: the gaps between the excluded index ranges of its
// Strand_Range list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/span.h"

namespace quillmere {
namespace collision {

// Collision segment indices [begin, end).
struct IndexInterval {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

// Fills `out` with the open intervals of `range` (m values: pairs of excluded (start, end)
// indices; m even and at least 2) among `segment_count` collision segments, in walk order. Values
// compare as unsigned, so a negative one lies beyond every index; every end is capped at
// `segment_count` and empty intervals are left out. The walk is taken as it stands for malformed
// lists too: overlapping pairs may yield an index more than once.
void open_intervals(Span<const std::int32_t> range, std::uint32_t segment_count,
                    std::vector<IndexInterval>& out);

}  // namespace collision
}  // namespace quillmere
