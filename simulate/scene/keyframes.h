// Keyframed rigid transforms: translate and rotate (Euler degrees, X then Y then Z) at frames,
// eased between keys.
#pragma once

#include <vector>

#include "common/vec3.h"
#include "simulate/scene/quaternion.h"

namespace quillmere {
namespace sim {

struct TransformKey {
  float frame = 0.0f;
  Vec3f translate;
  Vec3f rotate;  // degrees
};

struct Transform {
  Quaternion rotation;
  Vec3f translation;
};

struct Track {
  std::vector<TransformKey> keys;  // by increasing frame; empty: the identity
  Vec3f pivot;                     // the point the rotation turns about
};

// The transform at a (fractional) frame: held before the first and after the last key, eased
// (smoothstep) between two keys.
Transform sample(const Track& track, float frame);

Vec3f apply(const Transform& t, Vec3f p);

}  // namespace sim
}  // namespace quillmere
