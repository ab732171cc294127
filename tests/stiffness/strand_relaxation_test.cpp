// The stiffness relaxation of single strands whose answers are known: rest states that must not
// move, one-step cases worked out by hand, the end switches, and the checks made before solving.
// Inputs are sized exactly, so a read past an array shows under the address sanitizer.
#include "nodes/stiffness/strand_relaxation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nodes/stiffness/rotation_ops.h"
#include "tests/stiffness/rotation_matchers.h"

namespace quillmere {
namespace stiffness {
namespace {

using ::testing::ElementsAreArray;
using ::testing::Matcher;

constexpr float kTol = 2e-6f;
const float kHalfSqrt2 = std::sqrt(0.5f);

Rotation about_z(float angle) { return Rotation::from_axis_angle({0.0f, 0.0f, 1.0f}, angle); }

// A strand and everything it is relaxed towards, with exactly sized arrays.
struct Fixture {
  std::vector<Vec3f> points;
  std::vector<Rotation> orientations;
  std::vector<float> lengths;
  std::vector<Rotation> local;
  std::vector<float> factor;
  Rotation start, end;
  StrandSettings settings;

  // n points along X, one apart, at rest: identity frames and rest rotations, factor 1.
  static Fixture straight(std::size_t n) {
    Fixture f;
    for (std::size_t i = 0; i < n; ++i) f.points.push_back({static_cast<float>(i), 0.0f, 0.0f});
    f.orientations.assign(n - 1, Rotation{});
    f.lengths.assign(n - 1, 1.0f);
    f.local.assign(n - 1, Rotation{});
    f.factor.assign(n, 1.0f);
    return f;
  }

