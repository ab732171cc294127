/*
 * Decides whether a strand segment and a collision segment passed through each other between
 * frames, in two stages: the closest-point vector must have turned past a threshold angle, then
 * one segment's swept surface must be pierced by the other. The angle stage also comes as a
 * compare of cosines against a flip value found once per threshold, so per-pair calls skip the arc
 * cosine. previous_pair and the moved flags let callers work out frame-constant parts once per
 * pair or per segment.
 */
#include "nodes/collision/segment_crossing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/tolerance.h"
#include "nodes/collision/segment_geometry.h"

namespace quillmere {
namespace collision {
namespace {

// Exact comparison, so any change at all, however small, counts as a move.
bool moved(const MovingSegment& s) { return s.p0 != s.prev0 || s.p1 != s.prev1; }

// The floats of [-1, 1] numbered in value order: -1 is -0x3f800000, both zeros are 0, 1 is
// 0x3f800000.
std::int32_t ordinal(float c) {
  std::uint32_t bits;
  std::memcpy(&bits, &c, sizeof bits);
  // For a non-negative float the magnitude bits already rise with its value; a negative float gets
  // the negated magnitude, so integer order matches float order and both zeros map to 0.
  const auto magnitude = static_cast<std::int32_t>(bits & 0x7fffffffu);
  return (bits & 0x80000000u) != 0 ? -magnitude : magnitude;
}

float from_ordinal(std::int32_t k) {
  const std::uint32_t bits =
      k < 0 ? (0x80000000u | static_cast<std::uint32_t>(-k)) : static_cast<std::uint32_t>(k);
  float c;
  std::memcpy(&c, &bits, sizeof c);
  return c;
}

}  // namespace

bool segments_crossed(Vec3f d, const MovingSegment& strand, const MovingSegment& collider,
                      float threshold_angle) {
  // Segments that both stayed put sweep nothing; knowing that first spares the angle stage.
  const bool collider_moved = moved(collider);
  const bool strand_moved = moved(strand);
  if (!collider_moved && !strand_moved) return false;

  const Vec3f d_previous =
      segment_closest_points(strand.prev0, strand.prev1, collider.prev0, collider.prev1).d;
  // Written as a negated greater-than so that a NaN angle also rejects the pair.
  if (!(angle_between(d, d_previous) > threshold_angle)) return false;
  return swept_surfaces_pierced(strand, collider, collider_moved, strand_moved);
}

float acos_flip(float angle, bool strictly) {
  const auto holds = [angle, strictly](float c) {
    return strictly ? std::acos(c) > angle : std::acos(c) >= angle;
  };
  // hi starts one past the ordinal of 1, so lo ending there means the predicate held for every
  // cosine.
  const std::int32_t last = ordinal(1.0f);
  std::int32_t lo = ordinal(-1.0f);
  std::int32_t hi = last + 1;
  // acos falls as the cosine rises, so the predicate holds on a low run of ordinals and fails
  // above it; the loop finds the first failing one.
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (holds(from_ordinal(mid))) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // For example, angle 0 with strictly: acos(c) > 0 holds for every c below 1 and fails at 1, so
  // the flip is 1 and only a cosine clamped to exactly 1 passes as unturned.
  return lo > last ? 2.0f : from_ordinal(lo);
}

CrossingAngle crossing_angle(float threshold_angle) { return {acos_flip(threshold_angle, true)}; }

PreviousPair previous_pair(const MovingSegment& strand, const MovingSegment& collider) {
  PreviousPair before;
  before.d = segment_closest_points(strand.prev0, strand.prev1, collider.prev0, collider.prev1).d;
  before.length = length(before.d);
  return before;
}

bool segments_crossed(Vec3f d, float dist, const MovingSegment& strand,
                      const MovingSegment& collider, const PreviousPair& before,
                      CrossingAngle angle) {
  // Works out both moved flags here, once for this single pair.
  return segments_crossed(d, dist, strand, moved(strand), collider, moved(collider), before,
                          angle);
}

bool segment_moved(const MovingSegment& s) { return moved(s); }

bool swept_surfaces_pierced(const MovingSegment& strand, const MovingSegment& collider,
                            bool collider_moved, bool strand_moved) {
  bool crossed = false;
  // A segment that stayed put sweeps no area, so only a moved segment's sweep is tested, against
  // the other segment's current and previous positions.
  if (collider_moved) {
    crossed |= segment_pierces_swept_quad(strand.p0, strand.p1, collider.p0, collider.p1,
                                          collider.prev0, collider.prev1);
    crossed |= segment_pierces_swept_quad(strand.prev0, strand.prev1, collider.p0, collider.p1,
                                          collider.prev0, collider.prev1);
  }
  if (strand_moved) {
    crossed |= segment_pierces_swept_quad(collider.p0, collider.p1, strand.p0, strand.p1,
                                          strand.prev0, strand.prev1);
    crossed |= segment_pierces_swept_quad(collider.prev0, collider.prev1, strand.p0, strand.p1,
                                          strand.prev0, strand.prev1);
  }
  return crossed;
}

bool segments_crossed(Vec3f d, float dist, const MovingSegment& strand, bool strand_moved,
                      const MovingSegment& collider, bool collider_moved,
                      const PreviousPair& before, CrossingAngle angle) {
  // Same stage order as the first overload: the cheap moved check, then the angle, and the pierce
  // tests only last.
  if (!collider_moved && !strand_moved) return false;
  if (!turned_beyond(d, dist, before.d, before.length, angle)) return false;
  return swept_surfaces_pierced(strand, collider, collider_moved, strand_moved);
}

}  // namespace collision
}  // namespace quillmere
