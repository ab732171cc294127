// A rotation as the host's rotation ports carry it: it keeps the form it was given in (quaternion,
// axis and angle, or Euler angles) and converts on request with the conversions the host's rotation
// type uses (common/quaternion.h), so a kernel result does not depend on whether it ran inside the
// host. A value reports the form it holds exactly, without normalising it.
#pragma once

#include <cstdint>

#include "common/quaternion.h"
#include "common/vec3.h"

namespace quillmere {
namespace stiffness {

struct Rotation {
  enum class Form : std::uint8_t { Quaternion, AxisAngle, Euler };

  Form form = Form::Quaternion;
  float v[4] = {1.0f, 0.0f, 0.0f, 0.0f};  // w x y z | axis x y z, angle | euler x y z, unused

  static Rotation from_quaternion(Quatf q) { return {Form::Quaternion, {q.w, q.x, q.y, q.z}}; }
  static Rotation from_axis_angle(Vec3f axis, float angle) {
    return {Form::AxisAngle, {axis.x, axis.y, axis.z, angle}};
  }
  static Rotation from_euler(Vec3f xyz) { return {Form::Euler, {xyz.x, xyz.y, xyz.z, 0.0f}}; }
  // The identity the node writes wherever it has no orientation of its own to give.
  static Rotation identity_axis_angle() { return from_axis_angle({1.0f, 0.0f, 0.0f}, 0.0f); }
};

// Same form and same stored values, compared as floats (0 equals -0).
inline bool operator==(const Rotation& a, const Rotation& b) {
  return a.form == b.form && a.v[0] == b.v[0] && a.v[1] == b.v[1] && a.v[2] == b.v[2] &&
         a.v[3] == b.v[3];
}

// The quaternion of an axis-angle or Euler value.
Quatf converted_quaternion(const Rotation& r);
inline Quatf quaternion_of(const Rotation& r) {
  if (r.form == Rotation::Form::Quaternion) return {r.v[0], r.v[1], r.v[2], r.v[3]};
  return converted_quaternion(r);
}
AxisAngle axis_angle_of(const Rotation& r);
// Quaternion form negates X, Y, Z; axis-angle negates the angle; Euler angles become the inverse
// in quaternion form.
Rotation inverse(const Rotation& r);

}  // namespace stiffness
}  // namespace quillmere
