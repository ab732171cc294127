/*
 * Fills a FrameStats row from the solver state. It compares every strand's segments with their
 * rest lengths and takes the energies from energy_stats. It then classifies each point by its
 * signed distance to the colliders at this frame's time and adds up the collision node's hit marks
 * and contact values. The timing fields stay zero.
 */
#include "simulate/output/frame_measure.h"

#include <algorithm>
#include <cmath>

#include "simulate/solver/colliders.h"

namespace quillmere {
namespace sim {

FrameStats measure_frame(const Scene& scene, const SolverState& s, int frame) {
  FrameStats r;
  r.frame = frame;
  r.time = frame / static_cast<double>(scene.fps);
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t e = 0; e < s.strand_count(); ++e) {
    const std::uint32_t first = s.rest.offsets[e];
    // A strand of n points has n - 1 segments. Writing k + 1 < size avoids an unsigned wrap on a
    // strand with no points.
    for (std::uint32_t k = 0; k + 1 < s.rest.size(e); ++k) {
      const float rest = s.rest_lengths[s.segment_base(e) + k];
      // Zero, negative or NaN rest lengths are skipped, which avoids dividing by them and keeps
      // them out of the mean.
      if (!(rest > 0.0f)) continue;
      const float len = length(s.positions[first + k + 1] - s.positions[first + k]);
      const double err = static_cast<double>(std::fabs(len - rest) / rest);
      r.max_length_error = std::max(r.max_length_error, err);
      r.max_stretch = std::max(r.max_stretch, static_cast<double>(len / rest));
      sum += err;
      ++count;
    }
  }
  // The mean is 0 when no segment had a positive rest length.
  r.mean_length_error = count ? sum / static_cast<double>(count) : 0.0;
  const EnergyStats energy = energy_stats(s, scene.forces.gravity, step_length(scene.fps, scene.substeps));
  r.kinetic = energy.kinetic;
  r.potential = energy.potential;
  const std::vector<float> gap = surface_distances(scene, s, static_cast<float>(frame));
  const float touching = scene.strand_radius + kContactMargin;
  for (std::size_t i = 0; i < s.positions.size(); ++i) {
    // A point deeper than 1e-4 is counted as inside. Such a point also has gap < touching, so it
    // is counted among the contacts as well.
    r.points_inside += gap[i] < -1e-4f ? 1 : 0;
    r.contacts += gap[i] < touching ? 1 : 0;
    r.hits += s.hits[i] ? 1 : 0;
    r.contact_measure += static_cast<double>(s.contact[i]);
  }
  return r;
}

}  // namespace sim
}  // namespace quillmere
