/*
 * Limits the segment lengths of one strand by sweeping over a copy of its input. Forward sweeps
 * move each point against its predecessor, and backward sweeps move each point against its
 * successor, every move going through adjust_point. The input itself stays untouched and serves as
 * the rest positions for the pull-back.
 */
#include "nodes/length_limit/length_sweeps.h"

#include <algorithm>
#include <cstddef>

namespace quillmere {
namespace length_limit {

// First clamps |p - q| to max_length, then pulls back. For example, weight 0.25 with range 1 gives
// a = 0.25, so p becomes 0.75 p + 0.25 rest; weight 1 or more snaps p to rest.
void adjust_point(Vec3f& p, Vec3f q, Vec3f rest, float max_length, float weight, float range) {
  const Vec3f v = p - q;
  p = q + rescaled(v, std::min(max_length, length(v)));
  if (weight > 0.0f && range > 0.0f) {
    if (weight >= range) {
      p = rest;
    } else {
      const float a = weight / range;
      p = (1.0f - a) * p + a * rest;
    }
  }
}

void limit_strand(const std::vector<Vec3f>& input, Span<const float> lengths,
                  Span<const float> weights, const SweepSettings& settings,
                  std::vector<Vec3f>& working) {
  working = input;
  const std::size_t n = input.size();
  if (n == 0) return;
  Vec3f* o = working.data();
  const float r = settings.range;
  const std::size_t skip = settings.skip_last ? 2 : 1;
  const std::size_t stop = settings.skip_first ? 1 : 0;
  for (std::int32_t sweep = 0; sweep < settings.iterations; ++sweep) {
    if (sweep % 2 == 0) {
      for (std::size_t j = 0; j + skip < n; ++j) {
        adjust_point(o[j + 1], o[j], input[j + 1], lengths[j], weights[j + 1], r);
      }
    } else {
      // The test-then-decrement starts p at n - 2. For n = 4 and stop 0 it adjusts p = 2, 1, 0;
      // with skip_first, stop is 1 and the root o[0] is never moved.
      for (std::size_t p = n - 1; p-- > stop;) {
        adjust_point(o[p], o[p + 1], input[p], lengths[p], weights[p], r);
      }
    }
  }
}

}  // namespace length_limit
}  // namespace quillmere
