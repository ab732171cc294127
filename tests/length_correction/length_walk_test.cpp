// The length walk and the resample pass, on strands whose answers are worked out by hand.
#include "nodes/length_correction/length_walk.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere {
namespace length_correction {
namespace {

constexpr float kTolerance = 1e-6f;

struct WalkCase {
  std::string name;
  std::vector<Vec3f> strand;
  std::vector<float> lengths;
  WalkSettings settings;
  std::vector<Vec3f> expected;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

std::vector<Vec3f> corrected(const WalkCase& c) {
  std::vector<Vec3f> working = c.strand;
  std::vector<Vec3f> out;
  ResampleScratch scratch;
  correct_strand(working, c.lengths, c.settings, scratch, out);
  return out;
}

class LengthWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(LengthWalk, MatchesHandWorkedResult) {
  const WalkCase& c = GetParam();
  const std::vector<Vec3f> out = corrected(c);
  ASSERT_EQ(out.size(), c.expected.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(out[i].x, c.expected[i].x, kTolerance) << "point " << i;
    EXPECT_NEAR(out[i].y, c.expected[i].y, kTolerance) << "point " << i;
    EXPECT_NEAR(out[i].z, c.expected[i].z, kTolerance) << "point " << i;
  }
  EXPECT_EQ(out[0], c.strand[0]) << "the root never moves";
}

const float kInvSqrt5 = 1.0f / std::sqrt(5.0f);

INSTANTIATE_TEST_SUITE_P(
    Cases, LengthWalk,
    ::testing::Values(
        // The corner strand: the second segment is shortened along its own direction, measured
        // from the corrected first point.
        WalkCase{"PullOnlyCorner",
                 {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}},
                 {1, 1},
                 {false, 0, false},
                 {{0, 0, 0}, {1, 0, 0}, {1 + kInvSqrt5, 2 * kInvSqrt5, 0}}},
        // Resample from the first segment: the last point lands on the old corner, 2 along the
        // old curve.
        WalkCase{"ResampleLandsOnOldCorner",
                 {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}},
                 {1, 1},
                 {true, 1.5f, false},
                 {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
        // Target lengths beyond the strand's total length continue along the last segment.
        WalkCase{"ResamplePastTheEnd",
                 {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}},
                 {1, 3},
                 {true, 1.5f, false},
                 {{0, 0, 0}, {1, 0, 0}, {2, 2, 0}}},
        // Pull only: a short segment keeps its point, and the walk goes on from it.
        WalkCase{"ShortSegmentKeptWithoutPush",
                 {{0, 0, 0}, {0.5f, 0, 0}, {0.5f, 3, 0}},
                 {1, 1},
                 {false, 0, false},
                 {{0, 0, 0}, {0.5f, 0, 0}, {0.5f, 1, 0}}},
        WalkCase{"ShortSegmentPushedOut",
                 {{0, 0, 0}, {0.5f, 0, 0}, {1, 3, 0}},
                 {1, 1},
                 {false, 0, true},
                 {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
        // A target of 0 puts the next point on the current one; a negative target counts as 0.
        WalkCase{"ZeroAndNegativeTargets",
                 {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}},
                 {0, -2},
                 {false, 0, false},
                 {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        // A segment no longer than 1e-6 is not rescaled even when pushing.
        WalkCase{"DegenerateSegmentNotRescaled",
                 {{0, 0, 0}, {0, 0, 0}, {0, 2, 0}},
                 {1, 1},
                 {false, 0, true},
                 {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}}},
        // Threshold 0: the first non-degenerate segment starts the pass; points are
        // redistributed along the strand's own polyline by arc length.
        WalkCase{"ThresholdZeroRedistributesAlongCurve",
                 {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {3, 3, 3}},
                 {2, 2, 2},
                 {true, 0, false},
                 {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {3, 3, 0}}},
        // Past the end behind a last segment of length 0: the points stay on the last point.
        WalkCase{"PastTheEndAfterDegenerateLastSegment",
                 {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}},
                 {2, 2},
                 {true, 0, false},
                 {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

TEST(LengthWalkInput, WorkingStrandIsCorrectedInPlaceButInputPointsAreNot) {
  const std::vector<Vec3f> input = {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}};
  std::vector<Vec3f> working = input;
  std::vector<Vec3f> out;
  ResampleScratch scratch;
  const std::vector<float> lengths = {1, 1};
  correct_strand(working, lengths, {false, 0, false}, scratch, out);
  EXPECT_EQ(out[2], (Vec3f{2, 0, 0}));
  EXPECT_EQ(working[1], (Vec3f{1, 0, 0}));
}

TEST(LengthWalkInput, ScratchListsAreReusedBetweenStrands) {
  ResampleScratch scratch;
  std::vector<Vec3f> out;
  const std::vector<float> lengths = {1, 1, 1, 1};
  std::vector<Vec3f> longer = {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {6, 0, 0}, {8, 0, 0}};
  correct_strand(longer, lengths, {true, 1, false}, scratch, out);
  std::vector<Vec3f> shorter = {{0, 0, 0}, {0, 3, 0}, {0, 6, 0}};
  correct_strand(shorter, lengths, {true, 1, false}, scratch, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], (Vec3f{0, 1, 0}));
  EXPECT_EQ(out[2], (Vec3f{0, 2, 0}));
}

// Values that are not numbers leave no arc position to place a point at: the point then stays
// on the one placed before it, never an undefined value.
TEST(LengthWalkInput, PointWithoutArcPositionStaysOnThePreviousPoint) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Vec3f> working = {{0, 0, 0}, {2, 0, 0}, {2, nan, 0}, {2, 3, 0}};
  std::vector<Vec3f> out;
  ResampleScratch scratch;
  const std::vector<float> lengths = {1, 1, 1};
  correct_strand(working, lengths, {true, 1, false}, scratch, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1], (Vec3f{1, 0, 0}));
  EXPECT_EQ(out[2], (Vec3f{2, 0, 0}));  // on the first segment's end: arc 2 is still found
  EXPECT_EQ(out[3], out[2]);            // arc 3 lies in the segment whose length is not a number
}

}  // namespace
}  // namespace length_correction
}  // namespace quillmere
