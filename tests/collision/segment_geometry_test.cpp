#include "nodes/collision/segment_geometry.h"

#include <cmath>
#include <random>
#include <ostream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nodes/collision/segment_crossing.h"
#include "tests/collision/vec_matchers.h"

namespace quillmere::collision {
namespace {

using testing::IsNearVec;
using testing::kFloatTolerance;

struct ClosestCase {
  std::string name;
  Vec3f p0, p1, q0, q1;
  Vec3f d;
  float s, t;
};

void PrintTo(const ClosestCase& c, std::ostream* os) { *os << c.name; }

class SegmentClosestPoints : public ::testing::TestWithParam<ClosestCase> {};

TEST_P(SegmentClosestPoints, FindsTheClosestPair) {
  const ClosestCase& c = GetParam();
  const ClosestPoints r = segment_closest_points(c.p0, c.p1, c.q0, c.q1);
  EXPECT_THAT(r.d, IsNearVec(c.d, kFloatTolerance));
  EXPECT_NEAR(r.s, c.s, kFloatTolerance);
  EXPECT_NEAR(r.t, c.t, kFloatTolerance);
  EXPECT_THAT(r.on_q, IsNearVec(c.q0 + c.t * (c.q1 - c.q0), kFloatTolerance));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentClosestPoints,
    ::testing::Values(
        ClosestCase{"skew_interior", {-1, 0, 0}, {1, 0, 0}, {0, -1, 1}, {0, 1, 1}, {0, 0, -1},
                    0.5f, 0.5f},
        // Parallel: P's start projected onto Q.
        ClosestCase{"parallel_start_projects", {0, 0, 0}, {1, 0, 0}, {-1, 1, 0}, {2, 1, 0},
                    {0, -1, 0}, 0.0f, 1.0f / 3.0f},
        // Nearly parallel (a c - b^2 = 2^-28, below 1e-8): still P's start projected onto Q,
        // where solving the two parameters would put Q's point near P's end (t = 0.375).
        ClosestCase{"nearly_parallel_start_projects", {0.25f, 0.5f, 0}, {0.375f, 0.5f, 0},
                    {0, 0, 0}, {1, 1.0f / 2048.0f, 0}, {-0.00024414f, 0.49987781f, 0}, 0.0f,
                    0.25024414f},
        // Parallel with P's start beyond Q's start: Q clamps to 0 and P re-solves against it.
        ClosestCase{"parallel_clamped", {0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {2, 1, 0},
                    {0, -1, 0}, 0.5f, 0.0f},
        ClosestCase{"collinear_overlap", {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {3, 0, 0}, {0, 0, 0},
                    0.5f, 0.0f},
        ClosestCase{"touching_ends", {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, 1.0f,
                    0.0f},
        ClosestCase{"end_to_end", {0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {2, 2, 0}, {-1, -1, 0}, 1.0f,
                    0.0f},
        ClosestCase{"s_beyond_end", {0, 0, 0}, {1, 0, 0}, {3, -1, 1}, {3, 1, 1}, {-2, 0, -1},
                    1.0f, 0.5f},
        ClosestCase{"p_is_a_point", {0, 0, 0}, {0, 0, 0}, {-1, 1, 0}, {1, 1, 0}, {0, -1, 0},
                    0.0f, 0.5f},
        ClosestCase{"both_points", {0, 0, 0}, {0, 0, 0}, {0, 3, 0}, {0, 3, 0}, {0, -3, 0}, 0.0f,
                    0.0f}),
    [](const auto& test) { return test.param.name; });

// Seeded random pairs against a dense sampling of both parameters: the routine's distance is
// never above the sampled minimum and never further below it than the sampling step allows.
TEST(SegmentClosestPointsRandom, MatchesSampledMinimum) {
  std::mt19937 rng(20240611u);
  std::uniform_real_distribution<float> coord(-2.0f, 2.0f);
  const auto point = [&] { return Vec3f{coord(rng), coord(rng), coord(rng)}; };
  constexpr int kSteps = 200;
  for (int trial = 0; trial < 300; ++trial) {
    const Vec3f p0 = point(), p1 = point(), q0 = point(), q1 = point();
    const ClosestPoints r = segment_closest_points(p0, p1, q0, q1);
    ASSERT_GE(r.s, 0.0f);
    ASSERT_LE(r.s, 1.0f);
    ASSERT_GE(r.t, 0.0f);
    ASSERT_LE(r.t, 1.0f);
    ASSERT_THAT(r.d, IsNearVec((p0 + r.s * (p1 - p0)) - (q0 + r.t * (q1 - q0)), 1e-4f));

    float sampled = INFINITY;
    for (int i = 0; i <= kSteps; ++i) {
      const Vec3f a = p0 + (static_cast<float>(i) / kSteps) * (p1 - p0);
      for (int j = 0; j <= kSteps; ++j) {
        const Vec3f b = q0 + (static_cast<float>(j) / kSteps) * (q1 - q0);
        sampled = std::fmin(sampled, length(a - b));
      }
    }
    const float step = (length(p1 - p0) + length(q1 - q0)) / kSteps;
    const float dist = length(r.d);
    EXPECT_LE(dist, sampled + 1e-4f) << "trial " << trial;
    EXPECT_GE(dist, sampled - step) << "trial " << trial;
  }
}

TEST(LinePlaneIntersection, ParallelDirectionHasNoIntersection) {
  Vec3f hit{7, 7, 7};
  EXPECT_FALSE(line_plane_intersection({0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, hit));
  EXPECT_THAT(hit, IsNearVec(Vec3f{7, 7, 7}, 0.0f));
  ASSERT_TRUE(line_plane_intersection({0, 0, 1}, {1, 0, -2}, {0, 0, 0}, {0, 0, 1}, hit));
  EXPECT_THAT(hit, IsNearVec(Vec3f{0.5f, 0, 0}, kFloatTolerance));
}

struct TriangleCase {
  std::string name;
  Vec3f a0, a1;
  Vec3f t0, t1, t2;
  bool pierces;
};

void PrintTo(const TriangleCase& c, std::ostream* os) { *os << c.name; }

class SegmentTriangle : public ::testing::TestWithParam<TriangleCase> {};

TEST_P(SegmentTriangle, Pierces) {
  const TriangleCase& c = GetParam();
  EXPECT_EQ(segment_pierces_triangle(c.a0, c.a1, c.t0, c.t1, c.t2), c.pierces);
}

constexpr Vec3f kT0{0, 0, 0}, kT1{1, 0, 0}, kT2{0, 1, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentTriangle,
    ::testing::Values(
        TriangleCase{"through_interior", {0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, kT0, kT1, kT2, true},
        TriangleCase{"other_winding", {0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, kT0, kT2, kT1, true},
        TriangleCase{"slanted", {-0.3f, 0.2f, -1}, {0.7f, 0.2f, 1}, kT0, kT1, kT2, true},
        TriangleCase{"outside", {0.8f, 0.8f, -1}, {0.8f, 0.8f, 1}, kT0, kT1, kT2, false},
        TriangleCase{"short_of_plane", {0.2f, 0.2f, 0.5f}, {0.2f, 0.2f, 1}, kT0, kT1, kT2,
                     false},
        TriangleCase{"ends_on_plane_inside", {0.2f, 0.2f, 1}, {0.2f, 0.2f, 0}, kT0, kT1, kT2,
                     true},
        TriangleCase{"in_plane", {0.1f, 0.1f, 0}, {0.5f, 0.1f, 0}, kT0, kT1, kT2, false},
        TriangleCase{"on_edge", {0.5f, 0, -1}, {0.5f, 0, 1}, kT0, kT1, kT2, false},
        TriangleCase{"on_vertex", {0, 0, -1}, {0, 0, 1}, kT0, kT1, kT2, false},
        TriangleCase{"point_segment", {0.2f, 0.2f, 0}, {0.2f, 0.2f, 0}, kT0, kT1, kT2, false},
        TriangleCase{"degenerate_triangle", {0.5f, 0, -1}, {0.5f, 0, 1}, kT0, kT1, {2, 0, 0},
                     false},
        // Normal too short to normalise (|n| = 1e-8): used as it is, the answer is the same.
        TriangleCase{"tiny_triangle", {2e-5f, 2e-5f, -1}, {2e-5f, 2e-5f, 1}, kT0, {1e-4f, 0, 0},
                     {0, 1e-4f, 0}, true}),
    [](const auto& test) { return test.param.name; });

// A segment that moved from y = 0 to y = 1 along x in [0, 1] sweeps the unit square of z = 0,
// covered by four triangles around its centre (0.5, 0.5, 0).
struct SweptCase {
  std::string name;
  Vec3f a0, a1;
  bool pierces;
};

void PrintTo(const SweptCase& c, std::ostream* os) { *os << c.name; }

class SweptQuad : public ::testing::TestWithParam<SweptCase> {};

TEST_P(SweptQuad, Pierces) {
  const SweptCase& c = GetParam();
  EXPECT_EQ(segment_pierces_swept_quad(c.a0, c.a1, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}),
            c.pierces);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweptQuad,
    ::testing::Values(SweptCase{"left_triangle", {0.2f, 0.5f, -1}, {0.2f, 0.5f, 1}, true},
                      SweptCase{"right_triangle", {0.8f, 0.4f, -1}, {0.8f, 0.4f, 1}, true},
                      SweptCase{"new_side", {0.5f, 0.9f, -1}, {0.5f, 0.9f, 1}, true},
                      SweptCase{"old_side", {0.5f, 0.1f, -1}, {0.5f, 0.1f, 1}, true},
                      SweptCase{"beyond", {0.5f, 1.5f, -1}, {0.5f, 1.5f, 1}, false},
                      // The fan's centre and its diagonals are triangle edges: no hit there.
                      SweptCase{"centre", {0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, false},
                      SweptCase{"diagonal", {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, false}),
    [](const auto& test) { return test.param.name; });

TEST(AngleBetween, ClampsAndIgnoresShortVectors) {
  EXPECT_FLOAT_EQ(angle_between({1, 0, 0}, {0, 2, 0}), 1.5707964f);
  EXPECT_FLOAT_EQ(angle_between({1, 0, 0}, {-3, 0, 0}), 3.1415927f);
  EXPECT_EQ(angle_between({1, 1, 1}, {1, 1, 1}), 0.0f);  // cosine rounds above 1: clamped
  EXPECT_EQ(angle_between({1e-4f, 0, 0}, {0, -1e-3f, 0}), 0.0f);  // lengths' product < 1e-6
}

// The collision segment stands along z at x = 0.3; the strand segment runs along x.
struct CrossingCase {
  std::string name;
  MovingSegment strand;
  MovingSegment collider;
  float threshold;
  bool crossed;
};

void PrintTo(const CrossingCase& c, std::ostream* os) { *os << c.name; }

class SegmentsCrossed : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(SegmentsCrossed, Decides) {
  const CrossingCase& c = GetParam();
  const Vec3f d =
      segment_closest_points(c.strand.p0, c.strand.p1, c.collider.p0, c.collider.p1).d;
  EXPECT_EQ(segments_crossed(d, c.strand, c.collider, c.threshold), c.crossed);
}

constexpr MovingSegment kResting{{0.3f, 0, -1}, {0.3f, 0, 1}, {0.3f, 0, -1}, {0.3f, 0, 1}};
constexpr MovingSegment kSwungThrough{{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}};

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentsCrossed,
    ::testing::Values(
        CrossingCase{"strand_swung_through", kSwungThrough, kResting, 1.0f, true},
        // The same motion seen from the other side: the collider moves through a resting strand.
        CrossingCase{"collider_swung_through",
                     {{0.3f, 0, -1}, {0.3f, 0, 1}, {0.3f, 0, -1}, {0.3f, 0, 1}},
                     {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}}, 1.0f, true},
        CrossingCase{"turned_less_than_threshold", kSwungThrough, kResting, 3.2f, false},
        CrossingCase{"neither_moved",
                     {{-1, -1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, -1, 0}}, kResting, 1.0f, false},
        // The separation turned by a right angle but the strand went around the collider.
        CrossingCase{"went_around", {{4, 0, 0}, {6, 0, 0}, {-1, 1, 0}, {1, 1, 0}}, kResting,
                     1.0f, false},
        CrossingCase{"stayed_on_its_side", {{-1, 0.5f, 0}, {1, 0.5f, 0}, {-1, 1, 0}, {1, 1, 0}},
                     kResting, -1.0f, false}),
    [](const auto& test) { return test.param.name; });

// The angle stage compares the given vector with the previous frame's, whatever the positions.
TEST(SegmentsCrossedAngle, UsesTheGivenSeparation) {
  const Vec3f previous_side =
      segment_closest_points(kSwungThrough.prev0, kSwungThrough.prev1, kResting.prev0,
                             kResting.prev1).d;
  EXPECT_FALSE(segments_crossed(previous_side, kSwungThrough, kResting, 1.0f));
  EXPECT_TRUE(segments_crossed(-previous_side, kSwungThrough, kResting, 1.0f));
}

}  // namespace
}  // namespace quillmere::collision
