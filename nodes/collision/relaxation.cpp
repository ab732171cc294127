#include "nodes/collision/relaxation.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "nodes/collision/segment_crossing.h"
#include "nodes/collision/segment_geometry.h"

namespace quillmere {
namespace collision {
namespace {

bool same_bits(Vec3f a, Vec3f b) { return std::memcmp(&a, &b, sizeof(Vec3f)) == 0; }

// Both vectors == Vec3f{} (every coordinate +0 or -0), tested on the bits at once.
bool both_zero(Vec3f a, Vec3f b) {
  std::uint32_t bits[6];
  std::memcpy(bits, &a, sizeof a);
  std::memcpy(bits + 3, &b, sizeof b);
  return ((bits[0] | bits[1] | bits[2] | bits[3] | bits[4] | bits[5]) & 0x7fffffffu) == 0;
}

// The move of an interior point from the moves of the segment ending there (`e`) and of the one
// starting there (`s`), not both zero: their mean weighted by their lengths.
Vec3f point_move(Vec3f e, Vec3f s) {
  const float le = length(e);
  const float ls = length(s);
  const float sum = le + ls;
  if (!(sum > 0.0f)) {
    // Moves too small for their lengths to weigh them: a lone move is taken whole, two are
    // averaged.
    if (e == Vec3f{}) return s;
    if (s == Vec3f{}) return e;
    return (e + s) * 0.5f;
  }
  const float t = ls / sum;
  if (t <= 0.0f) return e;
  if (t >= 1.0f) return s;
  return (1.0f - t) * e + t * s;
}

bool finite(Vec3f p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Whether segment k, held in `delta` as corrected end points, and the contact's collision
// segment crossed, given the closest-point vector `d` between them and its length `dist`.
bool contact_crossed(std::size_t k, const StrandInputs& inputs, const CollisionSegments& segments,
                     SegmentContact& contact, const ElementSettings& settings,
                     CrossingAngle angle, Vec3f d, float dist, const SegmentDelta& delta) {
  if (!(settings.previous_frame && settings.check_intersections)) return false;
  const std::uint32_t n_collision = segments.count;
  const Vec3f* c = segments.points;
  const std::uint32_t i = contact.index;
  const MovingSegment strand{delta.start, delta.end, inputs.previous[k], inputs.previous[k + 1]};
  const MovingSegment collider{c[i], c[i + n_collision], segments.previous[i],
                               segments.previous[i + n_collision]};
  if (!contact.before_known) {
    contact.before = previous_pair(strand, collider);
    contact.before_known = true;
  }
  return segments_crossed(d, dist, strand, collider, contact.before, angle);
}

// Moves one segment, held in `delta` as corrected end points, against one contact, given the
// closest-point vector `d` from the collision segment to the segment as it stands, `dist`, its
// length, and whether they crossed. True when it wrote anything: the contact's target or depth,
// or a correction.
bool apply_contact(std::size_t k, bool first_iteration, const StrandInputs& inputs,
                   CollisionSegments& segments, SegmentContact& contact,
                   const ElementSettings& settings, Vec3f d, float dist, bool crossed,
                   SegmentDelta& delta) {
  const std::uint32_t n_collision = segments.count;
  Vec3f* c = segments.points;
  const std::uint32_t i = contact.index;
  const float radii = segments.radii[i] + inputs.radii[k];
  const float push_factor = 1.0f - settings.damping;
  const float step_factor = 1.0f - settings.iteration_damping;

  bool wrote = false;
  if (contact.target == kNearMissTarget) {
    contact.depth = radii - dist;
    contact.target = push_factor * contact.depth + dist;
    wrote = true;
  }

  Vec3f correction;
  if (crossed) {
    // Back through the collider and out to the damped target on the far side.
    contact.target = radii * push_factor;
    // Divided component by component, not normalized()'s multiply by 1 / dist: other bits.
    const Vec3f u = has_direction(dist) ? Vec3f{d.x / dist, d.y / dist, d.z / dist} : d;
    correction = -u * (step_factor * contact.target + dist);
  } else if (dist < contact.target && !first_iteration) {
    // rescaled(d, ...) with the length it would take again.
    const float wanted = step_factor * (contact.target - dist);
    correction = has_direction(dist) ? d * (wanted / dist) : d;
  } else {
    return wrote;
  }

  if (settings.move_target) correction = correction * 0.5f;
  delta.start += correction;
  delta.end += correction;
  if (settings.move_target) {
    c[i] -= correction;
    c[i + n_collision] -= correction;
  }
  return true;
}

// False when apply_contact with these arguments would write nothing: a contact with its target
// set, no crossing, and the segment no nearer than the target (or the first iteration).
inline bool may_apply(const SegmentContact& contact, bool first_iteration, float dist,
                      bool crossed) {
  return contact.target == kNearMissTarget || crossed ||
         (dist < contact.target && !first_iteration);
}

// True when no coordinate of the strand is infinite or NaN.
bool all_finite(const std::vector<Vec3f>& strand) {
  for (const Vec3f& p : strand) {
    if (!finite(p)) return false;
  }
  return true;
}

// Moves one segment against each of its contacts in turn, every correction moving the
// collision segment too (Move_Target). True when any contact wrote anything.
bool correct_segment(std::size_t k, bool first_iteration, const StrandInputs& inputs,
                     CollisionSegments& segments, std::vector<SegmentContact>& contacts,
                     const ElementSettings& settings, CrossingAngle angle, SegmentDelta& delta) {
  const std::uint32_t n_collision = segments.count;
  bool wrote = false;
  for (SegmentContact& contact : contacts) {
    const std::uint32_t i = contact.index;
    const Vec3f d = segment_closest_points(delta.start, delta.end, segments.points[i],
                                           segments.points[i + n_collision])
                        .d;
    const float dist = length(d);
    const bool crossed =
        contact_crossed(k, inputs, segments, contact, settings, angle, d, dist, delta);
    wrote |= apply_contact(k, first_iteration, inputs, segments, contact, settings, d, dist,
                           crossed, delta);
  }
  return wrote;
}

// True when the contact was measured with the segment at exactly `delta`'s end points.
bool measured_at(const SegmentContact& contact, const SegmentDelta& delta) {
  return contact.measured && same_bits(contact.measured_start, delta.start) &&
         same_bits(contact.measured_end, delta.end);
}

// Segment k, held in `delta` as corrected end points, against its contacts in turn with the
// collision segments standing still: a contact measured with the segment where it stands takes
// that measure, the others are measured again and keep it. True when any contact, as it is left,
// would write in a later iteration if measured the same: every correction leaves its contact so,
// hence with false the segment was not moved and each of its contacts is measured where it
// stands.
bool correct_among_still(std::size_t k, bool first_iteration, const StrandInputs& inputs,
                         CollisionSegments& segments, std::vector<SegmentContact>& contacts,
                         const ElementSettings& settings, CrossingAngle angle,
                         SegmentDelta& delta) {
  const std::uint32_t n_collision = segments.count;
  const Vec3f* c = segments.points;
  bool pending = false;
  for (SegmentContact& contact : contacts) {
    if (!measured_at(contact, delta)) {
      const std::uint32_t i = contact.index;
      const Vec3f d =
          segment_closest_points(delta.start, delta.end, c[i], c[i + n_collision]).d;
      const float dist = length(d);
      contact.measured_crossed =
          contact_crossed(k, inputs, segments, contact, settings, angle, d, dist, delta);
      contact.measured_start = delta.start;
      contact.measured_end = delta.end;
      contact.measured_d = d;
      contact.measured_dist = dist;
      contact.measured = true;
    }
    if (may_apply(contact, first_iteration, contact.measured_dist, contact.measured_crossed)) {
      apply_contact(k, first_iteration, inputs, segments, contact, settings, contact.measured_d,
                    contact.measured_dist, contact.measured_crossed, delta);
    }
    pending = pending || may_apply(contact, false, contact.measured_dist, contact.measured_crossed);
  }
  return pending;
}

// The relaxation's iterations for a finite strand among collision segments that stand still,
// taking only the segments that can move. A segment none of whose contacts is left pending by
// correct_among_still, and whose points the merge then leaves to the bit, stands where each of
// its contacts was last measured with none to apply: every later iteration would write nothing
// and its move would be its points minus themselves, +0, as for a segment without contacts.
// Such moves are left at +0 in `deltas`, and the merge touches only the points of the segments
// taken (and the root and the tip); a point it changes brings both its segments back.
// Returns the iteration from which every segment is to be taken again: settings.iterations when
// the rest would change nothing, earlier when a point turned infinite or NaN (its minus itself
// is not +0).
std::int32_t relax_moving_segments(std::vector<Vec3f>& strand, const StrandInputs& inputs,
                                   CollisionSegments& segments,
                                   std::vector<std::vector<SegmentContact>>& contacts,
                                   const ElementSettings& settings, PairScratch& work,
                                   std::vector<SegmentDelta>& deltas) {
  const std::size_t segment_count = strand.size() - 1;
  const std::size_t tip = segment_count;
  std::vector<std::uint32_t>& live = work.live;
  live.clear();
  work.wake.assign(segment_count, 0);
  for (std::size_t k = 0; k < segment_count; ++k) {
    deltas[k] = {};
    if (!contacts[k].empty()) live.push_back(static_cast<std::uint32_t>(k));
  }
  for (std::int32_t it = 0; it < settings.iterations; ++it) {
    for (const std::uint32_t k : live) {
      deltas[k] = {strand[k], strand[k + 1]};
      if (correct_among_still(k, it == 0, inputs, segments, contacts[k], settings, work.angle,
                              deltas[k])) {
        work.wake[k] = 1;
      }
      deltas[k].start -= strand[k];
      deltas[k].end -= strand[k + 1];
    }

    bool finite_points = true;
    const auto move_point = [&](std::size_t p, Vec3f move) {
      const Vec3f was = strand[p];
      strand[p] += move;
      if (same_bits(was, strand[p])) return;
      if (p > 0) work.wake[p - 1] = 1;
      if (p < segment_count) work.wake[p] = 1;
      finite_points = finite_points && finite(strand[p]);
    };
    const auto merge_point = [&](std::size_t p) {
      const Vec3f e = deltas[p - 1].end;
      const Vec3f s = deltas[p].start;
      if (!both_zero(e, s)) move_point(p, point_move(e, s));
    };
    move_point(0, deltas[0].start);
    std::size_t merged = 0;  // the latest interior point merged
    for (const std::uint32_t k : live) {
      if (k > 0 && k != merged) merge_point(k);
      if (k + 1 < tip) {
        merge_point(k + 1);
        merged = k + 1;
      }
    }
    move_point(tip, deltas[tip - 1].end);
    if (!finite_points) return it + 1;

    work.next_live.clear();
    for (std::size_t k = 0; k < segment_count; ++k) {
      if (work.wake[k] == 0) continue;
      work.wake[k] = 0;
      if (!contacts[k].empty()) work.next_live.push_back(static_cast<std::uint32_t>(k));
    }
    live.swap(work.next_live);
    // Nothing left to take: the root and the tip have had their +0, and another changes neither.
    if (live.empty()) break;
  }
  return settings.iterations;
}

}  // namespace

void relax_contacts(std::vector<Vec3f>& strand, const StrandInputs& inputs,
                    CollisionSegments& segments,
                    std::vector<std::vector<SegmentContact>>& contacts,
                    const ElementSettings& settings, std::vector<SegmentDelta>& deltas) {
  PairScratch work;
  work.angle = crossing_angle(settings.intersect_angle);
  relax_contacts(strand, inputs, segments, contacts, settings, work, deltas);
}

void relax_contacts(std::vector<Vec3f>& strand, const StrandInputs& inputs,
                    CollisionSegments& segments,
                    std::vector<std::vector<SegmentContact>>& contacts,
                    const ElementSettings& settings, PairScratch& work,
                    std::vector<SegmentDelta>& deltas) {
  const std::size_t segment_count = strand.size() - 1;
  deltas.resize(segment_count);
  if (settings.iterations <= 0) return;
  bool any_contact = false;
  for (std::size_t k = 0; k < segment_count && !any_contact; ++k) {
    any_contact = !contacts[k].empty();
  }
  const bool finite_strand = all_finite(strand);
  if (!any_contact && finite_strand) {
    // Nothing moves a segment: every move is a point minus itself, +0, which the merge adds to
    // the root and the tip only (a -0 coordinate there turns +0), and the second iteration
    // finds the strand settled.
    strand.front() += Vec3f{};
    strand.back() += Vec3f{};
    return;
  }
  std::int32_t it = 0;
  if (finite_strand && !settings.move_target) {
    it = relax_moving_segments(strand, inputs, segments, contacts, settings, work, deltas);
  }
  for (; it < settings.iterations; ++it) {
    for (std::size_t k = 0; k < segment_count; ++k) deltas[k] = {strand[k], strand[k + 1]};
    // Whether any contact wrote anything; among still collision segments, whether any is left
    // pending, which it is for every write after the first iteration.
    bool wrote = false;
    for (std::size_t k = 0; k < segment_count; ++k) {
      // With Move_Target each correction moves the collision segment for every contact after it.
      wrote |= settings.move_target ? correct_segment(k, it == 0, inputs, segments, contacts[k],
                                                      settings, work.angle, deltas[k])
                                    : correct_among_still(k, it == 0, inputs, segments,
                                                          contacts[k], settings, work.angle,
                                                          deltas[k]);
    }
    for (std::size_t k = 0; k < segment_count; ++k) {
      deltas[k].start -= strand[k];
      deltas[k].end -= strand[k + 1];
    }
    // After the first iteration, one that wrote nothing and left every point's bits as they
    // were hands the next the very state it started from: the rest would repeat it.
    const bool settled = it > 0 && !wrote;
    if (settled) work.settled.assign(strand.begin(), strand.end());
    merge_segment_moves(deltas, strand);
    if (settled && std::memcmp(work.settled.data(), strand.data(),
                               strand.size() * sizeof(Vec3f)) == 0) {
      return;
    }
  }
}

void merge_segment_moves(const std::vector<SegmentDelta>& deltas, std::vector<Vec3f>& strand) {
  const std::size_t n = strand.size();
  if (n < 2 || deltas.size() < n - 1) return;
  strand[0] += deltas[0].start;
  for (std::size_t k = 0; k + 2 < n; ++k) {
    const Vec3f e = deltas[k].end;
    const Vec3f s = deltas[k + 1].start;
    if (both_zero(e, s)) continue;
    strand[k + 1] += point_move(e, s);
  }
  strand[n - 1] += deltas[n - 2].end;
}

}  // namespace collision
}  // namespace quillmere
