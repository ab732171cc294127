// Compiled once per instruction set (Highway's foreach_target); relax_strands dispatches to the
// best one the CPU supports. Every lane follows relax_strand and the helpers of rotation_ops.h
// operation by operation: the same operand order, true division and square root, no fused
// multiply-add (the file is built with -ffp-contract=off like all others), each branch a per-lane
// selection on the same comparison, and acos, sin and cos called from libm per lane.
#include "nodes/stiffness/strand_relaxation_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>

#undef HWY_TARGET_INCLUDE
// Names this file so that foreach_target includes it again once per instruction set; the code
// inside HWY_BEFORE_NAMESPACE is built once for each.
#define HWY_TARGET_INCLUDE "nodes/stiffness/strand_relaxation_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "nodes/lanes/strand_lanes-inl.h"
#include "nodes/stiffness/rotation_ops.h"

HWY_BEFORE_NAMESPACE();
namespace quillmere {
namespace stiffness {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The largest lane count of any target, so the fixed stack buffers below fit every target's
// vectors.
constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);

template <class D>
using V = hn::Vec<D>;
template <class D>
using M = hn::Mask<D>;

template <class D>
struct Q {
  // One quaternion per lane, W first like Quatf.
  V<D> w, x, y, z;
};
template <class D>
struct P3 {
  V<D> x, y, z;
};

// The constants every lane function uses, broadcast once per group.
template <class D>
struct Consts {
  D d;
  V<D> zero, one, minus_one, two, half, norm_tolerance, length_tolerance;
  std::size_t active;  // lanes holding a strand: only they call libm

