// The length correction on several strands at once: each strand in a SIMD lane, every lane
// walking from the root with exactly the operation sequence of correct_strand, so the results are
// the same bits on every instruction set. A strand whose walk starts the resample pass is
// corrected again by correct_strand alone. The widest vectors the CPU offers are chosen at run
// time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nodes/lanes/strand_lanes.h"
#include "nodes/length_correction/length_walk.h"

namespace quillmere {
namespace length_correction {

// One strand of a lane group. Points are x, y, z triples.
struct LaneStrand {
  const float* points = nullptr;   // `count` input points
  std::size_t count = 0;
  const float* lengths = nullptr;  // count - 1 target lengths
  WalkSettings settings;
  float* out = nullptr;            // `count` corrected points; may not overlap `points`
};

// What the lane groups and the strands that resample reuse, kept by the caller from call to call
// so that they stop allocating.
struct CorrectLaneScratch {
  LaneRows x, y, z, lengths;
  std::vector<LaneStrand> walks, may_resample;  // the call's strands without and with Resample
  std::vector<std::uint8_t> resampled;  // per strand of a lane run: its walk started a resample
  std::vector<Vec3f> working, corrected;
  ResampleScratch resample;
};

// Corrects `count` strands, in groups of twice as many strands as the chosen vectors have lanes
// (two independent walks hide the latency of the square root and the division); each output
// equals what correct_strand gives for its strand, bit for bit. A strand whose walk starts the
// resample pass is corrected by correct_strand alone; when most strands with Resample on do, the
// rest of them skip the lanes.
void correct_strands(const LaneStrand* strands, std::size_t count, CorrectLaneScratch& scratch);

}  // namespace length_correction
}  // namespace quillmere
