// The host's rotation value: a RotationValue (xsi/rotation_value.h, which fixes the conversions)
// behind the host's accessors. It keeps the form it was given in and converts on request; a value
// reports the form it holds exactly, without normalising it.
#pragma once

#include "xsi/math.h"
#include "xsi/rotation_value.h"

namespace XSI {
namespace MATH {

class CRotationf {
 public:
  using Form = RotationValue::Form;

  // The identity, in quaternion form.
  constexpr CRotationf() = default;
  constexpr explicit CRotationf(const RotationValue& value) : value_(value) {}

  static constexpr CRotationf FromQuaternion(const CQuaternionf& q) {
    return CRotationf(RotationValue::from_quaternion(q));
  }
  static constexpr CRotationf FromAxisAngle(const CVector3f& axis, float angle) {
    return CRotationf(RotationValue::from_axis_angle(axis, angle));
  }
  static constexpr CRotationf FromEuler(const CVector3f& xyz) {
    return CRotationf(RotationValue::from_euler(xyz));
  }

  constexpr const RotationValue& GetValue() const { return value_; }
  constexpr Form GetForm() const { return value_.form; }

  CQuaternionf GetQuaternion() const { return quaternion_of(value_); }
  // Axis of the rotation; its angle in radians goes to `angle`.
  CVector3f GetAxisAngle(float& angle) const {
    const AxisAngle a = axis_angle_of(value_);
    angle = a.angle;
    return a.axis;
  }
  // The Euler angles the value holds; only meaningful in the Euler form.
  constexpr CVector3f GetEulerAngles() const { return {value_.v[0], value_.v[1], value_.v[2]}; }

  CRotationf Inverted() const { return CRotationf(inverse(value_)); }
  void Invert() { value_ = inverse(value_); }

 private:
  RotationValue value_;
};

}  // namespace MATH
}  // namespace XSI
