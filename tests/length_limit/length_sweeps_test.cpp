// The length limit kernel: one point adjustment, then whole strands.
#include "nodes/length_limit/length_sweeps.h"

#include <cmath>
#include <ostream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/vec3_matchers.h"

namespace quillmere {
namespace length_limit {
namespace {

constexpr float kTolerance = 2e-6f;

auto IsNearPoint(Vec3f expected) { return testing::IsNearVec(expected, kTolerance); }

std::vector<::testing::Matcher<Vec3f>> near_points(const std::vector<Vec3f>& points) {
  return testing::near_points(points, kTolerance);
}

struct AdjustCase {
  const char* name;
  Vec3f p, q, rest;
  float max_length, weight, range;
  Vec3f expected;
};

// Each case traces one adjust_point call: p is first bounded to within |max_length| of q along
// q→p, then moved weight/range of the way back towards rest. In "long segment", (0,3,4) is 5 from
// the origin, so a limit of 1 scales it to (0,0.6,0.8). In "quarter of the way back", the clamp
// gives (1,0,0), and 1/4 of the way to (3,0,0) gives 1.5. A weight at or above a positive range
// lands exactly on rest, while a range or weight at or below 0 leaves the clamped point.
TEST(AdjustPoint, BoundsTheSegmentThenPullsBack) {
  const Vec3f origin{0.0f, 0.0f, 0.0f};
  const AdjustCase cases[] = {
      {"short segment stays", {0.5f, 0.0f, 0.0f}, origin, {9.0f, 9.0f, 9.0f}, 1.0f, 0.0f, 1.0f,
       {0.5f, 0.0f, 0.0f}},
      {"segment at the limit stays", {0.0f, 1.0f, 0.0f}, origin, {9.0f, 9.0f, 9.0f}, 1.0f, 0.0f,
       1.0f, {0.0f, 1.0f, 0.0f}},
      {"long segment pulled in along itself", {0.0f, 3.0f, 4.0f}, origin, {9.0f, 9.0f, 9.0f},
       1.0f, 0.0f, 1.0f, {0.0f, 0.6f, 0.8f}},
      {"neighbour away from the origin", {5.0f, 2.0f, 2.0f}, {1.0f, 2.0f, 2.0f},
       {9.0f, 9.0f, 9.0f}, 2.0f, 0.0f, 1.0f, {3.0f, 2.0f, 2.0f}},
      {"negative length mirrors through the neighbour", {3.0f, 0.0f, 0.0f}, origin,
       {9.0f, 9.0f, 9.0f}, -1.0f, 0.0f, 1.0f, {-1.0f, 0.0f, 0.0f}},
      {"zero length collapses onto the neighbour", {3.0f, 0.0f, 0.0f}, origin,
       {9.0f, 9.0f, 9.0f}, 0.0f, 0.0f, 1.0f, origin},
      {"tiny segment is not rescaled", {5e-7f, 0.0f, 0.0f}, origin, {9.0f, 9.0f, 9.0f}, 0.0f,
       0.0f, 1.0f, {5e-7f, 0.0f, 0.0f}},
      {"quarter of the way back", {3.0f, 0.0f, 0.0f}, origin, {3.0f, 0.0f, 0.0f}, 1.0f, 1.0f,
       4.0f, {1.5f, 0.0f, 0.0f}},
      {"weight equal to range snaps back", {3.0f, 0.0f, 0.0f}, origin, {3.0f, 4.0f, 0.0f}, 1.0f,
       2.0f, 2.0f, {3.0f, 4.0f, 0.0f}},
      {"weight above range snaps back", {3.0f, 0.0f, 0.0f}, origin, {3.0f, 4.0f, 0.0f}, 1.0f,
       5.0f, 2.0f, {3.0f, 4.0f, 0.0f}},
      {"range 0 turns pull-back off", {3.0f, 0.0f, 0.0f}, origin, {3.0f, 4.0f, 0.0f}, 1.0f,
       1.0f, 0.0f, {1.0f, 0.0f, 0.0f}},
      {"negative range turns pull-back off", {3.0f, 0.0f, 0.0f}, origin, {3.0f, 4.0f, 0.0f},
       1.0f, 1.0f, -1.0f, {1.0f, 0.0f, 0.0f}},
      {"negative weight turns pull-back off", {3.0f, 0.0f, 0.0f}, origin, {3.0f, 4.0f, 0.0f},
       1.0f, -1.0f, 1.0f, {1.0f, 0.0f, 0.0f}},
  };
  // Each case works on its own copy of p, because adjust_point rewrites the point in place.
  for (const AdjustCase& c : cases) {
    SCOPED_TRACE(c.name);
    Vec3f p = c.p;
    adjust_point(p, c.q, c.rest, c.max_length, c.weight, c.range);
    EXPECT_THAT(p, IsNearPoint(c.expected));
  }
}

// input is copied into the output vector and adjusted. lengths holds one limit per segment,
// weights one per point, and settings is {range, sweep count, keep root, keep tip}.
struct StrandCase {
  const char* name;
  std::vector<Vec3f> input;
  std::vector<float> lengths;
  std::vector<float> weights;
  SweepSettings settings;
  std::vector<Vec3f> expected;
};

// On the straight strand the segments are 2 and the limits 1. One forward sweep keeps the root and
// pulls (2,0,0) to (1,0,0), then pulls (4,0,0) to within 1 of that, giving (2,0,0). With the tip
// kept and two sweeps, the forward sweep leaves (0,1,4) in x. The backward sweep then pulls the
// inner point to (3,0,0) and the root to (2,0,0). A sweep count of 0 or below leaves the input
// unchanged.
TEST(LimitStrand, SweepsAlternateAndHonourTheSwitches) {
  const std::vector<Vec3f> straight = {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}};
  const std::vector<Vec3f> bent = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}};
  const std::vector<float> ones = {1, 1, 1};
  const std::vector<float> no_weights = {0, 0, 0};
  const StrandCase cases[] = {
      {"no sweeps", straight, ones, no_weights, {0.0f, 0, false, false}, straight},
      {"negative sweep count", straight, ones, no_weights, {0.0f, -3, false, false}, straight},
      {"forward sweep pulls towards the root", straight, ones, no_weights,
       {0.0f, 1, false, false}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
      {"forward sweep with the tip kept", straight, ones, no_weights, {0.0f, 1, false, true},
       {{0, 0, 0}, {1, 0, 0}, {4, 0, 0}}},
      // Sweep 1 runs backwards from the kept tip, so the root is drawn towards it.
      {"backward sweep pulls towards the tip", straight, ones, no_weights,
       {0.0f, 2, false, true}, {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}}},
      // The inner point ends where the last (backward) sweep put it, against the kept tip.
      {"root and tip both kept", straight, ones, no_weights, {0.0f, 4, true, true},
       {{0, 0, 0}, {3, 0, 0}, {4, 0, 0}}},
      {"two points, tip kept: only backward sweeps move the root",
       {{0, 0, 0}, {0, 0, 3}}, {1}, {0, 0}, {0.0f, 1, false, true}, {{0, 0, 0}, {0, 0, 3}}},
      {"two points, tip kept, second sweep", {{0, 0, 0}, {0, 0, 3}}, {1}, {0, 0},
       {0.0f, 2, false, true}, {{0, 0, 2}, {0, 0, 3}}},
      {"one point", {{1, 2, 3}}, {}, {0}, {1.0f, 5, false, false}, {{1, 2, 3}}},
      {"one point, tip kept", {{1, 2, 3}}, {}, {0}, {1.0f, 5, false, true}, {{1, 2, 3}}},
      {"segments within their lengths", {{0, 0, 0}, {0.5f, 0, 0}, {0.5f, 0.75f, 0}}, ones,
       {0.5f, 0.25f, 1}, {2.0f, 6, false, false}, {{0, 0, 0}, {0.5f, 0, 0}, {0.5f, 0.75f, 0}}},
      {"weights at the range snap every point back", straight, ones, {3, 3, 3},
       {3.0f, 5, false, false}, straight},
      {"half-way pull-back, forward then backward", bent, ones, {0, 1, 1},
       {2.0f, 2, false, false},
       {{0.8242848f, 0.1169687f, 0}, {1.8143661f, 0.2574644f, 0}, {1.8712678f, 1.4850713f, 0}}},
  };
  // One working vector serves every case, so each call must fully replace what the previous case
  // left in it.
  std::vector<Vec3f> working;
  for (const StrandCase& c : cases) {
    SCOPED_TRACE(c.name);
    limit_strand(c.input, c.lengths, c.weights, c.settings, working);
    EXPECT_THAT(working, ::testing::ElementsAreArray(near_points(c.expected)));
  }
}

