// Compiled once per instruction set (Highway's foreach_target); closest_point_vectors dispatches
// to the best one the CPU supports. Every lane follows segment_closest_points operation by
// operation: the same operand order, both branches of every decision computed and the scalar
// one's result chosen, true division and square root, no fused multiply-add (the file is built
// with -ffp-contract=off like all others). Without vectors, each pair calls the routine itself.
#include "nodes/collision/closest_point_lanes.h"

#include <algorithm>
#include <cstring>

#include "nodes/collision/segment_geometry.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "nodes/collision/closest_point_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace quillmere {
namespace collision {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class D, class V = hn::Vec<D>>
V dot3(V ax, V ay, V az, V bx, V by, V bz) {
  return ax * bx + ay * by + az * bz;
}

// numerator / denominator, or 0 when the numerator is below 1e-8 in magnitude or the denominator
// is zero.
template <class D, class V = hn::Vec<D>>
V parameter(D d, V numerator, V denominator) {
  const auto zero = hn::Zero(d);
  const auto negligible = hn::Or(hn::Lt(hn::Abs(numerator), hn::Set(d, 1e-8f)),
                                 hn::Eq(denominator, zero));
  return hn::IfThenZeroElse(negligible, numerator / denominator);
}

// One vector of pairs: the closest-point vector (dx, dy, dz) and its length.
template <class D, class V = hn::Vec<D>>
HWY_INLINE void closest_lanes(D d, V p0x, V p0y, V p0z, V p1x, V p1y, V p1z, V q0x, V q0y,
                              V q0z, V q1x, V q1y, V q1z, V& dx, V& dy, V& dz, V& len) {
  const auto zero = hn::Zero(d);
  const auto one = hn::Set(d, 1.0f);
  const auto parallel = hn::Set(d, 1e-8f);
  const V ux = p1x - p0x, uy = p1y - p0y, uz = p1z - p0z;
  const V vx = q1x - q0x, vy = q1y - q0y, vz = q1z - q0z;
  const V wx = p0x - q0x, wy = p0y - q0y, wz = p0z - q0z;
  const V a = dot3<D>(ux, uy, uz, ux, uy, uz);
  const V b = dot3<D>(ux, uy, uz, vx, vy, vz);
  const V c = dot3<D>(vx, vy, vz, vx, vy, vz);
  const V e = dot3<D>(ux, uy, uz, wx, wy, wz);
  const V f = dot3<D>(vx, vy, vz, wx, wy, wz);
  const V D_ = a * c - b * b;

  // Both parameters free, then P's clamped to its ends with Q's solved again.
  const V s_free = b * f - c * e;
  const V t_free = a * f - b * e;
  const auto below_p = hn::Lt(s_free, zero);
  const auto beyond_p = hn::AndNot(below_p, hn::Gt(s_free, D_));
  const auto p_clamped = hn::Or(below_p, beyond_p);
  const auto solvable = hn::Ge(D_, parallel);
  V sN = hn::IfThenElse(below_p, zero, hn::IfThenElse(beyond_p, D_, s_free));
  V tN = hn::IfThenElse(below_p, f, hn::IfThenElse(beyond_p, f + b, t_free));
  V tD = hn::IfThenElse(p_clamped, c, D_);
  // Nearly parallel: s = 0 and P's start projected onto Q.
  sN = hn::IfThenElseZero(solvable, sN);
  V sD = hn::IfThenElse(solvable, D_, one);
  tN = hn::IfThenElse(solvable, tN, f);
  tD = hn::IfThenElse(solvable, tD, c);

  // Q's parameter left its range: clamped, and P's solved against that end of Q.
  const auto below_q = hn::Lt(tN, zero);
  const auto q_clamped = hn::Or(below_q, hn::Gt(tN, tD));
  const V g = hn::IfThenElse(below_q, hn::Neg(e), b - e);
  const auto g_below = hn::Lt(g, zero);
  const auto g_beyond = hn::AndNot(g_below, hn::Gt(g, a));
  const V sN_q = hn::IfThenElse(g_below, zero, hn::IfThenElse(g_beyond, sD, g));
  const V sD_q = hn::IfThenElse(hn::Or(g_below, g_beyond), sD, a);
  sN = hn::IfThenElse(q_clamped, sN_q, sN);
  sD = hn::IfThenElse(q_clamped, sD_q, sD);
  tN = hn::IfThenElse(q_clamped, hn::IfThenZeroElse(below_q, tD), tN);

  const V s = parameter(d, sN, sD);
  const V t = parameter(d, tN, tD);
  const V onx = q0x + t * vx, ony = q0y + t * vy, onz = q0z + t * vz;
  dx = (p0x + s * ux) - onx;
  dy = (p0y + s * uy) - ony;
  dz = (p0z + s * uz) - onz;
  len = hn::Sqrt(dot3<D>(dx, dy, dz, dx, dy, dz));
}

#if HWY_TARGET == HWY_SCALAR
// One lane is one pair: the scalar routine itself, which takes only the branches each pair needs
// where the lane code computes every one.
void closest_rows(hn::CappedTag<float, kWidestLanes>, SegmentPairRows& pairs) {
  using R = SegmentPairRows;
  const auto point = [&](int x, std::size_t j) {
    return Vec3f{pairs.row(x)[j], pairs.row(x + 1)[j], pairs.row(x + 2)[j]};
  };
  for (std::size_t j = 0; j < pairs.size(); ++j) {
    const Vec3f d =
        segment_closest_points(point(R::kP0x, j), point(R::kP1x, j), point(R::kQ0x, j),
                               point(R::kQ1x, j))
            .d;
    pairs.row(R::kDx)[j] = d.x;
    pairs.row(R::kDy)[j] = d.y;
    pairs.row(R::kDz)[j] = d.z;
    pairs.row(R::kLength)[j] = length(d);
  }
}

void fan_rows(hn::CappedTag<float, kWidestLanes>, StrandFan& fan, std::size_t slot, Vec3f q0,
              Vec3f q1) {
  const float* x = fan.point_row(0);
  const float* y = fan.point_row(1);
  const float* z = fan.point_row(2);
  float* out_x = fan.result_row(slot, 0);
  float* out_y = fan.result_row(slot, 1);
  float* out_z = fan.result_row(slot, 2);
  float* out_length = fan.result_row(slot, 3);
  for (std::size_t j = 0; j < fan.segments(); ++j) {
    const Vec3f d = segment_closest_points({x[j], y[j], z[j]}, {x[j + 1], y[j + 1], z[j + 1]},
                                           q0, q1)
                        .d;
    out_x[j] = d.x;
    out_y[j] = d.y;
    out_z[j] = d.z;
    out_length[j] = length(d);
  }
}
#else
template <class D>
void closest_rows(D d, SegmentPairRows& pairs) {
  using V = hn::Vec<D>;
  const std::size_t w = hn::Lanes(d);
  const auto at = [&](int r, std::size_t j) { return hn::Load(d, pairs.row(r) + j); };
  for (std::size_t j = 0; j < pairs.size(); j += w) {
    using R = SegmentPairRows;
    V dx, dy, dz, len;
    closest_lanes(d, at(R::kP0x, j), at(R::kP0y, j), at(R::kP0z, j), at(R::kP1x, j),
                  at(R::kP1y, j), at(R::kP1z, j), at(R::kQ0x, j), at(R::kQ0y, j),
                  at(R::kQ0z, j), at(R::kQ1x, j), at(R::kQ1y, j), at(R::kQ1z, j), dx, dy, dz,
                  len);
    hn::Store(dx, d, pairs.row(R::kDx) + j);
    hn::Store(dy, d, pairs.row(R::kDy) + j);
    hn::Store(dz, d, pairs.row(R::kDz) + j);
    hn::Store(len, d, pairs.row(R::kLength) + j);
  }
}

// Every segment of the strand in `fan` against (q0, q1), the results into `slot`.
template <class D>
void fan_rows(D d, StrandFan& fan, std::size_t slot, Vec3f q0, Vec3f q1) {
  using V = hn::Vec<D>;
  const std::size_t w = hn::Lanes(d);
  const float* x = fan.point_row(0);
  const float* y = fan.point_row(1);
  const float* z = fan.point_row(2);
  const V q0x = hn::Set(d, q0.x), q0y = hn::Set(d, q0.y), q0z = hn::Set(d, q0.z);
  const V q1x = hn::Set(d, q1.x), q1y = hn::Set(d, q1.y), q1z = hn::Set(d, q1.z);
  float* out_x = fan.result_row(slot, 0);
  float* out_y = fan.result_row(slot, 1);
  float* out_z = fan.result_row(slot, 2);
  float* out_length = fan.result_row(slot, 3);
  for (std::size_t j = 0; j < fan.segments(); j += w) {
    V dx, dy, dz, len;
    closest_lanes(d, hn::Load(d, x + j), hn::Load(d, y + j), hn::Load(d, z + j),
                  hn::LoadU(d, x + j + 1), hn::LoadU(d, y + j + 1), hn::LoadU(d, z + j + 1), q0x,
                  q0y, q0z, q1x, q1y, q1z, dx, dy, dz, len);
    hn::Store(dx, d, out_x + j);
    hn::Store(dy, d, out_y + j);
    hn::Store(dz, d, out_z + j);
    hn::Store(len, d, out_length + j);
  }
}
#endif  // HWY_TARGET == HWY_SCALAR

void FanClosestPointVectors(StrandFan* fan, std::size_t slot, Vec3f q0, Vec3f q1) {
  fan_rows(hn::CappedTag<float, kWidestLanes>(), *fan, slot, q0, q1);
}

std::size_t LanesOfClosestPoints() { return hn::Lanes(hn::CappedTag<float, kWidestLanes>()); }

void ClosestPointVectors(SegmentPairRows* pairs) {
  // The lanes past the last pair hold zeros: a harmless pair for the vector that holds them.
  const std::size_t end = std::min(pairs->capacity(), pairs->size() + kWidestLanes);
  for (int r = SegmentPairRows::kP0x; r <= SegmentPairRows::kQ1z; ++r) {
    std::fill(pairs->row(r) + pairs->size(), pairs->row(r) + end, 0.0f);
  }
  closest_rows(hn::CappedTag<float, kWidestLanes>(), *pairs);
}

}  // namespace HWY_NAMESPACE
}  // namespace collision
}  // namespace quillmere
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quillmere {
namespace collision {

void SegmentPairRows::clear(std::size_t count) {
  count_ = 0;
  if (count > capacity_) grow(count);
}

void SegmentPairRows::grow(std::size_t count) {
  std::size_t capacity = std::max<std::size_t>(capacity_ * 2, 4 * kWidestLanes);
  while (capacity < count) capacity *= 2;
  LaneRows larger;
  float* data = larger.reset(static_cast<std::size_t>(kRows), capacity);
  for (int r = 0; r < kRows && count_ > 0; ++r) {
    std::memcpy(data + static_cast<std::size_t>(r) * capacity, row(r), count_ * sizeof(float));
  }
  rows_ = std::move(larger);
  data_ = data;
  capacity_ = capacity;
}

void StrandFan::assign(const Vec3f* points, std::size_t count, std::size_t slots) {
  segments_ = count > 0 ? count - 1 : 0;
  // Whole widest vectors of segments, and one point more for the segment ends read beside them.
  padded_ = (segments_ + kWidestLanes - 1) / kWidestLanes * kWidestLanes;
  const std::size_t point_stride = padded_ + kWidestLanes;
  data_ = rows_.reset(3 * point_stride + 4 * slots * padded_, 1);
  results_ = data_ + 3 * point_stride;
  for (std::size_t a = 0; a < 3; ++a) {
    float* row = data_ + a * point_stride;
    for (std::size_t i = 0; i < count; ++i) row[i] = coordinates(points)[3 * i + a];
    std::fill(row + count, row + point_stride, 0.0f);
  }
}

HWY_EXPORT(ClosestPointVectors);
HWY_EXPORT(FanClosestPointVectors);
HWY_EXPORT(LanesOfClosestPoints);

std::size_t closest_point_lanes() { return HWY_DYNAMIC_DISPATCH(LanesOfClosestPoints)(); }

void StrandFan::measure(std::size_t slot, Vec3f q0, Vec3f q1) {
  HWY_DYNAMIC_DISPATCH(FanClosestPointVectors)(this, slot, q0, q1);
}

void closest_point_vectors(SegmentPairRows& pairs) {
  HWY_DYNAMIC_DISPATCH(ClosestPointVectors)(&pairs);
}

}  // namespace collision
}  // namespace quillmere
#endif  // HWY_ONCE
