// The rotations the stiffness kernels work on: the host's form-preserving rotation value and its
// conversions (xsi/rotation_value.h, header-only, no host library), so a kernel result does not
// depend on whether it ran inside the host. A value reports the form it holds exactly.
#pragma once

#include "xsi/rotation_value.h"

namespace quillmere {
namespace stiffness {

using Rotation = XSI::MATH::RotationValue;
using Quatf = XSI::MATH::CQuaternionf;  // scalar part W first
using XSI::MATH::AxisAngle;
using XSI::MATH::axis_angle_of;
using XSI::MATH::inverse;
using XSI::MATH::kAxisTolerance;
using XSI::MATH::product;
using XSI::MATH::quaternion_of;
using XSI::MATH::quaternion_of_axis_angle;

inline constexpr Quatf kIdentityQuaternion{1.0f, 0.0f, 0.0f, 0.0f};

}  // namespace stiffness
}  // namespace quillmere
