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
// the neighbour segment j lie outside the strand; that step never reads them.
struct Strand {
  Vec3f* p;
  Rotation* o;
  Index n;
  const float* lengths;
  const Rotation* local;
  const Rotation* inverse_local;
  const float* factor;
  const Rotation& start;
  const Rotation& end;
  const StrandSettings& settings;
};

// One step at index i. Forward: segment i+1 (points i+1 -> i+2) after segment i; backward:
// segment i-2 (points i-1 -> i-2) before segment i-1. Both index the rest rotation by the
// segment being corrected. i = -1 (forward) and i = n (backward) turn the end segment towards
// the start or end orientation. Point i is the far end of the segment corrected just before.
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
  const Rotation target = i == -1     ? st.start
                          : i == st.n ? st.end
                          : forward   ? compose(st.local[segment], o[done_segment])
                                      : compose(st.inverse_local[segment], o[done_segment]);
  const Rotation full = relative_rotation(o[segment], target);
  const Rotation factored = scaled_angle(full, st.factor[near_end]);

  // How the turn is shared between the segment's ends: 2 keeps near_end in place, 0 keeps
  // far_end on the old direction, 1 splits it.
  const StrandSettings& settings = st.settings;
  float end_weight = settings.lock_first && settings.lock_last ? 1.5f : 1.0f;
  if (more) {
    if (constrain_step) end_weight = 2.0f;
  } else if (forward ? settings.constrain_last : settings.constrain_first) {
    end_weight = 0.0f;
  }
  const Rotation moving = scaled_angle(scaled_angle(factored, 0.5f), end_weight);

  Vec3f far_new = p[near_end] + fit(rotated(d, quaternion_of(moving)), rest);
  if (!more && (forward ? settings.lock_last : settings.lock_first)) far_new = p[far_end];
  const Vec3f near_new = far_new - fit(rotated(d, quaternion_of(factored)), rest);

  o[segment] = compose(factored, o[segment]);
  if (!constrain_step) {
    o[done_segment] = compose(shortest_arc(p[near_end] - p[i], near_new - p[i]), o[done_segment]);
  }
  if (more) {
    o[next_segment] =
        compose(shortest_arc(p[beyond] - p[far_end], p[beyond] - far_new), o[next_segment]);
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
  for (Rotation& r : orientations) r = half_turn_flip(r, sign);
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

  scratch.inverse_local.resize(points.size() - 1);
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    scratch.inverse_local[k] = inverse(rest.local[k]);
  }
  const Strand st{
      points.data(), orientations.data(), n,
      rest.lengths.data(), rest.local.data(), scratch.inverse_local.data(),
      rest.factor.data(),  rest.start,        rest.end,
      settings,
  };

  const int passes = n < 3 ? 1 : settings.iterations;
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
