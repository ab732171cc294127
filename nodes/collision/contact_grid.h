// The broad phase of the contact search: a uniform grid over the collision segments' midpoints
// that hands a strand segment the indices of the collision segments that can reach it, in index
// order, so the search visits them in exactly the order the walk over every pair would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/vec3.h"
#include "nodes/collision/element_inputs.h"

namespace quillmere {
namespace collision {

struct SegmentContact;

// End point coordinates up to this magnitude keep every product of the closest-point routine
// finite, which the reach of a query relies on; colliders beyond it are candidates of every query.
inline constexpr double kModerateCoordinate = 0x1p50;

// True when no coordinate of `p` exceeds kModerateCoordinate in magnitude (false for NaN).
bool moderate(Vec3f p);

// The largest coordinate magnitude of `p`, for a moderate `p`.
double largest_coordinate(Vec3f p);

// The midpoint of a collision or strand segment, rounded the same way wherever it is taken.
inline Vec3f segment_midpoint(Vec3f a, Vec3f b) { return (a + b) * 0.5f; }

// Lives in a thread's state and is reused from call to call: its lists are cleared, not freed.
// It describes the collision points it was built on; whoever changes those points other than the
// relaxation (which reports its moves through refresh_moved_colliders) must reset it.
struct ContactGrid {
  // The collision points of the current call.
  const Vec3f* points = nullptr;
  std::uint32_t count = 0;
  bool colliders_ready = false;
  bool cells_ready = false;
  std::vector<Vec3f> midpoints;  // (C[i] + C[i + N]) / 2, computed as the search computes it

  // Colliders with a positive finite radius and moderate finite end points sit in one cell each;
  // the rest (and those that moved out of their cell) are candidates of every query. Colliders
  // with a radius of 0 or less are never candidates: the search skips them anyway.
  std::vector<std::uint8_t> placed;
  std::vector<std::uint32_t> slot;        // position of a placed collider in cell_items
  std::vector<std::uint32_t> cell_start;  // cells + 1 offsets into cell_items
  std::vector<std::uint32_t> cell_items;  // collider indices by cell, in index order
  std::vector<Vec3f> cell_midpoints;      // their midpoints, beside them for the queries
  std::vector<std::uint32_t> unplaced;
  std::vector<std::uint32_t> counts;      // scratch of the build
  double origin[3] = {0.0, 0.0, 0.0};
  double cell_size = 0.0;
  double smallest_cell = 0.0;  // below this the grid would hold too many cells
  std::uint32_t dims[3] = {0, 0, 0};
  std::size_t cell_total = 0;

  // Bounds over the placed colliders, for the reach of a query.
  double coordinate_bound = 0.0;   // largest end point coordinate magnitude
  double half_length_max = 0.0;
  double radius_max = 0.0;

  std::vector<std::uint32_t> candidates;  // one query's answer, ascending
};

// Forgets the collision points: the next search starts over from them.
void reset_contact_grid(ContactGrid& grid);

// The midpoints of `segments`, which colliders a grid can place and their bounds: computed once
// per call (again after a reset).
void prepare_colliders(ContactGrid& grid, const CollisionSegments& segments);

// Makes sure cells exist for queries of about `radius` (finite, not negative), after
// prepare_colliders. False when a grid cannot help: too few collision segments.
bool prepare_cells(ContactGrid& grid, const CollisionSegments& segments, double radius);

// Fills grid.candidates, ascending, with every collision segment whose midpoint may lie within
// `radius` of `m` along each axis, leaving out those whose squared midpoint distance is at least
// `cut_squared` (the search's own midpoint cut, see sqrt_threshold): a superset of the segments
// that pass the cut and can add anything. False when the query would cover so much of
// the grid that walking every pair is cheaper; `m` must be finite.
bool gather_candidates(ContactGrid& grid, Vec3f m, double radius, float cut_squared);

// After a relaxation with Move_Target: the collision segments named in the first
// `segment_count` contact lists may have moved. Their midpoints are recomputed, and those that
// left their cell become candidates of every query until the next rebuild.
void refresh_moved_colliders(ContactGrid& grid, const CollisionSegments& segments,
                             const std::vector<std::vector<SegmentContact>>& contacts,
                             std::size_t segment_count);

// The smallest float s with sqrt(s) >= d, so that `length_squared(v) >= threshold` decides
// exactly as `length(v) >= d` for every float vector, NaN and infinities included (NaN d gives a
// NaN threshold: never true, as the square root compare).
float sqrt_threshold(float d);

}  // namespace collision
}  // namespace quillmere
