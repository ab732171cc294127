/*
 * Solves one strand element. It copies the points to scratch and lists the collision-segment
 * intervals it may test. It then searches contacts, optionally sorts them, and relaxes the copy.
 * The results receive each point's displacement from its input.
 */
#include "nodes/collision/strand_solver.h"

#include <cstring>

namespace quillmere {
namespace collision {

// For example, 5 points need 4 radii; collision points must pair into segments matching the
// collision radii, and the range list must hold whole pairs.
bool solvable(const ElementCounts& counts) {
  return counts.points >= 2 && counts.collision_points % 2 == 0 &&
         counts.collision_points / 2 == counts.collision_radii &&
         counts.radii == counts.points - 1 && counts.range >= 2 && counts.range % 2 == 0;
}

void solve_strand(const ElementStrand& element, CollisionSegments& segments,
                  const ElementSettings& settings, SolverScratch& scratch,
                  const ElementResults& results) {
  const Span<const Vec3f> points = element.points;
  const std::size_t n = points.size();
  std::vector<Vec3f>& strand = scratch.strand;
  strand.assign(points.begin(), points.end());
  open_intervals(element.range, segments.count, scratch.candidates);
  // A bitwise compare, so a NaN threshold still matches its cached copy and the flip is only
  // worked out when the bits change.
  if (std::memcmp(&scratch.angle_threshold, &settings.intersect_angle, sizeof(float)) != 0) {
    scratch.angle_threshold = settings.intersect_angle;
    scratch.pairs.angle = crossing_angle(settings.intersect_angle);
  }
  search_contacts(strand, element.inputs, segments, scratch.candidates, settings, scratch.pairs,
                  scratch.contacts, results.hits.data(), results.contact_values.data(),
                  scratch.grid);
  if (settings.sort_by_distance) {
    // One contact list per strand segment, n - 1 in all.
    for (std::size_t k = 0; k + 1 < n; ++k) sort_by_depth(scratch.contacts[k]);
  }
  relax_contacts(strand, element.inputs, segments, scratch.contacts, settings, scratch.pairs,
                 scratch.deltas);
  if (scratch.grid != nullptr && settings.move_target) {
    // With Move_Target the relaxation moved collision segments, so the grid entries for those
    // colliders are brought up to date.
    refresh_moved_colliders(*scratch.grid, segments, scratch.contacts, n - 1);
  }
  for (std::size_t i = 0; i < n; ++i) results.displacement[i] = strand[i] - points[i];
}

}  // namespace collision
}  // namespace quillmere
