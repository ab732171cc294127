#include "nodes/stiffness/rotation.h"

#include <cmath>

namespace quillmere {
namespace stiffness {
namespace {

constexpr float kAxisTolerance = 1e-6f;

Quatf hamilton(Quatf q, Quatf p) {
  return {
      q.w * p.w - q.x * p.x - q.y * p.y - q.z * p.z, q.w * p.x + q.x * p.w + q.y * p.z - q.z * p.y,
      q.w * p.y + q.y * p.w + q.z * p.x - q.x * p.z, q.w * p.z + q.z * p.w + q.x * p.y - q.y * p.x};
}

Quatf quaternion_of_euler(float x, float y, float z) {
  const Quatf qx = quaternion_of_axis_angle({1.0f, 0.0f, 0.0f}, x);
  const Quatf qy = quaternion_of_axis_angle({0.0f, 1.0f, 0.0f}, y);
  const Quatf qz = quaternion_of_axis_angle({0.0f, 0.0f, 1.0f}, z);
  return hamilton(hamilton(qz, qy), qx);
}

}  // namespace

Quatf quaternion_of_axis_angle(Vec3f axis, float angle) {
  const float len = length(axis);
  if (!(len > kAxisTolerance)) return {};
  const float half = angle / 2.0f;
  const float s = std::sin(half);
  return {std::cos(half), axis.x / len * s, axis.y / len * s, axis.z / len * s};
}

Quatf converted_quaternion(const Rotation& r) {
  switch (r.form) {
    case Rotation::Form::AxisAngle:
      return quaternion_of_axis_angle({r.v[0], r.v[1], r.v[2]}, r.v[3]);
    case Rotation::Form::Euler:
      return quaternion_of_euler(r.v[0], r.v[1], r.v[2]);
    case Rotation::Form::Quaternion:
      break;
  }
  return {r.v[0], r.v[1], r.v[2], r.v[3]};
}

AxisAngle axis_angle_of(const Rotation& r) {
  if (r.form == Rotation::Form::AxisAngle) return {{r.v[0], r.v[1], r.v[2]}, r.v[3]};
  const Quatf q = quaternion_of(r);
  const float w = q.w < -1.0f ? -1.0f : (q.w > 1.0f ? 1.0f : q.w);
  const float angle = 2.0f * std::acos(w);
  const float s = std::sqrt(1.0f - w * w);
  if (s > kAxisTolerance) return {{q.x / s, q.y / s, q.z / s}, angle};
  return {{1.0f, 0.0f, 0.0f}, angle};
}

Rotation inverse(const Rotation& r) {
  switch (r.form) {
    case Rotation::Form::AxisAngle:
      return Rotation::from_axis_angle({r.v[0], r.v[1], r.v[2]}, -r.v[3]);
    case Rotation::Form::Euler: {
      const Quatf q = quaternion_of(r);
      return Rotation::from_quaternion({q.w, -q.x, -q.y, -q.z});
    }
    case Rotation::Form::Quaternion:
      break;
  }
  return Rotation::from_quaternion({r.v[0], -r.v[1], -r.v[2], -r.v[3]});
}

}  // namespace stiffness
}  // namespace quillmere
