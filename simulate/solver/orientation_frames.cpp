// Orientation frames along the strands: each segment's frame carried from the root by
// parallel transport, and the rest bend between neighbouring segments in the current frames.
#include <cmath>

#include "simulate/solver/solver_state.h"
#include "simulate/solver/strand_loop.h"

namespace quillmere {
namespace sim {
namespace {

// The rotation of the emitter since frame 0.
Quaternion emitter_turn(const SolverState& s) {
  return normalized_quat(product(s.emitter.rotation, conjugate(s.emitter0.rotation)));
}

}  // namespace

void update_frames(SolverState& s, unsigned threads) {
  const Quaternion turn = emitter_turn(s);
  for_each_strand(threads, s.strand_count(), [&](std::size_t e) {
    const std::uint32_t first = s.rest.offsets[e], n = s.rest.size(e);
    const std::size_t base = s.segment_base(e);
    if (n < 2) return;
    const Quaternion root = normalized_quat(product(turn, s.rest_frames[base]));
    s.root_frames[e] = root;
    const std::vector<Vec3f>& shape = s.rest_shape();
    const Vec3f rest_dir = rotate(turn, shape[first + 1] - shape[first]);
    Vec3f previous_dir = rest_dir;
    Quaternion frame = root;
    for (std::uint32_t k = 0; k + 1 < n; ++k) {
      const Vec3f d = s.positions[first + k + 1] - s.positions[first + k];
      frame = normalized_quat(product(shortest_arc(previous_dir, d), frame));
      previous_dir = d;
      s.frames[base + k] = frame;
      if (k > 0) {
        // The rest bend between the two segments, in the previous segment's current frame:
        // composed on the left of that frame it gives this segment's rest orientation.
        const Quaternion prev = s.frames[base + k - 1];
        const Quaternion bend = product(conjugate(s.rest_frames[base + k - 1]), s.rest_frames[base + k]);
        s.local_frames[base + k] = normalized_quat(product(product(prev, bend), conjugate(prev)));
      }
    }
    // The first segment's rest rotation is read against its neighbour: take the next one's.
    s.local_frames[base] = n > 2 ? s.local_frames[base + 1] : Quaternion{};
  });
}

}  // namespace sim
}  // namespace quillmere
