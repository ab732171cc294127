// The rotation arithmetic of the stiffness solver. Products come back in quaternion form,
// normalised; scaled angles, shortest arcs and identities in axis-angle form. Which form a result
// holds is visible to users (the node's orientations are written out in the form they hold).
#pragma once

#include <cmath>

#include "common/vec3.h"
#include "nodes/stiffness/rotation.h"

namespace quillmere {
namespace stiffness {

// Quaternions whose squared norm is this far from 1 are renormalised; below it they collapse.
inline constexpr float kQuaternionNormTolerance = 1e-12f;
inline constexpr float kPi = 3.14159265358979323846f;

// Unit quaternion with W in [-1, 1]: rescaled unless its squared norm is within 1e-12 of 1; a
// squared norm below 1e-12 gives the identity. W is clamped afterwards, X, Y, Z never.
inline Quatf normalized_clamped(Quatf q) {
  const float s = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
  if (std::fabs(s - 1.0f) >= kQuaternionNormTolerance) {
    if (!(s >= kQuaternionNormTolerance)) return kIdentityQuaternion;
    const float inv = 1.0f / std::sqrt(s);
    q = {q.w * inv, q.x * inv, q.y * inv, q.z * inv};
  }
  if (q.w < -1.0f) q.w = -1.0f;
  if (q.w > 1.0f) q.w = 1.0f;
  return q;
}

// normalised q(a) q(b), quaternion form: `b` first, then `a`.
Rotation compose(const Rotation& a, const Rotation& b);

// The rotation D with D q(from) = q(to), normalised, quaternion form. `from` is inverted in its
// own form before it is converted.
Rotation relative_rotation(const Rotation& from, const Rotation& to);

// Axis-angle form: the axis of `r` as reported (not renormalised), its angle times `factor`.
Rotation scaled_angle(const Rotation& r, float factor);

// `v` rotated by the unit quaternion `q` (q v q^-1, without building the conjugate).
Vec3f rotated(Vec3f v, Quatf q);

// Axis-angle rotation that turns the direction of `u` into that of `v`. Inputs of length <= 1e-6
// are used unnormalised. Opposite directions give the half turn about X; so does a sum u.v + 1
// that rounds below zero, which only nearly opposite unit vectors reach.
Rotation shortest_arc(Vec3f u, Vec3f v);

enum class FlipSign { Plus, Minus };

// normalised q(a) q(H), quaternion form, with H the half turn about (0, 0, -1) of angle +pi or
// -pi. Both signs give the same rotation but quaternions of opposite sign, so a Plus flip followed
// by a Minus flip gives back the quaternion of `a`, sign included (up to rounding).
Rotation half_turn_flip(const Rotation& a, FlipSign sign);

}  // namespace stiffness
}  // namespace quillmere
