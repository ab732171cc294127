// What one element's solve reads: its settings, its strand's radii and previous frame, and the
// call's collision segments.
#pragma once

#include <cstdint>

#include "common/span.h"
#include "common/vec3.h"

namespace quillmere {
namespace collision {

// The per-element values of the node's single-valued ports, and whether previous-frame data is
// usable for this element. The ports' defaults live in the node's port table only.
struct ElementSettings {
  float max_distance = 0.0f;
  float search_range = 0.0f;
  float damping = 0.0f;              // used as the factor 1 - damping
  float iteration_damping = 0.0f;    // used as the factor 1 - iteration_damping
  float intersect_angle = 0.0f;      // radians
  std::int32_t iterations = 0;
  bool check_intersections = false;
  bool sort_by_distance = false;
  bool move_target = false;
  bool previous_frame = false;
};

// The strand of one element apart from its current points.
struct StrandInputs {
  Span<const float> radii;     // n - 1, one per segment
  Span<const Vec3f> previous;  // n points; read only when previous_frame is set
};

// The call's collision segments: segment i runs from points[i] to points[i + count]. `points` is
// the call's working copy of 2 * count points; the search only reads it, the relaxation moves it
// with Move_Target.
struct CollisionSegments {
  Vec3f* points = nullptr;
  Span<const Vec3f> previous;  // 2 * count; read only when previous_frame is set
  Span<const float> radii;     // count
  std::uint32_t count = 0;
};

}  // namespace collision
}  // namespace quillmere
