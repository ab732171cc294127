// Two-sided length constraint of one strand: Jacobi iterations in which every segment, measured
// on the positions of the iteration's start, moves both of its points towards its target length,
// and the summed displacements are applied together.
#pragma once

#include <cstdint>
#include <vector>

#include "common/span.h"
#include "common/vec3.h"

namespace quillmere {
namespace two_sided_length {

// The per-element values of the relaxation.
struct RelaxSettings {
  std::int32_t iterations = 0;  // <= 0 runs none
  float factor = 0.0f;          // stiffness: 1 sets an isolated segment to its length at once
  bool skip_first = false;      // the root keeps its place and its share is dropped
  bool skip_last = false;       // likewise the tip
};

// How a segment's correction is divided between its first and its second point.
struct Split {
  float first = 0.5f;
  float second = 0.5f;
};

// The split by the forces of the segment's two points: the point with the greater force moves
// less (point j takes f_next / (f + f_next)). Equal forces, a comparison with a value that is
// not a number, and unequal forces that sum to 0 or to no number give the even split.
Split force_split(float f, float f_next);

// Relaxes `points` (n >= 2, changed in place) towards the target lengths `lengths` (at least
// n - 1 entries). `forces` holds n per-point forces, or is empty for the even split everywhere.
// `displacements` is scratch that keeps its storage from strand to strand.
void relax_strand(std::vector<Vec3f>& points, Span<const float> lengths, Span<const float> forces,
                  const RelaxSettings& settings, std::vector<Vec3f>& displacements);

}  // namespace two_sided_length
}  // namespace quillmere
