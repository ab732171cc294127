// Moving rotations between the host's rotation type and the kernels' Rotation, form and stored
// values unchanged.
#pragma once

#include "nodes/stiffness/rotation.h"
#include "xsi/xsi.h"

namespace quillmere {
namespace stiffness {

// Reads the host rotation in the form it reports, so the kernel value holds that same form and its
// stored numbers.
inline Rotation to_rotation(const XSI::MATH::CRotationf& r) {
  using Form = XSI::MATH::CRotationf::Form;
  switch (r.GetForm()) {
    case Form::AxisAngle: {
      // GetAxisAngle returns the axis and writes the angle into this out-parameter.
      float angle = 0.0f;
      const XSI::MATH::CVector3f axis = r.GetAxisAngle(angle);
      return Rotation::from_axis_angle({axis.x, axis.y, axis.z}, angle);
    }
    case Form::Euler: {
      const XSI::MATH::CVector3f e = r.GetEulerAngles();
      return Rotation::from_euler({e.x, e.y, e.z});
    }
    case Form::Quaternion:
      break;
  }
  // Quaternion form, and any form not listed, are read as a quaternion; the kernel type also
  // stores W first.
  const XSI::MATH::CQuaternionf q = r.GetQuaternion();
  return Rotation::from_quaternion({q.w, q.x, q.y, q.z});
}

inline XSI::MATH::CRotationf to_host_rotation(const Rotation& r) {
  using XSI::MATH::CRotationf;
  // The reverse mapping: each form is rebuilt on the host side from the four stored values, in the
  // order its constructor expects.
  switch (r.form) {
    case Rotation::Form::AxisAngle:
      return CRotationf::FromAxisAngle({r.v[0], r.v[1], r.v[2]}, r.v[3]);
    case Rotation::Form::Euler:
      return CRotationf::FromEuler({r.v[0], r.v[1], r.v[2]});
    case Rotation::Form::Quaternion:
      break;
  }
  return CRotationf::FromQuaternion({r.v[0], r.v[1], r.v[2], r.v[3]});
}

}  // namespace stiffness
}  // namespace quillmere