  HWY_INLINE explicit Consts(std::size_t active_lanes)
      : zero(hn::Zero(d)),
        one(hn::Set(d, 1.0f)),
        minus_one(hn::Set(d, -1.0f)),
        two(hn::Set(d, 2.0f)),
        half(hn::Set(d, 0.5f)),
        norm_tolerance(hn::Set(d, kQuaternionNormTolerance)),
        length_tolerance(hn::Set(d, kLengthTolerance)),
        active(active_lanes) {}
};

// f(x) per active lane, the way the scalar code calls libm.
template <class D, class F>
HWY_INLINE V<D> each_lane(const Consts<D>& k, V<D> v, F f) {
  // Zero-initialised, so lanes past `active` load back as 0 rather than as f of their input.
  alignas(HWY_MAX_BYTES) float buf[kMaxLanes] = {};
  hn::Store(v, k.d, buf);
  for (std::size_t l = 0; l < k.active; ++l) buf[l] = f(buf[l]);
  return hn::Load(k.d, buf);
}

// std::sin and std::cos of `a` and of `b` per active lane, in one pass over the lanes so that the
// calls of two lanes overlap. Lanes without a strand read zeros.
template <class D>
HWY_INLINE void sin_cos2(const Consts<D>& k, V<D> a, V<D> b, V<D>& sin_a, V<D>& cos_a,
                         V<D>& sin_b, V<D>& cos_b) {
  alignas(HWY_MAX_BYTES) float in_a[kMaxLanes] = {};
  alignas(HWY_MAX_BYTES) float in_b[kMaxLanes] = {};
  // Rows in order: sin a, cos a, sin b, cos b.
  alignas(HWY_MAX_BYTES) float out[4][kMaxLanes] = {};
  hn::Store(a, k.d, in_a);
  hn::Store(b, k.d, in_b);
  for (std::size_t l = 0; l < k.active; ++l) {
    out[0][l] = std::sin(in_a[l]);
    out[1][l] = std::cos(in_a[l]);
    out[2][l] = std::sin(in_b[l]);
    out[3][l] = std::cos(in_b[l]);
  }
  sin_a = hn::Load(k.d, out[0]);
  cos_a = hn::Load(k.d, out[1]);
  sin_b = hn::Load(k.d, out[2]);
  cos_b = hn::Load(k.d, out[3]);
}

// std::sin and std::cos of theta = std::acos(w) per active lane, for `count` (1 or 2)
// independent inputs in one pass over the lanes.
template <class D>
HWY_INLINE void sin_cos_of_acos(const Consts<D>& k, std::size_t count, const V<D>* w,
                                V<D>* sin_theta, V<D>* cos_theta) {
  alignas(HWY_MAX_BYTES) float in[2][kMaxLanes] = {};
  alignas(HWY_MAX_BYTES) float out[2][2][kMaxLanes] = {};
  // `count` is 0, 1 or 2; with 0 nothing is stored or computed and the outputs are left unset.
  for (std::size_t j = 0; j < count; ++j) hn::Store(w[j], k.d, in[j]);
  for (std::size_t l = 0; l < k.active; ++l) {
    for (std::size_t j = 0; j < count; ++j) {
      // The half angle is recomputed per lane the way half_arc takes it, so its sine and cosine
      // match bit for bit.
      const float theta = std::acos(in[j][l]);
      out[j][0][l] = std::sin(theta);
      out[j][1][l] = std::cos(theta);
    }
  }
  for (std::size_t j = 0; j < count; ++j) {
    sin_theta[j] = hn::Load(k.d, out[j][0]);
    cos_theta[j] = hn::Load(k.d, out[j][1]);
  }
}

template <class D>
HWY_INLINE Q<D> product(const Q<D>& q, const Q<D>& p) {
  // Quaternion product q p per lane, W first.
  return {q.w * p.w - q.x * p.x - q.y * p.y - q.z * p.z,
          q.w * p.x + q.x * p.w + q.y * p.z - q.z * p.y,
          q.w * p.y + q.y * p.w + q.z * p.x - q.x * p.z,
          q.w * p.z + q.z * p.w + q.x * p.y - q.y * p.x};
}

template <class D>
HWY_INLINE Q<D> select(M<D> m, const Q<D>& a, const Q<D>& b) {
  return {hn::IfThenElse(m, a.w, b.w), hn::IfThenElse(m, a.x, b.x), hn::IfThenElse(m, a.y, b.y),
          hn::IfThenElse(m, a.z, b.z)};
}

template <class D>
HWY_INLINE P3<D> select(M<D> m, const P3<D>& a, const P3<D>& b) {
  return {hn::IfThenElse(m, a.x, b.x), hn::IfThenElse(m, a.y, b.y), hn::IfThenElse(m, a.z, b.z)};
}

template <class D>
HWY_INLINE Q<D> identity(const Consts<D>& k) {
  return {k.one, k.zero, k.zero, k.zero};
}

template <class D>
HWY_INLINE Q<D> broadcast(const Consts<D>& k, Quatf q) {
  return {hn::Set(k.d, q.w), hn::Set(k.d, q.x), hn::Set(k.d, q.y), hn::Set(k.d, q.z)};
}

// normalized_clamped.
template <class D>
HWY_INLINE Q<D> normalized_clamped(const Consts<D>& k, Q<D> q) {
  const V<D> s = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
  // Renormalise where |s - 1| >= tolerance, as in normalized_clamped of rotation_ops.h.
  const M<D> renormalise = hn::Ge(hn::Abs(s - k.one), k.norm_tolerance);
  // AndNot gives renormalise and not (s >= tolerance), so a NaN norm also collapses to the
  // identity, as in the scalar test.
  const M<D> collapse = hn::AndNot(hn::Ge(s, k.norm_tolerance), renormalise);
  // Computed on every lane. Lanes with s = 0 or a NaN norm get inf or NaN here, and the two
  // selects below replace those values.
  const V<D> inv = k.one / hn::Sqrt(s);
  q = select(renormalise, Q<D>{q.w * inv, q.x * inv, q.y * inv, q.z * inv}, q);
  q = select(collapse, identity(k), q);
  // Only W is clamped into [-1, 1]; X, Y and Z are never clamped.
  q.w = hn::IfThenElse(hn::Lt(q.w, k.minus_one), k.minus_one, q.w);
  q.w = hn::IfThenElse(hn::Gt(q.w, k.one), k.one, q.w);
  return q;
}

template <class D>
HWY_INLINE P3<D> operator+(const P3<D>& a, const P3<D>& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
template <class D>
HWY_INLINE P3<D> operator-(const P3<D>& a, const P3<D>& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
template <class D>
HWY_INLINE P3<D> cross(const P3<D>& a, const P3<D>& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
template <class D>
HWY_INLINE V<D> length(const P3<D>& a) {
  return hn::Sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

// normalized.
template <class D>
HWY_INLINE P3<D> normalized(const Consts<D>& k, const P3<D>& v) {
  const V<D> s = length(v);
  const V<D> inv = k.one / s;
  // Vectors no longer than the length tolerance are returned unnormalised.
  return select(hn::Gt(s, k.length_tolerance), P3<D>{v.x * inv, v.y * inv, v.z * inv}, v);
}

// rotated.
template <class D>
HWY_INLINE P3<D> rotated(const Consts<D>& k, const P3<D>& v, const Q<D>& q) {
  const P3<D> r{q.x, q.y, q.z};
  const P3<D> c = cross(r, v);
  // t = 2 (r x v), formed per component as 2 times the cross product.
  const P3<D> t{k.two * c.x, k.two * c.y, k.two * c.z};
  const P3<D> u = cross(r, t);
  return {v.x + q.w * t.x + u.x, v.y + q.w * t.y + u.y, v.z + q.w * t.z + u.z};
}

// fit (strand_relaxation.cpp): (v rest) / |v| when v has a direction.
template <class D>
HWY_INLINE P3<D> fit(const Consts<D>& k, const P3<D>& v, V<D> rest) {
  const V<D> len = length(v);
  // Lanes with a zero length divide by zero here, but the select keeps their input vector.
  return select(hn::Gt(len, k.length_tolerance),
                P3<D>{v.x * rest / len, v.y * rest / len, v.z * rest / len}, v);
}

// quaternion_of_axis_turn.
template <class D>
HWY_INLINE Q<D> axis_turn(const Consts<D>& k, const P3<D>& axis, V<D> len, V<D> sin_half,
                          V<D> cos_half) {
  const Q<D> q{cos_half, axis.x / len * sin_half, axis.y / len * sin_half,
               axis.z / len * sin_half};
  // An axis no longer than the tolerance gives the identity whatever the angle.
  return select(hn::Gt(len, k.length_tolerance), q, identity(k));
}

template <class D>
HWY_INLINE V<D> axis_length(const P3<D>& axis) {
  return hn::Sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
}

// quaternion_of_measured_axis for two angles about one axis.
template <class D>
HWY_INLINE void measured_axis_turns(const Consts<D>& k, const P3<D>& axis, V<D> len,
                                    V<D> angle_a, V<D> angle_b, Q<D>& a, Q<D>& b) {
  const V<D> half_a = angle_a / k.two;
  const V<D> half_b = angle_b / k.two;
  V<D> sin_a, cos_a, sin_b, cos_b;
  // Both turns share one pass over the lanes for their libm calls.
  sin_cos2(k, half_a, half_b, sin_a, cos_a, sin_b, cos_b);
  a = axis_turn(k, axis, len, sin_a, cos_a);
  b = axis_turn(k, axis, len, sin_b, cos_b);
}

// axis_angle_of_quaternion.
template <class D>
HWY_INLINE void axis_angle(const Consts<D>& k, const Q<D>& q, P3<D>& axis, V<D>& angle) {
  // W is clamped into [-1, 1] so that acos stays defined.
  V<D> w = hn::IfThenElse(hn::Gt(q.w, k.one), k.one, q.w);
  w = hn::IfThenElse(hn::Lt(q.w, k.minus_one), k.minus_one, w);
  angle = k.two * each_lane(k, w, [](float a) { return std::acos(a); });
  // s is the sine of half the angle. Where it is tiny the axis falls back to X; for example, the
  // identity (w = 1) gives angle 0 about (1, 0, 0).
  const V<D> s = hn::Sqrt(k.one - w * w);
  axis = select(hn::Gt(s, k.length_tolerance), P3<D>{q.x / s, q.y / s, q.z / s},
                P3<D>{k.one, k.zero, k.zero});
}

// shortest_arc_quaternion in two halves around its libm calls: the unit quaternion of the half
// arc and u.v + 1, then the arc from that quaternion's angle and its sine and cosine.
template <class D>
struct HalfArc {
  Q<D> q;
  V<D> a;
};

template <class D>
HWY_INLINE HalfArc<D> half_arc(const Consts<D>& k, P3<D> u, P3<D> v) {
  u = normalized(k, u);
  v = normalized(k, v);
  // For unit vectors a = u.v + 1 lies in [0, 2], and it is 0 for opposite directions. Those lanes
  // compute s = 0 here, and arc_of later replaces their result with the half turn.
  const V<D> a = u.x * v.x + u.y * v.y + u.z * v.z + k.one;
  // s = sqrt(2a) is twice the cosine of half the angle between u and v, so c / s is the sine of
  // the half angle times the unit axis. For u = (1, 0, 0) and v = (0, 1, 0): a = 1, s = 1.4142, c
  // = (0, 0, 1), q = (0.7071, 0, 0, 0.7071).
  const V<D> s = hn::Sqrt(k.two * a);
  const P3<D> c = cross(u, v);
  return {normalized_clamped(k, Q<D>{s / k.two, c.x / s, c.y / s, c.z / s}), a};
}

template <class D>
HWY_INLINE Q<D> arc_of(const Consts<D>& k, const Q<D>& half_turn, const HalfArc<D>& half, V<D> h,
                       V<D> cos_theta) {
  const Q<D>& q = half.q;
  // h is the sine of theta = acos(q.w). Where |h| is below the tolerance the axis starts at zero,
  // so the next test replaces it with X.
  P3<D> axis = select(hn::Ge(hn::Abs(h), k.length_tolerance), P3<D>{q.x / h, q.y / h, q.z / h},
                      P3<D>{k.zero, k.zero, k.zero});
  const M<D> some = hn::Or(hn::Or(hn::Gt(hn::Abs(axis.x), k.length_tolerance),
                                  hn::Gt(hn::Abs(axis.y), k.length_tolerance)),
                           hn::Gt(hn::Abs(axis.z), k.length_tolerance));
  axis = select(some, axis, P3<D>{k.one, k.zero, k.zero});
  // h and cos_theta serve directly as the sine and cosine of the half angle. Doubling theta and
  // halving it again is exact, so the result has the same bits as shortest_arc_quaternion. In the
  // example above, theta = pi/4 and h = 0.7071, giving back (0.7071, 0, 0, 0.7071).
  const Q<D> arc = axis_turn(k, axis, axis_length(axis), h, cos_theta);
  // Lanes where u.v + 1 is not above 0, including NaN, take the half turn about X instead.
  return select(hn::Gt(half.a, k.zero), arc, half_turn);
}

// The rows of one group: row r of lane l at [r * w + l].
struct Rows {
  float *x, *y, *z;      // n points
  float *ow, *ox, *oy, *oz;  // n - 1 orientations
  const float *lw, *lx, *ly, *lz;  // n - 1 rest rotations
  const float *iw, *ix, *iy, *iz;  // and inverted, when a tip-to-root pass runs
  const float* lengths;  // n - 1
  const float* factor;   // n
};

using Index = std::ptrdiff_t;

// Per-lane values of a group.
struct LaneValues {
  // Per-lane values gathered as plain floats and loaded once as vectors. The lock flags are stored
  // as 1 or 0 so they can become masks.
  alignas(HWY_MAX_BYTES) float start[4][kMaxLanes];
  alignas(HWY_MAX_BYTES) float end[4][kMaxLanes];
  alignas(HWY_MAX_BYTES) float first_inverse[4][kMaxLanes];
  alignas(HWY_MAX_BYTES) float lock_first[kMaxLanes];
  alignas(HWY_MAX_BYTES) float lock_last[kMaxLanes];
};

template <class D>
struct Group {
  // Every lane of the group shares one point count, so a single index addresses row i in every
  // lane.
  HWY_INLINE explicit Group(std::size_t active) : k(active) {}
  Consts<D> k;
  Rows r;
  std::size_t w;
  Index n;
  bool constrain_first, constrain_last;
  Q<D> start, end, first_inverse, half_turn_x;
  M<D> lock_first, lock_last;
  V<D> end_weight;  // 1.5 where both ends are locked, else 1

  P3<D> point(Index i) const {
    const std::size_t at = static_cast<std::size_t>(i) * w;
    return {hn::Load(k.d, r.x + at), hn::Load(k.d, r.y + at), hn::Load(k.d, r.z + at)};
  }
  void set_point(Index i, const P3<D>& p) const {
    const std::size_t at = static_cast<std::size_t>(i) * w;
    hn::Store(p.x, k.d, r.x + at);
    hn::Store(p.y, k.d, r.y + at);
    hn::Store(p.z, k.d, r.z + at);
  }
  Q<D> orientation(Index s) const {
    const std::size_t at = static_cast<std::size_t>(s) * w;
    return {hn::Load(k.d, r.ow + at), hn::Load(k.d, r.ox + at), hn::Load(k.d, r.oy + at),
            hn::Load(k.d, r.oz + at)};
  }
  void set_orientation(Index s, const Q<D>& q) const {
    const std::size_t at = static_cast<std::size_t>(s) * w;
    hn::Store(q.w, k.d, r.ow + at);
    hn::Store(q.x, k.d, r.ox + at);
    hn::Store(q.y, k.d, r.oy + at);
    hn::Store(q.z, k.d, r.oz + at);
  }
  // The inverted rows exist only when a tip-to-root pass runs, so a backward read needs passes >
  // 1.
  Q<D> local(Index s, bool forward) const {
    const std::size_t at = static_cast<std::size_t>(s) * w;
    if (forward) {
      return {hn::Load(k.d, r.lw + at), hn::Load(k.d, r.lx + at), hn::Load(k.d, r.ly + at),
              hn::Load(k.d, r.lz + at)};
    }
    return {hn::Load(k.d, r.iw + at), hn::Load(k.d, r.ix + at), hn::Load(k.d, r.iy + at),
            hn::Load(k.d, r.iz + at)};
  }
  V<D> row(const float* values, Index i) const {
    return hn::Load(k.d, values + static_cast<std::size_t>(i) * w);
  }
};

// step() of strand_relaxation.cpp on every lane. `first` marks the first step of the first pass,
// the one step that may see its segment's orientation in the form it came in.
template <class D>
void step(const Group<D>& g, bool forward, Index i, bool more, bool first) {
  const Consts<D>& k = g.k;
  const Index segment = forward ? i + 1 : i - 2;
  const Index near_end = forward ? i + 1 : i - 1;
  const Index far_end = forward ? i + 2 : i - 2;
  const Index done_segment = forward ? i : i - 1;
  const Index beyond = forward ? i + 3 : i - 3;
  const Index next_segment = forward ? i + 2 : i - 3;
  const bool constrain_step = i == -1 || i == g.n;

  const P3<D> p_near = g.point(near_end);
  const P3<D> p_far = g.point(far_end);
  const P3<D> d = p_far - p_near;
  const V<D> rest = g.row(g.r.lengths, segment);
  // A constrain step has no neighbour done before it; the identity stands in and is never written
  // back.
  const Q<D> done = constrain_step ? identity(k) : g.orientation(done_segment);
  const Q<D> target = i == -1     ? g.start
                      : i == g.n ? g.end
                                 : normalized_clamped(k, product(g.local(segment, forward), done));
  const Q<D> current = g.orientation(segment);
  // Every later step corrects a segment that the step before it wrote in quaternion form, so
  // conjugating the row matches inverse_quaternion_of. Only the first step reads an orientation
  // still in its incoming form, and for it the inverse taken in that form is precomputed.
  const Q<D> inverse_current =
      first ? g.first_inverse
            : Q<D>{current.w, hn::Neg(current.x), hn::Neg(current.y), hn::Neg(current.z)};
  P3<D> axis;
  V<D> angle;
  axis_angle(k, normalized_clamped(k, product(target, inverse_current)), axis, angle);
  const V<D> factored_angle = angle * g.row(g.r.factor, near_end);

  // Both ends locked give 1.5, otherwise 1. A constrain step that is not last gives 2, and the
  // last step gives 0 toward a constrained opposite end. Example: a factored angle of 0.4 with
  // both ends locked moves the far end by 0.4 x 0.5 x 1.5 = 0.3.
  V<D> end_weight = g.end_weight;
  if (more) {
    if (constrain_step) end_weight = hn::Set(k.d, 2.0f);
  } else if (forward ? g.constrain_last : g.constrain_first) {
    end_weight = k.zero;
  }
  const V<D> moving_angle = (factored_angle * k.half) * end_weight;
  const V<D> axis_len = axis_length(axis);
  Q<D> factored, moving;
  // Both turns are about the full turn's axis, so the axis length is measured once.
  measured_axis_turns(k, axis, axis_len, factored_angle, moving_angle, factored, moving);

  P3<D> far_new = p_near + fit(k, rotated(k, d, moving), rest);
  // Per lane, a locked end at the close of a pass keeps its old position.
  if (!more) far_new = select(forward ? g.lock_last : g.lock_first, p_far, far_new);
  // The near end is put back a rest length from the new far end, along d turned by the whole
  // factored angle.
  const P3<D> near_new = far_new - fit(k, rotated(k, d, factored), rest);

  g.set_orientation(segment, normalized_clamped(k, product(factored, current)));
  // The arcs of the neighbour corrected before (its near end moved) and of the next one (its far
  // end moved), their libm calls side by side.
  HalfArc<D> halves[2];
  // Up to two arcs. A two-point constrain step, which is also the last step, has none.
  std::size_t arcs = 0;
  if (!constrain_step) {
    const P3<D> p_i = g.point(i);
    halves[arcs++] = half_arc(k, p_near - p_i, near_new - p_i);
  }
  P3<D> p_beyond;
  if (more) {
    p_beyond = g.point(beyond);
    halves[arcs++] = half_arc(k, p_beyond - p_far, p_beyond - far_new);
  }
  V<D> w[2], h[2], cos_theta[2];
  for (std::size_t j = 0; j < arcs; ++j) w[j] = halves[j].q.w;
  sin_cos_of_acos(k, arcs, w, h, cos_theta);
  // Arcs are consumed in the order they were filled: the done neighbour first, then the next one.
  std::size_t j = 0;
  if (!constrain_step) {
    const Q<D> arc = arc_of(k, g.half_turn_x, halves[j], h[j], cos_theta[j]);
    g.set_orientation(done_segment, normalized_clamped(k, product(arc, done)));
    ++j;
  }
  if (more) {
    const Q<D> arc = arc_of(k, g.half_turn_x, halves[j], h[j], cos_theta[j]);
    g.set_orientation(next_segment,
                      normalized_clamped(k, product(arc, g.orientation(next_segment))));
  }
  // Points are stored last, because the arcs above measure from the old near and far positions.
  g.set_point(near_end, near_new);
  g.set_point(far_end, far_new);
}

template <class D>
void flip_rows(const Group<D>& g, FlipSign sign) {
  const Q<D> h = broadcast(g.k, half_turn_quaternion(sign));
  // Covers the n - 1 segment rows; orientations past them are flipped by flip_extra.
  for (Index s = 0; s + 1 < g.n; ++s) {
    g.set_orientation(s, normalized_clamped(g.k, product(g.orientation(s), h)));
  }
}

// The passes of relax_strand.
template <class D>
void relax_rows(const Group<D>& g, int passes) {
  bool forward = true;
  // Stays true until a step actually runs, which is what first_inverse was prepared for.
  bool first_step = true;
  for (int p = 0; p < passes; ++p) {
    const Index first =
        forward ? (g.constrain_first ? -1 : 0) : (g.constrain_last ? g.n : g.n - 1);
    const Index last = forward ? g.n - 3 : 2;
    // A pass with no step still flips, as pass() followed by flip_all does.
    if (forward ? first <= last : first >= last) {
      for (Index i = first;; i += forward ? 1 : -1) {
        const bool more = i != last;
        step(g, forward, i, more, first_step);
        first_step = false;
        if (!more) break;
      }
    }
    flip_rows(g, forward ? FlipSign::Plus : FlipSign::Minus);
    forward = !forward;
  }
  // An odd count ends on an unmatched Plus flip; this Minus cancels it. With 3 passes the flips
  // run Plus, Minus, Plus, then Minus.
  if (passes % 2 == 1) flip_rows(g, FlipSign::Minus);
}

// A two-point strand always runs a single pass.
int passes_of(const LaneStrand& st) { return st.count < 3 ? 1 : st.settings.iterations; }

// Writes `q` into lane `l` of the four quaternion rows at `row`.
void quaternion_to_lane(Quatf q, std::size_t row, std::size_t l, std::size_t w, float* qw,
                        float* qx, float* qy, float* qz) {
  qw[row * w + l] = q.w;
  qx[row * w + l] = q.x;
  qy[row * w + l] = q.y;
  qz[row * w + l] = q.z;
}

// flip_all of relax_strand on the orientations past the strand's segments, which only flip.
void flip_extra(Rotation* o, std::size_t count, int passes) {
  for (std::size_t k = 0; k < count; ++k) {
    for (int p = 0; p < passes; ++p) {
      // Applies the flip sequence of flip_all to each extra orientation in turn, in its own form
      // on the first flip.
      o[k] = half_turn_flip(o[k], p % 2 == 0 ? FlipSign::Plus : FlipSign::Minus);
    }
    if (passes % 2 == 1) o[k] = half_turn_flip(o[k], FlipSign::Minus);
  }
}

// Relaxes `active` strands of one shape (the first one's) in one group.
template <class D>
void relax_group(D d, const LaneStrand* const* group, std::size_t active, RelaxLaneScratch& s) {
  const std::size_t w = hn::Lanes(d);
  const LaneStrand& shape = *group[0];
  const std::size_t n = shape.count;
  const std::size_t segments = n - 1;
  // Every strand in the group shares the count, pass count and constrain flags, so loop bounds and
  // branches are common to all lanes. Locks, rest data and orientations stay per lane.
  const int passes = passes_of(shape);
  const bool inverse_rows = passes > 1;

  Rows r;
  r.x = s.x.reset(n, w);
  r.y = s.y.reset(n, w);
  r.z = s.z.reset(n, w);
  r.ow = s.ow.reset(segments, w);
  r.ox = s.ox.reset(segments, w);
  r.oy = s.oy.reset(segments, w);
  r.oz = s.oz.reset(segments, w);
  float* lw = s.lw.reset(segments, w);
  float* lx = s.lx.reset(segments, w);
  float* ly = s.ly.reset(segments, w);
  float* lz = s.lz.reset(segments, w);
  // The inverted rest rows are needed only by tip-to-root passes, which run only when passes > 1.
  float* iw = s.iw.reset(inverse_rows ? segments : 0, w);
  float* ix = s.ix.reset(inverse_rows ? segments : 0, w);
  float* iy = s.iy.reset(inverse_rows ? segments : 0, w);
  float* iz = s.iz.reset(inverse_rows ? segments : 0, w);
  float* lengths = s.lengths.reset(segments, w);
  float* factor = s.factor.reset(n, w);
  r.lw = lw, r.lx = lx, r.ly = ly, r.lz = lz;
  r.iw = iw, r.ix = ix, r.iy = iy, r.iz = iz;
  r.lengths = lengths;
  r.factor = factor;

  const float* src[kMaxLanes];
  float* dst[kMaxLanes];
  std::size_t counts[kMaxLanes];
  std::size_t segment_counts[kMaxLanes];
  const float* lengths_src[kMaxLanes];
  const float* factor_src[kMaxLanes];
  LaneValues lane{};
  // The first step of the first pass reads this segment's orientation inverted in its own form.
  const std::size_t first_segment = shape.settings.constrain_first ? 0 : 1;
  const bool has_first_step = shape.settings.constrain_first || n >= 3;
  for (std::size_t l = 0; l < active; ++l) {
    const LaneStrand& st = *group[l];
    src[l] = st.points;
    dst[l] = st.out;
    counts[l] = n;
    segment_counts[l] = segments;
    lengths_src[l] = st.lengths;
    factor_src[l] = st.factor;
    for (std::size_t i = 0; i < segments; ++i) {
      // Orientations enter the rows already converted to quaternions.
      quaternion_to_lane(quaternion_of(st.orientations[i]), i, l, w, r.ow, r.ox, r.oy, r.oz);
      quaternion_to_lane(quaternion_of(st.local[i]), i, l, w, lw, lx, ly, lz);
      if (inverse_rows) {
        quaternion_to_lane(inverse_quaternion_of(st.local[i]), i, l, w, iw, ix, iy, iz);
      }
    }
    const Quatf start = quaternion_of(st.start);
    const Quatf end = quaternion_of(st.end);
    // Inverted in the orientation's own form before conversion, as inverse_quaternion_of does in
    // the first step of relax_strand.
    const Quatf inv = has_first_step ? inverse_quaternion_of(st.orientations[first_segment])
                                     : kIdentityQuaternion;
    const float* parts[3][4] = {{&start.w, &start.x, &start.y, &start.z},
                                {&end.w, &end.x, &end.y, &end.z},
                                {&inv.w, &inv.x, &inv.y, &inv.z}};
    for (std::size_t c = 0; c < 4; ++c) {
      lane.start[c][l] = *parts[0][c];
      lane.end[c][l] = *parts[1][c];
      lane.first_inverse[c][l] = *parts[2][c];
    }
    lane.lock_first[l] = st.settings.lock_first ? 1.0f : 0.0f;
    lane.lock_last[l] = st.settings.lock_last ? 1.0f : 0.0f;
  }
  quillmere::HWY_NAMESPACE::points_to_lanes(src, counts, active, n, w, r.x, r.y, r.z);
  quillmere::HWY_NAMESPACE::values_to_lanes(lengths_src, segment_counts, active, segments, w,
                                            lengths);
  quillmere::HWY_NAMESPACE::values_to_lanes(factor_src, counts, active, n, w, factor);
  // In a partial group, the padding lanes of the orientation and rest rows are passed to
  // clear_lanes.
  if (active < w) {
    for (float* rows : {r.ow, r.ox, r.oy, r.oz, lw, lx, ly, lz}) {
      clear_lanes(active, segments, w, rows);
    }
    if (inverse_rows) {
      for (float* rows : {iw, ix, iy, iz}) clear_lanes(active, segments, w, rows);
    }
  }

  Group<D> g(active);
  g.r = r;
  g.w = w;
  g.n = static_cast<Index>(n);
  g.constrain_first = shape.settings.constrain_first;
  g.constrain_last = shape.settings.constrain_last;
  const auto load_q = [&](const float (&q)[4][kMaxLanes]) {
    return Q<D>{hn::Load(d, q[0]), hn::Load(d, q[1]), hn::Load(d, q[2]), hn::Load(d, q[3])};
  };
  g.start = load_q(lane.start);
  g.end = load_q(lane.end);
  g.first_inverse = load_q(lane.first_inverse);
  // The fallback for opposite directions, the same half turn about X as in
  // shortest_arc_quaternion.
  g.half_turn_x = broadcast(g.k, quaternion_of_axis_angle({1.0f, 0.0f, 0.0f}, kPi));
  // Stored 1 or 0 flags become masks through a comparison with zero.
  g.lock_first = hn::Gt(hn::Load(d, lane.lock_first), g.k.zero);
  g.lock_last = hn::Gt(hn::Load(d, lane.lock_last), g.k.zero);
  g.end_weight = hn::IfThenElse(hn::And(g.lock_first, g.lock_last), hn::Set(d, 1.5f), g.k.one);

  relax_rows(g, passes);

  quillmere::HWY_NAMESPACE::points_from_lanes(r.x, r.y, r.z, dst, counts, active, w);
  for (std::size_t l = 0; l < active; ++l) {
    const LaneStrand& st = *group[l];
    for (std::size_t i = 0; i < segments; ++i) {
      const std::size_t at = i * w + l;
      // Every segment orientation comes back in quaternion form.
      st.orientations[i] = Rotation::from_quaternion({r.ow[at], r.ox[at], r.oy[at], r.oz[at]});
    }
    flip_extra(st.orientations + segments, st.orientation_count - segments, passes);
  }
}

using Shape = std::tuple<std::size_t, int, bool, bool>;

// Strands with an equal shape run identical loops and can share a group.
Shape shape_of(const LaneStrand& st) {
  return {st.count, passes_of(st), st.settings.constrain_first, st.settings.constrain_last};
}

void RelaxStrandsLanes(const LaneStrand* strands, std::size_t count, RelaxLaneScratch* scratch) {
  const hn::ScalableTag<float> d;
  const std::size_t w = hn::Lanes(d);
  RelaxLaneScratch& s = *scratch;
  s.order.clear();
  for (std::size_t i = 0; i < count; ++i) {
    // relax_strand leaves strands without a pass, and ones too short to solve, as they are.
    const LaneStrand& st = strands[i];
    // These are the strands that relax_strand would solve. The rest go to relax_strand_scalar,
    // where relax_strand returns early or runs no pass, so they come back unchanged.
    if (st.count >= 2 && st.orientation_count + 1 >= st.count && passes_of(st) > 0) {
      s.order.push_back(i);
    } else {
      relax_strand_scalar(strands[i], s);
    }
  }
  // The stable sort keeps the input order within a shape and makes equal shapes adjacent.
  std::stable_sort(s.order.begin(), s.order.end(), [strands](std::size_t a, std::size_t b) {
    return shape_of(strands[a]) < shape_of(strands[b]);
  });
  const LaneStrand* group[kMaxLanes];
  for (std::size_t begin = 0; begin < s.order.size();) {
    const Shape shape = shape_of(strands[s.order[begin]]);
    std::size_t active = 0;
    // A group takes up to w consecutive strands of one shape; the last group of a shape may be
    // partial.
    while (active < w && begin + active < s.order.size() &&
           shape_of(strands[s.order[begin + active]]) == shape) {
      group[active] = &strands[s.order[begin + active]];
      ++active;
    }
    relax_group(d, group, active, s);
    begin += active;
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace stiffness
}  // namespace quillmere
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quillmere {
namespace stiffness {

HWY_EXPORT(RelaxStrandsLanes);

void relax_strands(const LaneStrand* strands, std::size_t count, RelaxLaneScratch& scratch) {
  // Runs the RelaxStrandsLanes built for the best instruction set the CPU supports.
  HWY_DYNAMIC_DISPATCH(RelaxStrandsLanes)(strands, count, &scratch);
}

void relax_strand_scalar(const LaneStrand& st, RelaxLaneScratch& scratch) {
  scratch.points.resize(st.count);
  for (std::size_t i = 0; i < st.count; ++i) {
    // Points are stored packed as x, y, z per point.
    scratch.points[i] = {st.points[3 * i], st.points[3 * i + 1], st.points[3 * i + 2]};
  }
  scratch.orientations.assign(st.orientations, st.orientations + st.orientation_count);
  // A count of 0 gives no segments instead of wrapping the unsigned subtraction.
  const std::size_t segments = st.count > 0 ? st.count - 1 : 0;
  const StrandRest rest{{st.lengths, segments}, {st.local, segments}, {st.factor, st.count},
                        st.start, st.end};
  relax_strand(scratch.points, scratch.orientations, rest, st.settings, scratch.strand);
  for (std::size_t i = 0; i < st.count; ++i) {
    st.out[3 * i] = scratch.points[i].x;
    st.out[3 * i + 1] = scratch.points[i].y;
    st.out[3 * i + 2] = scratch.points[i].z;
  }
  // Writes back every orientation, those past the segments included.
  std::copy(scratch.orientations.begin(), scratch.orientations.end(), st.orientations);
}

}  // namespace stiffness
}  // namespace quillmere
#endif  // HWY_ONCE
