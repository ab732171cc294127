// Closest points of two segments and the pierce tests of a segment against a triangle and against
// the surface a moving segment sweeps. Pure single-precision functions on plain values.
#pragma once

#include "common/vec3.h"

namespace quillmere {
namespace collision {

struct ClosestPoints {
  Vec3f d;               // closest point on P minus closest point on Q
  float s = 0.0f;        // parameter on P, in [0, 1]
  float t = 0.0f;        // parameter on Q, in [0, 1]
  Vec3f on_q;            // closest point on Q
};

// Closest points of segments P (p0, p1) and Q (q0, q1) by the clamped two-parameter solution.
// Nearly parallel segments (a c - b^2 < 1e-8) take s = 0 and project P's start onto Q. A
// parameter whose numerator is below 1e-8 in magnitude, or whose denominator is zero, is 0.
ClosestPoints segment_closest_points(Vec3f p0, Vec3f p1, Vec3f q0, Vec3f q1);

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
