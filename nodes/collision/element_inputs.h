// What one element's solve reads: its settings, its strand's radii and previous frame, and the
// call's collision segments.
#pragma once

#include <cstdint>

#include "common/vec3.h"

namespace quillmere {
namespace collision {

// The per-element values of the node's single-valued ports, and whether previous-frame data is
// usable for this element.
struct ElementSettings {
  float max_distance = 500.0f;
  float search_range = 500.0f;
  float damping = 500.0f;            // used as the factor 1 - damping
  float iteration_damping = 500.0f;  // used as the factor 1 - iteration_damping
  float intersect_angle = 1.0f;      // radians
  std::int32_t iterations = 0;
  bool check_intersections = true;
  bool sort_by_distance = false;
  bool move_target = false;
  bool previous_frame = false;
};

// The strand of one element apart from its current points.
struct StrandInputs {
  const float* radii = nullptr;      // n - 1, one per segment
  const Vec3f* previous = nullptr;   // n points; read only when previous_frame is set
};

// The call's collision segments: segment i runs from points[i] to points[i + count]. `points` is
// the call's working copy; the search only reads it, the relaxation moves it with Move_Target.
struct CollisionSegments {
  Vec3f* points = nullptr;          // 2 * count
  const Vec3f* previous = nullptr;  // 2 * count; read only when previous_frame is set
  const float* radii = nullptr;     // count
  std::uint32_t count = 0;
};

}  // namespace collision
}  // namespace quillmere
