// Compiled once per instruction set (Highway's foreach_target); correct_strands dispatches to the
// best one the CPU supports. Every lane follows the walk of correct_strand operation by
// operation: the same operand order, true division and square root, no fused multiply-add (the
// file is built with -ffp-contract=off like all others).
#include "nodes/length_correction/length_walk_lanes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "nodes/length_correction/length_walk_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "nodes/lanes/strand_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace quillmere {
namespace length_correction {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr std::size_t kMaxWidth = kChains * HWY_MAX_BYTES / sizeof(float);

// Per-lane values of one group; lanes without a strand walk no segment.
struct LaneSettings {
  alignas(HWY_MAX_BYTES) std::int32_t points[kMaxWidth] = {};
  alignas(HWY_MAX_BYTES) std::int32_t resample[kMaxWidth] = {};  // all bits set when on
  alignas(HWY_MAX_BYTES) std::int32_t push[kMaxWidth] = {};      // all bits set when on
  alignas(HWY_MAX_BYTES) float threshold[kMaxWidth] = {};
  alignas(HWY_MAX_BYTES) float resampled[kMaxWidth] = {};  // out: set where a resample starts
};

// Walks one group of at most kChains * Lanes(df) strands; sets resampled[l] for the lanes whose
// walk reached the resample test's yes, and leaves their output unwritten.
template <class D>
void correct_group(D df, const LaneStrand* group, std::size_t active, CorrectLaneScratch& s,
                   std::uint8_t* resampled) {
  const hn::RebindToSigned<D> di;
  const std::size_t lanes = hn::Lanes(df);
  const std::size_t w = kChains * lanes;
  const std::size_t rows = longest_strand(group, active);
  float* x = s.x.reset(rows, w);
  float* y = s.y.reset(rows, w);
  float* z = s.z.reset(rows, w);
  float* len = s.lengths.reset(rows, w);

  LaneSettings lane;
  // A group of strands of one point count, all walking without resampling.
  bool plain_group = active == w;
  const float* src[kMaxWidth];
  float* dst[kMaxWidth];
  std::size_t counts[kMaxWidth];
  const float* lengths_src[kMaxWidth];
  std::size_t segments[kMaxWidth];
  for (std::size_t l = 0; l < active; ++l) {
    const LaneStrand& st = group[l];
    const std::size_t n = st.count;
    src[l] = st.points;
    counts[l] = n;
    lengths_src[l] = st.lengths;
    segments[l] = n > 0 ? n - 1 : 0;
    lane.points[l] = static_cast<std::int32_t>(n);
    lane.resample[l] = st.settings.resample ? -1 : 0;
    lane.push[l] = st.settings.push_strand ? -1 : 0;
    lane.threshold[l] = st.settings.resample_threshold;
    plain_group = plain_group && n == rows && !st.settings.resample;
  }
  quillmere::HWY_NAMESPACE::points_to_lanes(src, counts, active, rows, w, x, y, z);
  quillmere::HWY_NAMESPACE::values_to_lanes(lengths_src, segments, active, rows, w, len);

  const auto zero = hn::Zero(df);
  const auto tolerance = hn::Set(df, kLengthTolerance);
  // The walk of chain c, one step at a time: point i + 1 set from the corrected point i (p); p
  // becomes point i + 1 as it now stands. `stopped` gathers the lanes whose resample pass starts
  // here; the step returns the lanes that walk on. `plain`: every lane of the group walks this
  // step and none may resample, so no lane masks are needed.
  auto walk_of_chain = [&](std::size_t c) {
    const auto resample =
        hn::RebindMask(df, hn::Ne(hn::Load(di, lane.resample + c * lanes), hn::Zero(di)));
    const auto push =
        hn::RebindMask(df, hn::Ne(hn::Load(di, lane.push + c * lanes), hn::Zero(di)));
    const auto threshold = hn::Load(df, lane.threshold + c * lanes);
    const auto points = hn::Load(di, lane.points + c * lanes);
    return [&, c, resample, push, threshold, points](std::size_t i, auto plain,
                                                     hn::Mask<D>& stopped, hn::Vec<D>& px,
                                                     hn::Vec<D>& py, hn::Vec<D>& pz) {
      const std::size_t at = (i + 1) * w + c * lanes;
      const auto qx = hn::Load(df, x + at);
      const auto qy = hn::Load(df, y + at);
      const auto qz = hn::Load(df, z + at);
      auto l = hn::Load(df, len + i * w + c * lanes);
      l = hn::IfThenElse(hn::Lt(l, zero), zero, l);
      const auto dx = qx - px;
      const auto dy = qy - py;
      const auto dz = qz - pz;
      const auto s_len = hn::Sqrt(dx * dx + dy * dy + dz * dz);
      const auto pulls = hn::Or(push, hn::Ge(s_len, l));
      // A segment without direction keeps its vector: times exactly 1, which gives every value
      // (a difference, so never a signalling NaN) back unchanged, with one blend instead of three.
      const auto scale = hn::IfThenElse(hn::Gt(s_len, tolerance), l / s_len, hn::Set(df, 1.0f));
      const auto nx = px + dx * scale;
      const auto ny = py + dy * scale;
      const auto nz = pz + dz * scale;
      auto moves = pulls;
      auto walks_on = pulls;  // not used on plain steps
      if constexpr (!decltype(plain)::value) {
        const auto starts = hn::And(resample, hn::Gt(s_len, l * threshold));
        const auto in_strand =
            hn::RebindMask(df, hn::Lt(hn::Set(di, static_cast<std::int32_t>(i + 1)), points));
        const auto walking = hn::AndNot(stopped, in_strand);
        stopped = hn::Or(stopped, hn::And(walking, starts));
        walks_on = hn::AndNot(starts, walking);
        moves = hn::And(walks_on, pulls);
      }
      px = hn::IfThenElse(moves, nx, qx);
      py = hn::IfThenElse(moves, ny, qy);
      pz = hn::IfThenElse(moves, nz, qz);
      hn::Store(px, df, x + at);
      hn::Store(py, df, y + at);
      hn::Store(pz, df, z + at);
      return walks_on;
    };
  };

  if (rows > 1) {
    const auto step0 = walk_of_chain(0);
    const auto step1 = walk_of_chain(1);
    auto stopped0 = hn::Lt(zero, zero);  // no lane
    auto stopped1 = hn::Lt(zero, zero);
    auto px0 = hn::Load(df, x), py0 = hn::Load(df, y), pz0 = hn::Load(df, z);
    auto px1 = hn::Load(df, x + lanes), py1 = hn::Load(df, y + lanes),
         pz1 = hn::Load(df, z + lanes);
    if (plain_group) {
      for (std::size_t i = 0; i + 1 < rows; ++i) {
        step0(i, std::true_type(), stopped0, px0, py0, pz0);
        step1(i, std::true_type(), stopped1, px1, py1, pz1);
      }
    } else {
      for (std::size_t i = 0; i + 1 < rows; ++i) {
        const auto on0 = step0(i, std::false_type(), stopped0, px0, py0, pz0);
        const auto on1 = step1(i, std::false_type(), stopped1, px1, py1, pz1);
        // Every strand has ended or resamples: the scalar kernel takes the rest.
        if (hn::AllFalse(df, hn::Or(on0, on1))) break;
      }
    }
    hn::Store(hn::VecFromMask(df, stopped0), df, lane.resampled);
    hn::Store(hn::VecFromMask(df, stopped1), df, lane.resampled + lanes);
  }

  for (std::size_t l = 0; l < active; ++l) {
    // The mask's set lanes hold all bits set, a NaN, which compares unequal to 0.
    resampled[l] = lane.resampled[l] != 0.0f;
    dst[l] = resampled[l] ? nullptr : group[l].out;
  }
  quillmere::HWY_NAMESPACE::points_from_lanes(x, y, z, dst, counts, active, w);
}

void CorrectStrandsLanes(const LaneStrand* strands, std::size_t count, CorrectLaneScratch* scratch,
                         std::uint8_t* resampled) {
  const hn::ScalableTag<float> df;
  const std::size_t w = kChains * hn::Lanes(df);
  run_groups(
      strands, count, w,
      [](const LaneStrand& st) { return std::array<const float*, 1>{st.lengths}; },
      [&](std::size_t begin, std::size_t size) {
        correct_group(df, strands + begin, size, *scratch, resampled + begin);
      });
}

}  // namespace HWY_NAMESPACE
}  // namespace length_correction
}  // namespace quillmere
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quillmere {
namespace length_correction {

HWY_EXPORT(CorrectStrandsLanes);

namespace {

// Corrects one strand with the scalar kernel.
void correct_alone(const LaneStrand& st, CorrectLaneScratch& scratch) {
  scratch.working.resize(st.count);
  for (std::size_t k = 0; k < st.count; ++k) {
    scratch.working[k] = {st.points[3 * k], st.points[3 * k + 1], st.points[3 * k + 2]};
  }
  correct_strand(scratch.working, {st.lengths, st.count - 1}, st.settings, scratch.resample,
                 scratch.corrected);
  for (std::size_t k = 0; k < st.count; ++k) {
    st.out[3 * k] = scratch.corrected[k].x;
    st.out[3 * k + 1] = scratch.corrected[k].y;
    st.out[3 * k + 2] = scratch.corrected[k].z;
  }
}

// Runs the lanes on `count` strands, then corrects the ones whose walk started a resample pass
// again with the scalar kernel (the pass searches the strand's own polyline). Returns how many.
std::size_t correct_in_lanes(const LaneStrand* strands, std::size_t count,
                             CorrectLaneScratch& scratch) {
  scratch.resampled.assign(count, 0);
  HWY_DYNAMIC_DISPATCH(CorrectStrandsLanes)(strands, count, &scratch, scratch.resampled.data());
  std::size_t resampled = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!scratch.resampled[i]) continue;
    correct_alone(strands[i], scratch);
    ++resampled;
  }
  return resampled;
}

// Strands that may resample are tried in lanes this many at a time.
constexpr std::size_t kResampleProbe = 64;

}  // namespace

