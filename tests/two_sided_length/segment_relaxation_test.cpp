// The two-sided length constraint kernel: the force split, then whole strands.
#include "nodes/two_sided_length/segment_relaxation.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/vec3_matchers.h"

namespace quillmere {
namespace two_sided_length {
namespace {

// The allowed difference per component for the whole-strand cases, through near_points below.
constexpr float kTolerance = 1e-6f;
// NaN and infinity as forces in the force split cases.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Binds kTolerance so each case can pass just its expected points to ElementsAreArray.
std::vector<::testing::Matcher<Vec3f>> near_points(const std::vector<Vec3f>& points) {
  return testing::near_points(points, kTolerance);
}

// Each share is the other end's force over the sum. For forces 3 and 1, first = 1/4 and second =
// 3/4, so the end with the greater force moves less. For 0 and 2, the first end takes all of it. A
// NaN force gives the even split.
TEST(ForceSplit, GreaterForceMovesLess) {
  struct Case {
    float f, f_next;
    float first, second;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 0.5f, 0.5f},
      {0.0f, 0.0f, 0.5f, 0.5f},
      {3.0f, 1.0f, 0.25f, 0.75f},
      {1.0f, 3.0f, 0.75f, 0.25f},
      {0.0f, 2.0f, 1.0f, 0.0f},
      {kNaN, 1.0f, 0.5f, 0.5f},
      {1.0f, kNaN, 0.5f, 0.5f},
      {kInf, 1.0f, 0.0f, 1.0f},
      // Unequal forces summing to 0 or to no number: the even split, never a division by zero.
      {2.0f, -2.0f, 0.5f, 0.5f},
      {-0.5f, 0.5f, 0.5f, 0.5f},
      {kInf, -kInf, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "forces " << c.f << ", " << c.f_next);
    // EXPECT_FLOAT_EQ allows a few ulps, so shares such as 0.25 need not be bit-exact here.
    const Split s = force_split(c.f, c.f_next);
    EXPECT_FLOAT_EQ(s.first, c.first);
    EXPECT_FLOAT_EQ(s.second, c.second);
  }
}

// `settings` is brace-initialised below in the order iterations, factor, keep first point, keep
// last point.
struct StrandCase {
  const char* name;
  std::vector<Vec3f> points;
  std::vector<float> lengths;
  std::vector<float> forces;  // empty: no force weighting
  RelaxSettings settings;
  std::vector<Vec3f> expected;
};

// Without forces, each end moves factor × excess / 2. For "half factor, two iterations": the
// excess is 1, so each end moves 0.25 to 0.25 and 1.75. The excess is then 0.5, each end moves
// 0.125, and they end at 0.375 and 1.625. A kept end does not move, and its share is not given to
// the other end.
TEST(RelaxStrand, MovesBothEndsOfEverySegment) {
  const std::vector<Vec3f> stretched = {{0, 0, 0}, {2, 0, 0}};
  const RelaxSettings once{1, 1.0f, false, false};
  const StrandCase cases[] = {
      {"both points move a quarter of the length", stretched, {1}, {}, once,
       {{0.5f, 0, 0}, {1.5f, 0, 0}}},
      {"kept root: the tip moves half the excess", stretched, {1}, {}, {1, 1.0f, true, false},
       {{0, 0, 0}, {1.5f, 0, 0}}},
      {"kept tip: the root moves half the excess", stretched, {1}, {}, {1, 1.0f, false, true},
       {{0.5f, 0, 0}, {2, 0, 0}}},
      {"both ends kept", stretched, {1}, {}, {5, 1.0f, true, true}, stretched},
      {"compressed segment is pushed apart", {{0, 0, 0}, {0, 0.5f, 0}}, {1}, {}, once,
       {{0, -0.25f, 0}, {0, 0.75f, 0}}},
      {"factor 0", stretched, {1}, {}, {10, 0.0f, false, false}, stretched},
      {"no iterations", stretched, {1}, {}, {0, 1.0f, false, false}, stretched},
      {"negative iterations", stretched, {1}, {}, {-2, 1.0f, false, false}, stretched},
      {"half factor, two iterations", stretched, {1}, {}, {2, 0.5f, false, false},
       {{0.375f, 0, 0}, {1.625f, 0, 0}}},
      {"forces 3 and 1 split a quarter and three quarters", stretched, {1}, {3, 1}, once,
       {{0.25f, 0, 0}, {1.25f, 0, 0}}},
      {"forces 1 and 3", stretched, {1}, {1, 3}, once, {{0.75f, 0, 0}, {1.75f, 0, 0}}},
      {"equal forces", stretched, {1}, {7, 7}, once, {{0.5f, 0, 0}, {1.5f, 0, 0}}},
      {"opposite forces give the even split", stretched, {1}, {2, -2}, once,
       {{0.5f, 0, 0}, {1.5f, 0, 0}}},
      // A segment of at most 1e-6 is used unnormalised, so its points hardly move.
      {"tiny segment", {{0, 0, 0}, {1e-7f, 0, 0}}, {1}, {}, once,
       {{-5e-8f, 0, 0}, {1.5e-7f, 0, 0}}},
      // Both segments are measured on the same start positions: the inner point's two
      // corrections cancel, where a point-by-point update would move it.
      {"corrections are summed on the start positions", {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}},
       {1, 1}, {}, once, {{0.5f, 0, 0}, {2, 0, 0}, {3.5f, 0, 0}}},
      {"forces weight each segment apart", {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}}, {1, 1},
       {3, 1, 1}, once, {{0.25f, 0, 0}, {1.75f, 0, 0}, {3.5f, 0, 0}}},
      {"kept root's share is not passed on", {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}}, {1, 1}, {},
       {1, 1.0f, true, false}, {{0, 0, 0}, {2, 0, 0}, {3.5f, 0, 0}}},
  };
  // One scratch vector for all cases, as callers reuse it. The StaleScratch test checks that this
  // is harmless.
  std::vector<Vec3f> displacements;
  for (const StrandCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Vec3f> points = c.points;
    relax_strand(points, c.lengths, c.forces,
                 c.settings, displacements);
    EXPECT_THAT(points, ::testing::ElementsAreArray(near_points(c.expected)));
  }
}

