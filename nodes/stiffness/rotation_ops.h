// The rotation arithmetic of the stiffness solver. Products come back in quaternion form,
// normalised; scaled angles, shortest arcs and identities in axis-angle form. Which form a result
// holds is visible to users (the node's orientations are written out in the form they hold).
// The helpers the solver's steps run are inline here so the steps keep their quaternions in
// registers; the quaternion-valued ones give exactly quaternion_of() of the form-valued ones.
#pragma once

#include <cmath>

#include "common/vec3.h"
#include "nodes/stiffness/rotation.h"

namespace quillmere {
namespace stiffness {

using XSI::MATH::axis_angle_of_quaternion;
using XSI::MATH::CVector3f;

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

// quaternion_of(r), with the quaternion form (what every solved orientation holds) read inline.
inline Quatf quaternion_read(const Rotation& r) {
  if (r.form == Rotation::Form::Quaternion) return {r.v[0], r.v[1], r.v[2], r.v[3]};
  return quaternion_of(r);
}

// The quaternion of `r` inverted in its own form: quaternion_of(inverse(r)).
inline Quatf inverse_quaternion_of(const Rotation& r) {
  if (r.form == Rotation::Form::Quaternion) return {r.v[0], -r.v[1], -r.v[2], -r.v[3]};
  return quaternion_of(inverse(r));
}

// normalised q(a) q(b), quaternion form: `b` first, then `a`.
inline Rotation compose(const Rotation& a, const Rotation& b) {
  return Rotation::from_quaternion(normalized_clamped(product(quaternion_of(a), quaternion_of(b))));
}

// The rotation D with D q(from) = q(to), normalised, quaternion form. `from` is inverted in its
// own form before it is converted.
Rotation relative_rotation(const Rotation& from, const Rotation& to);

// Axis-angle form: the axis of `r` as reported (not renormalised), its angle times `factor`.
Rotation scaled_angle(const Rotation& r, float factor);

// quaternion_of_axis_angle(axis, angle) given the axis length `len` and the sine and cosine of
// angle / 2, so a caller that has them does not compute them again.
inline Quatf quaternion_of_axis_turn(const CVector3f& axis, float len, float sin_half,
                                     float cos_half) {
  if (!(len > kAxisTolerance)) return kIdentityQuaternion;
  return {cos_half, axis.x / len * sin_half, axis.y / len * sin_half, axis.z / len * sin_half};
}

// The length quaternion_of_axis_angle() measures an axis with.
inline float axis_length(const CVector3f& axis) {
  return std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
}

// quaternion_of_axis_angle(axis, angle) given the axis length, for callers that turn about one
// axis by several angles.
inline Quatf quaternion_of_measured_axis(const CVector3f& axis, float len, float angle) {
  if (!(len > kAxisTolerance)) return kIdentityQuaternion;
  const float half = angle / 2.0f;
  return quaternion_of_axis_turn(axis, len, std::sin(half), std::cos(half));
}

// `v` rotated by the unit quaternion `q` (q v q^-1, without building the conjugate).
inline Vec3f rotated(Vec3f v, Quatf q) {
  const Vec3f r{q.x, q.y, q.z};
  const Vec3f t = 2.0f * cross(r, v);
  return v + q.w * t + cross(r, t);
}

// The shortest arc as an axis and half its angle, with the sine and cosine of that half angle;
// false for opposite directions.
struct HalfArc {
  CVector3f axis;
  float half = 0.0f;
  float sin_half = 0.0f;
  float cos_half = 1.0f;
};
inline bool half_arc(Vec3f u, Vec3f v, HalfArc& arc) {
  u = normalized(u);
  v = normalized(v);
  const float a = dot(u, v) + 1.0f;
  if (!(a > 0.0f)) return false;
  const float s = std::sqrt(2.0f * a);
  const Vec3f c = cross(u, v);
  const Quatf q = normalized_clamped({s / 2.0f, c.x / s, c.y / s, c.z / s});
  const float theta = std::acos(q.w);
  const float h = std::sin(theta);
  Vec3f axis;
  if (std::fabs(h) >= kAxisTolerance) axis = {q.x / h, q.y / h, q.z / h};
  if (!(std::fabs(axis.x) > kAxisTolerance) && !(std::fabs(axis.y) > kAxisTolerance) &&
      !(std::fabs(axis.z) > kAxisTolerance)) {
    axis = {1.0f, 0.0f, 0.0f};
  }
  arc = {{axis.x, axis.y, axis.z}, theta, h, std::cos(theta)};
  return true;
}

// Axis-angle rotation that turns the direction of `u` into that of `v`. Inputs of length <= 1e-6
// are used unnormalised. Opposite directions give the half turn about X; so does a sum u.v + 1
// that rounds below zero, which only nearly opposite unit vectors reach.
Rotation shortest_arc(Vec3f u, Vec3f v);

// quaternion_of(shortest_arc(u, v)), bit for bit: the arc's angle is exactly twice its half
// angle (acos lies in [0, pi], where doubling and halving are exact), so the sine taken for the
// axis is the one the conversion would take again.
inline Quatf shortest_arc_quaternion(Vec3f u, Vec3f v) {
  HalfArc arc;
  if (!half_arc(u, v, arc)) {
    static const Quatf half_turn = quaternion_of_axis_angle({1.0f, 0.0f, 0.0f}, kPi);
    return half_turn;
  }
  return quaternion_of_axis_turn(arc.axis, axis_length(arc.axis), arc.sin_half, arc.cos_half);
}

enum class FlipSign { Plus, Minus };

// H, the half turn about (0, 0, -1) of angle +pi or -pi.
inline Quatf half_turn_quaternion(FlipSign sign) {
  static const Quatf plus = quaternion_of_axis_angle({0.0f, 0.0f, -1.0f}, kPi);
  static const Quatf minus = quaternion_of_axis_angle({0.0f, 0.0f, -1.0f}, -kPi);
  return sign == FlipSign::Plus ? plus : minus;
}

// normalised q(a) q(H), quaternion form. Both signs give the same rotation but quaternions of
// opposite sign, so a Plus flip followed by a Minus flip gives back the quaternion of `a`, sign
// included (up to rounding).
inline Rotation half_turn_flip(const Rotation& a, FlipSign sign) {
  return Rotation::from_quaternion(
      normalized_clamped(product(quaternion_read(a), half_turn_quaternion(sign))));
}

}  // namespace stiffness
}  // namespace quillmere
