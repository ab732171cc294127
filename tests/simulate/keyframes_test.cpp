// Keyframed transforms and the rotation helpers under them, against hand-worked turns.
#include "simulate/scene/keyframes.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/vec3_matchers.h"

namespace quillmere {
namespace sim {
namespace {

using quillmere::testing::IsNearVec;

// Used for the exact-looking rotations. The shortest-arc check below allows 1e-4, since its
// directions are normalised first.
constexpr float kTolerance = 2e-6f;

TEST(Sample, HoldsEasesAndTurnsAboutThePivot) {
  // Translation 0 at frame 0 and (8, 0, 0) at frame 4, eased by smoothstep u² (3 - 2u).
  Track slide;
  slide.keys = {{0.0f, {}, {}}, {4.0f, {8.0f, 0.0f, 0.0f}, {}}};
  // A quarter turn about +z about the pivot (1, 0, 0): (x, y, z) goes to (1 - y, x - 1, z).
  Track turn;
  // Rotation angles in track keys are in degrees. The single key at frame 2 is held at frames 0
  // and 9 alike. (2, 0, 5) maps to (1 - 0, 2 - 1, 5) = (1, 1, 5).
  turn.pivot = {1.0f, 0.0f, 0.0f};
  turn.keys = {{2.0f, {}, {0.0f, 0.0f, 90.0f}}};
  // X first, then Y: (0, 1, 0) turns to (0, 0, 1) about X, then to (1, 0, 0) about Y.
  Track euler;
  euler.keys = {{0.0f, {}, {90.0f, 90.0f, 0.0f}}};
  struct Case {
    const char* what;
    const Track& track;
    float frame;
    Vec3f point, want;
  };
  // A default Track has no keys, and sampling it gives a transform that leaves every point where
  // it is.
  const Track none;
  const Case cases[] = {
      {"no keys: the identity", none, 3.0f, {1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}},
      {"before the first key: held", slide, -5.0f, {0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
      {"a quarter of the way: eased to 0.15625", slide, 1.0f, {0.0f, 1.0f, 0.0f}, {1.25f, 1.0f, 0.0f}},
      {"half way", slide, 2.0f, {0.0f, 1.0f, 0.0f}, {4.0f, 1.0f, 0.0f}},
      {"three quarters: eased to 0.84375", slide, 3.0f, {0.0f, 1.0f, 0.0f}, {6.75f, 1.0f, 0.0f}},
      {"after the last key: held", slide, 40.0f, {0.0f, 1.0f, 0.0f}, {8.0f, 1.0f, 0.0f}},
      {"one key: held everywhere, turning about the pivot", turn, 0.0f, {2.0f, 0.0f, 5.0f}, {1.0f, 1.0f, 5.0f}},
      {"the pivot itself stays", turn, 9.0f, {1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
      {"Euler angles X, then Y", euler, 0.0f, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(apply(sample(c.track, c.frame), c.point), IsNearVec(c.want, kTolerance)) << c.what;
  }
}

TEST(ShortestArc, TurnsTheFirstDirectionOntoTheSecond) {
  struct Case {
    const char* what;
    Vec3f u, v;
  };
  const Case cases[] = {
      {"a quarter turn", {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
      {"unnormalised, oblique", {2.0f, 1.0f, -1.0f}, {-0.5f, 3.0f, 0.25f}},
      {"the same direction", {0.0f, 0.0f, 3.0f}, {0.0f, 0.0f, 1.0f}},
      {"opposite", {0.0f, 1.0f, 0.0f}, {0.0f, -2.0f, 0.0f}},
      {"opposite along x, where the first axis tried is parallel", {1.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}},
      {"nearly opposite", {0.0f, 1.0f, 0.0f}, {1e-4f, -1.0f, 0.0f}},
  };
  // Each q must have unit norm and carry normalised u onto normalised v. The opposite cases have
  // no single turning axis, so any perpendicular axis passes.
  for (const Case& c : cases) {
    const auto q = shortest_arc(c.u, c.v);
    const float norm = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    EXPECT_NEAR(norm, 1.0f, kTolerance) << c.what;
    EXPECT_THAT(rotate(q, normalized(c.u)), IsNearVec(normalized(c.v), 1e-4f)) << c.what;
  }
}

TEST(Quaternion, ProductAppliesTheRightFactorFirstAndAVanishingOneNormalisesToTheIdentity) {
  // These angles are radians, π/2 rounded to float, unlike the degrees in track keys.
  const auto about_x = quaternion_of_euler({1.5707964f, 0.0f, 0.0f});
  const auto about_y = quaternion_of_euler({0.0f, 1.5707964f, 0.0f});
  const Vec3f v{0.0f, 1.0f, 0.0f};
  // product(about_y, about_x) applies about_x first: (0, 1, 0) goes to (0, 0, 1) about X, then to
  // (1, 0, 0) about Y.
  EXPECT_THAT(rotate(product(about_y, about_x), v), IsNearVec(rotate(about_y, rotate(about_x, v)), kTolerance));
  EXPECT_THAT(rotate(product(about_y, about_x), v), IsNearVec((Vec3f{1.0f, 0.0f, 0.0f}), kTolerance));
  EXPECT_THAT(rotate(conjugate(about_x), rotate(about_x, v)), IsNearVec(v, kTolerance));
  // A quaternion with only w set normalises to exactly the identity whether it is zero, larger
  // than one or tiny. For zero, the identity is the fallback rather than a division by a zero
  // norm.
  for (const float w : {0.0f, 2.0f, 1e-20f}) {
    const auto q = normalized_quat({w, 0.0f, 0.0f, 0.0f});
    EXPECT_TRUE(q.w == 1.0f && q.x == 0.0f && q.y == 0.0f && q.z == 0.0f) << "from w = " << w;
  }
}

}  // namespace
}  // namespace sim
}  // namespace quillmere
