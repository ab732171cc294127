// Printing and matching Vec3f in tests: a failed match prints both vectors.
#pragma once

#include <cmath>
#include <ostream>
#include <vector>

#include <gmock/gmock.h>

#include "common/vec3.h"

namespace quillmere {

inline std::ostream& operator<<(std::ostream& os, Vec3f v) {
  return os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

namespace testing {

// Each component within `tolerance`.
MATCHER_P2(IsNearVec, expected, tolerance,
           "is within " + ::testing::PrintToString(tolerance) + " of " +
               ::testing::PrintToString(expected)) {
  return std::fabs(arg.x - expected.x) <= tolerance && std::fabs(arg.y - expected.y) <= tolerance &&
         std::fabs(arg.z - expected.z) <= tolerance;
}

// One IsNearVec per expected point, for ElementsAreArray.
inline std::vector<::testing::Matcher<Vec3f>> near_points(const std::vector<Vec3f>& points,
                                                          float tolerance) {
  std::vector<::testing::Matcher<Vec3f>> matchers;
  for (Vec3f p : points) matchers.push_back(IsNearVec(p, tolerance));
  return matchers;
}

}  // namespace testing
}  // namespace quillmere
