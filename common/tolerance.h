// The one tolerance for degenerate lengths, and one test per way the kernels use it. Results
// depend on these bits: a vector at the boundary keeps its exact handling.
#pragma once

namespace quillmere {

// Lengths (and products of two lengths) at or below this carry no usable direction.
inline constexpr float kLengthTolerance = 1e-6f;

// A vector of this length may be normalised or rescaled: longer than the tolerance (a NaN length
// may not).
constexpr bool has_direction(float length) { return length > kLengthTolerance; }

// The angle between two vectors whose lengths multiply to `length_product` means nothing: the
// product is below the tolerance (at the tolerance the angle is still measured).
constexpr bool angle_is_undefined(float length_product) {
  return length_product < kLengthTolerance;
}

}  // namespace quillmere
