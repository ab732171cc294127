// Single-precision quaternions and the conversions between rotation forms that every part of the
// toolkit shares (the host's rotation type and the stiffness kernels), so that they agree bit for
// bit:
//  - quaternion of axis-angle: the axis is normalised when longer than 1e-6, else the identity;
//    W = cos(angle/2), XYZ = axis * sin(angle/2);
//  - axis-angle of a quaternion: angle = 2 acos(clamp(W, -1, 1)) in [0, 2 pi] (no sign flip for a
//    negative W); s = sqrt(1 - W^2); axis = XYZ / s when s > 1e-6, else (1, 0, 0);
//  - quaternion of Euler angles (radians, X applied first, then Y, then Z): q(Z) q(Y) q(X).
#pragma once

#include <cmath>

#include "common/tolerance.h"
#include "common/vec3.h"

namespace quillmere {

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

// Hamilton product q p: applied to a vector, p first, then q.
inline Quatf product(Quatf q, Quatf p) {
  return {q.w * p.w - q.x * p.x - q.y * p.y - q.z * p.z,
          q.w * p.x + q.x * p.w + q.y * p.z - q.z * p.y,
          q.w * p.y + q.y * p.w + q.z * p.x - q.x * p.z,
          q.w * p.z + q.z * p.w + q.x * p.y - q.y * p.x};
}

inline Quatf quaternion_of_axis_angle(Vec3f axis, float angle) {
  const float len = length(axis);
  if (!has_direction(len)) return {};  // an axis at most the length tolerance: the identity
  const float half = angle / 2.0f;
  const float s = std::sin(half);
  return {std::cos(half), axis.x / len * s, axis.y / len * s, axis.z / len * s};
}

inline Quatf quaternion_of_euler(Vec3f xyz) {
  const Quatf qx = quaternion_of_axis_angle({1.0f, 0.0f, 0.0f}, xyz.x);
  const Quatf qy = quaternion_of_axis_angle({0.0f, 1.0f, 0.0f}, xyz.y);
  const Quatf qz = quaternion_of_axis_angle({0.0f, 0.0f, 1.0f}, xyz.z);
  return product(product(qz, qy), qx);
}

inline AxisAngle axis_angle_of_quaternion(Quatf q) {
  const float w = q.w < -1.0f ? -1.0f : (q.w > 1.0f ? 1.0f : q.w);
  const float angle = 2.0f * std::acos(w);
  const float s = std::sqrt(1.0f - w * w);
  if (has_direction(s)) return {{q.x / s, q.y / s, q.z / s}, angle};
  return {{1.0f, 0.0f, 0.0f}, angle};
}

}  // namespace quillmere
