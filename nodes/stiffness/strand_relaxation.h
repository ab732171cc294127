// Stiffness relaxation of one strand: passes that alternate root-to-tip and tip-to-root, each
// step turning one segment towards the orientation its neighbour and its rest rotation give it,
// restoring its rest length, and carrying the orientations of the segments around it along.
#pragma once

#include <cstddef>
#include <vector>

#include "common/span.h"
#include "common/vec3.h"
#include "nodes/stiffness/rotation.h"

namespace quillmere {
namespace stiffness {

// The per-element switches.
struct StrandSettings {
  int iterations = 0;  // passes, not forward-backward pairs; <= 0 runs none
  // An extra first step of every root-to-tip pass turns segment 0 towards `start`, and the last
  // step of every tip-to-root pass leaves the root on the segment's old direction.
  bool constrain_first = false;
  bool constrain_last = false;  // the same at the tip, towards `end`
  bool lock_first = false;      // the root stays put at the end of every tip-to-root pass
  bool lock_last = false;       // the tip stays put at the end of every root-to-tip pass
};

// What one strand of n points is relaxed towards; read only.
struct StrandRest {
  Span<const float> lengths;     // rest length of segment i, at least n - 1 entries
  Span<const Rotation> local;    // rest rotation of segment i against its neighbour, n - 1
  Span<const float> factor;      // stiffness of point i, at least n entries
  Rotation start;                   // where the first segment is constrained to
  Rotation end;  // where the last segment is constrained to, as the half-turn flipped frame
                 // that tip-to-root passes see
};

// Reused from strand to strand; never released between strands.
struct RelaxScratch {
  std::vector<Quatf> local;          // the rest rotations as quaternions
  std::vector<Quatf> inverse_local;  // and inverted in their own form, then converted
};

// The checks an element must pass before it is relaxed, in the order they are made.
enum class ElementCheck {
  Passed,
  LengthTooShort,       // fewer than n - 1 rest lengths
  TooFewPoints,         // n < 2
  OrientationTooShort,  // fewer than n - 1 orientations
  LocalTooShort,        // fewer than n - 1 rest rotations
  FactorTooShort,       // fewer than n factors
};
ElementCheck first_failed_check(std::size_t points, std::size_t lengths, std::size_t orientations,
                                std::size_t locals, std::size_t factors);

// Relaxes `points` (n >= 2) and their segment `orientations` (at least n - 1; the ones past
// n - 2 only go through the pass flips, which cancel) in place. Requires sizes that pass
// first_failed_check. A two-point strand runs a single root-to-tip pass whatever the iteration
// count; without constrain_first that pass has no step and leaves the points as they are.
void relax_strand(std::vector<Vec3f>& points, std::vector<Rotation>& orientations,
                  const StrandRest& rest, const StrandSettings& settings, RelaxScratch& scratch);

}  // namespace stiffness
}  // namespace quillmere
