// Colliders at a frame: where each one is, and how far points are from their surfaces.
#pragma once

#include <vector>

#include "simulate/solver/solver_state.h"

namespace quillmere {
namespace sim {

// The collider's placement: the emitter's for one that follows it, else its own motion.
Transform collider_transform(const Collider& c, const Transform& emitter, float frame);

// A collider's surface distance of a point: negative inside.
float collider_distance(const Collider& c, const Transform& t, Vec3f p);
// The outward direction of the collider's surface nearest to p.
Vec3f collider_normal(const Collider& c, const Transform& t, Vec3f p);

// Every point's distance to the nearest collider surface at the given frame (negative inside).
std::vector<float> surface_distances(const Scene& scene, const SolverState& s, float frame);

}  // namespace sim
}  // namespace quillmere
