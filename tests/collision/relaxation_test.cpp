/*
 * Tests the collision relaxation on small Scene setups. It checks how an overlap is pushed out
 * over the iterations under damping, iteration damping and Move_Target, how a near-miss contact
 * gets its target, and how a strand that swung through a collider is put back on its previous
 * side. It also checks how merge_segment_moves combines the two moves on a shared point, that
 * solve_strand shares moved colliders between strands and sorts contacts, and which element counts
 * solvable accepts.
 */
#include "nodes/collision/relaxation.h"

#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nodes/collision/strand_solver.h"
#include "tests/collision/collision_scene.h"
#include "tests/collision/vec_matchers.h"

namespace quillmere::collision {
namespace {

using testing::IsNearVec;
using testing::kFloatTolerance;
using testing::Scene;

// A one-segment strand along x with a collider along y 0.1 below it: overlap 0.4 (radii 0.5).
Scene overlap_scene() {
  Scene s;
  s.set_strand({{-1, 0, 0}, {1, 0, 0}}, 0.2f);
  // The radii 0.2 + 0.3 = 0.5 meet a distance of 0.1 to the strand at z = 0.
  s.add_collider({0, -1, -0.1f}, {0, 1, -0.1f}, 0.3f);
  return s;
}

struct PushCase {
  std::string name;
  int iterations;
  float damping;
  float iteration_damping;
  bool move_target;
  float strand_dz;    // move of both strand points
  float collider_dz;  // move of both collider points
};

void PrintTo(const PushCase& c, std::ostream* os) { *os << c.name; }

class OrdinaryContactPush : public ::testing::TestWithParam<PushCase> {};

TEST_P(OrdinaryContactPush, MovesTheSegmentAlongTheSeparation) {
  const PushCase& c = GetParam();
  Scene s = overlap_scene();
  s.settings.iterations = c.iterations;
  s.settings.damping = c.damping;
  s.settings.iteration_damping = c.iteration_damping;
  s.settings.move_target = c.move_target;
  s.search_and_relax();
  // The tolerance grows with the expected move, so the -199.6 case is checked to about 0.02.
  const float tolerance = 1e-4f * (1.0f + std::fabs(c.strand_dz));
  EXPECT_THAT(s.strand[0], IsNearVec(Vec3f{-1, 0, c.strand_dz}, tolerance));
  EXPECT_THAT(s.strand[1], IsNearVec(Vec3f{1, 0, c.strand_dz}, tolerance));
  EXPECT_THAT(s.soup_start(0), IsNearVec(Vec3f{0, -1, -0.1f + c.collider_dz}, kFloatTolerance));
  EXPECT_THAT(s.soup_end(0), IsNearVec(Vec3f{0, 1, -0.1f + c.collider_dz}, kFloatTolerance));
}

// With distance 0.1 and depth 0.4 the expected moves fit target = distance + (1 - damping) * depth
// and step = (1 - iteration_damping) * (target - distance). Damping 0.5 gives target 0.3, a push
// of 0.2; damping 1 gives target 0.1, no push; iteration damping 500 gives a step of -499 * 0.4 =
// -199.6.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrdinaryContactPush,
    ::testing::Values(
        PushCase{"no_iterations", 0, 0, 0, false, 0, 0},
        PushCase{"negative_iterations", -3, 0, 0, false, 0, 0},
        // The first iteration applies no ordinary corrections.
        PushCase{"first_iteration_only", 1, 0, 0, false, 0, 0},
        PushCase{"second_iteration_pushes_to_radii", 2, 0, 0, false, 0.4f, 0},
        PushCase{"settles_at_the_target", 4, 0, 0, false, 0.4f, 0},
        PushCase{"iteration_damping_halves_the_step", 2, 0, 0.5f, false, 0.2f, 0},
        PushCase{"damping_lowers_the_target", 2, 0.5f, 0, false, 0.2f, 0},
        PushCase{"full_damping_keeps_the_distance", 2, 1, 0, false, 0, 0},
        // The default 500 is a factor of -499: the target turns negative and nothing pushes...
        PushCase{"default_damping", 2, 500, 0, false, 0, 0},
        // ...and as iteration damping it turns the step around, through the collider.
        PushCase{"default_iteration_damping", 2, 0, 500, false, -199.6f, 0},
        PushCase{"move_target_shares_the_push", 2, 0, 0, true, 0.2f, -0.2f}),
    [](const auto& test) { return test.param.name; });

// The collider lies 0.6 below, beyond the radii 0.5. After one relaxation its target becomes 0.6 +
// 0.5 * -0.1 = 0.55, and the strand stays exactly where it was.
TEST(Relaxation, NearMissTargetIsSetOnFirstUse) {
  Scene s;
  s.set_strand({{-1, 0, 0}, {1, 0, 0}}, 0.2f);
  s.add_collider({0, -1, -0.6f}, {0, 1, -0.6f}, 0.3f);
  s.settings.damping = 0.5f;
  s.search();
  ASSERT_EQ(s.contacts[0].size(), 1u);
  ASSERT_EQ(s.contacts[0][0].target, kNearMissTarget);

  s.settings.iterations = 1;
  s.search_and_relax();
  EXPECT_NEAR(s.contacts[0][0].depth, 0.5f - 0.6f, kFloatTolerance);
  EXPECT_NEAR(s.contacts[0][0].target, 0.5f * -0.1f + 0.6f, kFloatTolerance);
  EXPECT_THAT(s.strand[0], IsNearVec(Vec3f{-1, 0, 0}, 0.0f));
  EXPECT_THAT(s.strand[1], IsNearVec(Vec3f{1, 0, 0}, 0.0f));
}

// A one-segment strand that swung from y = 1 to y = -1 through a collider standing along z.
Scene swing_scene() {
  // The radii add to 0.2. The previous frame is on the collider's +y side, the current one on its
  // -y side.
  Scene s;
  s.set_strand({{-1, -1, 0}, {1, -1, 0}}, 0.1f, {{-1, 1, 0}, {1, 1, 0}});
  s.add_collider({0.3f, 0, -1}, {0.3f, 0, 1}, 0.1f);
  return s;
}

// One and three iterations must agree, because the crossing is fixed in the first iteration and
// later ones leave it there.
TEST(Relaxation, CrossingIsPushedBackToItsSideInTheFirstIteration) {
  for (int iterations : {1, 3}) {
    Scene s = swing_scene();
    s.settings.iterations = iterations;
    s.search_and_relax();
    // Back through the collider by the distance 1, out to the radii 0.2 on the previous side.
    EXPECT_THAT(s.strand[0], IsNearVec(Vec3f{-1, 0.2f, 0}, kFloatTolerance)) << iterations;
    EXPECT_THAT(s.strand[1], IsNearVec(Vec3f{1, 0.2f, 0}, kFloatTolerance)) << iterations;
    EXPECT_NEAR(s.contacts[0][0].target, 0.2f, kFloatTolerance);
  }
}

TEST(Relaxation, CrossingCorrectionHonoursDampingAndMoveTarget) {
  Scene s = swing_scene();
  s.settings.iterations = 1;
  s.settings.damping = 0.5f;            // target 0.1
  s.settings.iteration_damping = 0.5f;  // step 0.5 * 0.1 + 1
  s.settings.move_target = true;        // halved: 0.525 each way
  s.search_and_relax();
  // The relative move of 1.05, split 0.525 each way, takes the strand from 1 below the collider to
  // 0.05 above it.
  EXPECT_THAT(s.strand[0], IsNearVec(Vec3f{-1, -1 + 0.525f, 0}, kFloatTolerance));
  EXPECT_THAT(s.soup_start(0), IsNearVec(Vec3f{0.3f, -0.525f, -1}, kFloatTolerance));
  EXPECT_THAT(s.soup_end(0), IsNearVec(Vec3f{0.3f, -0.525f, 1}, kFloatTolerance));
}

// How one interior point merges the moves of its two segments.
struct MergeCase {
  std::string name;
  Vec3f end_of_first;     // E
  Vec3f start_of_second;  // S
  Vec3f expected;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeSegmentMoves : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeSegmentMoves, WeighsTheTwoMovesByTheirLengths) {
  const MergeCase& c = GetParam();
  std::vector<Vec3f> strand{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  // Each SegmentDelta is a start move then an end move. The root takes only (0,0,5) and the tip
  // only (0,0,-5), so point 1 alone is merged.
  const std::vector<SegmentDelta> deltas{{{0, 0, 5}, c.end_of_first},
                                         {c.start_of_second, {0, 0, -5}}};
  merge_segment_moves(deltas, strand);
  EXPECT_THAT(strand[0], IsNearVec(Vec3f{0, 0, 5}, 0.0f));  // the root moves like any point
  EXPECT_THAT(strand[1], IsNearVec(Vec3f{1, 0, 0} + c.expected, kFloatTolerance));
  EXPECT_THAT(strand[2], IsNearVec(Vec3f{2, 0, -5}, 0.0f));
}

// In "opposite", (1 * (0,1,0) + 3 * (0,-3,0)) / 4 = (0,-2,0): the moves do not cancel, and the
// longer one dominates.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeSegmentMoves,
    ::testing::Values(MergeCase{"neither", {}, {}, {}},
                      MergeCase{"first_only", {0, 2, 0}, {}, {0, 2, 0}},
                      MergeCase{"second_only", {}, {0, 0, 3}, {0, 0, 3}},
                      MergeCase{"equal", {1, 1, 0}, {1, 1, 0}, {1, 1, 0}},
                      // (|E| E + |S| S) / (|E| + |S|): closer to the longer push.
                      MergeCase{"unequal", {1, 0, 0}, {0, 3, 0}, {0.25f, 2.25f, 0}},
                      MergeCase{"opposite", {0, 1, 0}, {0, -3, 0}, {0, -2, 0}},
                      // Lengths that underflow to 0: the plain mean, never NaN.
                      MergeCase{"too_small_to_weigh", {1e-30f, 0, 0}, {0, 1e-30f, 0},
                                {0.5e-30f, 0.5e-30f, 0}},
                      // A lone move keeps its whole size even when its length underflows.
                      MergeCase{"lone_move_too_small_to_weigh", {0, 0, 0}, {0, 1e-30f, 0},
                                {0, 1e-30f, 0}}),
    [](const auto& test) { return test.param.name; });

// Points 1 and 2 each get a lone move, so they take the middle segment's (0,1,0) whole rather than
// halved.
TEST(MergeSegmentMoves, MiddleSegmentMovesBothItsPointsWhole) {
  std::vector<Vec3f> strand{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  const std::vector<SegmentDelta> deltas{{{}, {}}, {{0, 1, 0}, {0, 1, 0}}, {{}, {}}};
  merge_segment_moves(deltas, strand);
  EXPECT_THAT(strand, ::testing::ElementsAre(IsNearVec(Vec3f{0, 0, 0}, 0.0f),
                                             IsNearVec(Vec3f{1, 1, 0}, 0.0f),
                                             IsNearVec(Vec3f{2, 1, 0}, 0.0f),
                                             IsNearVec(Vec3f{3, 0, 0}, 0.0f)));
}

// Element solves share the call's collision points: what Move_Target did to them for one strand
// is what the next strand collides with.
TEST(SolveStrand, MoveTargetIsSeenByTheNextStrand) {
  // The same element is solved twice against one CollisionSegments, and the hits and contact
  // buffers are reused.
  Scene s = overlap_scene();
  s.settings.iterations = 2;
  s.settings.move_target = true;
  CollisionSegments segments = s.segments();
  SolverScratch scratch;
  const std::vector<std::int32_t> range{0, 0};
  std::vector<Vec3f> first(2), second(2);
  std::vector<std::uint8_t> hits(2, 0);
  std::vector<float> contact(2, 0.0f);
  const ElementStrand element{s.strand, s.inputs(), range};
  solve_strand(element, segments, s.settings, scratch, {first, hits, contact});
  solve_strand(element, segments, s.settings, scratch, {second, hits, contact});
  EXPECT_THAT(first[0], IsNearVec(Vec3f{0, 0, 0.2f}, kFloatTolerance));
  // The collider now lies 0.3 below: half of the remaining 0.2.
  EXPECT_THAT(second[0], IsNearVec(Vec3f{0, 0, 0.1f}, kFloatTolerance));
  // The check expects the scene's own collider to have moved from -0.1 down 0.2, then 0.1.
  EXPECT_THAT(s.soup_start(0), IsNearVec(Vec3f{0, -1, -0.4f}, kFloatTolerance));
}

// Distances 0.1, 0.3 and 0.05 against radii 0.5 give depths 0.4, 0.2 and 0.45, so deepest first
// reads 2, 0, 1.
TEST(SolveStrand, SortsEachSegmentsContactsDeepestFirst) {
  Scene s = overlap_scene();
  s.add_collider({0.2f, -1, -0.3f}, {0.2f, 1, -0.3f}, 0.3f);  // depth 0.2
  s.add_collider({0.4f, -1, -0.05f}, {0.4f, 1, -0.05f}, 0.3f);  // depth 0.45
  s.settings.sort_by_distance = true;
  CollisionSegments segments = s.segments();
  SolverScratch scratch;
  const std::vector<std::int32_t> range{0, 0};
  std::vector<Vec3f> displacement(2);
  std::vector<std::uint8_t> hits(2, 0);
  std::vector<float> contact(2, 0.0f);
  solve_strand({s.strand, s.inputs(), range}, segments, s.settings, scratch,
               {displacement, hits, contact});
  ASSERT_EQ(scratch.contacts[0].size(), 3u);
  EXPECT_EQ(scratch.contacts[0][0].index, 2u);
  EXPECT_EQ(scratch.contacts[0][1].index, 0u);
  EXPECT_EQ(scratch.contacts[0][2].index, 1u);
}

struct SolvableCase {
  std::string name;
  ElementCounts counts;
  bool solvable;
};

void PrintTo(const SolvableCase& c, std::ostream* os) { *os << c.name; }

class Solvable : public ::testing::TestWithParam<SolvableCase> {};

TEST_P(Solvable, ChecksTheElementsCounts) {
  EXPECT_EQ(solvable(GetParam().counts), GetParam().solvable);
}

// Counts are points, radii, Strand_Range values, collision points and target offsets. A solvable
// element needs at least two points, one radius per segment, an even range of two or more, an even
// number of collision points and one offset per segment.
INSTANTIATE_TEST_SUITE_P(
    Cases, Solvable,
    ::testing::Values(SolvableCase{"complete", {4, 3, 2, 10, 5}, true},
                      SolvableCase{"no_collision_segments", {4, 3, 2, 0, 0}, true},
                      SolvableCase{"one_point", {1, 0, 2, 10, 5}, false},
                      SolvableCase{"no_points", {0, 0, 2, 10, 5}, false},
                      SolvableCase{"radius_per_point", {4, 4, 2, 10, 5}, false},
                      SolvableCase{"radius_missing", {4, 2, 2, 10, 5}, false},
                      SolvableCase{"odd_range", {4, 3, 3, 10, 5}, false},
                      SolvableCase{"range_too_short", {4, 3, 0, 10, 5}, false},
                      SolvableCase{"longer_even_range", {4, 3, 6, 10, 5}, true},
                      SolvableCase{"odd_collision_points", {4, 3, 2, 11, 5}, false},
                      SolvableCase{"target_offsets_mismatch", {4, 3, 2, 10, 4}, false}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace quillmere::collision
