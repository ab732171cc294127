#include "nodes/collision/contact_search.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/collision/collision_scene.h"
#include "tests/collision/vec_matchers.h"

namespace quillmere::collision {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using testing::kFloatTolerance;
using testing::Scene;

// Strand along x through the origin; collider 0 crosses segment 1 at 0.1 above it, so segment 1
// overlaps it (dist 0.1 < radii 0.5) and segment 0 misses it narrowly (dist ~0.51).
Scene overlap_scene() {
  Scene s;
  s.set_strand({{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}}, 0.2f);
  s.add_collider({0.5f, -1, 0.1f}, {0.5f, 1, 0.1f}, 0.3f);
  return s;
}

TEST(ContactSearch, RecordsOverlapsAndNearMisses) {
  Scene s = overlap_scene();
  s.settings.damping = 0.25f;
  s.search();
  ASSERT_EQ(s.contacts[1].size(), 1u);
  const SegmentContact overlap = s.contacts[1][0];
  EXPECT_EQ(overlap.index, 0u);
  EXPECT_NEAR(overlap.depth, 0.4f, kFloatTolerance);
  // (1 - damping) overlap + dist
  EXPECT_NEAR(overlap.target, 0.75f * 0.4f + 0.1f, kFloatTolerance);

  ASSERT_EQ(s.contacts[0].size(), 1u);
  EXPECT_EQ(s.contacts[0][0].target, kNearMissTarget);
  EXPECT_NEAR(s.contacts[0][0].depth, 0.5f - std::sqrt(0.26f), kFloatTolerance);
  // No previous frame: no hits, no contact measure.
  EXPECT_THAT(s.hits, ElementsAre(0, 0, 0));
  EXPECT_THAT(s.contact_values, ElementsAre(0.0f, 0.0f, 0.0f));
}

// Which pairs a search keeps, by the cuts of a single setting.
struct CutCase {
  std::string name;
  float max_distance;
  float search_range;
  float strand_radius;   // of segment 1
  float target_radius;
  std::size_t segment0, segment1;  // contacts kept
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class ContactSearchCuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(ContactSearchCuts, KeepsThePairsWithinReach) {
  const CutCase& c = GetParam();
  Scene s = overlap_scene();
  s.settings.max_distance = c.max_distance;
  s.settings.search_range = c.search_range;
  s.radii[1] = c.strand_radius;
  s.target_radii[0] = c.target_radius;
  s.search();
  EXPECT_EQ(s.contacts[0].size(), c.segment0);
  EXPECT_EQ(s.contacts[1].size(), c.segment1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContactSearchCuts,
    ::testing::Values(
        CutCase{"defaults_keep_near_misses", 500, 500, 0.2f, 0.3f, 1, 1},
        CutCase{"search_range_one_keeps_overlaps", 500, 1, 0.2f, 0.3f, 0, 1},
        // Midpoints: segment 1 is 0.1 from the collider's, segment 0 about 1.005.
        CutCase{"max_distance_cuts_far_midpoints", 0.4f, 500, 0.2f, 0.3f, 0, 1},
        CutCase{"max_distance_is_exclusive", std::sqrt(0.1f * 0.1f), 500, 0.2f, 0.3f, 0, 0},
        CutCase{"zero_target_radius", 500, 500, 0.2f, 0.0f, 0, 0},
        CutCase{"negative_target_radius", 500, 500, 0.2f, -1.0f, 0, 0},
        CutCase{"zero_strand_radius", 500, 500, 0.0f, 0.3f, 1, 0}),
    [](const auto& test) { return test.param.name; });

TEST(ContactSearch, SkipsTheExcludedCollisionSegments) {
  Scene s = overlap_scene();
  s.add_collider({0.5f, -1, -0.1f}, {0.5f, 1, -0.1f}, 0.3f);
  s.add_collider({0.6f, -1, 0.1f}, {0.6f, 1, 0.1f}, 0.3f);
  s.range = {1, 2};  // skip collider 1
  s.search();
  ASSERT_EQ(s.contacts[1].size(), 2u);
  EXPECT_EQ(s.contacts[1][0].index, 0u);
  EXPECT_EQ(s.contacts[1][1].index, 2u);

  s.range = {0, 3};
  s.search();
  EXPECT_TRUE(s.contacts[0].empty());
  EXPECT_TRUE(s.contacts[1].empty());
}

// A one-segment strand that swung from y = 1 to y = -1 through a collider standing along z.
Scene swing_scene() {
  Scene s;
  s.set_strand({{-1, -1, 0}, {1, -1, 0}}, 0.1f, {{-1, 1, 0}, {1, 1, 0}});
  s.add_collider({0.3f, 0, -1}, {0.3f, 0, 1}, 0.1f);
  return s;
}

TEST(ContactSearch, CrossingMarksBothEndsAndRecordsAFarSideContact) {
  Scene s = swing_scene();
  s.settings.damping = 0.5f;
  s.settings.search_range = 1.0f;  // an ordinary contact at distance 1 would not be kept
  s.search();
  EXPECT_THAT(s.hits, ElementsAre(1, 1));
  ASSERT_EQ(s.contacts[0].size(), 1u);
  EXPECT_NEAR(s.contacts[0][0].target, 0.2f * 0.5f, kFloatTolerance);  // radii (1 - damping)
  EXPECT_NEAR(s.contacts[0][0].depth, 0.1f + 1.0f + 0.1f, kFloatTolerance);
}

// Each switch that takes the crossing test away leaves an ordinary (here: no) contact.
TEST(ContactSearch, CrossingsNeedPreviousFrameTestsAndReach) {
  {
    Scene s = swing_scene();
    s.settings.search_range = 1.0f;
    s.settings.check_intersections = false;
    s.search();
    EXPECT_THAT(s.hits, ElementsAre(0, 0));
    EXPECT_TRUE(s.contacts[0].empty());
  }
  {
    Scene s = swing_scene();
    s.settings.search_range = 1.0f;
    s.settings.previous_frame = false;
    s.search();
    EXPECT_THAT(s.hits, ElementsAre(0, 0));
    EXPECT_THAT(s.contact_values, ElementsAre(0.0f, 0.0f));
  }
  {
    Scene s = swing_scene();
    s.settings.max_distance = 0.9f;  // midpoints are 1 apart
    s.search();
    EXPECT_THAT(s.hits, ElementsAre(0, 0));
    EXPECT_TRUE(s.contacts[0].empty());
  }
  {
    Scene s = swing_scene();
    s.radii[0] = 0.0f;
    s.search();
    EXPECT_THAT(s.hits, ElementsAre(0, 0));
    EXPECT_TRUE(s.contacts[0].empty());
  }
}

TEST(ContactSearch, SharedPointOfTwoCrossingSegmentsStaysMarked) {
  Scene s;
  s.set_strand({{-1, -1, 0}, {1, -1, 0}, {3, -1, 0}, {5, -1, 0}}, 0.1f,
               {{-1, 1, 0}, {1, 1, 0}, {3, 1, 0}, {5, 1, 0}});
  s.add_collider({0.3f, 0, -1}, {0.3f, 0, 1}, 0.1f);
  s.add_collider({1.7f, 0, -1}, {1.7f, 0, 1}, 0.1f);
  s.search();
  EXPECT_THAT(s.hits, ElementsAre(1, 1, 1, 0));
}

// The contact measure of one pair, by its motions. The closest-point vector d points along +y.
struct MeasureCase {
  std::string name;
  Vec3f motion;
  Vec3f collider_motion;
  float dist;
  float radii;
  float expected;
};

void PrintTo(const MeasureCase& c, std::ostream* os) { *os << c.name; }

class ContactContribution : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(ContactContribution, Weighs) {
  const MeasureCase& c = GetParam();
  const Vec3f d{0, c.dist, 0};
  EXPECT_NEAR(
      contact_contribution(c.motion, length(c.motion), d, c.dist, c.collider_motion, c.radii),
      c.expected, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContactContribution,
    ::testing::Values(
        MeasureCase{"resting_strand", {0, -0.0005f, 0}, {}, 0.1f, 0.5f, 0.0f},
        MeasureCase{"head_on", {0, -1, 0}, {}, 0.1f, 0.5f, 1.0f},
        MeasureCase{"sideways", {1, 0, 0}, {}, 0.1f, 0.5f, 1.0f},
        MeasureCase{"moving_away", {0, 1, 0}, {}, 0.1f, 0.5f, 0.0f},
        // Angle 1 radian between motion and d: (1 - 0.785) / (1.57 - 0.785).
        MeasureCase{"oblique", {std::sin(1.0f), std::cos(1.0f), 0}, {}, 0.1f, 0.5f,
                    (1.0f - 0.785f) * 1.2738853f},
        MeasureCase{"separation_too_short_for_an_angle", {0, -1, 0}, {}, 1e-7f, 0.5f, 0.0f},
        MeasureCase{"collider_opposite", {0, -1, 0}, {0, 2, 0}, 0.1f, 0.5f, 1.0f},
        MeasureCase{"collider_alongside", {0, -1, 0}, {0, -2, 0}, 0.1f, 0.5f, 0.0f},
        // A right angle between the motions takes the upper branch: no relative motion.
        MeasureCase{"collider_at_right_angle", {0, -3, 0}, {1, 0, 0}, 0.1f, 0.5f, 0.0f},
        // Angle 1 between the motions, strand three times faster: 1 (2/pi) 0.5 (0.75 - 0.5).
        MeasureCase{"collider_slower_oblique", {0, -3, 0}, {std::sin(1.0f), -std::cos(1.0f), 0},
                    0.1f, 0.5f, 0.63661975f * 0.5f * 0.25f},
        MeasureCase{"tiny_relative_motion", {0, -2e-3f, 0}, {0, 4e-4f, 0}, 0.1f, 0.5f, 0.0f},
        MeasureCase{"gap_attenuates", {0, -1, 0}, {}, 0.5f, 0.2f, 0.7f},
        // Beyond a gap of 1 the factor turns negative; nothing bounds it.
        MeasureCase{"wide_gap_negative", {0, -1, 0}, {}, 3.0f, 0.2f, -1.8f}),
    [](const auto& test) { return test.param.name; });

TEST(ContactSearch, ContactMeasureIsCappedAtOneOnTheSegmentStart) {
  // A strand moving straight down towards two resting colliders under its second segment, each
  // 0.4 below it with radii 0.1: each adds 1 - 0.3. Segment 0 is out of touch with both.
  Scene s;
  s.set_strand({{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}}, 0.05f,
               {{-1, 0, 0.5f}, {0, 0, 0.5f}, {1, 0, 0.5f}});
  s.add_collider({0.9f, -1, -0.4f}, {0.9f, 1, -0.4f}, 0.05f);
  s.add_collider({0.8f, -1, -0.4f}, {0.8f, 1, -0.4f}, 0.05f);
  s.range = {1, 2};  // only collider 0
  s.search();
  EXPECT_THAT(s.contact_values, ElementsAre(0.0f, FloatNear(0.7f, 1e-5f), 0.0f));

  s.range = {0, 0};  // both: 1.4 before the cap
  s.search();
  EXPECT_THAT(s.contact_values, ElementsAre(0.0f, 1.0f, 0.0f));
  EXPECT_THAT(s.hits, ElementsAre(0, 0, 0));
}

// A pair adds to the contact measure while its gap stays below half a unit: a strand heading
// straight for a resting collider, at gaps on both sides of that margin.
TEST(ContactSearch, ContactMeasureCountsPairsWithinHalfAUnitOfTouching) {
  for (const float gap : {0.05f, 0.45f, 0.49f, 0.51f, 0.8f}) {
    Scene s;
    s.set_strand({{-1, 0, 0}, {1, 0, 0}}, 0.05f, {{-1, 0, 0.5f}, {1, 0, 0.5f}});
    s.add_collider({0, -1, -0.1f - gap}, {0, 1, -0.1f - gap}, 0.05f);
    s.search();
    // Head on (f1 = 1), attenuated by 1 minus the gap.
    const float expected = gap < 0.5f ? 1.0f - gap : 0.0f;
    EXPECT_NEAR(s.contact_values[0], expected, 1e-5f) << "gap " << gap;
  }
}

TEST(ContactSearch, ACrossingFarAwayLowersTheContactBelowZero) {
  // The collider sweeps up through a strand that slides along its own axis and drifts up more
  // slowly; afterwards the pair is 3 apart, so the crossing's contribution is scaled by 1 - 2.8.
  Scene s;
  s.set_strand({{-10, 0.5f, 0.1f}, {30, 0.5f, 0.1f}}, 0.1f, {{-20, 0, 0.1f}, {20, 0, 0.1f}});
  s.add_moving_collider({0.3f, 3.5f, -1}, {0.3f, 3.5f, 1}, 0.1f, {0.3f, -1, -1}, {0.3f, -1, 1});
  s.search();
  ASSERT_THAT(s.hits, ElementsAre(1, 1));
  const Vec3f v{10, 0.5f, 0};
  const float speed = length(v);
  const float f2 = std::acos(2.25f / (speed * 4.5f)) * 0.63661975f * 0.5f *
                   (speed / (4.5f + speed) - 0.5f);
  EXPECT_NEAR(s.contact_values[0], f2 * (1.0f + (0.2f - 3.0f)), 1e-4f);
  EXPECT_LT(s.contact_values[0], 0.0f);
}

TEST(SortByDepth, DeepestFirstWithNaNLast) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<SegmentContact> list{{0, 0.1f, 0}, {0, nan, 1}, {0, 1.2f, 2}, {0, -0.3f, 3},
                                   {0, 0.1f, 4}, {0, nan, 5}, {0, 0.5f, 6}};
  sort_by_depth(list);
  std::vector<std::uint32_t> order;
  for (const SegmentContact& c : list) order.push_back(c.index);
  EXPECT_THAT(order, ElementsAre(2, 6, 0, 4, 3, 1, 5));
}

}  // namespace
}  // namespace quillmere::collision
