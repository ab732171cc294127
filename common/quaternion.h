// Single-precision quaternions as small values for project code that turns frames itself (the
// simulation). The arithmetic is the SDK's (xsi/rotation_value.h), so there is one implementation
// of the product and of each conversion; this type differs from the SDK's CQuaternionf only in
// starting as the identity.
#pragma once

#include "common/vec3.h"
#include "xsi/rotation_value.h"

namespace quillmere {

// Scalar part first.
struct Quatf {
  float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;
};

inline bool operator==(Quatf a, Quatf b) {
  return a.w == b.w && a.x == b.x && a.y == b.y && a.z == b.z;
}

namespace quaternion_detail {
inline XSI::MATH::CQuaternionf to_sdk(Quatf q) { return {q.w, q.x, q.y, q.z}; }
inline Quatf from_sdk(const XSI::MATH::CQuaternionf& q) { return {q.w, q.x, q.y, q.z}; }
}  // namespace quaternion_detail

// Hamilton product q p: applied to a vector, p first, then q.
inline Quatf product(Quatf q, Quatf p) {
  using namespace quaternion_detail;
  return from_sdk(XSI::MATH::product(to_sdk(q), to_sdk(p)));
}

// Euler angles in radians, X applied first, then Y, then Z.
inline Quatf quaternion_of_euler(Vec3f xyz) {
  return quaternion_detail::from_sdk(XSI::MATH::quaternion_of_euler({xyz.x, xyz.y, xyz.z}));
}

}  // namespace quillmere
