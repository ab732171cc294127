// Compiled once per instruction set (Highway's foreach_target); relax_strands dispatches to the
// best one the CPU supports. Every lane follows relax_strand operation by operation: the same
// operand order, true division and square root, no fused multiply-add (the file is built with
// -ffp-contract=off like all others).
#include "nodes/two_sided_length/segment_relaxation_lanes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "nodes/two_sided_length/segment_relaxation_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "nodes/lanes/strand_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace quillmere {
namespace two_sided_length {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);

// Per-lane values of one group; lanes without a strand run no iteration.
struct LaneSettings {
  alignas(HWY_MAX_BYTES) std::int32_t points[kMaxLanes] = {};
  alignas(HWY_MAX_BYTES) std::int32_t iterations[kMaxLanes] = {};
  alignas(HWY_MAX_BYTES) std::int32_t pinned_last[kMaxLanes] = {};  // index of a pinned tip or -1
  alignas(HWY_MAX_BYTES) std::int32_t pinned_first[kMaxLanes] = {};  // all bits set when pinned
  alignas(HWY_MAX_BYTES) float factor[kMaxLanes] = {};
};

// The force split of every segment, as force_split computes it, into the rows `first` and
// `second` (the forces of point j are row j of `forces`).
template <class D>
void split_rows(D df, const float* forces, std::size_t segments, float* first, float* second) {
  const std::size_t w = hn::Lanes(df);
  const auto zero = hn::Zero(df);
  const auto half = hn::Set(df, 0.5f);
  const auto one = hn::Set(df, 1.0f);
  for (std::size_t j = 0; j < segments; ++j) {
    const auto f = hn::Load(df, forces + j * w);
    const auto f_next = hn::Load(df, forces + (j + 1) * w);
    const auto greater = hn::Gt(f, f_next);
    const auto sum = f_next + f;
    const auto unequal = hn::Or(greater, hn::Lt(f, f_next));
    const auto usable = hn::And(unequal, hn::And(hn::Ne(sum, zero), hn::Eq(sum, sum)));
    const auto share = hn::IfThenElse(greater, f_next, f) / sum;
    const auto rest = one - share;
    hn::Store(hn::IfThenElse(usable, hn::IfThenElse(greater, share, rest), half), df,
              first + j * w);
    hn::Store(hn::IfThenElse(usable, hn::IfThenElse(greater, rest, share), half), df,
              second + j * w);
  }
}

