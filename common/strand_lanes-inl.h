// Moving the points of a lane group between the strands (x, y, z triples) and the lane rows of
// common/strand_lanes.h with vector shuffles: four strands by four points at a time, one 4 x 4
// transpose per coordinate. Only moves bits. Included once per instruction set by the lane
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

#include "common/strand_lanes.h"

HWY_BEFORE_NAMESPACE();
namespace quillmere {
namespace HWY_NAMESPACE {
namespace lanes_hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// Transposes the 4 x 4 block whose rows are a, b, c, d.
template <class D, class V>
HWY_INLINE void transpose4(D d, V& a, V& b, V& c, V& e) {
  const V ab_low = lanes_hn::InterleaveLower(d, a, b);
  const V ce_low = lanes_hn::InterleaveLower(d, c, e);
  const V ab_high = lanes_hn::InterleaveUpper(d, a, b);
  const V ce_high = lanes_hn::InterleaveUpper(d, c, e);
  a = lanes_hn::ConcatLowerLower(d, ce_low, ab_low);
  b = lanes_hn::ConcatUpperUpper(d, ce_low, ab_low);
  c = lanes_hn::ConcatLowerLower(d, ce_high, ab_high);
  e = lanes_hn::ConcatUpperUpper(d, ce_high, ab_high);
}

// Stores a, b, c, e into four consecutive rows at `at`.
template <class D, class V>
HWY_INLINE void store_rows(D d, V a, V b, V c, V e, std::size_t width, float* at) {
  lanes_hn::StoreU(a, d, at);
  lanes_hn::StoreU(b, d, at + width);
  lanes_hn::StoreU(c, d, at + 2 * width);
  lanes_hn::StoreU(e, d, at + 3 * width);
}

// Points [0, whole) of the four strands at `src`, whole a multiple of 4, into lanes l .. l + 3.
inline void block_to_lanes(const float* const* src, std::size_t whole, std::size_t l,
                           std::size_t width, float* x, float* y, float* z) {
  const lanes_hn::FixedTag<float, 4> d;
  for (std::size_t i = 0; i < whole; i += 4) {
    lanes_hn::Vec<decltype(d)> x0, y0, z0, x1, y1, z1, x2, y2, z2, x3, y3, z3;
    lanes_hn::LoadInterleaved3(d, src[0] + 3 * i, x0, y0, z0);
    lanes_hn::LoadInterleaved3(d, src[1] + 3 * i, x1, y1, z1);
    lanes_hn::LoadInterleaved3(d, src[2] + 3 * i, x2, y2, z2);
    lanes_hn::LoadInterleaved3(d, src[3] + 3 * i, x3, y3, z3);
    transpose4(d, x0, x1, x2, x3);
    transpose4(d, y0, y1, y2, y3);
    transpose4(d, z0, z1, z2, z3);
    const std::size_t at = i * width + l;
    store_rows(d, x0, x1, x2, x3, width, x + at);
    store_rows(d, y0, y1, y2, y3, width, y + at);
    store_rows(d, z0, z1, z2, z3, width, z + at);
  }
}

// The reverse of block_to_lanes.
inline void block_from_lanes(const float* x, const float* y, const float* z, std::size_t whole,
                             std::size_t l, std::size_t width, float* const* dst) {
  const lanes_hn::FixedTag<float, 4> d;
  for (std::size_t i = 0; i < whole; i += 4) {
    const std::size_t at = i * width + l;
    auto x0 = lanes_hn::LoadU(d, x + at), x1 = lanes_hn::LoadU(d, x + at + width),
         x2 = lanes_hn::LoadU(d, x + at + 2 * width), x3 = lanes_hn::LoadU(d, x + at + 3 * width);
    auto y0 = lanes_hn::LoadU(d, y + at), y1 = lanes_hn::LoadU(d, y + at + width),
         y2 = lanes_hn::LoadU(d, y + at + 2 * width), y3 = lanes_hn::LoadU(d, y + at + 3 * width);
    auto z0 = lanes_hn::LoadU(d, z + at), z1 = lanes_hn::LoadU(d, z + at + width),
         z2 = lanes_hn::LoadU(d, z + at + 2 * width), z3 = lanes_hn::LoadU(d, z + at + 3 * width);
    transpose4(d, x0, x1, x2, x3);
    transpose4(d, y0, y1, y2, y3);
    transpose4(d, z0, z1, z2, z3);
    lanes_hn::StoreInterleaved3(x0, y0, z0, d, dst[0] + 3 * i);
    lanes_hn::StoreInterleaved3(x1, y1, z1, d, dst[1] + 3 * i);
    lanes_hn::StoreInterleaved3(x2, y2, z2, d, dst[2] + 3 * i);
    lanes_hn::StoreInterleaved3(x3, y3, z3, d, dst[3] + 3 * i);
  }
}
#endif  // HWY_TARGET != HWY_SCALAR

// Rows [first, rows) all zero: the padding past the strands that end first, and the lanes
// without a strand, before the strands' values go in.
inline void clear_rows(std::size_t first, std::size_t rows, std::size_t width, float* data) {
  if (first < rows) std::fill(data + first * width, data + rows * width, 0.0f);
}

// The first row where some lane pads: 0 with lanes free, else the shortest count, rounded down to
// the 4-point blocks the transposes fill.
inline std::size_t padding_row(const std::size_t* counts, std::size_t active, std::size_t width) {
  if (active < width) return 0;
  return *std::min_element(counts, counts + active) & ~std::size_t{3};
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
  for (; l + 4 <= active; l += 4) {
    const std::size_t whole = std::min({counts[l], counts[l + 1], counts[l + 2], counts[l + 3]}) &
                              ~std::size_t{3};
    block_to_lanes(src + l, whole, l, width, x, y, z);
    for (std::size_t k = l; k < l + 4; ++k) {
      const std::size_t at = whole * width;
      points_to_lane(src[k] + 3 * whole, counts[k] - whole, 0, k, width, x + at, y + at, z + at);
    }
  }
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
  const lanes_hn::FixedTag<float, 4> d;
  for (; l + 4 <= active; l += 4) {
    const float* const* v = values + l;
    if (!v[0] || !v[1] || !v[2] || !v[3]) break;
    const std::size_t whole = std::min({counts[l], counts[l + 1], counts[l + 2], counts[l + 3]}) &
                              ~std::size_t{3};
    for (std::size_t i = 0; i < whole; i += 4) {
      auto a = lanes_hn::LoadU(d, v[0] + i), b = lanes_hn::LoadU(d, v[1] + i),
           c = lanes_hn::LoadU(d, v[2] + i), e = lanes_hn::LoadU(d, v[3] + i);
      transpose4(d, a, b, c, e);
      store_rows(d, a, b, c, e, width, out + i * width + l);
    }
    for (std::size_t k = l; k < l + 4; ++k) {
      to_lane(v[k - l] + whole, counts[k] - whole, 0, k, width, out + whole * width);
    }
  }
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
  for (; l + 4 <= active; l += 4) {
    if (!dst[l] || !dst[l + 1] || !dst[l + 2] || !dst[l + 3]) break;
    const std::size_t whole = std::min({counts[l], counts[l + 1], counts[l + 2], counts[l + 3]}) &
                              ~std::size_t{3};
    block_from_lanes(x, y, z, whole, l, width, dst + l);
    for (std::size_t k = l; k < l + 4; ++k) {
      const std::size_t at = whole * width;
      points_from_lane(x + at, y + at, z + at, counts[k] - whole, k, width, dst[k] + 3 * whole);
    }
  }
#endif
  for (; l < active; ++l) {
    if (dst[l]) points_from_lane(x, y, z, counts[l], l, width, dst[l]);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace quillmere
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
