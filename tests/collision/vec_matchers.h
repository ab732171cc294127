// Matchers for the collision tests that print both vectors on failure.
#pragma once

#include <cmath>
#include <ostream>

#include <gmock/gmock.h>

#include "common/vec3.h"

namespace quillmere {

inline void PrintTo(const Vec3f& v, std::ostream* os) {
  *os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

}  // namespace quillmere

namespace quillmere::collision::testing {

// Tolerance for results that are exact in real arithmetic but pass through a few float roundings.
inline constexpr float kFloatTolerance = 1e-5f;

MATCHER_P2(IsNearVec, expected, tolerance,
           "is within " + ::testing::PrintToString(tolerance) + " of " +
               ::testing::PrintToString(expected)) {
  return std::fabs(arg.x - expected.x) <= tolerance && std::fabs(arg.y - expected.y) <= tolerance &&
         std::fabs(arg.z - expected.z) <= tolerance;
}

}  // namespace quillmere::collision::testing