// Relaxes the strands of one group of at most Lanes(df) strands.
template <class D>
void relax_group(D df, const LaneStrand* group, std::size_t active, RelaxLaneScratch& s) {
  const hn::RebindToSigned<D> di;
  const std::size_t w = hn::Lanes(df);
  const std::size_t rows = longest_strand(group, active);
  // One zero row past the longest strand: the segment the last point would start.
  const std::size_t padded = rows + 1;
  float* x = s.x.reset(padded, w);
  float* y = s.y.reset(padded, w);
  float* z = s.z.reset(padded, w);
  float* len = s.lengths.reset(padded, w);
  float* first = s.first.reset(padded, w);
  float* second = s.second.reset(padded, w);
  // The forces wait in `second` until split_rows turns them into shares.
  float* forces = second;

  LaneSettings lane;
  bool any_forces = false;
  const float* src[kMaxLanes];
  float* dst[kMaxLanes];
  std::size_t counts[kMaxLanes];
  const float* lengths_src[kMaxLanes];
  const float* forces_src[kMaxLanes];
  std::size_t segments[kMaxLanes];
  std::int32_t most_iterations = 0;
  for (std::size_t l = 0; l < active; ++l) {
    const LaneStrand& st = group[l];
    const std::size_t n = st.count;
    const bool relaxed = n >= 2;
    src[l] = st.points;
    dst[l] = st.out;
    counts[l] = n;
    lengths_src[l] = relaxed ? st.lengths : nullptr;
    segments[l] = relaxed ? n - 1 : 0;
    // Absent forces read as equal forces (zeros): the even split.
    forces_src[l] = st.forces;
    lane.points[l] = static_cast<std::int32_t>(n);
    lane.iterations[l] = relaxed ? st.settings.iterations : 0;
    lane.pinned_last[l] = st.settings.skip_last ? static_cast<std::int32_t>(n) - 1 : -1;
    lane.pinned_first[l] = st.settings.skip_first ? -1 : 0;
    lane.factor[l] = st.settings.factor;
    any_forces = any_forces || st.forces != nullptr;
    most_iterations = std::max(most_iterations, lane.iterations[l]);
  }
  quillmere::HWY_NAMESPACE::points_to_lanes(src, counts, active, padded, w, x, y, z);
  quillmere::HWY_NAMESPACE::values_to_lanes(lengths_src, segments, active, padded, w, len);
  if (any_forces) {
    quillmere::HWY_NAMESPACE::values_to_lanes(forces_src, counts, active, padded, w, forces);
  }
  for (std::size_t l = active; l < w; ++l) lane.pinned_last[l] = -1;
  if (any_forces) split_rows(df, forces, rows, first, second);

  const auto points = hn::Load(di, lane.points);
  const auto iterations = hn::Load(di, lane.iterations);
  const auto pinned_last = hn::Load(di, lane.pinned_last);
  const auto pinned_first =
      hn::RebindMask(df, hn::Ne(hn::Load(di, lane.pinned_first), hn::Zero(di)));
  const auto k = hn::Load(df, lane.factor);
  const auto tolerance = hn::Set(df, kLengthTolerance);
  const auto one = hn::Set(df, 1.0f);
  const auto half = hn::Set(df, 0.5f);
  const auto zero = hn::Zero(df);

  // In a group of equal strands (every lane holds one, all with the same point count and
  // iteration count) only the root and the tip need the lane masks.
  bool uniform = active == w;
  for (std::size_t l = 0; l < active && uniform; ++l) {
    uniform = group[l].count == rows && lane.iterations[l] == most_iterations;
  }

  for (std::int32_t iteration = 0; iteration < most_iterations; ++iteration) {
    const auto running = hn::Lt(hn::Set(di, iteration), iterations);
    // Point j is final once segments j - 1 and j are measured, so it is written back while the
    // next one is read: every segment still sees the positions of the iteration's start.
    auto px = hn::Load(df, x);
    auto py = hn::Load(df, y);
    auto pz = hn::Load(df, z);
    auto cx = zero, cy = zero, cz = zero;  // what segment j - 1 gave point j
    // `masked`: lanes may differ at this point; `weighted`: some lane splits by its forces.
    auto point = [&](std::size_t j, auto masked, auto weighted) {
      const std::size_t next = (j + 1) * w;
      const auto qx = hn::Load(df, x + next);
      const auto qy = hn::Load(df, y + next);
      const auto qz = hn::Load(df, z + next);
      const auto sx = qx - px;
      const auto sy = qy - py;
      const auto sz = qz - pz;
      const auto length = hn::Sqrt(sx * sx + sy * sy + sz * sz);
      // A segment without direction keeps its vector: times exactly 1, which gives every value
      // (a difference, so never a signalling NaN) back unchanged, with one blend instead of three.
      const auto inverse = hn::IfThenElse(hn::Gt(length, tolerance), one / length, one);
      const auto ux = sx * inverse;
      const auto uy = sy * inverse;
      const auto uz = sz * inverse;
      const auto correction = (length - hn::Load(df, len + j * w)) * k;
      // Without forces both shares are 0.5, and both points' moves are one product.
      hn::Vec<D> t_second, mx, my, mz;
      if constexpr (decltype(weighted)::value) {
        const auto t_first = hn::Load(df, first + j * w) * correction;
        t_second = hn::Load(df, second + j * w) * correction;
        mx = t_first * ux;
        my = t_first * uy;
        mz = t_first * uz;
      } else {
        const auto t_first = half * correction;
        mx = t_first * ux;
        my = t_first * uy;
        mz = t_first * uz;
      }
      auto dx = cx + mx;
      auto dy = cy + my;
      auto dz = cz + mz;
      auto nx = px + dx, ny = py + dy, nz = pz + dz;
      if constexpr (decltype(masked)::value) {
        const auto index = hn::Set(di, static_cast<std::int32_t>(j));
        const auto segment = hn::RebindMask(
            df, hn::Lt(hn::Set(di, static_cast<std::int32_t>(j + 1)), points));
        dx = hn::IfThenElse(segment, dx, cx);
        dy = hn::IfThenElse(segment, dy, cy);
        dz = hn::IfThenElse(segment, dz, cz);
        auto pinned = hn::RebindMask(df, hn::Eq(index, pinned_last));
        if (j == 0) pinned = hn::Or(pinned, pinned_first);
        dx = hn::IfThenZeroElse(pinned, dx);
        dy = hn::IfThenZeroElse(pinned, dy);
        dz = hn::IfThenZeroElse(pinned, dz);
        const auto moves = hn::RebindMask(df, hn::And(running, hn::Lt(index, points)));
        nx = hn::IfThenElse(moves, px + dx, px);
        ny = hn::IfThenElse(moves, py + dy, py);
        nz = hn::IfThenElse(moves, pz + dz, pz);
      }
      hn::Store(nx, df, x + j * w);
      hn::Store(ny, df, y + j * w);
      hn::Store(nz, df, z + j * w);
      if constexpr (decltype(weighted)::value) {
        cx = zero - t_second * ux;
        cy = zero - t_second * uy;
        cz = zero - t_second * uz;
      } else {
        cx = zero - mx;
        cy = zero - my;
        cz = zero - mz;
      }
      px = qx;
      py = qy;
      pz = qz;
    };
    auto run = [&](auto weighted) {
      const std::size_t unmasked_end = uniform ? rows - 1 : 0;
      std::size_t j = 0;
      point(j++, std::true_type(), weighted);
      for (; j < unmasked_end; ++j) point(j, std::false_type(), weighted);
      for (; j < rows; ++j) point(j, std::true_type(), weighted);
    };
    if (any_forces) {
      run(std::true_type());
    } else {
      run(std::false_type());
    }
  }

  quillmere::HWY_NAMESPACE::points_from_lanes(x, y, z, dst, counts, active, w);
}

void RelaxStrandsLanes(const LaneStrand* strands, std::size_t count, RelaxLaneScratch* scratch) {
  const hn::ScalableTag<float> df;
  const std::size_t w = hn::Lanes(df);
  run_groups(
      strands, count, w,
      [](const LaneStrand& st) { return std::array<const float*, 2>{st.lengths, st.forces}; },
      [&](std::size_t begin, std::size_t size) {
        relax_group(df, strands + begin, size, *scratch);
      });
}

}  // namespace HWY_NAMESPACE
}  // namespace two_sided_length
}  // namespace quillmere
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quillmere {
namespace two_sided_length {

HWY_EXPORT(RelaxStrandsLanes);

void relax_strands(const LaneStrand* strands, std::size_t count, RelaxLaneScratch& scratch) {
  HWY_DYNAMIC_DISPATCH(RelaxStrandsLanes)(strands, count, &scratch);
}

}  // namespace two_sided_length
}  // namespace quillmere
#endif  // HWY_ONCE
