// The simulator's rotation maths in one place: single-precision quaternions as small values,
// with the turns the host works out itself (keyframed transforms, orientation frames along the
// strands). The product and the Euler conversion are the SDK's (xsi/rotation_value.h), so there
// is one implementation of each; this type differs from the SDK's CQuaternionf only in starting
// as the identity.
#pragma once

#include <cmath>

#include "common/vec3.h"
#include "xsi/rotation_value.h"

namespace quillmere {
namespace sim {

// Scalar part first.
struct Quaternion {
  float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;
};

inline bool operator==(Quaternion a, Quaternion b) {
  return a.w == b.w && a.x == b.x && a.y == b.y && a.z == b.z;
}

namespace quaternion_detail {
inline XSI::MATH::CQuaternionf to_sdk(Quaternion q) { return {q.w, q.x, q.y, q.z}; }
inline Quaternion from_sdk(const XSI::MATH::CQuaternionf& q) { return {q.w, q.x, q.y, q.z}; }
}  // namespace quaternion_detail

// Below this norm a quaternion has no direction and normalises to the identity.
constexpr float kQuaternionNormTolerance = 1e-12f;
// Directions closer to opposite than this cosine turn by a half turn about a chosen axis.
constexpr float kOppositeCosine = -0.99999f;
// A cross product shorter than this is too close to parallel to serve as that axis.
constexpr float kAxisCrossTolerance = 1e-3f;

// Hamilton product q p: applied to a vector, p first, then q.
inline Quaternion product(Quaternion q, Quaternion p) {
  using namespace quaternion_detail;
  return from_sdk(XSI::MATH::product(to_sdk(q), to_sdk(p)));
}

// Euler angles in radians, X applied first, then Y, then Z.
inline Quaternion quaternion_of_euler(Vec3f xyz) {
  return quaternion_detail::from_sdk(XSI::MATH::quaternion_of_euler({xyz.x, xyz.y, xyz.z}));
}

inline Quaternion conjugate(Quaternion q) { return {q.w, -q.x, -q.y, -q.z}; }

// v turned by the unit quaternion q.
Vec3f rotate(Quaternion q, Vec3f v);

// The unit quaternion of q (the identity for a vanishing one).
Quaternion normalized_quat(Quaternion q);

// Rotation turning direction u onto direction v.
Quaternion shortest_arc(Vec3f u, Vec3f v);

}  // namespace sim
}  // namespace quillmere
