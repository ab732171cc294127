// The two-sided length constraint on several strands at once: each strand in a SIMD lane, every
// lane running exactly the operation sequence of relax_strand, so the results are the same bits
// on every instruction set. The widest vectors the CPU offers are chosen at run time.
#pragma once

#include <cstddef>

#include "nodes/lanes/strand_lanes.h"
#include "nodes/two_sided_length/segment_relaxation.h"

namespace quillmere {
namespace two_sided_length {

// One strand of a lane group. Points are x, y, z triples.
struct LaneStrand {
  const float* points = nullptr;   // `count` input points
  std::size_t count = 0;           // strands of fewer than 2 points are copied unchanged
  const float* lengths = nullptr;  // count - 1 target lengths
  const float* forces = nullptr;   // count forces, or null for the even split
  RelaxSettings settings;
  float* out = nullptr;            // `count` relaxed points; may not overlap `points`
};

// Rows of the lane groups, kept by the caller from call to call so that they stop allocating.
struct RelaxLaneScratch {
  LaneRows x, y, z, lengths, first, second;
};

// Relaxes `count` strands, in groups of as many strands as the chosen vectors have lanes; each
// output equals what relax_strand gives for its strand, bit for bit.
void relax_strands(const LaneStrand* strands, std::size_t count, RelaxLaneScratch& scratch);

}  // namespace two_sided_length
}  // namespace quillmere
