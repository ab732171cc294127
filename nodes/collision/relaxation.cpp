#include "nodes/collision/relaxation.h"

#include "nodes/collision/segment_crossing.h"
#include "nodes/collision/segment_geometry.h"

namespace quillmere {
namespace collision {
namespace {

// Moves one segment, held in `delta` as corrected end points, against each of its contacts in turn.
void correct_segment(std::size_t k, bool first_iteration, const StrandInputs& inputs,
                     CollisionSegments& segments, std::vector<SegmentContact>& contacts,
                     const ElementSettings& settings, SegmentDelta& delta) {
  const std::uint32_t n_collision = segments.count;
  Vec3f* c = segments.points;
  const float radius = inputs.radii[k];
  const bool test_crossings = settings.previous_frame && settings.check_intersections;
  const float push_factor = 1.0f - settings.damping;
  const float step_factor = 1.0f - settings.iteration_damping;

  for (SegmentContact& contact : contacts) {
    const std::uint32_t i = contact.index;
    const Vec3f q0 = c[i];
    const Vec3f q1 = c[i + n_collision];
    const Vec3f d = segment_closest_points(delta.start, delta.end, q0, q1).d;
    const float dist = length(d);
    const float radii = segments.radii[i] + radius;

    if (contact.target == kNearMissTarget) {
      contact.depth = radii - dist;
      contact.target = push_factor * contact.depth + dist;
    }

    bool crossed = false;
    if (test_crossings) {
      const MovingSegment strand{delta.start, delta.end, inputs.previous[k],
                                 inputs.previous[k + 1]};
      const MovingSegment collider{q0, q1, segments.previous[i],
                                   segments.previous[i + n_collision]};
      crossed = segments_crossed(d, strand, collider, settings.intersect_angle);
    }

    Vec3f correction;
    if (crossed) {
      // Back through the collider and out to the damped target on the far side.
      contact.target = radii * push_factor;
      // Divided component by component, not normalized()'s multiply by 1 / dist: other bits.
      const Vec3f u = has_direction(dist) ? Vec3f{d.x / dist, d.y / dist, d.z / dist} : d;
      correction = -u * (step_factor * contact.target + dist);
    } else if (dist < contact.target && !first_iteration) {
      correction = rescaled(d, step_factor * (contact.target - dist));
    } else {
      continue;
    }

    if (settings.move_target) correction = correction * 0.5f;
    delta.start += correction;
    delta.end += correction;
    if (settings.move_target) {
      c[i] -= correction;
      c[i + n_collision] -= correction;
    }
  }
}

}  // namespace

void relax_contacts(std::vector<Vec3f>& strand, const StrandInputs& inputs,
                    CollisionSegments& segments,
                    std::vector<std::vector<SegmentContact>>& contacts,
                    const ElementSettings& settings, std::vector<SegmentDelta>& deltas) {
  const std::size_t segment_count = strand.size() - 1;
  deltas.resize(segment_count);
  for (std::int32_t it = 0; it < settings.iterations; ++it) {
    for (std::size_t k = 0; k < segment_count; ++k) {
      SegmentDelta& delta = deltas[k];
      delta = {strand[k], strand[k + 1]};
      correct_segment(k, it == 0, inputs, segments, contacts[k], settings, delta);
      delta.start -= strand[k];
      delta.end -= strand[k + 1];
    }
    merge_segment_moves(deltas, strand);
  }
}

void merge_segment_moves(const std::vector<SegmentDelta>& deltas, std::vector<Vec3f>& strand) {
  const std::size_t n = strand.size();
  if (n < 2 || deltas.size() < n - 1) return;
  strand[0] += deltas[0].start;
  for (std::size_t k = 0; k + 2 < n; ++k) {
    const Vec3f e = deltas[k].end;
    const Vec3f s = deltas[k + 1].start;
    if (e == Vec3f{} && s == Vec3f{}) continue;
    const float le = length(e);
    const float ls = length(s);
    const float sum = le + ls;
    Vec3f move;
    if (!(sum > 0.0f)) {
      // Moves too small for their lengths to weigh them: a lone move is taken whole, two are
      // averaged.
      if (e == Vec3f{}) {
        move = s;
      } else if (s == Vec3f{}) {
        move = e;
      } else {
        move = (e + s) * 0.5f;
      }
    } else {
      const float t = ls / sum;
      if (t <= 0.0f) {
        move = e;
      } else if (t >= 1.0f) {
        move = s;
      } else {
        move = (1.0f - t) * e + t * s;
      }
    }
    strand[k + 1] += move;
  }
  strand[n - 1] += deltas[n - 2].end;
}

}  // namespace collision
}  // namespace quillmere
