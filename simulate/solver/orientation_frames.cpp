// Orientation frames along the strands: each segment's frame carried from the root by
// parallel transport, and the rest bend between neighbouring segments in the current frames.
#include <cmath>

#include "common/tolerance.h"
#include "simulate/solver/solver_state.h"
#include "simulate/solver/strand_loop.h"

namespace quillmere {
namespace sim {
namespace {

// The rotation of the emitter since frame 0.
Quaternion emitter_turn(const SolverState& s) {
  return normalized_quat(product(s.emitter.rotation, conjugate(s.emitter0.rotation)));
}

// The rest bend between segments k - 1 and k of the strand at `base`, in segment k - 1's current
// frame `prev`: composed on the left of that frame it gives segment k's rest orientation.
Quaternion rest_bend(const SolverState& s, std::size_t base, std::uint32_t k, Quaternion prev) {
  const Quaternion bend = product(conjugate(s.rest_frames[base + k - 1]), s.rest_frames[base + k]);
  return normalized_quat(product(product(prev, bend), conjugate(prev)));
}

// The root's frame carried by the emitter, and the direction the first segment had at rest.
void start_strand(SolverState& s, std::size_t e, Quaternion turn, Quaternion& root, Vec3f& rest_dir) {
  const std::uint32_t first = s.rest.offsets[e];
  root = normalized_quat(product(turn, s.rest_frames[s.segment_base(e)]));
  s.root_frames[e] = root;
  const std::vector<Vec3f>& shape = s.rest_shape();
  rest_dir = rotate(turn, shape[first + 1] - shape[first]);
}

void strand_frames(SolverState& s, std::size_t e, Quaternion turn) {
  const std::uint32_t first = s.rest.offsets[e], n = s.rest.size(e);
  const std::size_t base = s.segment_base(e);
  if (n < 2) return;
  Quaternion frame;
  Vec3f previous_dir;
  start_strand(s, e, turn, frame, previous_dir);
  for (std::uint32_t k = 0; k + 1 < n; ++k) {
    const Vec3f d = s.positions[first + k + 1] - s.positions[first + k];
    frame = normalized_quat(product(shortest_arc(previous_dir, d), frame));
    previous_dir = d;
    s.frames[base + k] = frame;
    if (k > 0) s.local_frames[base + k] = rest_bend(s, base, k, s.frames[base + k - 1]);
  }
  // The first segment's rest rotation is read against its neighbour: take the next one's.
  s.local_frames[base] = n > 2 ? s.local_frames[base + 1] : Quaternion{};
}

// Strands whose frames are carried side by side, one per lane: the loops over the lanes below do
// what strand_frames does, operation for operation (the same roundings, no reciprocal in place of
// a division), written so that the compiler can run the lanes in vector registers.
constexpr std::size_t kLanes = 8;

struct Lanes3 {
  float x[kLanes], y[kLanes], z[kLanes];
};
struct Lanes4 {
  float w[kLanes], x[kLanes], y[kLanes], z[kLanes];
};

// `v` of unit length in every lane where it has a direction (normalized()). Every lane's
// quotients are worked out and the kept ones chosen, so that the loop has no branch.
void normalize_lanes(Lanes3& v) {
  for (std::size_t j = 0; j < kLanes; ++j) {
    const float s = std::sqrt(v.x[j] * v.x[j] + v.y[j] * v.y[j] + v.z[j] * v.z[j]);
    const float inverse = 1.0f / s;
    const float x = v.x[j] * inverse, y = v.y[j] * inverse, z = v.z[j] * inverse;
    const bool scale = has_direction(s);
    v.x[j] = scale ? x : v.x[j];
    v.y[j] = scale ? y : v.y[j];
    v.z[j] = scale ? z : v.z[j];
  }
}

// normalized_quat() in every lane, the same way.
void normalize_lanes(Lanes4& q) {
  for (std::size_t j = 0; j < kLanes; ++j) {
    const float s = std::sqrt(q.w[j] * q.w[j] + q.x[j] * q.x[j] + q.y[j] * q.y[j] + q.z[j] * q.z[j]);
    const float w = q.w[j] / s, x = q.x[j] / s, y = q.y[j] / s, z = q.z[j] / s;
    const bool unit = s > kQuaternionNormTolerance;  // false also for a NaN norm: the identity
    q.w[j] = unit ? w : 1.0f;
    q.x[j] = unit ? x : 0.0f;
    q.y[j] = unit ? y : 0.0f;
    q.z[j] = unit ? z : 0.0f;
  }
}

// a = product(a, b) in every lane (the Hamilton product, as product()).
void multiply_lanes(Lanes4& a, const Lanes4& b) {
  for (std::size_t j = 0; j < kLanes; ++j) {
    const float w = a.w[j] * b.w[j] - a.x[j] * b.x[j] - a.y[j] * b.y[j] - a.z[j] * b.z[j];
    const float x = a.w[j] * b.x[j] + a.x[j] * b.w[j] + a.y[j] * b.z[j] - a.z[j] * b.y[j];
    const float y = a.w[j] * b.y[j] + a.y[j] * b.w[j] + a.z[j] * b.x[j] - a.x[j] * b.z[j];
    const float z = a.w[j] * b.z[j] + a.z[j] * b.w[j] + a.x[j] * b.y[j] - a.y[j] * b.x[j];
    a.w[j] = w;
    a.x[j] = x;
    a.y[j] = y;
    a.z[j] = z;
  }
}

// shortest_arc(u, v) in every lane; a lane whose directions are about opposite takes the scalar
// function's half turn.
Lanes4 arc_lanes(const Lanes3& from, const Lanes3& to) {
  Lanes3 u = from, v = to;
  normalize_lanes(u);
  normalize_lanes(v);
  Lanes4 arc;
  bool opposite = false;
  for (std::size_t j = 0; j < kLanes; ++j) {
    const float d = u.x[j] * v.x[j] + u.y[j] * v.y[j] + u.z[j] * v.z[j];
    opposite |= d < kOppositeCosine;
    arc.w[j] = 1.0f + d;
    arc.x[j] = u.y[j] * v.z[j] - u.z[j] * v.y[j];
    arc.y[j] = u.z[j] * v.x[j] - u.x[j] * v.z[j];
    arc.z[j] = u.x[j] * v.y[j] - u.y[j] * v.x[j];
  }
  normalize_lanes(arc);
  for (std::size_t j = 0; opposite && j < kLanes; ++j) {
    if (u.x[j] * v.x[j] + u.y[j] * v.y[j] + u.z[j] * v.z[j] >= kOppositeCosine) continue;
    const Quaternion q = shortest_arc({from.x[j], from.y[j], from.z[j]}, {to.x[j], to.y[j], to.z[j]});
    arc.w[j] = q.w;
    arc.x[j] = q.x;
    arc.y[j] = q.y;
    arc.z[j] = q.z;
  }
  return arc;
}

// Strands e0 .. e0 + kLanes - 1, every one of n >= 2 points.
void lane_frames(SolverState& s, std::size_t e0, std::uint32_t n, Quaternion turn) {
  Lanes4 frame;
  Lanes3 previous_dir;
  for (std::size_t j = 0; j < kLanes; ++j) {
    Quaternion root;
    Vec3f rest_dir;
    start_strand(s, e0 + j, turn, root, rest_dir);
    frame.w[j] = root.w, frame.x[j] = root.x, frame.y[j] = root.y, frame.z[j] = root.z;
    previous_dir.x[j] = rest_dir.x, previous_dir.y[j] = rest_dir.y, previous_dir.z[j] = rest_dir.z;
  }
  for (std::uint32_t k = 0; k + 1 < n; ++k) {
    Lanes3 d;
    for (std::size_t j = 0; j < kLanes; ++j) {
      const std::uint32_t first = s.rest.offsets[e0 + j];
      const Vec3f dir = s.positions[first + k + 1] - s.positions[first + k];
      d.x[j] = dir.x, d.y[j] = dir.y, d.z[j] = dir.z;
    }
    Lanes4 turned = arc_lanes(previous_dir, d);
    multiply_lanes(turned, frame);
    normalize_lanes(turned);
    const Lanes4 prev = frame;
    frame = turned;
    previous_dir = d;
    for (std::size_t j = 0; j < kLanes; ++j)
      s.frames[s.segment_base(e0 + j) + k] = {frame.w[j], frame.x[j], frame.y[j], frame.z[j]};
    if (k == 0) continue;
    // rest_bend() in every lane.
    Lanes4 bend, rest, undo;
    for (std::size_t j = 0; j < kLanes; ++j) {
      const std::size_t base = s.segment_base(e0 + j);
      const Quaternion a = s.rest_frames[base + k - 1], b = s.rest_frames[base + k];
      bend.w[j] = a.w, bend.x[j] = -a.x, bend.y[j] = -a.y, bend.z[j] = -a.z;
      rest.w[j] = b.w, rest.x[j] = b.x, rest.y[j] = b.y, rest.z[j] = b.z;
      undo.w[j] = prev.w[j], undo.x[j] = -prev.x[j], undo.y[j] = -prev.y[j], undo.z[j] = -prev.z[j];
    }
    multiply_lanes(bend, rest);
    Lanes4 local = prev;
    multiply_lanes(local, bend);
    multiply_lanes(local, undo);
    normalize_lanes(local);
    for (std::size_t j = 0; j < kLanes; ++j)
      s.local_frames[s.segment_base(e0 + j) + k] = {local.w[j], local.x[j], local.y[j], local.z[j]};
  }
  for (std::size_t j = 0; j < kLanes; ++j) {
    const std::size_t base = s.segment_base(e0 + j);
    s.local_frames[base] = n > 2 ? s.local_frames[base + 1] : Quaternion{};
  }
}

}  // namespace

void update_frames(SolverState& s, unsigned threads) {
  const Quaternion turn = emitter_turn(s);
  const std::size_t strands = s.strand_count();
  // Groups of kLanes strands side by side where they have the same number of points, else (and
  // for the last strands) one by one; the frames are the same either way.
  for_each_strand(threads, (strands + kLanes - 1) / kLanes, [&](std::size_t group) {
    const std::size_t e0 = group * kLanes;
    const std::uint32_t n = s.rest.size(e0);
    bool alike = e0 + kLanes <= strands && n >= 2;
    for (std::size_t j = 1; alike && j < kLanes; ++j) alike = s.rest.size(e0 + j) == n;
    if (alike) {
      lane_frames(s, e0, n, turn);
    } else {
      for (std::size_t e = e0; e < e0 + kLanes && e < strands; ++e) strand_frames(s, e, turn);
    }
  });
}

}  // namespace sim
}  // namespace quillmere
