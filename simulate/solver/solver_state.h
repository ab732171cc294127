// What the host keeps between frames and works out around the nodes: positions and their
// previous copies, rest lengths and rest orientation frames taken from the first frame (or the
// scene's rest shape), current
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
  std::vector<Vec3f> rest_points;       // the scene's rest shape; empty: the frame-0 pose
  std::vector<float> rest_lengths;      // per segment (strand e's segment k at offsets[e] - e + k)
  std::vector<Quaternion> rest_frames;  // per segment, frame 0
  std::vector<Quaternion> frames;       // per segment, along the current strands
  std::vector<Quaternion> local_frames; // per segment: rest rotation relative to the previous segment
  std::vector<Quaternion> root_frames;  // per strand: the first segment's rest frame carried by the emitter
  std::vector<float> strand_radii;      // per segment: collision radius (0 near the root)
  Transform emitter0, emitter;
  float walk_velocity_correction = kWalkVelocityCorrection;
  bool pin_roots = true;  // roots follow the emitter; false: point 0 is integrated like the others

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
  // The first point of strand e that the integration moves.
  std::uint32_t first_moving(std::size_t e) const { return rest.offsets[e] + (pin_roots ? 1u : 0u); }
  // The rest shape's points: the scene's rest shape, or the frame-0 pose.
  const std::vector<Vec3f>& rest_shape() const { return rest_points.empty() ? rest.points : rest_points; }
};

// Takes the rest state from the scene's strands (or its rest shape) and the emitter at frame 0.
// The previous positions are set so that the first Verlet step starts with the scene's velocity
// under gravity: a strand falling freely is at x0 + v0 t + g t^2 / 2 after every step.
SolverState start_state(const Scene& scene);

// Moves every colliders' and strands' segment into the soup for the given frame; the soup's
// current content becomes its previous copy (`first` copies it instead). Strands are shared among
// up to `threads` threads.
void update_soup(SolverState& s, const Scene& scene, float frame, bool first, unsigned threads = 1);

// Verlet step of every moving point: damping (per step), drag (per second), gravity, wind with
// seeded gusts. Strands are shared among up to `threads` threads.
void integrate(SolverState& s, const Forces& forces, float dt, float time, unsigned threads = 1);

// Roots follow the emitter (nothing when the scene frees them).
void pin_roots(SolverState& s, const Transform& emitter);

// Orientation frames along the current strands (parallel transport from the root frame that the
// emitter carries) and the rest rotations between neighbours, turned with the emitter. Strands
// are shared among up to `threads` threads.
void update_frames(SolverState& s, unsigned threads = 1);

// What a step left the strands: whether every position is a finite number, and whether some
// segment is longer than `stretch_limit` times its rest length (looked for only when asked).
// Strands are shared among up to `threads` threads.
struct StepCheck {
  bool finite = true;
  bool overstretched = false;
};
StepCheck check_step(const SolverState& s, bool look_for_stretch, float stretch_limit, unsigned threads = 1);

// Energy per unit mass, averaged over the points the integration moves (roots excluded while
// pinned). Velocities are the integration's own,
// (x - x_prev) / h over the last step (the velocity half a step back in free fall; 0 for a strand
// at rest under its constraints); the potential is gravity's, from the frame-0 pose (0 at frame 0).
struct EnergyStats {
  double kinetic = 0.0;    // J/kg
  double potential = 0.0;  // J/kg
};
EnergyStats energy_stats(const SolverState& s, Vec3f gravity, float step);

}  // namespace sim
}  // namespace quillmere
