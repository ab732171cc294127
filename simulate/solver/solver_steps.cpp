// The host's side of a simulation step: what the application's own nodes would do around ours.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "simulate/scene/random.h"
#include "simulate/solver/colliders.h"
#include "simulate/solver/strand_loop.h"

namespace quillmere {
namespace sim {


// Order matters below: the collider push changes rest.points before they are copied into
// positions, step_prev and frame_prev; the per-segment arrays and root_frames are sized before
// update_frames writes into them by index; and update_soup runs last, reading strand_radii and,
// with initial set, copying the soup into soup_prev.
SolverState start_state(const Scene& scene) {
  SolverState s;
  s.rest = scene.strands;
  // A point's collision radius: its own where the scene gives one per point, else strand_radius.
  const bool per_point = scene.point_radii.size() == scene.strands.points.size();
  const auto point_radius = [&](std::size_t i) { return per_point ? scene.point_radii[i] : scene.strand_radius; };
  // Strands that start inside a collider would be thrown out on the first step: start them on
  // its surface, with room for their radius.
  for (std::size_t e = 0; e < s.rest.count(); ++e) {
    // The root point (offsets[e]) is never pushed. Each later point is tested against every
    // collider in scene order, each test starting from where the previous one left the point.
    for (std::uint32_t i = s.rest.offsets[e] + 1; i < s.rest.offsets[e + 1]; ++i) {
      for (const Collider& c : scene.colliders) {
        const Transform t = collider_transform(c, sample(scene.emitter, 0.0f), 0.0f);
        Vec3f& p = s.rest.points[i];
        // The gap leaves room for the point's radius plus a 1e-3 margin. Example: distance 0.2 and
        // radius 0.25 give gap -0.051, so the point moves 0.051 along the outward normal.
        const float gap = collider_distance(c, t, p) - point_radius(i) - 1e-3f;
        if (gap < 0.0f) p = p - collider_normal(c, t, p) * gap;
      }
    }
  }
  // rest.points now holds the pushed pose, which energy_stats later uses as the zero of potential
  // energy. rest_points, the scene's own rest shape, is left as given.
  s.positions = s.rest.points;
  s.walk_velocity_correction = scene.walk_velocity_correction;
  s.pin_roots = scene.pin_roots;
  s.rest_points = scene.rest_shape.points;
  // One step back along the starting velocity, with gravity's share of that step: the first step
  // then moves by v0 h + g h^2 / 2, as the exact motion does.
  const float h = step_length(scene.fps, scene.substeps);
  // Traced through integrate with no damping or drag: v = x - x_prev = v0 h - g h^2 / 2, and x + v
  // + g h^2 = x + v0 h + g h^2 / 2.
  const Vec3f back = scene.forces.gravity * (0.5f * h * h) - scene.velocity * h;
  s.step_prev = s.positions;
  for (std::size_t e = 0; e < s.rest.count(); ++e)
    for (std::uint32_t i = s.first_moving(e); i < s.rest.offsets[e + 1]; ++i) s.step_prev[i] = s.positions[i] + back;
  s.frame_prev = s.positions;
  s.emitter0 = sample(scene.emitter, 0.0f);
  s.emitter = s.emitter0;
  const Quaternion inverse = conjugate(s.emitter0.rotation);
  const std::size_t strands = s.strand_count();
  s.rest_lengths.resize(s.segment_total());
  s.rest_frames.resize(s.segment_total());
  s.strand_radii.resize(s.segment_total());
  s.root_local.resize(strands);
  for (std::size_t e = 0; e < strands; ++e) {
    const std::uint32_t first = s.rest.offsets[e], n = s.rest.size(e);
    // The root relative to the frame-0 emitter, rotated back by the conjugate of its rotation;
    // pin_roots maps it through the current emitter.
    s.root_local[e] = rotate(inverse, s.positions[first] - s.emitter0.translation);
    const std::vector<Vec3f>& shape = s.rest_shape();
    Quaternion frame;
    // Rest frames are carried the same way update_frames carries the current ones: the first
    // segment's frame turns the x axis onto its direction, and each later one adds the shortest
    // arc from the previous direction.
    Vec3f previous_dir{1.0f, 0.0f, 0.0f};
    for (std::uint32_t k = 0; k + 1 < n; ++k) {
      const Vec3f d = shape[first + k + 1] - shape[first + k];
      const std::size_t seg = s.segment_base(e) + k;
      // Lengths and frames come from rest_shape(), which may be the scene's rest shape rather than
      // the pushed starting pose.
      s.rest_lengths[seg] = length(d);
      frame = normalized_quat(product(shortest_arc(previous_dir, d), frame));
      previous_dir = d;
      s.rest_frames[seg] = frame;
      // A segment's radius is the mean of its two points' radii. With root_segments_free = 2,
      // segments 0 and 1 get 0 and take no part in strand-against-strand collision.
      const float radius = 0.5f * (point_radius(first + k) + point_radius(first + k + 1));
      s.strand_radii[seg] = static_cast<int>(k) < scene.root_segments_free ? 0.0f : radius;
    }
  }
  // Only a starting value: update_frames overwrites frames from the positions.
  s.frames = s.rest_frames;
  s.local_frames.resize(s.segment_total());
  s.root_frames.resize(strands);
  s.hits.assign(s.positions.size(), 0);
  s.contact.assign(s.positions.size(), 0.0f);
  update_frames(s);
  update_soup(s, scene, 0.0f, true);
  return s;
}


void integrate(SolverState& s, const Forces& forces, float dt, float time, unsigned threads) {
  const Wind& w = forces.wind;
  const Vec3f wind_dir = normalized(w.direction);
  float keep = 1.0f - forces.damping;
  if (forces.drag != 0.0f) keep *= std::exp(-forces.drag * dt);
  const float dt2 = dt * dt;
  for_each_strand(threads, s.strand_count(), [&](std::size_t e) {
    const std::uint32_t first = s.rest.offsets[e], n = s.rest.size(e);
    // The acceleration is worked out once per strand, so every point of a strand feels the same
    // wind.
    Vec3f accel = forces.gravity;
    if (w.strength != 0.0f) {
      // Gusts travel along the wind: strands further downwind feel them later.
      const float phase = time * w.gust_frequency - dot(s.rest.points[first], wind_dir) * 2.0f;
      const float gust = 1.0f + w.gust * noise(w.seed, phase);
      const Vec3f side{noise(w.seed + 7u, phase * 1.7f), noise(w.seed + 13u, phase * 1.3f) * 0.3f,
                       noise(w.seed + 29u, phase * 1.9f)};
      // Only the downwind part is clamped at zero, so it never pushes upwind; the side part,
      // driven by noise with seeds offset from w.seed, is not clamped.
      accel += wind_dir * (w.strength * std::max(0.0f, gust)) + side * (w.strength * w.gust * 0.3f);
    }
    for (std::uint32_t i = s.first_moving(e); i < first + n; ++i) {
      Vec3f& x = s.positions[i];
      Vec3f& xp = s.step_prev[i];
      const Vec3f v = (x - xp) * keep;
      // The old position must be saved before x is overwritten; it is the next step's velocity
      // source.
      xp = x;
      x = x + v + accel * dt2;
    }
    // A pinned root's previous position follows its current one, so x - x_prev stays zero for it.
    if (s.pin_roots) s.step_prev[first] = s.positions[first];
  });
}

// Only root positions are set; step_prev is not touched here.
void pin_roots(SolverState& s, const Transform& emitter) {
  if (!s.pin_roots) return;
  for (std::size_t e = 0; e < s.strand_count(); ++e) {
    s.positions[s.rest.offsets[e]] = apply(emitter, s.root_local[e]);
  }
}


StepCheck check_step(const SolverState& s, bool look_for_stretch, float stretch_limit, unsigned threads) {
  // One pass per strand over its points and segments; what is found does not depend on the order
  // the strands are looked at in.
  std::atomic<bool> finite{true}, overstretched{false};
  // Squared lengths are compared, so no square root is needed: limit 1.5 and rest 0.1 flag a
  // segment once |d|^2 > 0.0225, that is |d| > 0.15.
  const float limit2 = stretch_limit * stretch_limit;
  for_each_strand(threads, s.strand_count(), [&](std::size_t e) {
    const std::uint32_t first = s.rest.offsets[e], n = s.rest.size(e);
    const Vec3f* p = s.positions.data() + first;
    bool strand_finite = true;
    for (std::uint32_t i = 0; i < n; ++i)
      strand_finite &= std::isfinite(p[i].x) && std::isfinite(p[i].y) && std::isfinite(p[i].z);
    // A strand with a non-finite point skips the stretch test, because lengths of NaN or infinite
    // points mean nothing.
    if (!strand_finite) {
      finite.store(false, std::memory_order_relaxed);
      return;
    }
    // Once any strand has been found stretched, the rest skip their segment pass, since the answer
    // cannot change.
    if (!look_for_stretch || overstretched.load(std::memory_order_relaxed)) return;
    const float* rest = s.rest_lengths.data() + s.segment_base(e);
    bool stretched = false;
    for (std::uint32_t k = 0; k + 1 < n; ++k) {
      const Vec3f d = p[k + 1] - p[k];
      stretched |= dot(d, d) > limit2 * rest[k] * rest[k];
    }
    if (stretched) overstretched.store(true, std::memory_order_relaxed);
  });
  StepCheck check;
  check.finite = finite.load();
  // Stretch is reported only for finite results, so the outcome does not depend on which strands
  // ran their stretch test before a non-finite one was found.
  check.overstretched = check.finite && overstretched.load();
  return check;
}

// step must be the length of the last integration step, or the velocities are scaled wrongly.
// Potential per point is -g · (x - x0) with x0 the pushed frame-0 pose: g = (0, -9.8, 0) and a
// point 1 lower gives -9.8. With no moving points, both stay 0.
EnergyStats energy_stats(const SolverState& s, Vec3f gravity, float step) {
  EnergyStats r;
  double kinetic = 0.0, potential = 0.0;
  std::size_t moving = 0;
  for (std::size_t e = 0; e < s.strand_count(); ++e) {
    const std::uint32_t end = s.rest.offsets[e + 1];
    for (std::uint32_t i = s.first_moving(e); i < end; ++i) {
      const Vec3f v = (s.positions[i] - s.step_prev[i]) * (1.0f / step);
      kinetic += 0.5 * static_cast<double>(dot(v, v));
      potential -= static_cast<double>(dot(gravity, s.positions[i] - s.rest.points[i]));
      ++moving;
    }
  }
  if (moving > 0) {
    r.kinetic = kinetic / static_cast<double>(moving);
    r.potential = potential / static_cast<double>(moving);
  }
  return r;
}

}  // namespace sim
}  // namespace quillmere
