// The length limit on several strands at once: each strand in a SIMD lane, every lane running
// exactly the operation sequence of limit_strand, so the results are the same bits on every
// instruction set. The widest vectors the CPU offers are chosen at run time.
#pragma once

#include <cstddef>

#include "nodes/lanes/strand_lanes.h"
#include "nodes/length_limit/length_sweeps.h"

namespace quillmere {
namespace length_limit {

// One strand of a lane group. Points are x, y, z triples.
struct LaneStrand {
  const float* points = nullptr;   // `count` input points: the start and the rest positions
  std::size_t count = 0;
  const float* lengths = nullptr;  // count - 1 maximum segment lengths
  const float* weights = nullptr;  // count pull-back weights
  SweepSettings settings;
  float* out = nullptr;            // `count` points; may not overlap `points`
};

// Rows of the lane groups, kept by the caller from call to call so that they stop allocating.
struct LimitLaneScratch {
  LaneRows x, y, z, rest_x, rest_y, rest_z, lengths, share, keep, pull;
};

// Runs the sweeps on `count` strands, in groups of twice as many strands as the chosen vectors
// have lanes (two independent chains hide the latency of the square root and the division); each
// output equals what limit_strand gives for its strand, bit for bit.
void limit_strands(const LaneStrand* strands, std::size_t count, LimitLaneScratch& scratch);

}  // namespace length_limit
}  // namespace quillmere
