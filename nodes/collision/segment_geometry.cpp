/*
 * Single-precision segment geometry. A segment's hit on a triangle is found by intersecting its
 * line with the triangle's plane and checking edge sides. A segment's swept surface is covered by
 * four such triangles, fanned around the centre of its four end points.
 */
#include "nodes/collision/segment_geometry.h"

#include <algorithm>
#include <cmath>

namespace quillmere {
namespace collision {
bool line_plane_intersection(Vec3f a, Vec3f direction, Vec3f on_plane, Vec3f normal, Vec3f& hit) {
  const float denominator = dot(direction, normal);
  // Only an exactly parallel direction is refused; a nearly parallel one gives a distant hit that
  // the length check rejects.
  if (denominator == 0.0f) return false;
  hit = a + direction * (dot(on_plane - a, normal) / denominator);
  return true;
}

bool segment_pierces_triangle(Vec3f a0, Vec3f a1, Vec3f t0, Vec3f t1, Vec3f t2) {
  const float segment_length = length(a1 - a0);
  Vec3f n = cross(t1 - t0, t0 - t2);
  if (n == Vec3f{}) return false;
  n = normalized(n);

  Vec3f x;
  if (!line_plane_intersection(a0, a1 - a0, t0, n, x)) return false;
  // The hit lies between a0 and a1 only when neither end is farther from it than the segment is
  // long.
  if (!(length(a0 - x) <= segment_length && length(a1 - x) <= segment_length)) return false;

  // Strict signs put a hit exactly on an edge outside.
  return dot(n, cross(t0 - x, t1 - t0)) < 0.0f && dot(n, cross(t1 - x, t2 - t1)) < 0.0f &&
         dot(n, cross(t2 - x, t0 - t2)) < 0.0f;
}

bool segment_pierces_swept_quad(Vec3f a0, Vec3f a1, Vec3f b0, Vec3f b1, Vec3f bp0, Vec3f bp1) {
  const Vec3f z = (b0 + b1 + bp0 + bp1) * 0.25f;
  const bool h0 = segment_pierces_triangle(a0, a1, b1, z, b0);
  const bool h1 = segment_pierces_triangle(a0, a1, b1, bp1, z);
  const bool h2 = segment_pierces_triangle(a0, a1, bp1, bp0, z);
  const bool h3 = segment_pierces_triangle(a0, a1, z, bp0, b0);
  return h0 || h1 || h2 || h3;
}

float angle_between(Vec3f a, Vec3f b) {
  const float lengths = length(a) * length(b);
  if (angle_is_undefined(lengths)) return 0.0f;
  return std::acos(std::clamp(dot(a, b) / lengths, -1.0f, 1.0f));
}

}  // namespace collision
}  // namespace quillmere
