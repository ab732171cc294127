// Strands laid end to end: every strand's points in one list, with the start of each strand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/vec3.h"

namespace quillmere {
namespace sim {

struct StrandSet {
  std::vector<Vec3f> points;
  std::vector<std::uint32_t> offsets{0};  // strand e holds points offsets[e] .. offsets[e+1]-1

  std::size_t count() const { return offsets.size() - 1; }
  std::uint32_t size(std::size_t e) const { return offsets[e + 1] - offsets[e]; }
  void add(const std::vector<Vec3f>& strand) {
    points.insert(points.end(), strand.begin(), strand.end());
    offsets.push_back(static_cast<std::uint32_t>(points.size()));
  }
};

// Hairs on part of a sphere: `count` roots spread evenly (seeded jitter) over the cap above
// `min_height` (in radii, -1..1, along +y), leaving the face (+z below the hairline) bare; each
// strand leaves along the normal, bends towards `fall` over its length and drapes over the sphere.
struct SphereHair {
  Vec3f centre;
  float radius = 0.1f;
  int count = 1000;
  int points = 24;
  float length = 0.3f;
  float min_height = 0.0f;
  float curl = 0.6f;       // how fast the strand turns from the normal to `fall`
  Vec3f fall{0.0f, -1.0f, 0.0f};
  std::uint32_t seed = 1;
};
StrandSet generate_sphere_hair(const SphereHair& hair);

// A curtain: `count` strands rooted evenly along the line from `from` to `to`, hanging along
// `direction`.
struct LineCurtain {
  Vec3f from, to;
  int count = 40;
  int points = 20;
  float length = 0.5f;
  Vec3f direction{0.0f, -1.0f, 0.0f};
  float jitter = 0.0f;  // seeded random offset of the roots, metres
  std::uint32_t seed = 1;
};
StrandSet generate_curtain(const LineCurtain& curtain);

// The largest coordinate an OBJ file may give, in metres: the scene file's own limit for
// positions. Far beyond any scene, and far enough below the float range that squared lengths and
// the integration's sums stay finite.
constexpr float kLargestCoordinate = 1e6f;

// Polylines of an OBJ file ("v" and "l" records; every "l" record is one strand, its first
// point the root). The file must be a regular file within the case files' size limit: one that
// is not, or cannot be read, throws app::CaseError naming it. Throws std::runtime_error with the
// line number on a malformed file or a coordinate beyond kLargestCoordinate.
StrandSet read_obj_strands(const std::string& path);

}  // namespace sim
}  // namespace quillmere