// Three sweeps run forward, backward and forward. The last one moves the tip, so every segment
// must end within its limit. The 1e-6 relative slack allows for rounding in the rescale.
TEST(LimitStrand, KeptEndsAreExactAndEverySegmentEndsWithinItsLimit) {
  // A wavy strand stretched to about three times its lengths, without pull-back: after a forward
  // sweep that adjusts the tip, no segment is longer than its limit.
  std::vector<Vec3f> input;
  std::vector<float> lengths;
  // Points lie 3 apart in x with a small wave, while limits cycle 0.5, 0.625, 0.75 through i % 3,
  // so every segment starts far over its limit.
  for (int i = 0; i < 16; ++i) {
    const float t = static_cast<float>(i);
    input.push_back({3.0f * t, std::sin(t), 0.5f * std::cos(2.0f * t)});
    lengths.push_back(0.5f + 0.125f * static_cast<float>(i % 3));
  }
  const std::vector<float> weights(input.size(), 0.0f);
  std::vector<Vec3f> working;

  limit_strand(input, lengths, weights, {0.0f, 3, false, false}, working);
  // Writing j + 1 < size rather than j < size - 1 keeps the loop from underflowing if the result
  // were empty.
  for (std::size_t j = 0; j + 1 < working.size(); ++j) {
    EXPECT_LE(length(working[j + 1] - working[j]), lengths[j] * (1.0f + 1e-6f)) << j;
  }

  // With both ends kept, the root and tip must come back bit for bit, which is why EXPECT_EQ is
  // used here and not the tolerance matcher.
  limit_strand(input, lengths, weights, {0.0f, 7, true, true}, working);
  EXPECT_EQ(working.front(), input.front());
  EXPECT_EQ(working.back(), input.back());
}

// The working vector starts with 40 stale points, and only the 2 computed points may remain.
// (0,4,0) is 4 from the root with a limit of 1, so it lands at (0,1,0).
TEST(LimitStrand, WorkingStrandIsReplacedNotAppended) {
  std::vector<Vec3f> working(40, Vec3f{7.0f, 7.0f, 7.0f});
  const std::vector<Vec3f> input = {{0, 0, 0}, {0, 4, 0}};
  const float lengths[] = {1.0f};
  const float weights[] = {0.0f, 0.0f};
  limit_strand(input, lengths, weights, {0.0f, 1, false, false}, working);
  EXPECT_THAT(working, ::testing::ElementsAreArray(near_points({{0, 0, 0}, {0, 1, 0}})));

  // Empty input yields an empty result even with 3 sweeps requested and non-empty limit and weight
  // arrays.
  limit_strand({}, lengths, weights, {0.0f, 3, false, false}, working);
  EXPECT_TRUE(working.empty());
}

}  // namespace
}  // namespace length_limit
}  // namespace quillmere
