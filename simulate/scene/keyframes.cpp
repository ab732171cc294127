/*
 * Samples keyframed rigid tracks. sample() finds the two keys around a frame, eases between them
 * with smoothstep, turns the interpolated Euler degrees into a quaternion, then shifts the
 * translation so the rotation turns about the track's pivot; apply() maps a point through the
 * result.
 */
#include "simulate/scene/keyframes.h"

#include <cmath>

namespace quillmere {
namespace sim {
namespace {

constexpr float kDegrees = 3.14159265358979f / 180.0f;

Vec3f mix(Vec3f a, Vec3f b, float t) { return a + (b - a) * t; }

Transform of_key(Vec3f translate, Vec3f rotate_degrees) {
  return {quaternion_of_euler(rotate_degrees * kDegrees), translate};
}

}  // namespace

Transform sample(const Track& track, float frame) {
  const auto& keys = track.keys;
  if (keys.empty()) return {};
  Transform t;
  if (frame <= keys.front().frame) {
    t = of_key(keys.front().translate, keys.front().rotate);
  } else if (frame >= keys.back().frame) {
    t = of_key(keys.back().translate, keys.back().rotate);
  } else {
    std::size_t i = 1;
    while (keys[i].frame < frame) ++i;
    const TransformKey& a = keys[i - 1];
    const TransformKey& b = keys[i];
    // Keys at 14 and 34, frame 24: u = 0.5, and smoothstep leaves it at 0.5.
    float u = (frame - a.frame) / (b.frame - a.frame);
    u = u * u * (3.0f - 2.0f * u);
    t = of_key(mix(a.translate, b.translate, u), mix(a.rotate, b.rotate, u));
  }
  // Turning about the pivot: p' = R (p - pivot) + pivot + translate.
  t.translation = t.translation + track.pivot - rotate(t.rotation, track.pivot);
  return t;
}

Vec3f apply(const Transform& t, Vec3f p) { return rotate(t.rotation, p) + t.translation; }

}  // namespace sim
}  // namespace quillmere
