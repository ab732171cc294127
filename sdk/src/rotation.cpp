/*
 * CRotationf keeps the form it was built in and its four raw numbers, converting to a quaternion
 * only when asked, through the quillmere library's conversions. Host quaternions are laid out w
 * first, which to_host arranges from the library's fields.
 */
#include "xsi/rotation.h"

#include "common/quaternion.h"

namespace XSI {
namespace MATH {
namespace {

CQuaternionf to_host(quillmere::Quatf q) { return {q.w, q.x, q.y, q.z}; }

}  // namespace

CQuaternionf quaternion_of_axis_angle(const CVector3f& axis, float angle) {
  return to_host(quillmere::quaternion_of_axis_angle({axis.x, axis.y, axis.z}, angle));
}

CRotationf CRotationf::FromQuaternion(const CQuaternionf& q) {
  CRotationf r;
  r.form_ = Form::Quaternion;
  // In v_ a quaternion is stored as w, x, y, z; axis-angle keeps the angle in the fourth slot, and
  // Euler leaves it zero.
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
      return to_host(quillmere::quaternion_of_euler({v_[0], v_[1], v_[2]}));
    case Form::Quaternion:
      break;
  }
  // The quaternion form hands its stored w, x, y, z back unchanged.
  return {v_[0], v_[1], v_[2], v_[3]};
}

CVector3f CRotationf::GetAxisAngle(float& angle) const {
  if (form_ == Form::AxisAngle) {
    angle = v_[3];
    return {v_[0], v_[1], v_[2]};
  }
  const CQuaternionf q = GetQuaternion();
  const quillmere::AxisAngle a = quillmere::axis_angle_of_quaternion({q.w, q.x, q.y, q.z});
  angle = a.angle;
  return {a.axis.x, a.axis.y, a.axis.z};
}

CRotationf CRotationf::Inverted() const {
  switch (form_) {
    case Form::AxisAngle:
      // Negating the angle about the same axis reverses the rotation and keeps axis-angle form.
      return FromAxisAngle({v_[0], v_[1], v_[2]}, -v_[3]);
    case Form::Euler: {
      const CQuaternionf q = GetQuaternion();
      // Conjugating inverts a unit quaternion, so an inverted Euler rotation comes back in
      // quaternion form.
      return FromQuaternion({q.w, -q.x, -q.y, -q.z});
    }
    case Form::Quaternion:
      break;
  }
  return FromQuaternion({v_[0], -v_[1], -v_[2], -v_[3]});
}

}  // namespace MATH
}  // namespace XSI
