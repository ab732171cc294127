// The stiffness relaxation on several strands at once: strands of one shape (point count, passes
// and constrained ends) side by side in SIMD lanes, every lane running exactly the operation
// sequence of relax_strand, and every libm call made per lane as the scalar code makes it, so the
// results are the same bits on every instruction set. The widest vectors the CPU offers are
// chosen at run time.
#pragma once

#include <cstddef>
#include <vector>

#include "nodes/lanes/strand_lanes.h"
#include "common/vec3.h"
#include "nodes/stiffness/rotation.h"
#include "nodes/stiffness/strand_relaxation.h"

namespace quillmere {
namespace stiffness {

// One strand. Points are x, y, z triples; the sizes must pass first_failed_check.
struct LaneStrand {
  const float* points = nullptr;     // `count` input points
  std::size_t count = 0;
  float* out = nullptr;              // `count` relaxed points; may not overlap `points`
  Rotation* orientations = nullptr;  // `orientation_count` (>= count - 1), relaxed in place
  std::size_t orientation_count = 0;
  const float* lengths = nullptr;    // count - 1 rest lengths
  const Rotation* local = nullptr;   // count - 1 rest rotations
  const float* factor = nullptr;     // count stiffness factors
  Rotation start;
  Rotation end;
  StrandSettings settings;
};

// Rows of the lane groups and the scalar path's buffers, kept by the caller from call to call so
// that they stop allocating.
struct RelaxLaneScratch {
  LaneRows x, y, z;                  // points
  LaneRows ow, ox, oy, oz;           // orientations as quaternions
  LaneRows lw, lx, ly, lz;           // rest rotations
  LaneRows iw, ix, iy, iz;           // inverted rest rotations
  LaneRows lengths, factor;
  std::vector<std::size_t> order;    // the strands the lanes take, grouped by shape
  std::vector<Vec3f> points;
  std::vector<Rotation> orientations;
  RelaxScratch strand;
};

// Relaxes `count` strands; each strand's points and orientations (values and forms) equal what
// relax_strand gives for it, bit for bit. Strands of one shape run in groups of as many strands as
// the chosen vectors have lanes; strands without a pass run through relax_strand.
void relax_strands(const LaneStrand* strands, std::size_t count, RelaxLaneScratch& scratch);

// relax_strand on one lane strand, through `scratch`'s buffers.
void relax_strand_scalar(const LaneStrand& strand, RelaxLaneScratch& scratch);

}  // namespace stiffness
}  // namespace quillmere
