/*
 * Applies quaternion rotations and builds the one that turns one direction onto another.
 */
#include "simulate/scene/quaternion.h"

namespace quillmere {
namespace sim {

Vec3f rotate(Quaternion q, Vec3f v) {
  const Vec3f r{q.x, q.y, q.z};
  // Assumes a unit q, since the shorter form v + w t + r × t relies on it.
  const Vec3f t = 2.0f * cross(r, v);
  return v + q.w * t + cross(r, t);
}

Quaternion normalized_quat(Quaternion q) {
  const float s = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  // The negated test also sends a NaN norm to the identity.
  if (!(s > kQuaternionNormTolerance)) return {};
  return {q.w / s, q.x / s, q.y / s, q.z / s};
}

Quaternion shortest_arc(Vec3f u, Vec3f v) {
  u = normalized(u);
  v = normalized(v);
  const float d = dot(u, v);
  if (d < kOppositeCosine) {
    // Opposite: a half turn about any axis across u.
    Vec3f axis = cross(Vec3f{1.0f, 0.0f, 0.0f}, u);
    if (length(axis) < kAxisCrossTolerance) axis = cross(Vec3f{0.0f, 1.0f, 0.0f}, u);
    axis = normalized(axis);
    return {0.0f, axis.x, axis.y, axis.z};
  }
  const Vec3f c = cross(u, v);
  // For u = x and v = y this gives (1,0,0,1)/√2, a quarter turn about z.
  return normalized_quat({1.0f + d, c.x, c.y, c.z});
}

}  // namespace sim
}  // namespace quillmere