// With no segment to measure, neither a one-point strand nor an empty one is touched, even with 4
// iterations.
TEST(RelaxStrand, FewerThanTwoPointsAreLeftAlone) {
  std::vector<Vec3f> displacements;
  std::vector<Vec3f> one = {{1, 2, 3}};
  relax_strand(one, {}, {}, {4, 1.0f, false, false}, displacements);
  EXPECT_THAT(one, ::testing::ElementsAre(Vec3f{1, 2, 3}));
  std::vector<Vec3f> none;
  relax_strand(none, {}, {}, {4, 1.0f, false, false}, displacements);
  EXPECT_TRUE(none.empty());
}

TEST(RelaxStrand, ConvergesToTheTargetLengths) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
  std::uniform_real_distribution<float> target(0.5f, 1.5f);
  // All forces are positive and close together, so the shares stay near one half and never fall
  // back to the even split.
  std::uniform_real_distribution<float> force(1.0f, 1.5f);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    const bool weighted = trial % 2 == 1;
    // A strand that heads along x with a jitter, its segments up to twice their targets.
    std::vector<Vec3f> points = {{0, 0, 0}};
    // The force list starts with one entry for the root, so it ends with 13 forces for 13 points.
    std::vector<float> lengths, forces = {force(random)};
    for (int i = 0; i < 12; ++i) {
      lengths.push_back(target(random));
      // The x step is the target times 1.0 to 2.0, plus a y and z jitter of up to ±1.
      points.push_back(points.back() + Vec3f{lengths.back() * (1.5f + 0.5f * coordinate(random)),
                                             coordinate(random), coordinate(random)});
      forces.push_back(force(random));
    }
    const Vec3f root = points.front();
    std::vector<Vec3f> displacements;
    relax_strand(points, lengths, weighted ? Span<const float>(forces) : Span<const float>(),
                 {2000, 0.5f, true, false}, displacements);
    // Exact equality: a kept root must not drift by even one bit over 2000 iterations.
    EXPECT_EQ(points.front(), root);
    for (std::size_t j = 0; j + 1 < points.size(); ++j) {
      EXPECT_NEAR(length(points[j + 1] - points[j]), lengths[j], 1e-3f) << "segment " << j;
    }
  }
}

// The same strand is relaxed once with an empty scratch vector and once with 50 leftover garbage
// entries. The results must be equal, so relax_strand must not depend on the scratch vector's
// earlier size or contents.
TEST(RelaxStrand, StaleScratchDoesNotLeakIntoTheNextStrand) {
  const std::vector<Vec3f> start = {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}};
  const float lengths[] = {1.0f, 1.0f};
  const RelaxSettings settings{3, 0.75f, false, false};

  std::vector<Vec3f> fresh = start;
  std::vector<Vec3f> clean;
  relax_strand(fresh, lengths, {}, settings, clean);

  std::vector<Vec3f> reused = start;
  std::vector<Vec3f> stale(50, Vec3f{9.0f, -9.0f, 9.0f});
  relax_strand(reused, lengths, {}, settings, stale);
  EXPECT_EQ(reused, fresh);
}

}  // namespace
}  // namespace two_sided_length
}  // namespace quillmere
