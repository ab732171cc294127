// Closest points of two segments and the pierce tests of a segment against a triangle and against
// the surface a moving segment sweeps. Pure single-precision functions on plain values.
#pragma once

#include <cmath>

#include "common/vec3.h"

namespace quillmere {
namespace collision {

struct ClosestPoints {
  Vec3f d;               // closest point on P minus closest point on Q
  float s = 0.0f;        // parameter on P, in [0, 1]
  float t = 0.0f;        // parameter on Q, in [0, 1]
  Vec3f on_q;            // closest point on Q
};

namespace closest_detail {

inline constexpr float kParallel = 1e-8f;
inline constexpr float kTinyParameter = 1e-8f;

// numerator / denominator, or 0 when the numerator is negligible or there is nothing to divide by.
inline float closest_parameter(float numerator, float denominator) {
  if (std::fabs(numerator) < kTinyParameter || denominator == 0.0f) return 0.0f;
  return numerator / denominator;
}

}  // namespace closest_detail

// Closest points of segments P (p0, p1) and Q (q0, q1) by the clamped two-parameter solution.
// Nearly parallel segments (a c - b^2 < 1e-8) take s = 0 and project P's start onto Q. A
// parameter whose numerator is below 1e-8 in magnitude, or whose denominator is zero, is 0.
// Defined here so that the searches, which call it for every pair they measure, take it in line.
inline ClosestPoints segment_closest_points(Vec3f p0, Vec3f p1, Vec3f q0, Vec3f q1) {
  const Vec3f u = p1 - p0;
  const Vec3f v = q1 - q0;
  const Vec3f w = p0 - q0;
  const float a = dot(u, u);
  const float b = dot(u, v);
  const float c = dot(v, v);
  const float e = dot(u, w);
  const float f = dot(v, w);
  const float D = a * c - b * b;

  float sN, sD, tN, tD;
  if (D >= closest_detail::kParallel) {
    sN = b * f - c * e;
    sD = D;
    tN = a * f - b * e;
    tD = D;
    if (sN < 0.0f) {
      sN = 0.0f;
      tN = f;
      tD = c;
    } else if (sN > sD) {
      sN = sD;
      tN = f + b;
      tD = c;
    }
  } else {
    sN = 0.0f;
    sD = 1.0f;
    tN = f;
    tD = c;
  }

  // Q's parameter left its range: clamp it and re-solve P's parameter against that end of Q.
  if (tN < 0.0f || tN > tD) {
    const bool below = tN < 0.0f;
    tN = below ? 0.0f : tD;
    const float g = below ? -e : b - e;
    if (g < 0.0f) {
      sN = 0.0f;
    } else if (g > a) {
      sN = sD;
    } else {
      sN = g;
      sD = a;
    }
  }

  ClosestPoints r;
  r.s = closest_detail::closest_parameter(sN, sD);
  r.t = closest_detail::closest_parameter(tN, tD);
  r.on_q = q0 + r.t * v;
  r.d = (p0 + r.s * u) - r.on_q;
  return r;
}

// Intersection of the line a + u * direction with the plane through `on_plane` with `normal`.
// False, leaving `hit` alone, when the direction is exactly parallel to the plane.
bool line_plane_intersection(Vec3f a, Vec3f direction, Vec3f on_plane, Vec3f normal, Vec3f& hit);

// True when segment (a0, a1) pierces the interior of triangle (t0, t1, t2). A degenerate triangle,
// a segment in the triangle's plane, and a hit exactly on an edge are no hit.
bool segment_pierces_triangle(Vec3f a0, Vec3f a1, Vec3f t0, Vec3f t1, Vec3f t2);

// True when segment (a0, a1) pierces the surface swept by a segment that moved from (bp0, bp1) to
// (b0, b1): a fan of four triangles around the centre of the four end points.
bool segment_pierces_swept_quad(Vec3f a0, Vec3f a1, Vec3f b0, Vec3f b1, Vec3f bp0, Vec3f bp1);

// Angle in radians between a and b, with the cosine clamped to [-1, 1]; 0 when the product of the
// lengths is below the length tolerance, where the direction of either vector means nothing.
float angle_between(Vec3f a, Vec3f b);

}  // namespace collision
}  // namespace quillmere
