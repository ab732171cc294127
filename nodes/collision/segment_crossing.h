// Whether a strand segment and a collision segment passed through each other between the previous
// frame and this one.
#pragma once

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

}  // namespace collision
}  // namespace quillmere
