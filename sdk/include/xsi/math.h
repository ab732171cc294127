// The host's plain maths value types. All are trivially copyable single-precision records, so the
// host stores arrays of them contiguously and a resized entry starts as all zero bytes.
#pragma once

namespace XSI {
namespace MATH {

struct CVector2f {
  float x = 0.0f, y = 0.0f;
  constexpr CVector2f() = default;
  constexpr CVector2f(float ax, float ay) : x(ax), y(ay) {}
};

struct CVector3f {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  constexpr CVector3f() = default;
  constexpr CVector3f(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
  constexpr float GetX() const { return x; }
  constexpr float GetY() const { return y; }
  constexpr float GetZ() const { return z; }
  void Set(float ax, float ay, float az) { x = ax, y = ay, z = az; }
  friend constexpr bool operator==(const CVector3f& a, const CVector3f& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
  }
  friend constexpr bool operator!=(const CVector3f& a, const CVector3f& b) { return !(a == b); }
};

struct CVector4f {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
  constexpr CVector4f() = default;
  constexpr CVector4f(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
};

// Quaternion with scalar part W first.
struct CQuaternionf {
  float w = 0.0f, x = 0.0f, y = 0.0f, z = 0.0f;
  constexpr CQuaternionf() = default;
  constexpr CQuaternionf(float aw, float ax, float ay, float az) : w(aw), x(ax), y(ay), z(az) {}
  constexpr float GetW() const { return w; }
  constexpr float GetX() const { return x; }
  constexpr float GetY() const { return y; }
  constexpr float GetZ() const { return z; }
  friend constexpr bool operator==(const CQuaternionf& a, const CQuaternionf& b) {
    return a.w == b.w && a.x == b.x && a.y == b.y && a.z == b.z;
  }
};

struct CColor4f {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

// Row after row.
struct CMatrix3f {
  float m[9] = {};
};

struct CMatrix4f {
  float m[16] = {};
};

}  // namespace MATH

// A geometry shape code, as the host's shape attribute holds it.
struct CShape {
  int type = 0;
};

}  // namespace XSI
