#include "simulate/output/frame_measure.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "simulate/solver/colliders.h"

namespace quillmere {
namespace sim {

// The same operations in the same order as collider_distance, so the same bits.
std::vector<float> nearest_surface_distances(const Scene& scene, const SolverState& s, float frame) {
  std::vector<float> nearest(s.positions.size(), std::numeric_limits<float>::infinity());
  for (const Collider& c : scene.colliders) {
    const Transform t = collider_transform(c, s.emitter, frame);
    const Vec3f a = apply(t, c.a);
    const float radius = c.radius;
    if (c.kind == Collider::Kind::Sphere) {
      for (std::size_t i = 0; i < nearest.size(); ++i)
        nearest[i] = std::min(nearest[i], length(s.positions[i] - a) - radius);
      continue;
    }
    const Vec3f ab = apply(t, c.b) - a;
    const float len2 = length_squared(ab);
    for (std::size_t i = 0; i < nearest.size(); ++i) {
      const Vec3f p = s.positions[i];
      float u = len2 > 0.0f ? dot(p - a, ab) / len2 : 0.0f;
      u = std::max(0.0f, std::min(1.0f, u));
      nearest[i] = std::min(nearest[i], length(p - (a + ab * u)) - radius);
    }
  }
  return nearest;
}

FrameStats measure_frame(const Scene& scene, const SolverState& s, int frame) {
  FrameStats r;
  r.frame = frame;
  r.time = frame / static_cast<double>(scene.fps);
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t e = 0; e < s.strand_count(); ++e) {
    const std::uint32_t first = s.rest.offsets[e];
    for (std::uint32_t k = 0; k + 1 < s.rest.size(e); ++k) {
      const float rest = s.rest_lengths[s.segment_base(e) + k];
      if (!(rest > 0.0f)) continue;
      const float len = length(s.positions[first + k + 1] - s.positions[first + k]);
      const double err = static_cast<double>(std::fabs(len - rest) / rest);
      r.max_length_error = std::max(r.max_length_error, err);
      r.max_stretch = std::max(r.max_stretch, static_cast<double>(len / rest));
      sum += err;
      ++count;
    }
  }
  r.mean_length_error = count ? sum / static_cast<double>(count) : 0.0;
  const EnergyStats energy = energy_stats(s, scene.forces.gravity, step_length(scene.fps, scene.substeps));
  r.kinetic = energy.kinetic;
  r.potential = energy.potential;
  const std::vector<float> gap = nearest_surface_distances(scene, s, static_cast<float>(frame));
  const float touching = scene.strand_radius + kContactMargin;
  for (std::size_t i = 0; i < s.positions.size(); ++i) {
    r.points_inside += gap[i] < -1e-4f ? 1 : 0;
    r.contacts += gap[i] < touching ? 1 : 0;
    r.hits += s.hits[i] ? 1 : 0;
    r.contact_measure += static_cast<double>(s.contact[i]);
  }
  return r;
}

}  // namespace sim
}  // namespace quillmere
