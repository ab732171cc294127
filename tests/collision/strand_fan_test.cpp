// A strand's segments against one collision segment in lanes, on every instruction set the build
// dispatches to: each slot's results against segment_closest_points, bit for bit (NaNs of any
// sign alike), for strands of every length around the vector widths and for the pair kinds the
// routine branches on.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "nodes/collision/closest_point_lanes.h"
#include "nodes/collision/segment_geometry.h"

namespace quillmere::collision {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::uint32_t bits(float f) {
  if (std::isnan(f)) return 0x7fc00000u;
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// A strand of `count` points: a random walk with repeated points (zero-length segments), a
// stretch along the collision segment (parallel), and now and then a NaN, infinite or huge
// coordinate.
std::vector<Vec3f> strand_points(std::mt19937& rng, std::size_t count, Vec3f along) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<Vec3f> points;
  Vec3f p{unit(rng), unit(rng), unit(rng)};
  for (std::size_t i = 0; i < count; ++i) {
    points.push_back(p);
    switch (i % 7) {
      case 2: break;                              // the next point repeats this one
      case 4: p += along * 0.3f; break;           // parallel to the collision segment
      default: p += Vec3f{unit(rng), unit(rng), unit(rng)} * 0.4f; break;
    }
  }
  if (count > 5) points[count / 2].y = count % 3 == 0 ? kNaN : (count % 3 == 1 ? kInf : 3e30f);
  return points;
}

TEST(StrandFan, EverySlotMatchesTheScalarRoutineOnEveryTarget) {
  std::mt19937 rng(17u);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const std::array<std::array<Vec3f, 2>, 4> colliders = {{
      {Vec3f{0.1f, 0.2f, 0.3f}, Vec3f{0.5f, -0.4f, 0.2f}},
      {Vec3f{0.3f, 0.3f, 0.3f}, Vec3f{0.3f, 0.3f, 0.3f}},  // a point
      {Vec3f{-0.2f, 0.0f, 0.1f}, Vec3f{0.7f, 0.0f, 0.1f}},
      {Vec3f{2e6f, 0.0f, 0.0f}, Vec3f{2e6f, 1.0f, 0.0f}},  // far away
  }};
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    const std::string name = hwy::TargetName(target);
    StrandFan fan;
    // Lengths on both sides of every vector width, and a strand that shrinks after a long one.
    for (const std::size_t count : {2u, 3u, 5u, 8u, 9u, 16u, 17u, 24u, 33u, 70u, 4u}) {
      const Vec3f along = colliders[0][1] - colliders[0][0];
      const std::vector<Vec3f> points = strand_points(rng, count, along);
      fan.assign(points.data(), points.size(), colliders.size());
      ASSERT_EQ(fan.segments(), count - 1);
      for (std::size_t slot = 0; slot < colliders.size(); ++slot) {
        fan.measure(slot, colliders[slot][0], colliders[slot][1]);
      }
      for (std::size_t slot = 0; slot < colliders.size(); ++slot) {
        for (std::size_t k = 0; k + 1 < count; ++k) {
          const Vec3f d = segment_closest_points(points[k], points[k + 1], colliders[slot][0],
                                                 colliders[slot][1])
                              .d;
          const Vec3f got = fan.d(slot, k);
          ASSERT_TRUE(bits(got.x) == bits(d.x) && bits(got.y) == bits(d.y) &&
                      bits(got.z) == bits(d.z) && bits(fan.length(slot, k)) == bits(length(d)))
              << name << " strand of " << count << " slot " << slot << " segment " << k << ": "
              << got.x << " " << got.y << " " << got.z << " against " << d.x << " " << d.y
              << " " << d.z;
        }
      }
    }
    hwy::SetSupportedTargetsForTest(0);
  }
}

}  // namespace
}  // namespace quillmere::collision
