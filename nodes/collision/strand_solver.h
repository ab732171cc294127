// One element of the collision node: which strands can be solved, and the solve itself (search,
// optional sort, relaxation) from input points to per-point displacements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/vec3.h"
#include "nodes/collision/contact_search.h"
#include "nodes/collision/element_inputs.h"
#include "nodes/collision/relaxation.h"
#include "nodes/collision/strand_range.h"

namespace quillmere {
namespace collision {

// Lists one call reuses from element to element: resized, never released.
struct SolverScratch {
  std::vector<Vec3f> strand;
  std::vector<IndexInterval> candidates;
  std::vector<std::vector<SegmentContact>> contacts;
  std::vector<SegmentDelta> deltas;
  ContactGrid* grid = nullptr;  // the thread's broad phase; without one every pair is examined
  // The Intersect_Angle whose flip `pairs.angle` holds: elements of a call mostly share theirs.
  float angle_threshold = 0.0f;
  PairScratch pairs{crossing_angle(0.0f), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
};

// The counts of one element's inputs.
struct ElementCounts {
  std::size_t points = 0;             // strand points n
  std::size_t radii = 0;              // Collision_Offset values
  std::size_t range = 0;              // Strand_Range values
  std::size_t collision_points = 0;   // Collision_Strands points
  std::size_t collision_radii = 0;    // Target_Offset values
};

// True when the element has a strand of at least two points with one radius per segment, an even
// Strand_Range of at least two values, and one Target_Offset radius per collision segment.
bool solvable(const ElementCounts& counts);

// What one element's solve reads: its n strand points, their radii and previous frame, and its
// Strand_Range values.
struct ElementStrand {
  Span<const Vec3f> points;
  StrandInputs inputs;
  Span<const std::int32_t> range;
};

// What it writes, n entries each: displacements (solved position minus input position), and the
// hit flags and contact values (zero on entry).
struct ElementResults {
  Span<Vec3f> displacement;
  Span<std::uint8_t> hits;
  Span<float> contact_values;
};

// Solves the element's strand (its counts pass solvable()) against `segments`.
void solve_strand(const ElementStrand& strand, CollisionSegments& segments,
                  const ElementSettings& settings, SolverScratch& scratch,
                  const ElementResults& results);

}  // namespace collision
}  // namespace quillmere
