// Matchers for the collision tests that print both vectors on failure.
#pragma once

#include "tests/support/vec3_matchers.h"

namespace quillmere::collision::testing {

// Tolerance for results that are exact in real arithmetic but pass through a few float roundings.
inline constexpr float kFloatTolerance = 1e-5f;

using quillmere::testing::IsNearVec;

}  // namespace quillmere::collision::testing
