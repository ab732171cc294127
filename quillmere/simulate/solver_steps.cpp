// The host's side of a simulation step: what the application's own nodes would do around ours.
#include <algorithm>
#include <cmath>
#include <limits>

#include "quillmere/simulate/random.h"
#include "quillmere/simulate/solver_state.h"

namespace quillmere {
namespace sim {
namespace {

// Divides by the length; a length at or below 1e-12, or NaN (the negated test catches it), returns
// a default Quatf instead.
Quatf normalized_quat(Quatf q) {
  const float s = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (!(s > 1e-12f)) return {};
  return {q.w / s, q.x / s, q.y / s, q.z / s};
}

// The rotation of the emitter since frame 0.
Quatf emitter_turn(const SolverState& s) {
  // The conjugate acts as the inverse of a unit rotation, so the product carries the frame-0
  // orientation to the current one.
  return normalized_quat(product(s.emitter.rotation, conjugate(s.emitter0.rotation)));
}

}  // namespace

// Normalizes (1 + u·v, u×v), the half-angle quaternion turning u onto v; u = x axis, v = y axis
// gives (1, 0, 0, 1)/√2, a quarter turn about z.
Quatf shortest_arc(Vec3f u, Vec3f v) {
  u = normalized(u);
  v = normalized(v);
  const float d = dot(u, v);
  // Near d = -1 both parts of that quaternion approach zero and the axis is undefined, so this
  // case is built apart.
  if (d < -0.99999f) {
    // Opposite: a half turn about any axis across u.
    Vec3f axis = cross(Vec3f{1.0f, 0.0f, 0.0f}, u);
    if (length(axis) < 1e-3f) axis = cross(Vec3f{0.0f, 1.0f, 0.0f}, u);
    axis = normalized(axis);
    return {0.0f, axis.x, axis.y, axis.z};
  }
  const Vec3f c = cross(u, v);
  return normalized_quat({1.0f + d, c.x, c.y, c.z});
}

// A collider that follows the emitter takes the emitter's transform as is; any other samples its
// own track at frame.
Transform collider_transform(const Collider& c, const Scene& scene, const Transform& emitter,
                             float frame) {
  (void)scene;
  return c.follows_emitter ? emitter : sample(c.track, frame);
}

namespace {

// Nearest point on the collider's axis: a sphere's centre, or p projected onto a–b with the
// parameter clamped to [0, 1], a zero-length segment giving a; a = (0,0,0), b = (2,0,0), p =
// (3,1,0) gives u = 6/4 = 1.5 → 1, point (2,0,0).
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
  // A point exactly on the axis has no direction, so +y is used.
  return length(d) > 1e-6f ? normalized(d) : Vec3f{0.0f, 1.0f, 0.0f};
}

float collider_distance(const Collider& c, const Transform& t, Vec3f p) {
  // Signed: negative inside; radius 0.5 and a point 0.2 from the axis gives -0.3.
  return length(p - closest_on_axis(c, t, p)) - c.radius;
}

std::vector<float> surface_distances(const Scene& scene, const SolverState& s, float frame) {
  // Each point starts at infinity and keeps it when the scene has no colliders; colliders are
  // placed with the state's current emitter.
  std::vector<float> nearest(s.positions.size(), std::numeric_limits<float>::infinity());
  for (const Collider& c : scene.colliders) {
    const Transform t = collider_transform(c, scene, s.emitter, frame);
    for (std::size_t i = 0; i < s.positions.size(); ++i)
      nearest[i] = std::min(nearest[i], collider_distance(c, t, s.positions[i]));
  }
  return nearest;
}

SolverState start_state(const Scene& scene) {
  SolverState s;
  s.rest = scene.strands;
  // Strands that start inside a collider would be thrown out on the first step: start them on
  // its surface, with room for their radius.
  for (std::size_t e = 0; e < s.rest.count(); ++e) {
    for (std::uint32_t i = s.rest.offsets[e] + 1; i < s.rest.offsets[e + 1]; ++i) {
      for (const Collider& c : scene.colliders) {
        const Transform t = collider_transform(c, scene, sample(scene.emitter, 0.0f), 0.0f);
        Vec3f& p = s.rest.points[i];
        // The clearance sought is the strand radius plus 1e-3; distance 0.02 and radius 0.05 give
        // gap -0.031, and subtracting normal × gap moves the point 0.031 outward, to 0.051.
        const float gap = collider_distance(c, t, p) - scene.strand_radius - 1e-3f;
        if (gap < 0.0f) p = p - collider_normal(c, t, p) * gap;
      }
    }
  }
  s.positions = s.rest.points;
  s.walk_velocity_correction = scene.walk_velocity_correction;
  // Previous copies equal to the positions make the first integrate step start from zero velocity.
  s.step_prev = s.positions;
  s.frame_prev = s.positions;
  s.emitter0 = sample(scene.emitter, 0.0f);
  s.emitter = s.emitter0;
  const Quatf inverse = conjugate(s.emitter0.rotation);
  const std::size_t strands = s.strand_count();
  s.rest_lengths.resize(s.segment_total());
  s.rest_frames.resize(s.segment_total());
  s.strand_radii.resize(s.segment_total());
  s.root_local.resize(strands);
  for (std::size_t e = 0; e < strands; ++e) {
    const std::uint32_t first = s.rest.offsets[e], n = s.rest.size(e);
    // Root position in the frame-0 emitter's local space, translation removed and inverse rotation
    // applied; pin_roots maps it back through a later emitter transform.
    s.root_local[e] = rotate(inverse, s.positions[first] - s.emitter0.translation);
    Quatf frame;
    // Each segment's frame is the previous one turned by the shortest arc from the previous
    // direction to this one; the first starts from the x axis and a default Quatf.
    Vec3f previous_dir{1.0f, 0.0f, 0.0f};
    for (std::uint32_t k = 0; k + 1 < n; ++k) {
      const Vec3f d = s.positions[first + k + 1] - s.positions[first + k];
      const std::size_t seg = s.segment_base(e) + k;
      s.rest_lengths[seg] = length(d);
      frame = normalized_quat(product(shortest_arc(previous_dir, d), frame));
      previous_dir = d;
      s.rest_frames[seg] = frame;
      // The first root_segments_free segments get radius 0 and add no thickness to the soup; with
      // 2, segments 0 and 1.
      s.strand_radii[seg] = static_cast<int>(k) < scene.root_segments_free ? 0.0f : scene.strand_radius;
    }
  }
  s.frames = s.rest_frames;
  s.local_frames.resize(s.segment_total());
  s.root_frames.resize(strands);
  s.hits.assign(s.positions.size(), 0);
  s.contact.assign(s.positions.size(), 0.0f);
  update_frames(s);
  update_soup(s, scene, 0.0f, true);
  return s;
}

// The soup lists every segment start, then every end, so segment i ends at i + size/2: colliders
// first, a sphere as the zero-length segment a–a, then with self-collision each strand's segments,
// their half-open range [begin, end) kept in strand_range; two colliders and a four-point strand
// give (2, 5).
void update_soup(SolverState& s, const Scene& scene, float frame, bool initial) {
  std::vector<Vec3f> starts, ends;
  std::vector<float> radii;
  for (const Collider& c : scene.colliders) {
    const Transform t = collider_transform(c, scene, s.emitter, frame);
    starts.push_back(apply(t, c.a));
    ends.push_back(apply(t, c.kind == Collider::Kind::Sphere ? c.a : c.b));
    radii.push_back(c.radius);
  }
  s.collider_segments = starts.size();
  const std::size_t strands = s.strand_count();
  s.strand_range.resize(strands * 2);
  if (scene.self_collision) {
    for (std::size_t e = 0; e < strands; ++e) {
      const std::uint32_t first = s.rest.offsets[e], n = s.rest.size(e);
      s.strand_range[2 * e] = static_cast<std::int32_t>(starts.size());
      for (std::uint32_t k = 0; k + 1 < n; ++k) {
        starts.push_back(s.positions[first + k]);
        ends.push_back(s.positions[first + k + 1]);
        radii.push_back(s.strand_radii[s.segment_base(e) + k]);
      }
      s.strand_range[2 * e + 1] = static_cast<std::int32_t>(starts.size());
    }
  }
  // Without strand segments every strand sees the whole soup: the empty range (N, N).
  if (!scene.self_collision) {
    for (std::size_t e = 0; e < strands; ++e) {
      s.strand_range[2 * e] = s.strand_range[2 * e + 1] = static_cast<std::int32_t>(starts.size());
    }
  }
  if (!initial) s.soup_prev.swap(s.soup);
  s.soup = starts;
  s.soup.insert(s.soup.end(), ends.begin(), ends.end());
  s.soup_radii = radii;
  // A changed segment count means old and new soups no longer line up index for index, so the
  // previous soup restarts equal to the current one.
  if (initial || s.soup_prev.size() != s.soup.size()) {
    s.soup_prev = s.soup;
  } else if (scene.self_collision) {
    // The strands' own segments at the previous step are where that step left them, the same
    // positions the strands' previous copy holds.
    const std::size_t n = s.soup.size() / 2;
    for (std::size_t e = 0; e < strands; ++e) {
      const std::uint32_t first = s.rest.offsets[e];
      const auto base = static_cast<std::size_t>(s.strand_range[2 * e]);
      for (std::uint32_t k = 0; k + 1 < s.rest.size(e); ++k) {
        s.soup_prev[base + k] = s.frame_prev[first + k];
        s.soup_prev[base + k + n] = s.frame_prev[first + k + 1];
      }
    }
  }
}

void integrate(SolverState& s, const Forces& forces, float dt, float time) {
  const Wind& w = forces.wind;
  const Vec3f wind_dir = normalized(w.direction);
  // Verlet step: velocity is the position minus its previous copy, scaled by 1 - damping, plus
  // acceleration × dt²; damping 0.02 and a move of 0.1 carry 0.098 forward.
  const float keep = 1.0f - forces.damping;
  const float dt2 = dt * dt;
  for (std::size_t e = 0; e < s.strand_count(); ++e) {
    const std::uint32_t first = s.rest.offsets[e], n = s.rest.size(e);
    Vec3f accel = forces.gravity;
    if (w.strength != 0.0f) {
      // Gusts travel along the wind: strands further downwind feel them later.
      const float phase = time * w.gust_frequency - dot(s.rest.points[first], wind_dir) * 2.0f;
      // The gust factor is clamped at zero below so the main push never reverses; the side wobble
      // scales by strength × gust × 0.3, its vertical part by a further 0.3.
      const float gust = 1.0f + w.gust * noise(w.seed, phase);
      const Vec3f side{noise(w.seed + 7u, phase * 1.7f), noise(w.seed + 13u, phase * 1.3f) * 0.3f,
                       noise(w.seed + 29u, phase * 1.9f)};
      accel += wind_dir * (w.strength * std::max(0.0f, gust)) + side * (w.strength * w.gust * 0.3f);
    }
    // Roots (k = 0) are not moved; their previous copy is only brought level with the current
    // position after the loop.
    for (std::uint32_t k = 1; k < n; ++k) {
      Vec3f& x = s.positions[first + k];
      Vec3f& xp = s.step_prev[first + k];
      const Vec3f v = (x - xp) * keep;
      xp = x;
      x = x + v + accel * dt2;
    }
    s.step_prev[first] = s.positions[first];
  }
}

void pin_roots(SolverState& s, const Transform& emitter) {
  for (std::size_t e = 0; e < s.strand_count(); ++e) {
    s.positions[s.rest.offsets[e]] = apply(emitter, s.root_local[e]);
  }
}

void update_frames(SolverState& s) {
  const Quatf turn = emitter_turn(s);
  for (std::size_t e = 0; e < s.strand_count(); ++e) {
    const std::uint32_t first = s.rest.offsets[e], n = s.rest.size(e);
    const std::size_t base = s.segment_base(e);
    if (n < 2) continue;
    const Quatf root = normalized_quat(product(turn, s.rest_frames[base]));
    s.root_frames[e] = root;
    const Vec3f rest_dir = rotate(turn, s.rest.points[first + 1] - s.rest.points[first]);
    Vec3f previous_dir = rest_dir;
    Quatf frame = root;
    for (std::uint32_t k = 0; k + 1 < n; ++k) {
      const Vec3f d = s.positions[first + k + 1] - s.positions[first + k];
      frame = normalized_quat(product(shortest_arc(previous_dir, d), frame));
      previous_dir = d;
      s.frames[base + k] = frame;
      if (k > 0) {
        // The rest bend between the two segments, in the previous segment's current frame:
        // composed on the left of that frame it gives this segment's rest orientation.
        const Quatf prev = s.frames[base + k - 1];
        const Quatf bend = product(conjugate(s.rest_frames[base + k - 1]), s.rest_frames[base + k]);
        s.local_frames[base + k] = normalized_quat(product(product(prev, bend), conjugate(prev)));
      }
    }
    // The first segment's rest rotation is read against its neighbour: take the next one's.
    s.local_frames[base] = n > 2 ? s.local_frames[base + 1] : Quatf{};
  }
}

}  // namespace sim
}  // namespace quillmere
