// The crossing test with its per-call parts worked out before: the angle stage as a compare of
// cosines against the flip of the threshold, and the previous frame's closest points kept per
// pair, decide exactly as the test that calls acos and redoes the previous closest points.
#include "nodes/collision/segment_crossing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/collision/segment_geometry.h"

namespace quillmere::collision {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The float `steps` representable values above c (below for negative steps), counting both
// zeros as one value: floats numbered in value order by their bits.
float step_from(float c, std::int32_t steps) {
  std::uint32_t bits;
  std::memcpy(&bits, &c, sizeof bits);
  const std::int64_t magnitude = bits & 0x7fffffffu;
  const std::int64_t k = ((bits & 0x80000000u) != 0 ? -magnitude : magnitude) + steps;
  bits = k < 0 ? 0x80000000u | static_cast<std::uint32_t>(-k) : static_cast<std::uint32_t>(k);
  float out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// The decision as angle_between's callers take it (angle > threshold, or >= when not
// `strictly`), on a cosine that is already a quotient, and as the flip takes it.
bool acos_exceeds(float cosine, float threshold, bool strictly) {
  const float angle = std::acos(std::clamp(cosine, -1.0f, 1.0f));
  return strictly ? angle > threshold : angle >= threshold;
}
bool flip_exceeds(float cosine, float flip) { return std::clamp(cosine, -1.0f, 1.0f) < flip; }

const float kThresholds[] = {1.0f,  0.3f,       0.0f,       -0.0f,      1e-30f, 1e-7f,
                             1.57f, 1.5707964f, 3.1415925f, 3.1415927f, 3.2f,   -1.0f,
                             kNaN,  kInf,       -kInf,      0.785f,     2.5f};

// Every float within 2^16 steps of the flip, of -1, of both zeros and of 1, a stride through
// all of [-1, 1], and cosines out of range: the decision is the same at each.
TEST(CrossingAngle, FlipDecidesAsTheArcCosineAroundItAndEverywhereElse) {
  constexpr std::int32_t kNear = 1 << 16;
  for (const bool strictly : {true, false}) {
    for (const float threshold : kThresholds) {
      SCOPED_TRACE("threshold " + std::to_string(threshold) + (strictly ? " >" : " >="));
      const float flip = acos_flip(threshold, strictly);
      if (strictly) {
        EXPECT_EQ(crossing_angle(threshold).flip, flip);
      }
      std::vector<float> centres = {-1.0f, -0.0f, 0.0f, 1.0f};
      if (flip >= -1.0f && flip <= 1.0f) centres.push_back(flip);
      std::size_t mismatches = 0;
      const auto check = [&](float c) {
        if (acos_exceeds(c, threshold, strictly) != flip_exceeds(c, flip) && mismatches++ < 5) {
          ADD_FAILURE() << "cosine " << c;
        }
      };
      for (const float centre : centres) {
        float c = step_from(centre, -kNear);
        for (std::int32_t k = -kNear; k <= kNear; ++k, c = std::nextafter(c, kInf)) check(c);
      }
      for (float c = -1.0f; c <= 1.0f; c = step_from(c, 4099)) check(c);
      for (const float c : {kNaN, kInf, -kInf, 2.0f, -2.0f, 1.0000001f, -1.0000001f, 3e38f}) {
        check(c);
      }
      EXPECT_EQ(mismatches, 0u);
    }
  }
}

TEST(CrossingAngle, FlipsAtTheEndsForThresholdsOutsideTheAngles) {
  EXPECT_EQ(crossing_angle(-0.5f).flip, 2.0f);   // every angle exceeds it
  EXPECT_EQ(crossing_angle(kNaN).flip, -1.0f);   // none does
  EXPECT_EQ(crossing_angle(4.0f).flip, -1.0f);
  const float flip = crossing_angle(1.0f).flip;
  EXPECT_GT(std::acos(std::nextafter(flip, -kInf)), 1.0f);
  EXPECT_LE(std::acos(flip), 1.0f);
}

Vec3f random_vector(std::mt19937& rng) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_int_distribution<int> scale(-12, 4);
  const Vec3f v{normal(rng), normal(rng), normal(rng)};
  return v * std::ldexp(1.0f, scale(rng));
}

// Vectors of every length down to where the angle is undefined, equal and opposite ones, zeros
// and non-finite ones: turned_beyond agrees with angle_between.
TEST(TurnedBeyond, DecidesAsAngleBetween) {
  std::mt19937 rng(3u);
  std::uniform_int_distribution<int> kind(0, 7);
  for (const float threshold : kThresholds) {
    const CrossingAngle angle = crossing_angle(threshold);
    for (int trial = 0; trial < 20000; ++trial) {
      const Vec3f a = random_vector(rng);
      Vec3f b = random_vector(rng);
      switch (kind(rng)) {
        case 0: b = a; break;
        case 1: b = -a * 3.0f; break;
        case 2: b = Vec3f{}; break;
        case 3: b.y = kNaN; break;
        case 4: b.x = kInf; break;
        case 5: b = a + random_vector(rng) * 1e-4f; break;
        default: break;
      }
      ASSERT_EQ(angle_between(a, b) > threshold, turned_beyond(a, length(a), b, length(b), angle))
          << "threshold " << threshold << " trial " << trial;
    }
  }
}

MovingSegment random_moving(std::mt19937& rng, float motion) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const auto point = [&] { return Vec3f{unit(rng), unit(rng), unit(rng)}; };
  MovingSegment s;
  s.p0 = point();
  s.p1 = point();
  const Vec3f move = point() * motion;
  s.prev0 = s.p0 - move;
  s.prev1 = s.p1 - move + point() * (0.1f * motion);
  return s;
}

// Pairs that swing through each other about as often as not, some resting, some of zero
// length: the kept previous closest points and the flip give the acos test's answer.
TEST(SegmentsCrossedWithPreviousPair, DecidesAsTheTestThatRedoesIt) {
  std::mt19937 rng(11u);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  int crossings = 0;
  for (const float threshold : {1.0f, 0.3f, 2.0f, -1.0f, kNaN}) {
    const CrossingAngle angle = crossing_angle(threshold);
    for (int trial = 0; trial < 20000; ++trial) {
      MovingSegment strand = random_moving(rng, 1.5f);
      MovingSegment collider = random_moving(rng, unit(rng) < 0.3f ? 0.0f : 1.0f);
      if (unit(rng) < 0.05f) strand.p1 = strand.p0;
      if (unit(rng) < 0.05f) collider = {collider.p0, collider.p0, collider.prev0, collider.prev0};
      if (unit(rng) < 0.05f) strand = {strand.p0, strand.p1, strand.p0, strand.p1};
      const Vec3f d = segment_closest_points(strand.p0, strand.p1, collider.p0, collider.p1).d;
      const bool expected = segments_crossed(d, strand, collider, threshold);
      const PreviousPair before = previous_pair(strand, collider);
      ASSERT_EQ(segments_crossed(d, length(d), strand, collider, before, angle), expected)
          << "threshold " << threshold << " trial " << trial;
      crossings += expected;
    }
  }
  EXPECT_GT(crossings, 1000);  // the trials reach the pierce stage and find crossings
}

}  // namespace
}  // namespace quillmere::collision
