#include "xsi/rotation.h"

#include <cmath>

namespace XSI {
namespace MATH {
namespace {

constexpr float kAxisTolerance = 1e-6f;

CQuaternionf product(const CQuaternionf& q, const CQuaternionf& p) {
  return {q.w * p.w - q.x * p.x - q.y * p.y - q.z * p.z,
          q.w * p.x + q.x * p.w + q.y * p.z - q.z * p.y,
          q.w * p.y + q.y * p.w + q.z * p.x - q.x * p.z,
          q.w * p.z + q.z * p.w + q.x * p.y - q.y * p.x};
}

CQuaternionf quaternion_of_euler(float x, float y, float z) {
  const CQuaternionf qx = quaternion_of_axis_angle({1.0f, 0.0f, 0.0f}, x);
  const CQuaternionf qy = quaternion_of_axis_angle({0.0f, 1.0f, 0.0f}, y);
  const CQuaternionf qz = quaternion_of_axis_angle({0.0f, 0.0f, 1.0f}, z);
  return product(product(qz, qy), qx);
}

}  // namespace

CQuaternionf quaternion_of_axis_angle(const CVector3f& axis, float angle) {
  const float len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  if (!(len > kAxisTolerance)) return {1.0f, 0.0f, 0.0f, 0.0f};
  const float half = angle / 2.0f;
  const float s = std::sin(half);
  return {std::cos(half), axis.x / len * s, axis.y / len * s, axis.z / len * s};
}

CRotationf CRotationf::FromQuaternion(const CQuaternionf& q) {
  CRotationf r;
  r.form_ = Form::Quaternion;
  r.v_[0] = q.w, r.v_[1] = q.x, r.v_[2] = q.y, r.v_[3] = q.z;
  return r;
}

CRotationf CRotationf::FromAxisAngle(const CVector3f& axis, float angle) {
  CRotationf r;
  r.form_ = Form::AxisAngle;
  r.v_[0] = axis.x, r.v_[1] = axis.y, r.v_[2] = axis.z, r.v_[3] = angle;
  return r;
}

CRotationf CRotationf::FromEuler(const CVector3f& xyz) {
  CRotationf r;
  r.form_ = Form::Euler;
  r.v_[0] = xyz.x, r.v_[1] = xyz.y, r.v_[2] = xyz.z, r.v_[3] = 0.0f;
  return r;
}

CQuaternionf CRotationf::GetQuaternion() const {
  switch (form_) {
    case Form::AxisAngle:
      return quaternion_of_axis_angle({v_[0], v_[1], v_[2]}, v_[3]);
    case Form::Euler:
      return quaternion_of_euler(v_[0], v_[1], v_[2]);
    case Form::Quaternion:
      break;
  }
  return {v_[0], v_[1], v_[2], v_[3]};
}

CVector3f CRotationf::GetAxisAngle(float& angle) const {
  if (form_ == Form::AxisAngle) {
    angle = v_[3];
    return {v_[0], v_[1], v_[2]};
  }
  const CQuaternionf q = GetQuaternion();
  const float w = q.w < -1.0f ? -1.0f : (q.w > 1.0f ? 1.0f : q.w);
  angle = 2.0f * std::acos(w);
  const float s = std::sqrt(1.0f - w * w);
  if (s > kAxisTolerance) return {q.x / s, q.y / s, q.z / s};
  return {1.0f, 0.0f, 0.0f};
}

CRotationf CRotationf::Inverted() const {
  switch (form_) {
    case Form::AxisAngle:
      return FromAxisAngle({v_[0], v_[1], v_[2]}, -v_[3]);
    case Form::Euler: {
      const CQuaternionf q = GetQuaternion();
      return FromQuaternion({q.w, -q.x, -q.y, -q.z});
    }
    case Form::Quaternion:
      break;
  }
  return FromQuaternion({v_[0], -v_[1], -v_[2], -v_[3]});
}

}  // namespace MATH
}  // namespace XSI
