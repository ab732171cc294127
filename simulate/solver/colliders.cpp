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

// A collider's axis placed at a frame: from `a` along `ab` (a point for a sphere), worked out once
// for every point measured against it.
struct PlacedAxis {
  Vec3f a, ab;
  float len2 = 0.0f;
  bool sphere = true;
};

PlacedAxis placed_axis(const Collider& c, const Transform& t) {
  PlacedAxis axis;
  axis.a = apply(t, c.a);
  axis.sphere = c.kind == Collider::Kind::Sphere;
  if (axis.sphere) return axis;
  axis.ab = apply(t, c.b) - axis.a;
  axis.len2 = length_squared(axis.ab);
  return axis;
}

Vec3f closest_on_axis(const PlacedAxis& axis, Vec3f p) {
  if (axis.sphere) return axis.a;
  float u = axis.len2 > 0.0f ? dot(p - axis.a, axis.ab) / axis.len2 : 0.0f;
  u = std::max(0.0f, std::min(1.0f, u));
  return axis.a + axis.ab * u;
}

}  // namespace

Vec3f collider_normal(const Collider& c, const Transform& t, Vec3f p) {
  const Vec3f d = p - closest_on_axis(placed_axis(c, t), p);
  return length(d) > 1e-6f ? normalized(d) : Vec3f{0.0f, 1.0f, 0.0f};
}

float collider_distance(const Collider& c, const Transform& t, Vec3f p) {
  return length(p - closest_on_axis(placed_axis(c, t), p)) - c.radius;
}

std::vector<float> surface_distances(const Scene& scene, const SolverState& s, float frame) {
  std::vector<float> nearest(s.positions.size(), std::numeric_limits<float>::infinity());
  for (const Collider& c : scene.colliders) {
    const PlacedAxis axis = placed_axis(c, collider_transform(c, s.emitter, frame));
    for (std::size_t i = 0; i < s.positions.size(); ++i) {
      const Vec3f p = s.positions[i];
      nearest[i] = std::min(nearest[i], length(p - closest_on_axis(axis, p)) - c.radius);
    }
  }
  return nearest;
}

}  // namespace sim
}  // namespace quillmere
