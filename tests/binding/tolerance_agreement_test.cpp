// The SDK's rotation values and the project's kernels each decide when a length is too short to
// carry a direction. The SDK includes nothing from the project, so it keeps its own constant;
// here the two are tied, in value and in how a length at the boundary is treated.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/tolerance.h"
#include "xsi/rotation_value.h"

namespace quillmere {
namespace {

static_assert(XSI::MATH::kAxisTolerance == kLengthTolerance,
              "the SDK's axis tolerance and the project's length tolerance must stay equal");

// An axis (t, 0, 0) gives a rotation exactly when the project would call a vector of its length
// a direction: below, at and just past the tolerance, far past it, and not a number.
TEST(ToleranceAgreement, AxisOfARotationValueHasADirectionExactlyWhenALengthDoes) {
  const float t = kLengthTolerance;
  const float lengths[] = {0.0f,
                           t / 2.0f,
                           std::nextafter(t, 0.0f),
                           t,
                           std::nextafter(t, 1.0f),
                           2.0f * t,
                           1.0f,
                           std::numeric_limits<float>::quiet_NaN()};
  for (const float length : lengths) {
    SCOPED_TRACE(length);
    const XSI::MATH::CQuaternionf q =
        XSI::MATH::quaternion_of_axis_angle({length, 0.0f, 0.0f}, 1.0f);
    const bool identity = q.w == 1.0f && q.x == 0.0f && q.y == 0.0f && q.z == 0.0f;
    // The SDK measures the axis as sqrt(x^2 + y^2 + z^2); the same length is asked here.
    EXPECT_EQ(!identity, has_direction(std::sqrt(length * length)));
  }
}

}  // namespace
}  // namespace quillmere
