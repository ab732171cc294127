// Whether a strand segment and a collision segment passed through each other between the previous
// frame and this one.
#pragma once

#include <algorithm>

#include "common/tolerance.h"
#include "common/vec3.h"

namespace quillmere {
namespace collision {

// A segment at this frame and at the previous one.
struct MovingSegment {
  Vec3f p0, p1;        // this frame
  Vec3f prev0, prev1;  // the previous frame
};

// `d` is the current closest-point vector from the collision segment to the strand segment. The
// segments crossed when that vector turned by more than `threshold_angle` radians since the
// previous frame and one segment's swept surface is pierced by the other segment, now or then.
// Segments that did not move (exact comparison) never cross.
bool segments_crossed(Vec3f d, const MovingSegment& strand, const MovingSegment& collider,
                      float threshold_angle);

// The angle stage of the crossing test as a compare of cosines: `flip` is the smallest float
// cosine in [-1, 1] at which acos(cosine) > threshold no longer holds, or 2 when it holds for
// every cosine. acos is monotone, so the angle exceeds the threshold exactly when the clamped
// cosine lies below `flip`.
struct CrossingAngle {
  float flip = -1.0f;
};

// The smallest float cosine c in [-1, 1] at which acos(c) > angle (`strictly`) or acos(c) >=
// angle no longer holds, or 2 when it holds for every cosine; found by bisection over the floats
// of [-1, 1] (about 31 acos evaluations). For any float angle; NaN holds for none.
float acos_flip(float angle, bool strictly);

// The flip of `threshold_angle`: acos_flip(threshold_angle, true).
CrossingAngle crossing_angle(float threshold_angle);

// angle_between(a, b) > threshold for the threshold of `angle`, given length(a) and length(b):
// the same decision bit for bit, without the arc cosine.
inline bool turned_beyond(Vec3f a, float length_a, Vec3f b, float length_b, CrossingAngle angle) {
  const float lengths = length_a * length_b;
  // Where angle_between gives 0: the cosine of a zero angle.
  if (angle_is_undefined(lengths)) return 1.0f < angle.flip;
  return std::clamp(dot(a, b) / lengths, -1.0f, 1.0f) < angle.flip;
}

// What a pair's crossing test reads from the previous frame alone, which stays the same for the
// whole call: the closest-point vector of the previous positions and its length.
struct PreviousPair {
  Vec3f d;
  float length = 0.0f;
};

PreviousPair previous_pair(const MovingSegment& strand, const MovingSegment& collider);

// segments_crossed with the pair's previous-frame part and the angle's flip worked out before,
// and `dist` = length(d): the same decision.
bool segments_crossed(Vec3f d, float dist, const MovingSegment& strand,
                      const MovingSegment& collider, const PreviousPair& before,
                      CrossingAngle angle);

// Whether a segment's end points changed between the frames (exact comparison; a NaN coordinate
// counts as a change).
bool segment_moved(const MovingSegment& s);

// The stage of the crossing test after the angle's: whether one segment's swept surface is
// pierced by the other segment, now or then, given which of them moved.
bool swept_surfaces_pierced(const MovingSegment& strand, const MovingSegment& collider,
                            bool collider_moved, bool strand_moved);

// The same decision again, with segment_moved() of each segment known: a segment's flag holds
// for every pair it is in, so searches work it out once.
bool segments_crossed(Vec3f d, float dist, const MovingSegment& strand, bool strand_moved,
                      const MovingSegment& collider, bool collider_moved,
                      const PreviousPair& before, CrossingAngle angle);

}  // namespace collision
}  // namespace quillmere
