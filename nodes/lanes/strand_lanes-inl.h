// Moving the points of a lane group between the strands (x, y, z triples) and the lane rows of
// nodes/lanes/strand_lanes.h with vector shuffles: a vector's width of strands by four points at a time,
// 4 x 4 transposes inside 128-bit blocks. Only moves bits. Included once per instruction set by the lane
// kernels (Highway's per-target header pattern).
#if defined(QUILLMERE_COMMON_STRAND_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef QUILLMERE_COMMON_STRAND_LANES_INL_H_
#undef QUILLMERE_COMMON_STRAND_LANES_INL_H_
#else
#define QUILLMERE_COMMON_STRAND_LANES_INL_H_
#endif

#include <algorithm>
#include <cstddef>

#include <hwy/highway.h>

#include "nodes/lanes/strand_lanes.h"

HWY_BEFORE_NAMESPACE();
namespace quillmere {
namespace HWY_NAMESPACE {
namespace lanes_hn = hwy::HWY_NAMESPACE;

// The point count the blocks of n strands from `counts` all have: the fewest, rounded down to
// the 4-point blocks the transposes move.
inline std::size_t whole_blocks(const std::size_t* counts, std::size_t n) {
  return *std::min_element(counts, counts + n) & ~std::size_t{3};
}

#if HWY_TARGET != HWY_SCALAR
// The shuffles work on whole 128-bit blocks: a block holds four floats of one strand (the values
// of four points, or a third of four points' coordinates), and block k of a vector belongs to the
// strand four lanes further on than block k - 1, so that after a transpose inside every block
// the lanes of a vector are the group's lanes in order.

// Transposes, inside every 128-bit block, the 4 x 4 block whose rows are a, b, c, e.
template <class D, class V>
HWY_INLINE void transpose4(D d, V& a, V& b, V& c, V& e) {
  const lanes_hn::Repartition<double, D> dd;
  const V ab_low = lanes_hn::InterleaveLower(d, a, b);
  const V ce_low = lanes_hn::InterleaveLower(d, c, e);
  const V ab_high = lanes_hn::InterleaveUpper(d, a, b);
  const V ce_high = lanes_hn::InterleaveUpper(d, c, e);
  const auto low = [&](V first, V second) {
    return lanes_hn::BitCast(d, lanes_hn::InterleaveLower(dd, lanes_hn::BitCast(dd, first),
                                                          lanes_hn::BitCast(dd, second)));
  };
  const auto high = [&](V first, V second) {
    return lanes_hn::BitCast(d, lanes_hn::InterleaveUpper(dd, lanes_hn::BitCast(dd, first),
                                                          lanes_hn::BitCast(dd, second)));
  };
  a = low(ab_low, ce_low);
  b = high(ab_low, ce_low);
  c = low(ab_high, ce_high);
  e = high(ab_high, ce_high);
}

// A vector whose block k is the four floats at at[4 * k] + offset.
template <class D>
HWY_INLINE lanes_hn::Vec<D> load_blocks(D d, const float* const* at, std::size_t offset) {
  if constexpr (lanes_hn::MaxLanes(D()) == 4) {
    return lanes_hn::LoadU(d, at[0] + offset);
  } else {
    const lanes_hn::Half<D> half;
    return lanes_hn::Combine(d, load_blocks(half, at + lanes_hn::MaxLanes(half), offset),
                             load_blocks(half, at, offset));
  }
}

// Stores block k of v to at[4 * k] + offset.
template <class D>
HWY_INLINE void store_blocks(D d, lanes_hn::Vec<D> v, float* const* at, std::size_t offset) {
  if constexpr (lanes_hn::MaxLanes(D()) == 4) {
    lanes_hn::StoreU(v, d, at[0] + offset);
  } else {
    const lanes_hn::Half<D> half;
    store_blocks(half, lanes_hn::LowerHalf(half, v), at, offset);
    store_blocks(half, lanes_hn::UpperHalf(half, v), at + lanes_hn::MaxLanes(half), offset);
  }
}

// Stores a, b, c, e into four consecutive rows at `at`.
template <class D, class V>
HWY_INLINE void store_rows(D d, V a, V b, V c, V e, std::size_t width, float* at) {
  lanes_hn::StoreU(a, d, at);
  lanes_hn::StoreU(b, d, at + width);
  lanes_hn::StoreU(c, d, at + 2 * width);
  lanes_hn::StoreU(e, d, at + 3 * width);
}

// Points [0, whole) of the Lanes(d) strands at `src`, whole a multiple of 4, into lanes l and on.
// Four points of a strand are twelve floats, three blocks; float f of them is coordinate f % 3
// of point f / 3.
template <class D>
HWY_INLINE void block_to_lanes(D d, const float* const* src, std::size_t whole, std::size_t l,
                               std::size_t width, float* x, float* y, float* z) {
  float* const coordinate[3] = {x, y, z};
  for (std::size_t i = 0; i < whole; i += 4) {
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t offset = 3 * i + 4 * k;
      auto a = load_blocks(d, src, offset), b = load_blocks(d, src + 1, offset),
           c = load_blocks(d, src + 2, offset), e = load_blocks(d, src + 3, offset);
      transpose4(d, a, b, c, e);
      const lanes_hn::Vec<D> rows[4] = {a, b, c, e};
      for (std::size_t j = 0; j < 4; ++j) {
        const std::size_t f = 4 * k + j;
        lanes_hn::StoreU(rows[j], d, coordinate[f % 3] + (i + f / 3) * width + l);
      }
    }
  }
}

// The reverse of block_to_lanes.
template <class D>
HWY_INLINE void block_from_lanes(D d, const float* x, const float* y, const float* z,
                                 std::size_t whole, std::size_t l, std::size_t width,
                                 float* const* dst) {
  const float* const coordinate[3] = {x, y, z};
  for (std::size_t i = 0; i < whole; i += 4) {
    for (std::size_t k = 0; k < 3; ++k) {
      lanes_hn::Vec<D> rows[4];
      for (std::size_t j = 0; j < 4; ++j) {
        const std::size_t f = 4 * k + j;
        rows[j] = lanes_hn::LoadU(d, coordinate[f % 3] + (i + f / 3) * width + l);
      }
      transpose4(d, rows[0], rows[1], rows[2], rows[3]);
      const std::size_t offset = 3 * i + 4 * k;
      for (std::size_t j = 0; j < 4; ++j) store_blocks(d, rows[j], dst + j, offset);
    }
  }
}

// Values [0, whole) of the Lanes(d) strands at `values`, whole a multiple of 4, into lanes l and
// on.
template <class D>
HWY_INLINE void block_values_to_lanes(D d, const float* const* values, std::size_t whole,
                                      std::size_t l, std::size_t width, float* out) {
  for (std::size_t i = 0; i < whole; i += 4) {
    auto a = load_blocks(d, values, i), b = load_blocks(d, values + 1, i),
         c = load_blocks(d, values + 2, i), e = load_blocks(d, values + 3, i);
    transpose4(d, a, b, c, e);
    store_rows(d, a, b, c, e, width, out + i * width + l);
  }
}

// Whether none of the n pointers is null.
template <class T>
bool all_present(T* const* pointers, std::size_t n) {
  return std::all_of(pointers, pointers + n, [](T* p) { return p != nullptr; });
}

// Whether the n strands all read the same array of the same length.
inline bool all_shared(const float* const* values, const std::size_t* counts, std::size_t n) {
  for (std::size_t k = 1; k < n; ++k) {
    if (values[k] != values[0] || counts[k] != counts[0]) return false;
  }
  return true;
}
#endif  // HWY_TARGET != HWY_SCALAR

// Rows [first, rows) all zero: the padding past the strands that end first, and the lanes
// without a strand, before the strands' values go in.
inline void clear_rows(std::size_t first, std::size_t rows, std::size_t width, float* data) {
  if (first < rows) std::fill(data + first * width, data + rows * width, 0.0f);
}

// The first row where some lane pads: 0 with lanes free, else where the transposes stop filling
// every lane.
inline std::size_t padding_row(const std::size_t* counts, std::size_t active, std::size_t width) {
  return active < width ? 0 : whole_blocks(counts, active);
}

// The points of the `active` strands src[l] (counts[l] points each) into lanes 0 .. active - 1
// of `rows` rows, zeros past each strand's end and in the lanes without a strand.
inline void points_to_lanes(const float* const* src, const std::size_t* counts,
                            std::size_t active, std::size_t rows, std::size_t width, float* x,
                            float* y, float* z) {
  const std::size_t padding = padding_row(counts, active, width);
  for (float* r : {x, y, z}) clear_rows(padding, rows, width, r);
  std::size_t l = 0;
#if HWY_TARGET != HWY_SCALAR
  // Full vectors while a whole vector of strands is left, then four strands at a time.
  const auto in_blocks = [&](auto d) {
    const std::size_t n = lanes_hn::MaxLanes(d);
    for (; l + n <= active; l += n) {
      const std::size_t whole = whole_blocks(counts + l, n);
      block_to_lanes(d, src + l, whole, l, width, x, y, z);
      for (std::size_t k = l; k < l + n; ++k) {
        const std::size_t at = whole * width;
        points_to_lane(src[k] + 3 * whole, counts[k] - whole, 0, k, width, x + at, y + at,
                       z + at);
      }
    }
  };
  in_blocks(lanes_hn::ScalableTag<float>());
  in_blocks(lanes_hn::FixedTag<float, 4>());
#endif
  for (; l < active; ++l) points_to_lane(src[l], counts[l], 0, l, width, x, y, z);
}

// Per-strand values (values[l], counts[l] of them) into lanes 0 .. active - 1 of `rows` rows,
// zeros past each strand's end and in the lanes without a strand. A null values[l] reads as none.
inline void values_to_lanes(const float* const* values, const std::size_t* counts,
                            std::size_t active, std::size_t rows, std::size_t width, float* out) {
  std::size_t padding = padding_row(counts, active, width);
  for (std::size_t k = 0; k < active; ++k) {
    if (values[k] == nullptr) padding = 0;
  }
  clear_rows(padding, rows, width, out);
  std::size_t l = 0;
#if HWY_TARGET != HWY_SCALAR
  const auto in_blocks = [&](auto d) {
    const std::size_t n = lanes_hn::MaxLanes(d);
    for (; l + n <= active && all_present(values + l, n); l += n) {
      if (all_shared(values + l, counts + l, n)) {
        // One array for every lane (a constant input): each row is one value repeated.
        for (std::size_t i = 0; i < counts[l]; ++i) {
          lanes_hn::StoreU(lanes_hn::Set(d, values[l][i]), d, out + i * width + l);
        }
        continue;
      }
      const std::size_t whole = whole_blocks(counts + l, n);
      block_values_to_lanes(d, values + l, whole, l, width, out);
      for (std::size_t k = l; k < l + n; ++k) {
        to_lane(values[k] + whole, counts[k] - whole, 0, k, width, out + whole * width);
      }
    }
  };
  in_blocks(lanes_hn::ScalableTag<float>());
  in_blocks(lanes_hn::FixedTag<float, 4>());
#endif
  for (; l < active; ++l) {
    to_lane(values[l], values[l] != nullptr ? counts[l] : 0, 0, l, width, out);
  }
}

// The first counts[l] points of lanes 0 .. active - 1 back to the strands dst[l]; a null dst[l]
// is skipped.
inline void points_from_lanes(const float* x, const float* y, const float* z,
                              float* const* dst, const std::size_t* counts, std::size_t active,
                              std::size_t width) {
  std::size_t l = 0;
#if HWY_TARGET != HWY_SCALAR
  const auto in_blocks = [&](auto d) {
    const std::size_t n = lanes_hn::MaxLanes(d);
    for (; l + n <= active && all_present(dst + l, n); l += n) {
      const std::size_t whole = whole_blocks(counts + l, n);
      block_from_lanes(d, x, y, z, whole, l, width, dst + l);
      for (std::size_t k = l; k < l + n; ++k) {
        const std::size_t at = whole * width;
        points_from_lane(x + at, y + at, z + at, counts[k] - whole, k, width, dst[k] + 3 * whole);
      }
    }
  };
  in_blocks(lanes_hn::ScalableTag<float>());
  in_blocks(lanes_hn::FixedTag<float, 4>());
#endif
  for (; l < active; ++l) {
    if (dst[l]) points_from_lane(x, y, z, counts[l], l, width, dst[l]);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace quillmere
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
