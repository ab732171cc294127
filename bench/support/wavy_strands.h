// Benchmark strands laid out as the host hands per-point arrays to a node: every strand's points
// end to end with sub-array offsets, one target length of 1 per segment (the strands are wavy and
// about 1.5 times longer than that), and one float per point chosen by the benchmark.
#pragma once

#include <cmath>
#include <vector>

#include "common/span.h"
#include "common/vec3.h"
#include "xsi/xsi.h"

namespace quillmere {
namespace bench {

struct WavyStrands {
  XSI::ULONG count = 0;   // strands
  XSI::ULONG points = 0;  // points per strand
  std::vector<XSI::MATH::CVector3f> positions;
  std::vector<float> lengths;
  std::vector<float> per_point;
  std::vector<XSI::ULONG> point_offsets, length_offsets;
  std::vector<XSI::ULONG> indices;  // 0 .. count - 1

  // `total_points` cut into strands of `points_per_strand`; `value(i)` is the per-point float of
  // point i of every strand.
  template <class PerPointValue>
  WavyStrands(XSI::ULONG total_points, XSI::ULONG points_per_strand, PerPointValue value)
      : count(total_points / points_per_strand), points(points_per_strand) {
    point_offsets.push_back(0);
    length_offsets.push_back(0);
    for (XSI::ULONG e = 0; e < count; ++e) {
      const float phase = 0.001f * static_cast<float>(e);
      for (XSI::ULONG i = 0; i < points; ++i) {
        const float t = static_cast<float>(i);
        positions.emplace_back(std::sin(phase + 0.3f * t), 1.5f * t, std::cos(phase + 0.2f * t));
        per_point.push_back(value(i));
        if (i + 1 < points) lengths.push_back(1.0f);
      }
      point_offsets.push_back(static_cast<XSI::ULONG>(positions.size()));
      length_offsets.push_back(static_cast<XSI::ULONG>(lengths.size()));
      indices.push_back(e);
    }
  }

  // The points of strand `e`.
  // Element e's target lengths and per-point values.
  Span<const float> lengths_of(XSI::ULONG e) const {
    return {&lengths[length_offsets[e]], length_offsets[e + 1] - length_offsets[e]};
  }
  Span<const float> per_point_of(XSI::ULONG e) const {
    return {&per_point[point_offsets[e]], point_offsets[e + 1] - point_offsets[e]};
  }

  std::vector<Vec3f> strand(XSI::ULONG e) const {
    std::vector<Vec3f> points;
    for (XSI::ULONG i = point_offsets[e]; i < point_offsets[e + 1]; ++i) {
      points.push_back({positions[i].x, positions[i].y, positions[i].z});
    }
    return points;
  }
};

}  // namespace bench
}  // namespace quillmere
