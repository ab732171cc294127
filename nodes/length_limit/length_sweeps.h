// Length limit of one strand: alternating root-to-tip and tip-to-root sweeps that pull every
// segment in to at most its maximum length, each moved point then drawn back towards its input
// position by its weight.
#pragma once

#include <cstdint>
#include <vector>

#include "common/span.h"
#include "common/vec3.h"

namespace quillmere {
namespace length_limit {

// The per-element values of the sweeps.
struct SweepSettings {
  float range = 0.0f;           // weight at which a point snaps back; <= 0 turns pull-back off
  std::int32_t iterations = 0;  // single sweeps, forward first; <= 0 runs none
  bool skip_first = false;      // backward sweeps leave the root alone
  bool skip_last = false;       // forward sweeps leave the tip alone
};

// Moves point p towards its neighbour q so that the segment is at most `max_length` long
// (keeping its direction; a negative length mirrors p through q), then draws p back towards
// `rest` by weight / range. A segment of length at most 1e-6 is not rescaled.
void adjust_point(Vec3f& p, Vec3f q, Vec3f rest, float max_length, float weight, float range);

// Replaces `working` with a copy of `input` (n points) and runs the sweeps on it. `lengths` holds
// at least n - 1 maximum segment lengths, `weights` at least n pull-back weights.
void limit_strand(const std::vector<Vec3f>& input, Span<const float> lengths,
                  Span<const float> weights, const SweepSettings& settings,
                  std::vector<Vec3f>& working);

}  // namespace length_limit
}  // namespace quillmere
