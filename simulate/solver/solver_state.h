// What the host keeps between frames and works out around the nodes: positions and their
// previous copies, rest lengths and rest orientation frames taken from the first frame, current
// orientation frames, the collision soup and its previous copy, and the per-point marks the
// pictures and statistics show.
#pragma once

#include <cstdint>
#include <vector>

#include "simulate/scene/keyframes.h"
#include "simulate/scene/scene.h"

namespace quillmere {
namespace sim {

struct SolverState {
  StrandSet rest;                       // the strands at frame 0 (offsets are shared by every list)
  std::vector<Vec3f> positions;         // current
  std::vector<Vec3f> step_prev;         // positions at the previous substep: the Verlet velocity
  // Positions as the previous evaluation of the graph left them (the end of the previous substep,
  // roots pinned): what the nodes read as the strands at the previous evaluation.
  std::vector<Vec3f> frame_prev;
  std::vector<Vec3f> root_local;        // each root in the emitter's space at frame 0
  std::vector<float> rest_lengths;      // per segment (strand e's segment k at offsets[e] - e + k)
  std::vector<Quaternion> rest_frames;  // per segment, frame 0
  std::vector<Quaternion> frames;       // per segment, along the current strands
  std::vector<Quaternion> local_frames; // per segment: rest rotation relative to the previous segment
  std::vector<Quaternion> root_frames;  // per strand: the first segment's rest frame carried by the emitter
  std::vector<float> strand_radii;      // per segment: collision radius (0 near the root)
  Transform emitter0, emitter;
  float walk_velocity_correction = 0.9f;

  // Collision soup: N segments, segment i from soup[i] to soup[i + N].
  std::vector<Vec3f> soup, soup_prev;
  std::vector<float> soup_radii;
  std::vector<std::int32_t> strand_range;  // per strand, the pair of its own soup segments
  std::size_t collider_segments = 0;

  std::vector<std::uint8_t> hits;  // per point, over the current frame
  std::vector<float> contact;      // per point, largest over the current frame

  std::size_t strand_count() const { return rest.count(); }
  std::size_t segment_base(std::size_t e) const { return rest.offsets[e] - e; }
  std::size_t segment_total() const { return rest.points.size() - rest.count(); }
};

// Takes the rest state from the scene's strands and the emitter at frame 0.
SolverState start_state(const Scene& scene);

// Moves every colliders' and strands' segment into the soup for the given frame; the soup's
// current content becomes its previous copy (`first` copies it instead).
void update_soup(SolverState& s, const Scene& scene, float frame, bool first);

// Verlet step of every non-root point: damping, gravity, wind with seeded gusts. Strands are
// shared among up to `threads` threads.
void integrate(SolverState& s, const Forces& forces, float dt, float time, unsigned threads = 1);

// Roots follow the emitter.
void pin_roots(SolverState& s, const Transform& emitter);

// Orientation frames along the current strands (parallel transport from the root frame that the
// emitter carries) and the rest rotations between neighbours, turned with the emitter. Strands
// are shared among up to `threads` threads.
void update_frames(SolverState& s, unsigned threads = 1);

}  // namespace sim
}  // namespace quillmere
