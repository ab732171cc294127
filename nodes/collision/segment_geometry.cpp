#include "nodes/collision/segment_geometry.h"

#include <algorithm>
#include <cmath>

namespace quillmere {
namespace collision {
namespace {

constexpr float kParallel = 1e-8f;
constexpr float kTinyParameter = 1e-8f;

// numerator / denominator, or 0 when the numerator is negligible or there is nothing to divide by.
float parameter(float numerator, float denominator) {
  if (std::fabs(numerator) < kTinyParameter || denominator == 0.0f) return 0.0f;
  return numerator / denominator;
}

}  // namespace

ClosestPoints segment_closest_points(Vec3f p0, Vec3f p1, Vec3f q0, Vec3f q1) {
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
  if (D >= kParallel) {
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
  r.s = parameter(sN, sD);
  r.t = parameter(tN, tD);
  r.on_q = q0 + r.t * v;
  r.d = (p0 + r.s * u) - r.on_q;
  return r;
}

bool line_plane_intersection(Vec3f a, Vec3f direction, Vec3f on_plane, Vec3f normal, Vec3f& hit) {
  const float denominator = dot(direction, normal);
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
  if (!(length(a0 - x) <= segment_length && length(a1 - x) <= segment_length)) return false;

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
