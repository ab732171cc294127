// Collider placement and the distance of points to collider surfaces.
#include "simulate/solver/colliders.h"

#include <algorithm>
#include <limits>

namespace quillmere {
namespace sim {

Transform collider_transform(const Collider& c, const Transform& emitter, float frame) {
  return c.follows_emitter ? emitter : sample(c.track, frame);
}

namespace {

Vec3f closest_on_axis(const Collider& c, const Transform& t, Vec3f p) {
  const Vec3f a = apply(t, c.a);
  if (c.kind == Collider::Kind::Sphere) return a;
  const Vec3f ab = apply(t, c.b) - a;
  const float len2 = length_squared(ab);
  float u = len2 > 0.0f ? dot(p - a, ab) / len2 : 0.0f;
  u = std::max(0.0f, std::min(1.0f, u));
  return a + ab * u;
}

}  // namespace

Vec3f collider_normal(const Collider& c, const Transform& t, Vec3f p) {
  const Vec3f d = p - closest_on_axis(c, t, p);
  return length(d) > 1e-6f ? normalized(d) : Vec3f{0.0f, 1.0f, 0.0f};
}

float collider_distance(const Collider& c, const Transform& t, Vec3f p) {
  return length(p - closest_on_axis(c, t, p)) - c.radius;
}

std::vector<float> surface_distances(const Scene& scene, const SolverState& s, float frame) {
  std::vector<float> nearest(s.positions.size(), std::numeric_limits<float>::infinity());
  for (const Collider& c : scene.colliders) {
    const Transform t = collider_transform(c, s.emitter, frame);
    for (std::size_t i = 0; i < s.positions.size(); ++i)
      nearest[i] = std::min(nearest[i], collider_distance(c, t, s.positions[i]));
  }
  return nearest;
}

}  // namespace sim
}  // namespace quillmere
