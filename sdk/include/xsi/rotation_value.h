// A rotation as a plain value that keeps the form it was given in (quaternion, axis and angle, or
// Euler angles), and the one implementation of the conversions between the forms. Header-only and
// free of the host library: CRotationf wraps a RotationValue, and code that must agree with the
// host's rotations bit for bit uses it directly. The conversions are fixed so that every build
// agrees:
//  - quaternion of axis-angle: the axis is normalised when its length exceeds 1e-6, else the
//    rotation is the identity; W = cos(angle/2), XYZ = axis * sin(angle/2);
//  - axis-angle of a quaternion: angle = 2 acos(clamp(W, -1, 1)) in [0, 2 pi], no sign flip for a
//    negative W; s = sqrt(1 - W^2); axis = XYZ / s when s > 1e-6, else (1, 0, 0);
//  - quaternion of Euler angles (radians, X applied first, then Y, then Z): q(Z) * q(Y) * q(X);
//  - inverse: quaternion form negates X, Y, Z; axis-angle negates the angle; the Euler form
//    becomes the inverse in quaternion form;
//  - a value reports the form it holds exactly, without normalising it.
// All in 32-bit floats; bit-identical results need the including code built without contraction
// into fused multiply-adds (-ffp-contract=off) and without fast-math.
#pragma once

#include <cmath>
#include <cstdint>

#include "xsi/math.h"

namespace XSI {
namespace MATH {

struct RotationValue {
  // Zero is the quaternion form, so a zero-filled entry reads as the quaternion (0, 0, 0, 0).
  enum class Form : std::uint32_t { Quaternion = 0, AxisAngle = 1, Euler = 2 };

  Form form = Form::Quaternion;
  float v[4] = {1.0f, 0.0f, 0.0f, 0.0f};  // w x y z | axis x y z, angle | euler x y z, unused

  static constexpr RotationValue from_quaternion(const CQuaternionf& q) {
    return {Form::Quaternion, {q.w, q.x, q.y, q.z}};
  }
  static constexpr RotationValue from_axis_angle(const CVector3f& axis, float angle) {
    return {Form::AxisAngle, {axis.x, axis.y, axis.z, angle}};
  }
  static constexpr RotationValue from_euler(const CVector3f& xyz) {
    return {Form::Euler, {xyz.x, xyz.y, xyz.z, 0.0f}};
  }
};

// Same form and same stored values, compared as floats (0 equals -0).
constexpr bool operator==(const RotationValue& a, const RotationValue& b) {
  return a.form == b.form && a.v[0] == b.v[0] && a.v[1] == b.v[1] && a.v[2] == b.v[2] &&
         a.v[3] == b.v[3];
}

struct AxisAngle {
  CVector3f axis;
  float angle = 0.0f;  // radians
};

// Hamilton product q p: applied to a vector, p first, then q.
constexpr CQuaternionf product(const CQuaternionf& q, const CQuaternionf& p) {
  return {q.w * p.w - q.x * p.x - q.y * p.y - q.z * p.z,
          q.w * p.x + q.x * p.w + q.y * p.z - q.z * p.y,
          q.w * p.y + q.y * p.w + q.z * p.x - q.x * p.z,
          q.w * p.z + q.z * p.w + q.x * p.y - q.y * p.x};
}

// Axes at most this long give the identity; below it a quaternion's vector part has no axis.
// Equal to the project's length tolerance, kept here as the SDK includes nothing from the project.
inline constexpr float kAxisTolerance = 1e-6f;

inline CQuaternionf quaternion_of_axis_angle(const CVector3f& axis, float angle) {
  const float len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  if (!(len > kAxisTolerance)) return {1.0f, 0.0f, 0.0f, 0.0f};
  const float half = angle / 2.0f;
  const float s = std::sin(half);
  return {std::cos(half), axis.x / len * s, axis.y / len * s, axis.z / len * s};
}

inline CQuaternionf quaternion_of_euler(const CVector3f& xyz) {
  const CQuaternionf qx = quaternion_of_axis_angle({1.0f, 0.0f, 0.0f}, xyz.x);
  const CQuaternionf qy = quaternion_of_axis_angle({0.0f, 1.0f, 0.0f}, xyz.y);
  const CQuaternionf qz = quaternion_of_axis_angle({0.0f, 0.0f, 1.0f}, xyz.z);
  return product(product(qz, qy), qx);
}

inline AxisAngle axis_angle_of_quaternion(const CQuaternionf& q) {
  const float w = q.w < -1.0f ? -1.0f : (q.w > 1.0f ? 1.0f : q.w);
  const float angle = 2.0f * std::acos(w);
  const float s = std::sqrt(1.0f - w * w);
  if (s > kAxisTolerance) return {{q.x / s, q.y / s, q.z / s}, angle};
  return {{1.0f, 0.0f, 0.0f}, angle};
}

// The unit quaternion of an axis-angle or Euler value; a quaternion value as stored.
inline CQuaternionf quaternion_of(const RotationValue& r) {
  switch (r.form) {
    case RotationValue::Form::AxisAngle:
      return quaternion_of_axis_angle({r.v[0], r.v[1], r.v[2]}, r.v[3]);
    case RotationValue::Form::Euler:
      return quaternion_of_euler({r.v[0], r.v[1], r.v[2]});
    case RotationValue::Form::Quaternion:
      break;
  }
  return {r.v[0], r.v[1], r.v[2], r.v[3]};
}

// An axis-angle value as stored; any other through its quaternion.
inline AxisAngle axis_angle_of(const RotationValue& r) {
  if (r.form == RotationValue::Form::AxisAngle) return {{r.v[0], r.v[1], r.v[2]}, r.v[3]};
  return axis_angle_of_quaternion(quaternion_of(r));
}

inline RotationValue inverse(const RotationValue& r) {
  switch (r.form) {
    case RotationValue::Form::AxisAngle:
      return RotationValue::from_axis_angle({r.v[0], r.v[1], r.v[2]}, -r.v[3]);
    case RotationValue::Form::Euler: {
      const CQuaternionf q = quaternion_of(r);
      return RotationValue::from_quaternion({q.w, -q.x, -q.y, -q.z});
    }
    case RotationValue::Form::Quaternion:
      break;
  }
  return RotationValue::from_quaternion({r.v[0], -r.v[1], -r.v[2], -r.v[3]});
}

}  // namespace MATH
}  // namespace XSI
