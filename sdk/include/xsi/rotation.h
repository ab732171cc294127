// The host's rotation value. It keeps the form it was given in (quaternion, axis and angle, or
// Euler angles) and converts on request. The conversions are fixed so that every build agrees:
//  - quaternion of axis-angle: the axis is normalised when its length exceeds 1e-6, else the
//    rotation is the identity; W = cos(angle/2), XYZ = axis * sin(angle/2);
//  - axis-angle of a quaternion: angle = 2 acos(clamp(W, -1, 1)) in [0, 2 pi], no sign flip for a
//    negative W; s = sqrt(1 - W^2); axis = XYZ / s when s > 1e-6, else (1, 0, 0);
//  - quaternion of Euler angles (radians, X applied first, then Y, then Z): q(Z) * q(Y) * q(X);
//  - a value reports the form it holds exactly, without normalising it.
// All in 32-bit floats.
#pragma once

#include <cstdint>

#include "xsi/math.h"

namespace XSI {
namespace MATH {

class CRotationf {
 public:
  // Zero is the quaternion form, so a zero-filled entry reads as the quaternion (0, 0, 0, 0).
  enum class Form : std::uint32_t { Quaternion = 0, AxisAngle = 1, Euler = 2 };

  // The identity, in quaternion form.
  constexpr CRotationf() : form_(Form::Quaternion), v_{1.0f, 0.0f, 0.0f, 0.0f} {}

  static CRotationf FromQuaternion(const CQuaternionf& q);
  static CRotationf FromAxisAngle(const CVector3f& axis, float angle);
  static CRotationf FromEuler(const CVector3f& xyz);

  Form GetForm() const { return form_; }

  CQuaternionf GetQuaternion() const;
  // Axis of the rotation; its angle in radians goes to `angle`.
  CVector3f GetAxisAngle(float& angle) const;
  // The Euler angles the value holds; only meaningful in the Euler form.
  CVector3f GetEulerAngles() const { return {v_[0], v_[1], v_[2]}; }

  // The inverse: quaternion form negates X, Y, Z; axis-angle negates the angle; the Euler form
  // becomes the inverse in quaternion form.
  CRotationf Inverted() const;
  void Invert() { *this = Inverted(); }

 private:
  Form form_;
  float v_[4];  // quaternion w, x, y, z | axis x, y, z, angle | euler x, y, z, unused
};

// The quaternion of a rotation of `angle` radians about `axis` (normalised when longer than 1e-6,
// else the identity).
CQuaternionf quaternion_of_axis_angle(const CVector3f& axis, float angle);

}  // namespace MATH
}  // namespace XSI
