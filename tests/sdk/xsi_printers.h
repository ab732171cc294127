// Readable failure output for the SDK's maths values (found by argument-dependent lookup).
#pragma once

#include <ostream>

#include "xsi/math.h"
#include "xsi/rotation_value.h"

namespace XSI {
namespace MATH {

inline void PrintTo(const CVector3f& v, std::ostream* os) {
  *os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

inline void PrintTo(const CQuaternionf& q, std::ostream* os) {
  *os << "[w " << q.w << ", x " << q.x << ", y " << q.y << ", z " << q.z << "]";
}

inline void PrintTo(const RotationValue& r, std::ostream* os) {
  const char* form = r.form == RotationValue::Form::Quaternion  ? "quat"
                     : r.form == RotationValue::Form::AxisAngle ? "axis-angle"
                                                                : "euler";
  *os << form << "(" << r.v[0] << ", " << r.v[1] << ", " << r.v[2] << ", " << r.v[3] << ")";
}

}  // namespace MATH
}  // namespace XSI
