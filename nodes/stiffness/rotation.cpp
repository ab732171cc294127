/*
 * Converts and inverts rotations by reading the four stored values `v` as `form` says: W, X, Y, Z
 * for a quaternion, axis then angle for axis-angle, and three angles for Euler.
 */
#include "nodes/stiffness/rotation.h"

namespace quillmere {
namespace stiffness {

Quatf converted_quaternion(const Rotation& r) {
  switch (r.form) {
    case Rotation::Form::AxisAngle:
      return quaternion_of_axis_angle({r.v[0], r.v[1], r.v[2]}, r.v[3]);
    case Rotation::Form::Euler:
      return quaternion_of_euler({r.v[0], r.v[1], r.v[2]});
    case Rotation::Form::Quaternion:
      break;
  }
  // Quaternion form falls through here and is read directly.
  return {r.v[0], r.v[1], r.v[2], r.v[3]};
}

AxisAngle axis_angle_of(const Rotation& r) {
  if (r.form == Rotation::Form::AxisAngle) return {{r.v[0], r.v[1], r.v[2]}, r.v[3]};
  return axis_angle_of_quaternion(quaternion_of(r));
}

Rotation inverse(const Rotation& r) {
  switch (r.form) {
    case Rotation::Form::AxisAngle:
      // Negating the angle about the same axis inverts it and keeps axis-angle form.
      return Rotation::from_axis_angle({r.v[0], r.v[1], r.v[2]}, -r.v[3]);
    case Rotation::Form::Euler: {
      const Quatf q = quaternion_of(r);
      // An Euler rotation is inverted as the conjugate of its quaternion, so the result comes back
      // in quaternion form.
      return Rotation::from_quaternion({q.w, -q.x, -q.y, -q.z});
    }
    case Rotation::Form::Quaternion:
      break;
  }
  return Rotation::from_quaternion({r.v[0], -r.v[1], -r.v[2], -r.v[3]});
}

}  // namespace stiffness
}  // namespace quillmere
