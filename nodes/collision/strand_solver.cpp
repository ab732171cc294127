#include "nodes/collision/strand_solver.h"

namespace quillmere {
namespace collision {

bool solvable(const ElementCounts& counts) {
  return counts.points >= 2 && counts.collision_points % 2 == 0 &&
         counts.collision_points / 2 == counts.collision_radii &&
         counts.radii == counts.points - 1 && counts.range >= 2 && counts.range % 2 == 0;
}

void solve_strand(const Vec3f* points, std::size_t n, const StrandInputs& inputs,
                  const std::int32_t* range, std::size_t range_count, CollisionSegments& segments,
                  const ElementSettings& settings, SolverScratch& scratch, Vec3f* displacement,
                  std::uint8_t* hits, float* contact_values) {
  std::vector<Vec3f>& strand = scratch.strand;
  strand.assign(points, points + n);
  open_intervals(range, range_count, segments.count, scratch.candidates);
  search_contacts(strand, inputs, segments, scratch.candidates, settings, scratch.contacts, hits,
                  contact_values, scratch.grid);
  if (settings.sort_by_distance) {
    for (std::size_t k = 0; k + 1 < n; ++k) sort_by_depth(scratch.contacts[k]);
  }
  relax_contacts(strand, inputs, segments, scratch.contacts, settings, scratch.deltas);
  if (scratch.grid != nullptr && settings.move_target) {
    refresh_moved_colliders(*scratch.grid, segments, scratch.contacts, n - 1);
  }
  for (std::size_t i = 0; i < n; ++i) displacement[i] = strand[i] - points[i];
}

}  // namespace collision
}  // namespace quillmere