  void relax() {
    RelaxScratch scratch;
    const StrandRest rest{lengths, local, factor, start, end};
    relax_strand(points, orientations, rest, settings, scratch);
  }
};

std::vector<Matcher<Vec3f>> near_points(const std::vector<Vec3f>& points, float tol = kTol) {
  std::vector<Matcher<Vec3f>> out;
  for (Vec3f p : points) out.push_back(IsNearVec(p, tol));
  return out;
}

std::vector<Quatf> quaternions(const std::vector<Rotation>& rotations) {
  std::vector<Quatf> out;
  for (const Rotation& r : rotations) out.push_back(quaternion_of(r));
  return out;
}

std::vector<Matcher<Quatf>> near_quats(const std::vector<Rotation>& rotations, float tol = kTol) {
  std::vector<Matcher<Quatf>> out;
  for (const Rotation& r : rotations) out.push_back(IsNearQuat(quaternion_of(r), tol));
  return out;
}

TEST(ElementChecks, FirstFailingCheckInOrder) {
  struct Case {
    std::size_t points, lengths, orientations, locals, factors;
    ElementCheck expected;
  };
  const Case cases[] = {
      {4, 3, 3, 3, 4, ElementCheck::Passed},
      {4, 9, 9, 9, 9, ElementCheck::Passed},
      {2, 1, 1, 1, 2, ElementCheck::Passed},
      {4, 2, 0, 0, 0, ElementCheck::LengthTooShort},
      {0, 0, 0, 0, 0, ElementCheck::TooFewPoints},
      {1, 0, 0, 0, 0, ElementCheck::TooFewPoints},
      {4, 3, 2, 0, 0, ElementCheck::OrientationTooShort},
      {4, 3, 3, 2, 0, ElementCheck::LocalTooShort},
      {4, 3, 3, 3, 3, ElementCheck::FactorTooShort},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_failed_check(c.points, c.lengths, c.orientations, c.locals, c.factors),
              c.expected)
        << c.points << " points, " << c.lengths << " lengths, " << c.orientations
        << " orientations, " << c.locals << " locals, " << c.factors << " factors";
  }
}

TEST(RelaxStrand, NoPassesLeaveEverythingAsGiven) {
  for (int iterations : {0, -3}) {
    Fixture f = Fixture::straight(4);
    f.points[2] = {5.0f, 5.0f, 5.0f};
    f.local[1] = about_z(1.0f);
    f.orientations[1] = Rotation::from_euler({0.1f, 0.2f, 0.3f});
    f.orientations[2] = Rotation::from_axis_angle({0.0f, 2.0f, 0.0f}, 0.4f);
    const Fixture before = f;
    f.settings.iterations = iterations;
    f.relax();
    EXPECT_EQ(f.points, before.points) << iterations;
    EXPECT_EQ(f.orientations, before.orientations) << iterations;  // forms kept too
  }
}

TEST(RelaxStrand, StrandAtRestStaysPut) {
  // Every switch combination and pass count; the end orientations are given in the convention
  // each end's step sees (the tip's end step comes after a forward pass has flipped the frames).
  for (int iterations = 1; iterations <= 4; ++iterations) {
    for (int switches = 0; switches < 16; ++switches) {
      Fixture f = Fixture::straight(5);
      f.settings = {iterations, (switches & 1) != 0, (switches & 2) != 0, (switches & 4) != 0,
                    (switches & 8) != 0};
      f.end = half_turn_flip(Rotation{}, FlipSign::Plus);
      const Fixture before = f;
      f.relax();
      SCOPED_TRACE(::testing::Message() << iterations << " passes, switches " << switches);
      EXPECT_THAT(f.points, ElementsAreArray(near_points(before.points)));
      EXPECT_THAT(quaternions(f.orientations), ElementsAreArray(near_quats(before.orientations)));
      for (const Rotation& r : f.orientations) EXPECT_EQ(r.form, Rotation::Form::Quaternion);
    }
  }
}

TEST(RelaxStrand, FlipsCancelAlsoOnOrientationsPastTheStrand) {
  for (int iterations : {1, 2, 3}) {
    Fixture f = Fixture::straight(3);
    f.orientations.push_back(Rotation::from_euler({0.5f, -0.25f, 1.0f}));
    f.orientations.push_back(Rotation::from_quaternion({-0.6f, 0.0f, 0.8f, 0.0f}));
    const Fixture before = f;
    f.settings.iterations = iterations;
    f.relax();
    EXPECT_THAT(quaternions(f.orientations), ElementsAreArray(near_quats(before.orientations)))
        << iterations;
  }
}

// A three-point strand along X whose second segment is asked to turn 90 degrees about Z: one
// forward step at i = 0 turns segment 1 (points 1 -> 2) by the full factored correction, and the
// end weight decides how much of the turn point 2 makes.
struct ForwardStepCase {
  const char* name;
  bool constrain_last, lock_first, lock_last;
  Vec3f p1, p2;
};

TEST(RelaxStrand, SingleForwardStepOnThreePoints) {
  const Vec3f tip_half_turned{1.0f + kHalfSqrt2, kHalfSqrt2, 0.0f};
  const Vec3f p1_half_turned = tip_half_turned - Vec3f{0.0f, 1.0f, 0.0f};
  const Vec3f p1_turned{2.0f, -1.0f, 0.0f};
  const Vec3f tip_kept{2.0f, 0.0f, 0.0f};
  const ForwardStepCase cases[] = {
      {"w 1: the tip turns by half", false, false, false, p1_half_turned, tip_half_turned},
      {"lock first alone changes nothing forward", false, true, false, p1_half_turned,
       tip_half_turned},
      {"constrain last: w 0 keeps the old direction", true, false, false, p1_turned, tip_kept},
      {"lock last keeps the tip", false, false, true, p1_turned, tip_kept},
      {"both locks: the tip still stays", false, true, true, p1_turned, tip_kept},
  };
  for (const ForwardStepCase& c : cases) {
    Fixture f = Fixture::straight(3);
    f.local[1] = about_z(kPi / 2.0f);
    f.settings = {1, false, c.constrain_last, c.lock_first, c.lock_last};
    f.relax();
    EXPECT_THAT(f.points, ElementsAreArray(near_points({{0.0f, 0.0f, 0.0f}, c.p1, c.p2})))
        << c.name;
    // Segment 1 took the full turn; segment 0 followed point 1 by the shortest arc.
    const Vec3f p1 = c.p1;
    const float follow = std::atan2(p1.y, p1.x);
    EXPECT_THAT(quaternions(f.orientations),
                ElementsAreArray(near_quats({about_z(follow), about_z(kPi / 2.0f)}, 1e-5f)))
        << c.name;
  }
}

// The end weights at the root: the constrain step of a forward pass (weight 2) keeps the root and
// turns point 1 fully; the last step of a backward pass with constrain_first (weight 0) keeps the
// root on its segment's old direction while point 1 makes the turn.
TEST(RelaxStrand, ConstrainFirstWeightsKeepTheRoot) {
  Fixture forward = Fixture::straight(3);
  forward.start = about_z(kPi / 2.0f);
  forward.settings = {1, true, false, false, false};
  forward.relax();
  EXPECT_THAT(forward.points[0], IsNearVec(Vec3f{0.0f, 0.0f, 0.0f}, kTol));

  Fixture backward = Fixture::straight(3);
  backward.local[0] = about_z(kPi / 2.0f);  // only the backward pass reads it, inverted
  backward.settings = {2, true, false, false, false};
  backward.relax();
  EXPECT_THAT(backward.points,
              ElementsAreArray(near_points({{0.0f, 0.0f, 0.0f}, {0.0f, -1.0f, 0.0f},
                                            {2.0f, 0.0f, 0.0f}})));
}

TEST(RelaxStrand, NextSegmentFrameFollowsTheMovedPoint) {
  // Four points along X, segment 1 asked for 90 degrees about Z. The step at i = 0 moves point 2
  // off the X axis, and segment 2's frame follows it by the shortest arc; the step at i = 1 then
  // turns segment 2 from that frame onto the target, so it ends pointing along Y exactly as its
  // frame says. Without the follow-up, segment 2 would end half a radian short of Y.
  Fixture f = Fixture::straight(4);
  f.local[1] = about_z(kPi / 2.0f);
  f.settings.iterations = 1;
  f.relax();
  EXPECT_THAT(f.points[3] - f.points[2], IsNearVec(Vec3f{0.0f, 1.0f, 0.0f}, 1e-5f));
  EXPECT_THAT(quaternion_of(f.orientations[2]),
              IsNearQuat(quaternion_of(about_z(kPi / 2.0f)), 1e-5f));
}

TEST(RelaxStrand, FactorZeroOnlyRestoresLengthsAlongTheOldDirections) {
  // Forward step: segment 1 shortened towards the tip; backward step: segment 0 shortened by
  // moving the root, which no lock holds.
  Fixture f = Fixture::straight(3);
  f.points = {{0.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {2.0f, 2.0f, 0.0f}};
  f.local[1] = about_z(1.0f);
  f.local[0] = about_z(-0.5f);
  f.factor.assign(3, 0.0f);
  f.settings.iterations = 2;
  const Fixture before = f;
  f.relax();
  EXPECT_EQ(f.points,
            (std::vector<Vec3f>{{1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 0.0f}}));
  EXPECT_THAT(quaternions(f.orientations), ElementsAreArray(near_quats(before.orientations)));
}

TEST(RelaxStrand, BackwardStepUsesTheInverseRestRotationOfTheCorrectedSegment) {
  // Forward the strand is at rest (segment 1's rest rotation is the identity). Backward, the
  // step at i = 2 corrects segment 0 with the inverse of its own rest rotation: -90 degrees.
  // The neighbour's rest rotation would leave it alone, the uninverted one would mirror it.
  Fixture f = Fixture::straight(3);
  f.local[0] = about_z(kPi / 2.0f);
  f.settings.iterations = 2;
  f.relax();
  EXPECT_THAT(f.points, ElementsAreArray(near_points({{1.0f - kHalfSqrt2, kHalfSqrt2, 0.0f},
                                                      {1.0f - kHalfSqrt2, kHalfSqrt2 - 1.0f, 0.0f},
                                                      {2.0f, 0.0f, 0.0f}})));
}

// The share of an inner step's turn that its far end takes: half with one lock or none, three
// quarters with both locks on. Four points along X, segment 1 asked for 90 degrees about Z: the
// step at i = 0 is not the pass's last, and point 1 keeps what it did.
TEST(RelaxStrand, BothLocksGiveTheFarEndThreeQuartersOfAnInnerTurn) {
  struct Case {
    bool lock_first, lock_last;
    float far_end_turn;
  };
  const Case cases[] = {
      {false, false, kPi / 4.0f},
      {true, false, kPi / 4.0f},
      {false, true, kPi / 4.0f},
      {true, true, 3.0f * kPi / 8.0f},
  };
  for (const Case& c : cases) {
    Fixture f = Fixture::straight(4);
    f.local[1] = about_z(kPi / 2.0f);
    f.settings = {1, false, false, c.lock_first, c.lock_last};
    f.relax();
    // Point 2 turned about point 1 by the far end's share, then point 1 was set one segment
    // length back along the full 90 degrees.
    const Vec3f far_end{1.0f + std::cos(c.far_end_turn), std::sin(c.far_end_turn), 0.0f};
    EXPECT_THAT(f.points[1], IsNearVec(far_end - Vec3f{0.0f, 1.0f, 0.0f}, kTol))
        << "locks " << c.lock_first << c.lock_last;
  }
}

TEST(RelaxStrand, LocksHoldTheirEndExactly) {
  // A bent, stretched strand with mixed rest rotations; the held end keeps its bits.
  for (bool tip : {true, false}) {
    Fixture f = Fixture::straight(6);
    f.points = {{0.0f, 0.0f, 0.0f}, {1.3f, 0.2f, 0.0f},  {2.0f, 1.0f, 0.5f},
                {2.5f, 2.0f, 0.0f}, {4.0f, 2.2f, -1.0f}, {4.5f, 3.0f, 0.0f}};
    for (std::size_t i = 0; i < f.local.size(); ++i) {
      f.local[i] = Rotation::from_axis_angle({0.3f, 1.0f, 0.2f}, 0.2f * static_cast<float>(i));
    }
    f.factor = {0.3f, 0.5f, 0.7f, 0.9f, 1.0f, 0.4f};
    f.settings.iterations = tip ? 1 : 2;
    f.settings.lock_last = tip;
    f.settings.lock_first = !tip;
    const Vec3f held = tip ? f.points.back() : f.points.front();
    f.relax();
    EXPECT_EQ(tip ? f.points.back() : f.points.front(), held) << (tip ? "tip" : "root");
    EXPECT_NE(f.points[2], (Vec3f{2.0f, 1.0f, 0.5f}));  // the strand did move
  }
}

TEST(RelaxStrand, TipConstraintSeesTheFlippedFrames) {
  // The end step comes right after the forward pass's + flip. Given in that convention the end
  // orientation of a strand at rest holds it; given as the unflipped frame it asks the last
  // segment for a half turn.
  for (bool flipped : {true, false}) {
    Fixture f = Fixture::straight(4);
    f.settings = {2, false, true, false, false};
    f.end = flipped ? half_turn_flip(Rotation{}, FlipSign::Plus) : Rotation{};
    f.factor.assign(4, 0.5f);
    const Fixture before = f;
    f.relax();
    float moved = 0.0f;
    for (std::size_t i = 0; i < f.points.size(); ++i) {
      moved = std::fmax(moved, length(f.points[i] - before.points[i]));
    }
    if (flipped) {
      EXPECT_LT(moved, kTol);
    } else {
      EXPECT_GT(moved, 0.5f);
    }
  }
}

TEST(RelaxStrand, TwoPointStrandRunsOneForwardPass) {
  struct Case {
    const char* name;
    int iterations;
    bool constrain_first, constrain_last, lock_first, lock_last;
    Vec3f p0, p1;
  };
  const Vec3f root{0.0f, 0.0f, 0.0f}, tip{1.0f, 0.0f, 0.0f}, root_turned{1.0f, -1.0f, 0.0f};
  const Vec3f tip_half_turned{kHalfSqrt2, kHalfSqrt2, 0.0f};
  const Vec3f root_half_turned = tip_half_turned - Vec3f{0.0f, 1.0f, 0.0f};
  const Case cases[] = {
      {"no constrain step: passed through", 0, false, false, false, false, root, tip},
      {"no constrain step, many iterations", 7, false, false, false, false, root, tip},
      {"constrain first is the last step: w 1", 0, true, false, false, false, root_half_turned,
       tip_half_turned},
      {"constrain first and last: w 0", 5, true, true, false, false, root_turned, tip},
      {"both locks: the tip stays", 1, true, false, true, true, root_turned, tip},
  };
  for (const Case& c : cases) {
    Fixture f = Fixture::straight(2);
    f.start = about_z(kPi / 2.0f);
    f.settings = {c.iterations, c.constrain_first, c.constrain_last, c.lock_first, c.lock_last};
    f.relax();
    EXPECT_THAT(f.points, ElementsAreArray(near_points({c.p0, c.p1}))) << c.name;
    const Rotation expected = c.constrain_first ? about_z(kPi / 2.0f) : Rotation{};
    EXPECT_THAT(quaternions(f.orientations), ElementsAreArray(near_quats({expected}))) << c.name;
  }
}

TEST(RelaxStrand, TinySegmentIsNotRescaled) {
  // Segment 1 is 5e-7 long: its step leaves its length alone instead of stretching it to 1.
  Fixture f = Fixture::straight(3);
  f.points[2] = {1.0f, 5e-7f, 0.0f};
  f.settings.iterations = 1;
  f.relax();
  EXPECT_FLOAT_EQ(length(f.points[2] - f.points[1]), 5e-7f);
}

}  // namespace
}  // namespace stiffness
}  // namespace quillmere
