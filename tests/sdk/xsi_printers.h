// Readable failure output for the SDK's maths values (found by argument-dependent lookup).
#pragma once

#include <ostream>

#include "xsi/math.h"

namespace XSI {
namespace MATH {

inline void PrintTo(const CVector3f& v, std::ostream* os) {
  *os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

inline void PrintTo(const CQuaternionf& q, std::ostream* os) {
  *os << "[w " << q.w << ", x " << q.x << ", y " << q.y << ", z " << q.z << "]";
}

}  // namespace MATH
}  // namespace XSI
