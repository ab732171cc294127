// Single-precision 3D vectors as small values with free functions. Every length is the square
// root of the sum of the squared components, in float.
#pragma once

#include <cmath>

#include "common/tolerance.h"

namespace quillmere {

struct Vec3f {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

inline Vec3f operator+(Vec3f a, Vec3f b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3f operator-(Vec3f a, Vec3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3f operator-(Vec3f a) { return {-a.x, -a.y, -a.z}; }
inline Vec3f operator*(Vec3f a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3f operator*(float s, Vec3f a) { return {s * a.x, s * a.y, s * a.z}; }
inline Vec3f& operator+=(Vec3f& a, Vec3f b) { return a = a + b; }
inline Vec3f& operator-=(Vec3f& a, Vec3f b) { return a = a - b; }
inline bool operator==(Vec3f a, Vec3f b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(Vec3f a, Vec3f b) { return !(a == b); }

inline float dot(Vec3f a, Vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3f cross(Vec3f a, Vec3f b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length_squared(Vec3f a) { return a.x * a.x + a.y * a.y + a.z * a.z; }
inline float length(Vec3f a) { return std::sqrt(length_squared(a)); }

// `v` rescaled to `wanted` when it has a direction; otherwise `v` unchanged.
inline Vec3f rescaled(Vec3f v, float wanted) {
  const float s = length(v);
  return has_direction(s) ? v * (wanted / s) : v;
}

// `v` of unit length when it has a direction; otherwise `v` unchanged.
inline Vec3f normalized(Vec3f v) {
  const float s = length(v);
  return has_direction(s) ? v * (1.0f / s) : v;
}

}  // namespace quillmere
