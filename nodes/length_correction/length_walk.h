// Length correction of one strand: a walk from the root that sets every segment to its target
// length (pull only, or push and pull), with an optional arc-length resample pass that takes over
// once a segment is stretched beyond a threshold.
#pragma once

#include <cstddef>
#include <vector>

#include "common/span.h"
#include "common/vec3.h"

namespace quillmere {
namespace length_correction {

// The per-element switches.
struct WalkSettings {
  bool resample = false;
  float resample_threshold = 0.0f;  // factor on the target length that starts the resample pass
  bool push_strand = false;         // false: segments are only ever shortened
};

// Lists a call reuses from strand to strand: the segment vectors and the cumulative arc lengths
// of the resample pass. Cleared, never released, between passes.
struct ResampleScratch {
  std::vector<Vec3f> segments;
  std::vector<float> cumulative;
};

// Corrects the strand `working` (n >= 2 points, changed in place as the walk corrects it) with
// target lengths `lengths` (at least n - 1 entries; a negative length counts as 0) and writes the
// n corrected points to `out`. Point 0 never moves.
void correct_strand(std::vector<Vec3f>& working, Span<const float> lengths,
                    const WalkSettings& settings, ResampleScratch& scratch,
                    std::vector<Vec3f>& out);

}  // namespace length_correction
}  // namespace quillmere
