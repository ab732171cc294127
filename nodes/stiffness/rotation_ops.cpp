#include "nodes/stiffness/rotation_ops.h"

#include <cmath>

namespace quillmere {
namespace stiffness {
Rotation compose(const Rotation& a, const Rotation& b) {
  return Rotation::from_quaternion(normalized_clamped(product(quaternion_of(a), quaternion_of(b))));
}

Rotation relative_rotation(const Rotation& from, const Rotation& to) {
  return Rotation::from_quaternion(
      normalized_clamped(product(quaternion_of(to), quaternion_of(inverse(from)))));
}

Rotation scaled_angle(const Rotation& r, float factor) {
  const AxisAngle aa = axis_angle_of(r);
  return Rotation::from_axis_angle(aa.axis, aa.angle * factor);
}

Vec3f rotated(Vec3f v, Quatf q) {
  const Vec3f r{q.x, q.y, q.z};
  const Vec3f t = 2.0f * cross(r, v);
  return v + q.w * t + cross(r, t);
}

Rotation shortest_arc(Vec3f u, Vec3f v) {
  u = normalized(u);
  v = normalized(v);
  const float a = dot(u, v) + 1.0f;
  if (!(a > 0.0f)) return Rotation::from_axis_angle({1.0f, 0.0f, 0.0f}, kPi);
  const float s = std::sqrt(2.0f * a);
  const Vec3f c = cross(u, v);
  const Quatf q = normalized_clamped({s / 2.0f, c.x / s, c.y / s, c.z / s});
  const float theta = std::acos(q.w);
  const float h = std::sin(theta);
  Vec3f axis;
  if (std::fabs(h) >= kAxisTolerance) axis = {q.x / h, q.y / h, q.z / h};
  if (!(std::fabs(axis.x) > kAxisTolerance) && !(std::fabs(axis.y) > kAxisTolerance) &&
      !(std::fabs(axis.z) > kAxisTolerance)) {
    axis = {1.0f, 0.0f, 0.0f};
  }
  return Rotation::from_axis_angle({axis.x, axis.y, axis.z}, 2.0f * theta);
}

Rotation half_turn_flip(const Rotation& a, FlipSign sign) {
  static const Quatf plus = quaternion_of_axis_angle({0.0f, 0.0f, -1.0f}, kPi);
  static const Quatf minus = quaternion_of_axis_angle({0.0f, 0.0f, -1.0f}, -kPi);
  const Quatf h = sign == FlipSign::Plus ? plus : minus;
  return Rotation::from_quaternion(normalized_clamped(product(quaternion_of(a), h)));
}

}  // namespace stiffness
}  // namespace quillmere
