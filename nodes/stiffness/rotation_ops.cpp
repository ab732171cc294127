/*
 * Defines the out-of-line rotation helpers: a relative rotation as a normalised quaternion
 * product, an angle scaled in axis-angle form, and the shortest arc, which becomes a half turn
 * about X when half_arc rejects the directions.
 */
#include "nodes/stiffness/rotation_ops.h"

namespace quillmere {
namespace stiffness {

Rotation relative_rotation(const Rotation& from, const Rotation& to) {
  return Rotation::from_quaternion(
      normalized_clamped(product(quaternion_of(to), inverse_quaternion_of(from))));
}

Rotation scaled_angle(const Rotation& r, float factor) {
  const AxisAngle aa = axis_angle_of(r);
  return Rotation::from_axis_angle(aa.axis, aa.angle * factor);
}

Rotation shortest_arc(Vec3f u, Vec3f v) {
  HalfArc arc;
  if (!half_arc(u, v, arc)) return Rotation::from_axis_angle({1.0f, 0.0f, 0.0f}, kPi);
  // The arc's full angle is twice the half angle that half_arc found.
  return Rotation::from_axis_angle(arc.axis, 2.0f * arc.half);
}

}  // namespace stiffness
}  // namespace quillmere
