// Printers and matchers for the stiffness tests: both values are printed when a match fails.
#pragma once

#include <gmock/gmock.h>

#include <cmath>
#include <ostream>

#include "common/vec3.h"
#include "nodes/stiffness/rotation.h"
#include "tests/sdk/xsi_printers.h"
#include "tests/support/vec3_matchers.h"

namespace quillmere {

namespace stiffness {

// Component-wise within `tolerance`; the sign of the quaternion counts.
MATCHER_P2(IsNearQuat, expected, tolerance,
           "is within " + ::testing::PrintToString(tolerance) + " of " +
               ::testing::PrintToString(expected)) {
  return std::fabs(arg.w - expected.w) <= tolerance && std::fabs(arg.x - expected.x) <= tolerance &&
         std::fabs(arg.y - expected.y) <= tolerance && std::fabs(arg.z - expected.z) <= tolerance;
}

using quillmere::testing::IsNearVec;

// Same form, stored values within `tolerance`.
MATCHER_P2(IsNearRotation, expected, tolerance,
           "is within " + ::testing::PrintToString(tolerance) + " of " +
               ::testing::PrintToString(expected)) {
  if (arg.form != expected.form) return false;
  for (int i = 0; i < 4; ++i) {
    if (!(std::fabs(arg.v[i] - expected.v[i]) <= tolerance)) return false;
  }
  return true;
}

}  // namespace stiffness
}  // namespace quillmere
