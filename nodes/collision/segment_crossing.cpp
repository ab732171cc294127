#include "nodes/collision/segment_crossing.h"

#include "nodes/collision/segment_geometry.h"

namespace quillmere {
namespace collision {

bool segments_crossed(Vec3f d, const MovingSegment& strand, const MovingSegment& collider,
                      float threshold_angle) {
  // Segments that both stayed put sweep nothing; knowing that first spares the angle stage.
  const bool collider_moved = collider.p0 != collider.prev0 || collider.p1 != collider.prev1;
  const bool strand_moved = strand.p0 != strand.prev0 || strand.p1 != strand.prev1;
  if (!collider_moved && !strand_moved) return false;

  const Vec3f d_previous =
      segment_closest_points(strand.prev0, strand.prev1, collider.prev0, collider.prev1).d;
  if (!(angle_between(d, d_previous) > threshold_angle)) return false;

  bool crossed = false;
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

}  // namespace collision
}  // namespace quillmere
