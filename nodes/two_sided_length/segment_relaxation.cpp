#include "nodes/two_sided_length/segment_relaxation.h"

#include <cmath>
#include <cstddef>

namespace quillmere {
namespace two_sided_length {

Split force_split(float f, float f_next) {
  // Written as comparisons so that a force that is not a number counts as equal.
  if (!(f > f_next) && !(f < f_next)) return {};
  const float sum = f_next + f;
  // Opposite forces of equal size would divide by zero; infinite ones of opposite sign give no
  // number. Both would carry non-finite points into the strand.
  if (sum == 0.0f || std::isnan(sum)) return {};
  if (f > f_next) {
    const float a = f_next / sum;
    return {a, 1.0f - a};
  }
  const float b = f / sum;
  return {1.0f - b, b};
}

void relax_strand(std::vector<Vec3f>& points, Span<const float> lengths, Span<const float> forces,
                  const RelaxSettings& settings, std::vector<Vec3f>& displacements) {
  const std::size_t n = points.size();
  if (n < 2) return;
  Vec3f* p = points.data();
  const float k = settings.factor;
  for (std::int32_t iteration = 0; iteration < settings.iterations; ++iteration) {
    displacements.assign(n, Vec3f{});
    Vec3f* d = displacements.data();
    for (std::size_t j = 0; j + 1 < n; ++j) {
      const Vec3f segment = p[j + 1] - p[j];
      const Vec3f u = normalized(segment);
      const float w = (length(segment) - lengths[j]) * k;
      const Split split = !forces.empty() ? force_split(forces[j], forces[j + 1]) : Split{};
      d[j] += (split.first * w) * u;
      d[j + 1] -= (split.second * w) * u;
    }
    if (settings.skip_first) d[0] = Vec3f{};
    if (settings.skip_last) d[n - 1] = Vec3f{};
    for (std::size_t j = 0; j < n; ++j) p[j] += d[j];
  }
}

}  // namespace two_sided_length
}  // namespace quillmere
