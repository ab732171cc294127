#include "nodes/stiffness/strand_relaxation.h"

#include <cstddef>

#include "nodes/stiffness/rotation_ops.h"

namespace quillmere {
namespace stiffness {
namespace {

// A rotated segment vector brought to its rest length when it has a direction; otherwise left as
// it is. Rounded as (v r) / |v|, not rescaled()'s v (r / |v|): the strands' bits depend on it.
Vec3f fit(Vec3f v, float rest) {
  const float len = length(v);
  if (!has_direction(len)) return v;
  return {v.x * rest / len, v.y * rest / len, v.z * rest / len};
}

using Index = std::ptrdiff_t;

enum class Direction { Forward, Backward };

// Everything a pass reads and writes. In the extra constrain step (i = -1 or n) the index i and
// the neighbour segment j lie outside the strand; that step never reads them. The rest, start
// and end rotations come converted to quaternions once per strand.
struct Strand {
  Vec3f* p;
  Rotation* o;
  Index n;
  const float* lengths;
  const Quatf* local;
  const Quatf* inverse_local;
  const float* factor;
  Quatf start;
  Quatf end;
  const StrandSettings& settings;
};

// normalised q p, quaternion form.
Rotation composed(Quatf q, Quatf p) {
  return Rotation::from_quaternion(normalized_clamped(product(q, p)));
}

// One step at index i. Forward: segment i+1 (points i+1 -> i+2) after segment i; backward:
// segment i-2 (points i-1 -> i-2) before segment i-1. Both index the rest rotation by the
// segment being corrected. i = -1 (forward) and i = n (backward) turn the end segment towards
// the start or end orientation. Point i is the far end of the segment corrected just before.
// Every rotation is converted to a quaternion once and reused wherever the step needs it again.
void step(const Strand& st, Direction dir, Index i, bool more) {
  const bool forward = dir == Direction::Forward;
  const Index segment = forward ? i + 1 : i - 2;        // the segment this step corrects
  const Index near_end = forward ? i + 1 : i - 1;       // its end on the side already walked
  const Index far_end = forward ? i + 2 : i - 2;        // its end in the walking direction
  const Index done_segment = forward ? i : i - 1;       // the neighbour corrected before it
  const Index beyond = forward ? i + 3 : i - 3;         // the point past far_end
  const Index next_segment = forward ? i + 2 : i - 3;   // the neighbour from far_end to beyond
  const bool constrain_step = i == -1 || i == st.n;
  Vec3f* p = st.p;
  Rotation* o = st.o;

  const Vec3f d = p[far_end] - p[near_end];
  const float rest = st.lengths[segment];
  const Quatf done = constrain_step ? kIdentityQuaternion : quaternion_read(o[done_segment]);
  const Quatf target =
      i == -1     ? st.start
      : i == st.n ? st.end
                  : normalized_clamped(
                        product(forward ? st.local[segment] : st.inverse_local[segment], done));
  const Quatf current = quaternion_read(o[segment]);
  const AxisAngle full = axis_angle_of_quaternion(
      normalized_clamped(product(target, inverse_quaternion_of(o[segment]))));
  // The factored turn, and the part of it the far end moves by: both about the full turn's axis.
  const float factored_angle = full.angle * st.factor[near_end];

  // How the turn is shared between the segment's ends: 2 keeps near_end in place, 0 keeps
  // far_end on the old direction, 1 splits it.
  const StrandSettings& settings = st.settings;
  float end_weight = settings.lock_first && settings.lock_last ? 1.5f : 1.0f;
  if (more) {
    if (constrain_step) end_weight = 2.0f;
  } else if (forward ? settings.constrain_last : settings.constrain_first) {
    end_weight = 0.0f;
  }
  const float moving_angle = (factored_angle * 0.5f) * end_weight;
  const float axis_len = axis_length(full.axis);
  const Quatf factored = quaternion_of_measured_axis(full.axis, axis_len, factored_angle);
  const Quatf moving = quaternion_of_measured_axis(full.axis, axis_len, moving_angle);

  Vec3f far_new = p[near_end] + fit(rotated(d, moving), rest);
  if (!more && (forward ? settings.lock_last : settings.lock_first)) far_new = p[far_end];
  const Vec3f near_new = far_new - fit(rotated(d, factored), rest);

  o[segment] = composed(factored, current);
  if (!constrain_step) {
    o[done_segment] = composed(shortest_arc_quaternion(p[near_end] - p[i], near_new - p[i]), done);
  }
  if (more) {
    o[next_segment] = composed(shortest_arc_quaternion(p[beyond] - p[far_end], p[beyond] - far_new),
                               quaternion_read(o[next_segment]));
  }
  p[near_end] = near_new;
  p[far_end] = far_new;
}

void pass(const Strand& st, Direction dir, Index first) {
  const bool forward = dir == Direction::Forward;
  const Index last = forward ? st.n - 3 : 2;
  // A two-point strand's forward pass without the constrain step would start past its last
  // step, on a segment the strand does not have: it has nothing to do.
  if (forward ? first > last : first < last) return;
  for (Index i = first;; i += forward ? 1 : -1) {
    const bool more = i != last;
    step(st, dir, i, more);
    if (!more) break;
  }
}

void flip_all(std::vector<Rotation>& orientations, FlipSign sign) {
  const Quatf h = half_turn_quaternion(sign);
  for (Rotation& r : orientations) r = composed(quaternion_read(r), h);
}

}  // namespace

ElementCheck first_failed_check(std::size_t points, std::size_t lengths, std::size_t orientations,
                                std::size_t locals, std::size_t factors) {
  if (lengths + 1 < points) return ElementCheck::LengthTooShort;
  if (points < 2) return ElementCheck::TooFewPoints;
  if (orientations + 1 < points) return ElementCheck::OrientationTooShort;
  if (locals + 1 < points) return ElementCheck::LocalTooShort;
  if (factors < points) return ElementCheck::FactorTooShort;
  return ElementCheck::Passed;
}

void relax_strand(std::vector<Vec3f>& points, std::vector<Rotation>& orientations,
                  const StrandRest& rest, const StrandSettings& settings, RelaxScratch& scratch) {
  const Index n = static_cast<Index>(points.size());
  if (n < 2 || static_cast<Index>(orientations.size()) < n - 1) return;

  const int passes = n < 3 ? 1 : settings.iterations;
  const std::size_t segments = points.size() - 1;
  scratch.local.resize(segments);
  for (std::size_t k = 0; k < segments; ++k) scratch.local[k] = quaternion_of(rest.local[k]);
  // Only tip-to-root passes turn towards the inverted rest rotations.
  scratch.inverse_local.resize(passes > 1 ? segments : 0);
  for (std::size_t k = 0; k < scratch.inverse_local.size(); ++k) {
    scratch.inverse_local[k] = inverse_quaternion_of(rest.local[k]);
  }
  const Strand st{
      points.data(),          orientations.data(),          n,
      rest.lengths.data(),    scratch.local.data(),         scratch.inverse_local.data(),
      rest.factor.data(),     quaternion_of(rest.start),    quaternion_of(rest.end),
      settings,
  };

  Direction dir = Direction::Forward;
  for (int k = 0; k < passes; ++k) {
    const bool forward = dir == Direction::Forward;
    const Index first =
        forward ? (settings.constrain_first ? -1 : 0) : (settings.constrain_last ? n : n - 1);
    pass(st, dir, first);
    // Only tip-to-root passes see the orientations half-turn flipped.
    flip_all(orientations, forward ? FlipSign::Plus : FlipSign::Minus);
    dir = forward ? Direction::Backward : Direction::Forward;
  }
  if (passes > 0 && passes % 2 == 1) flip_all(orientations, FlipSign::Minus);
}

}  // namespace stiffness
}  // namespace quillmere
