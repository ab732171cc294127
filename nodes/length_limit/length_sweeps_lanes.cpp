// Compiled once per instruction set (Highway's foreach_target); limit_strands dispatches to the
// best one the CPU supports. Every lane follows limit_strand and adjust_point operation by
// operation: the same operand order, std::min's choice, true division and square root, no fused
// multiply-add (the file is built with -ffp-contract=off like all others).
#include "nodes/length_limit/length_sweeps_lanes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "nodes/length_limit/length_sweeps_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "nodes/lanes/strand_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace quillmere {
namespace length_limit {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr std::size_t kMaxWidth = kChains * HWY_MAX_BYTES / sizeof(float);

// How an adjusted point is drawn back to its rest position (the `pull` rows).
constexpr float kKeep = 0.0f;   // weight or range not positive: the length bound alone
constexpr float kBlend = 1.0f;  // (1 - w/r) p + (w/r) rest
constexpr float kSnap = 2.0f;   // weight at or above range: the rest position

// Per-lane values of one group; lanes without a strand run no sweep.
struct LaneSettings {
  alignas(HWY_MAX_BYTES) std::int32_t sweeps[kMaxWidth] = {};
  alignas(HWY_MAX_BYTES) std::int32_t forward_end[kMaxWidth] = {};   // j < end: adjust j + 1
  alignas(HWY_MAX_BYTES) std::int32_t backward_end[kMaxWidth] = {};  // p < end: adjust p
  alignas(HWY_MAX_BYTES) std::int32_t backward_after[kMaxWidth] = {};  // ... and p > this
  alignas(HWY_MAX_BYTES) float range[kMaxWidth] = {};
};

// Runs the sweeps on one group of at most kChains * Lanes(df) strands.
template <class D>
void limit_group(D df, const LaneStrand* group, std::size_t active, LimitLaneScratch& s) {
  const hn::RebindToSigned<D> di;
  const std::size_t lanes = hn::Lanes(df);
  const std::size_t w = kChains * lanes;
  const std::size_t rows = longest_strand(group, active);
  float* x = s.x.reset(rows, w);
  float* y = s.y.reset(rows, w);
  float* z = s.z.reset(rows, w);
  float* rest_x = s.rest_x.reset(rows, w);
  float* rest_y = s.rest_y.reset(rows, w);
  float* rest_z = s.rest_z.reset(rows, w);
  float* len = s.lengths.reset(rows, w);
  float* share = s.share.reset(rows, w);  // the weights until turned into shares below
  float* keep = s.keep.reset(rows, w);
  float* pull = s.pull.reset(rows, w);

  LaneSettings lane;
  const float* src[kMaxWidth];
  float* dst[kMaxWidth];
  std::size_t counts[kMaxWidth];
  const float* lengths_src[kMaxWidth];
  const float* weights_src[kMaxWidth];
  std::size_t segments[kMaxWidth];
  std::int32_t most_sweeps = 0;
  for (std::size_t l = 0; l < active; ++l) {
    const LaneStrand& st = group[l];
    const std::size_t n = st.count;
    const auto count = static_cast<std::int32_t>(n);
    src[l] = st.points;
    dst[l] = st.out;
    counts[l] = n;
    lengths_src[l] = st.lengths;
    segments[l] = n > 0 ? n - 1 : 0;
    weights_src[l] = st.weights;
    lane.sweeps[l] = n > 0 ? st.settings.iterations : 0;
    lane.forward_end[l] = count - (st.settings.skip_last ? 2 : 1);
    lane.backward_end[l] = count - 1;
    lane.backward_after[l] = st.settings.skip_first ? 0 : -1;
    lane.range[l] = st.settings.range;
    most_sweeps = std::max(most_sweeps, lane.sweeps[l]);
  }
  quillmere::HWY_NAMESPACE::points_to_lanes(src, counts, active, rows, w, rest_x, rest_y, rest_z);
  quillmere::HWY_NAMESPACE::values_to_lanes(lengths_src, segments, active, rows, w, len);
  quillmere::HWY_NAMESPACE::values_to_lanes(weights_src, counts, active, rows, w, share);
  const std::size_t bytes = rows * w * sizeof(float);
  if (bytes > 0) {
    std::memcpy(x, rest_x, bytes);
    std::memcpy(y, rest_y, bytes);
    std::memcpy(z, rest_z, bytes);
  }

  // The pull-back of every point depends on its weight and the range only: worked out once.
  const auto zero = hn::Zero(df);
  const auto one = hn::Set(df, 1.0f);
  for (std::size_t c = 0; c < kChains; ++c) {
    const auto r = hn::Load(df, lane.range + c * lanes);
    for (std::size_t i = 0; i < rows; ++i) {
      const std::size_t at = i * w + c * lanes;
      const auto weight = hn::Load(df, share + at);
      const auto pulls = hn::And(hn::Gt(weight, zero), hn::Gt(r, zero));
      const auto snaps = hn::And(pulls, hn::Ge(weight, r));
      const auto a = weight / r;
      hn::Store(a, df, share + at);
      hn::Store(one - a, df, keep + at);
      hn::Store(hn::IfThenElse(snaps, hn::Set(df, kSnap),
                               hn::IfThenElse(pulls, hn::Set(df, kBlend), hn::Set(df, kKeep))),
                df, pull + at);
    }
  }

  const auto tolerance = hn::Set(df, kLengthTolerance);
  const auto blend = hn::Set(df, kBlend);
  const auto snap = hn::Set(df, kSnap);
  // adjust_point for the points of row `p` in chain c against q, with the limits of row
  // `segment`, where `moves` is set; q becomes the point as it now stands.
  auto adjust = [&](std::size_t p, std::size_t segment, std::size_t c, hn::Mask<D> moves,
                    hn::Vec<D>& qx, hn::Vec<D>& qy, hn::Vec<D>& qz) {
    const std::size_t at = p * w + c * lanes;
    const auto px = hn::Load(df, x + at);
    const auto py = hn::Load(df, y + at);
    const auto pz = hn::Load(df, z + at);
    const auto vx = px - qx;
    const auto vy = py - qy;
    const auto vz = pz - qz;
    const auto d = hn::Sqrt(vx * vx + vy * vy + vz * vz);
    const auto limit = hn::Load(df, len + segment * w + c * lanes);
    // std::min(limit, d): d only when it is the smaller.
    const auto wanted = hn::IfThenElse(hn::Lt(d, limit), d, limit);
    // A segment without direction keeps its vector: times exactly 1, which gives every value
    // (a difference, so never a signalling NaN) back unchanged, with one blend instead of three.
    const auto scale = hn::IfThenElse(hn::Gt(d, tolerance), wanted / d, hn::Set(df, 1.0f));
    const auto bx = qx + vx * scale;
    const auto by = qy + vy * scale;
    const auto bz = qz + vz * scale;
    const auto rx = hn::Load(df, rest_x + at);
    const auto ry = hn::Load(df, rest_y + at);
    const auto rz = hn::Load(df, rest_z + at);
    const auto a = hn::Load(df, share + at);
    const auto k = hn::Load(df, keep + at);
    const auto how = hn::Load(df, pull + at);
    const auto snaps = hn::Eq(how, snap);
    const auto blends = hn::Eq(how, blend);
    qx = hn::IfThenElse(snaps, rx, hn::IfThenElse(blends, k * bx + a * rx, bx));
    qy = hn::IfThenElse(snaps, ry, hn::IfThenElse(blends, k * by + a * ry, by));
    qz = hn::IfThenElse(snaps, rz, hn::IfThenElse(blends, k * bz + a * rz, bz));
    qx = hn::IfThenElse(moves, qx, px);
    qy = hn::IfThenElse(moves, qy, py);
    qz = hn::IfThenElse(moves, qz, pz);
    hn::Store(qx, df, x + at);
    hn::Store(qy, df, y + at);
    hn::Store(qz, df, z + at);
  };

  const auto sweeps0 = hn::Load(di, lane.sweeps);
  const auto sweeps1 = hn::Load(di, lane.sweeps + lanes);
  const auto forward_end0 = hn::Load(di, lane.forward_end);
  const auto forward_end1 = hn::Load(di, lane.forward_end + lanes);
  const auto backward_end0 = hn::Load(di, lane.backward_end);
  const auto backward_end1 = hn::Load(di, lane.backward_end + lanes);
  const auto backward_after0 = hn::Load(di, lane.backward_after);
  const auto backward_after1 = hn::Load(di, lane.backward_after + lanes);
  for (std::int32_t sweep = 0; sweep < most_sweeps && rows > 1; ++sweep) {
    const auto number = hn::Set(di, sweep);
    const auto running0 = hn::Lt(number, sweeps0);
    const auto running1 = hn::Lt(number, sweeps1);
    if (sweep % 2 == 0) {
      auto qx0 = hn::Load(df, x), qy0 = hn::Load(df, y), qz0 = hn::Load(df, z);
      auto qx1 = hn::Load(df, x + lanes), qy1 = hn::Load(df, y + lanes),
           qz1 = hn::Load(df, z + lanes);
      for (std::size_t j = 0; j + 1 < rows; ++j) {
        const auto index = hn::Set(di, static_cast<std::int32_t>(j));
        adjust(j + 1, j, 0, hn::RebindMask(df, hn::And(running0, hn::Lt(index, forward_end0))),
               qx0, qy0, qz0);
        adjust(j + 1, j, 1, hn::RebindMask(df, hn::And(running1, hn::Lt(index, forward_end1))),
               qx1, qy1, qz1);
      }
    } else {
      const std::size_t tip = (rows - 1) * w;
      auto qx0 = hn::Load(df, x + tip), qy0 = hn::Load(df, y + tip), qz0 = hn::Load(df, z + tip);
      auto qx1 = hn::Load(df, x + tip + lanes), qy1 = hn::Load(df, y + tip + lanes),
           qz1 = hn::Load(df, z + tip + lanes);
      for (std::size_t p = rows - 1; p-- > 0;) {
        const auto index = hn::Set(di, static_cast<std::int32_t>(p));
        const auto moves0 = hn::And(hn::Lt(index, backward_end0), hn::Gt(index, backward_after0));
        const auto moves1 = hn::And(hn::Lt(index, backward_end1), hn::Gt(index, backward_after1));
        adjust(p, p, 0, hn::RebindMask(df, hn::And(running0, moves0)), qx0, qy0, qz0);
        adjust(p, p, 1, hn::RebindMask(df, hn::And(running1, moves1)), qx1, qy1, qz1);
      }
    }
  }

  quillmere::HWY_NAMESPACE::points_from_lanes(x, y, z, dst, counts, active, w);
}

void LimitStrandsLanes(const LaneStrand* strands, std::size_t count, LimitLaneScratch* scratch) {
  const hn::ScalableTag<float> df;
  const std::size_t w = kChains * hn::Lanes(df);
  run_groups(
      strands, count, w,
      [](const LaneStrand& st) { return std::array<const float*, 2>{st.lengths, st.weights}; },
      [&](std::size_t begin, std::size_t size) {
        limit_group(df, strands + begin, size, *scratch);
      });
}

}  // namespace HWY_NAMESPACE
}  // namespace length_limit
}  // namespace quillmere
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quillmere {
namespace length_limit {

HWY_EXPORT(LimitStrandsLanes);

void limit_strands(const LaneStrand* strands, std::size_t count, LimitLaneScratch& scratch) {
  HWY_DYNAMIC_DISPATCH(LimitStrandsLanes)(strands, count, &scratch);
}

}  // namespace length_limit
}  // namespace quillmere
#endif  // HWY_ONCE