void correct_strands(const LaneStrand* strands, std::size_t count, CorrectLaneScratch& scratch) {
  const auto resamples = [](const LaneStrand& st) { return st.settings.resample; };
  if (std::none_of(strands, strands + count, resamples)) {
    correct_in_lanes(strands, count, scratch);
    return;
  }
  std::vector<LaneStrand>& walks = scratch.walks;
  std::vector<LaneStrand>& may_resample = scratch.may_resample;
  walks.clear();
  may_resample.clear();
  walks.reserve(count);
  may_resample.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    (resamples(strands[i]) ? may_resample : walks).push_back(strands[i]);
  }
  correct_in_lanes(walks.data(), walks.size(), scratch);
  // A strand that starts a resample pass costs its lane work on top of the scalar kernel, so once
  // most strands of a probe do, the rest go to the scalar kernel directly.
  std::size_t i = 0;
  while (i < may_resample.size()) {
    const std::size_t probe = std::min(kResampleProbe, may_resample.size() - i);
    const std::size_t resampled = correct_in_lanes(may_resample.data() + i, probe, scratch);
    i += probe;
    if (2 * resampled > probe) break;
  }
  for (; i < may_resample.size(); ++i) correct_alone(may_resample[i], scratch);
}

}  // namespace length_correction
}  // namespace quillmere
#endif  // HWY_ONCE
