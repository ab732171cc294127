// A rotation as the host's rotation ports carry it: it keeps the form it was given in (quaternion,
// axis and angle, or Euler angles) and converts on request. The conversions are the host's, bit
// for bit, so a kernel result does not depend on whether it ran inside the host:
//  - quaternion of axis-angle: the axis is normalised when longer than 1e-6, else the identity;
//    W = cos(angle/2), XYZ = axis * sin(angle/2);
//  - axis-angle of a quaternion: angle = 2 acos(clamp(W, -1, 1)) in [0, 2 pi] (no sign flip for a
//    negative W); s = sqrt(1 - W^2); axis = XYZ / s when s > 1e-6, else (1, 0, 0);
//  - quaternion of Euler angles (radians, X applied first, then Y, then Z): q(Z) q(Y) q(X);
//  - a value reports the form it holds exactly, without normalising it.
#pragma once

#include <cstdint>

#include "common/vec3.h"

namespace quillmere {
namespace stiffness {

// Scalar part first.
struct Quatf {
  float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;
};

inline bool operator==(Quatf a, Quatf b) {
  return a.w == b.w && a.x == b.x && a.y == b.y && a.z == b.z;
}

struct AxisAngle {
  Vec3f axis;
  float angle = 0.0f;  // radians
};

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

// The quaternion of `angle` radians about `axis`, normalised when longer than 1e-6, else the
// identity.
Quatf quaternion_of_axis_angle(Vec3f axis, float angle);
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
