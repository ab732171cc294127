#include "nodes/collision/contact_search.h"

#include <algorithm>
#include <cmath>

#include "nodes/collision/segment_crossing.h"
#include "nodes/collision/segment_geometry.h"

namespace quillmere {
namespace collision {
namespace {

constexpr float kResting = 0.001f;             // below this speed a segment makes no approach
constexpr float kTinyLengths = 1e-6f;          // product of two lengths with no direction
constexpr float kHeadOn = 1.57f;               // approach angles above count fully
constexpr float kGrazing = 0.785f;             // approach angles below count not at all
constexpr float kApproachSlope = 1.2738853503184713f;  // 1 / (1.57 - 0.785)
constexpr float kRightAngle = 1.5707964f;
constexpr float kTwoOverPi = 0.63661975f;
constexpr float kTouchMargin = 0.5f;           // gap within which a pair adds to the measure

Vec3f midpoint(Vec3f a, Vec3f b) { return (a + b) * 0.5f; }

float approach_factor(Vec3f motion, float speed, Vec3f d) {
  if (speed <= kResting) return 0.0f;
  const float angle = angle_between(motion, d);
  if (angle > kHeadOn) return 1.0f;
  if (angle >= kGrazing) return (angle - kGrazing) * kApproachSlope;
  return 0.0f;
}

// From 0 for parallel motions of the pair to 1 for opposite ones. At exactly a right angle the
// upper branch applies, which gives 0.
float relative_motion_factor(Vec3f motion, float speed, Vec3f collider_motion,
                             float collider_speed) {
  if (speed * collider_speed < kTinyLengths) return 0.0f;
  const float angle = angle_between(collider_motion, motion);
  if (angle >= kRightAngle) return (angle - kRightAngle) * kTwoOverPi;
  return angle * kTwoOverPi * 0.5f *
         std::max(0.0f, speed / (collider_speed + speed) - 0.5f);
}

}  // namespace

float contact_contribution(Vec3f motion, float speed, Vec3f d, float dist, Vec3f collider_motion,
                           float radii) {
  float contribution = approach_factor(motion, speed, d);
  const float collider_speed = length(collider_motion);
  if (collider_speed > 0.0f && speed > 0.0f) {
    contribution *= relative_motion_factor(motion, speed, collider_motion, collider_speed);
  }
  const float overlap = radii - dist;
  if (overlap < 0.0f) contribution *= 1.0f + overlap;
  return contribution;
}

void search_contacts(const std::vector<Vec3f>& strand, const StrandInputs& inputs,
                     const CollisionSegments& segments,
                     const std::vector<IndexInterval>& candidates,
                     const ElementSettings& settings,
                     std::vector<std::vector<SegmentContact>>& contacts, std::uint8_t* hits,
                     float* contact_values) {
  const std::size_t segment_count = strand.size() - 1;
  if (contacts.size() < segment_count) contacts.resize(segment_count);
  const std::uint32_t n_collision = segments.count;
  const Vec3f* c = segments.points;
  const bool previous = settings.previous_frame;
  const bool test_crossings = previous && settings.check_intersections;
  const float push_factor = 1.0f - settings.damping;

  for (std::size_t k = 0; k < segment_count; ++k) {
    std::vector<SegmentContact>& list = contacts[k];
    list.clear();
    const float radius = inputs.radii[k];
    if (radius <= 0.0f) continue;

    const Vec3f p0 = strand[k];
    const Vec3f p1 = strand[k + 1];
    const Vec3f m = midpoint(p0, p1);
    Vec3f motion;
    float speed = 0.0f;
    MovingSegment moving_strand{p0, p1, p0, p1};
    if (previous) {
      moving_strand.prev0 = inputs.previous[k];
      moving_strand.prev1 = inputs.previous[k + 1];
      motion = m - midpoint(moving_strand.prev0, moving_strand.prev1);
      speed = length(motion);
    }

    bool hit = false;
    float measure = 0.0f;
    for (const IndexInterval& interval : candidates) {
      for (std::uint32_t i = interval.begin; i < interval.end; ++i) {
        const float target_radius = segments.radii[i];
        if (target_radius <= 0.0f) continue;
        const Vec3f q0 = c[i];
        const Vec3f q1 = c[i + n_collision];
        const Vec3f mc = midpoint(q0, q1);
        if (length(mc - m) >= settings.max_distance) continue;

        const Vec3f d = segment_closest_points(p0, p1, q0, q1).d;
        const float dist = length(d);
        const float radii = target_radius + radius;

        bool crossed = false;
        if (test_crossings) {
          const MovingSegment collider{q0, q1, segments.previous[i],
                                       segments.previous[i + n_collision]};
          crossed = segments_crossed(d, moving_strand, collider, settings.intersect_angle);
        }
        if (crossed) {
          hit = true;
          list.push_back(
              {(radius + target_radius) * push_factor, radius + dist + target_radius, i});
        } else if (dist < radii * settings.search_range) {
          const float overlap = radii - dist;
          const float target = dist < radii ? push_factor * overlap + dist : kNearMissTarget;
          list.push_back({target, overlap, i});
        }

        if (previous && (radii + kTouchMargin > dist || crossed)) {
          const Vec3f collider_motion =
              mc - midpoint(segments.previous[i], segments.previous[i + n_collision]);
          measure += contact_contribution(motion, speed, d, dist, collider_motion, radii);
        }
      }
    }

    if (hit) {
      hits[k] = 1;
      hits[k + 1] = 1;
    }
    contact_values[k] = std::min(measure, 1.0f);
  }
}

void sort_by_depth(std::vector<SegmentContact>& contacts) {
  std::sort(contacts.begin(), contacts.end(), [](const SegmentContact& a, const SegmentContact& b) {
    const bool a_nan = std::isnan(a.depth);
    const bool b_nan = std::isnan(b.depth);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.depth != b.depth) return a.depth > b.depth;
    return a.index < b.index;
  });
}

}  // namespace collision
}  // namespace quillmere
