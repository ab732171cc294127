// The stiffness rotation arithmetic against values worked out by hand, then seeded random trials
// against the properties the solver relies on.
#include "nodes/stiffness/rotation_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "tests/stiffness/rotation_matchers.h"

namespace quillmere {
namespace stiffness {
namespace {

// kTol covers values worked by hand in one or two steps; kLooseTol covers random trials, where
// several products and square roots add their rounding.
constexpr float kTol = 1e-6f;
constexpr float kLooseTol = 1e-5f;
// sqrt(0.5) is cos(pi/4) and sin(pi/4), so a quarter turn about X is the quaternion (kHalfSqrt2,
// kHalfSqrt2, 0, 0) in the order W, X, Y, Z.
const float kHalfSqrt2 = std::sqrt(0.5f);

Rotation about_z(float angle) { return Rotation::from_axis_angle({0.0f, 0.0f, 1.0f}, angle); }

// Divides four uniform draws by their Euclidean norm, so the result has unit length. The trials
// below only rely on that unit length, not on an even spread over the sphere.
Quatf random_unit_quat(std::mt19937& gen) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  Quatf q{unit(gen), unit(gen), unit(gen), unit(gen)};
  const float s = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  return {q.w / s, q.x / s, q.y / s, q.z / s};
}

// Exact equality holds because every term of these products is 0, 1 or -1, or a multiple of one
// component by 1. Swapping i and j flips the sign of k, so the operand order is tested too.
TEST(QuaternionProduct, HamiltonTable) {
  const Quatf one{1.0f, 0.0f, 0.0f, 0.0f}, i{0.0f, 1.0f, 0.0f, 0.0f}, j{0.0f, 0.0f, 1.0f, 0.0f},
      k{0.0f, 0.0f, 0.0f, 1.0f};
  const Quatf q{0.5f, -0.25f, 2.0f, 3.0f};
  EXPECT_EQ(product(one, q), q);
  EXPECT_EQ(product(q, one), q);
  EXPECT_EQ(product(i, j), k);
  EXPECT_EQ(product(j, i), (Quatf{0.0f, 0.0f, 0.0f, -1.0f}));
  EXPECT_EQ(product(j, k), i);
  EXPECT_EQ(product(k, k), (Quatf{-1.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(NormalizedClamped, Tiers) {
  struct Case {
    const char* name;
    Quatf in, expected;
  };
  // The threshold sits between the two short cases: 1e-5 squared is 1e-10, which is rescaled to -1
  // along Y, while 9e-7 squared is 8.1e-13, below 1e-12, which becomes the identity.
  const Case cases[] = {
      {"unit stays", {0.6f, 0.0f, 0.8f, 0.0f}, {0.6f, 0.0f, 0.8f, 0.0f}},
      {"long rescaled", {0.0f, 3.0f, 0.0f, 4.0f}, {0.0f, 0.6f, 0.0f, 0.8f}},
      {"short rescaled", {0.0f, 0.0f, -1e-5f, 0.0f}, {0.0f, 0.0f, -1.0f, 0.0f}},
      {"zero is the identity", {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}},
      {"squared norm below 1e-12", {0.0f, 9e-7f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}},
      {"negative W kept", {-2.0f, 0.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(normalized_clamped(c.in), IsNearQuat(c.expected, kTol)) << c.name;
  }
}

TEST(NormalizedClamped, WNeverLeavesTheUnitRange) {
  // Nearly pure scalar quaternions are where rescaling rounds W past 1.
  std::mt19937 gen(7u);
  std::uniform_real_distribution<float> big(-1e3f, 1e3f);
  std::uniform_real_distribution<float> tiny(-1e-4f, 1e-4f);
  // ASSERT rather than EXPECT stops at the first W outside [-1, 1] instead of reporting thousands
  // of failures.
  for (int n = 0; n < 20000; ++n) {
    const Quatf q = normalized_clamped({big(gen), tiny(gen), tiny(gen), tiny(gen)});
    ASSERT_LE(q.w, 1.0f);
    ASSERT_GE(q.w, -1.0f);
  }
}

TEST(Compose, AppliesTheChangeAfterTheOldRotationInQuaternionForm) {
  // Two quarter turns about Z make a half turn, (0, 0, 0, 1), returned in quaternion form even
  // though both inputs are axis-angle.
  const Rotation r = compose(about_z(kPi / 2.0f), about_z(kPi / 2.0f));
  EXPECT_EQ(r.form, Rotation::Form::Quaternion);
  EXPECT_THAT(quaternion_of(r), IsNearQuat(Quatf{0.0f, 0.0f, 0.0f, 1.0f}, kTol));

  // 90 degrees about X, then 90 about Z: X axis unchanged by the first, then sent to Y.
  const Rotation x90 = Rotation::from_axis_angle({1.0f, 0.0f, 0.0f}, kPi / 2.0f);
  // The first argument acts after the second. X is left alone by x90 and then sent to Y, and Y
  // goes to Z under x90 and then stays put. With the order swapped, X would end on Y but Y would
  // not end on Z.
  const Quatf q = quaternion_of(compose(about_z(kPi / 2.0f), x90));
  EXPECT_THAT(rotated({1.0f, 0.0f, 0.0f}, q), IsNearVec(Vec3f{0.0f, 1.0f, 0.0f}, kTol));
  EXPECT_THAT(rotated({0.0f, 1.0f, 0.0f}, q), IsNearVec(Vec3f{0.0f, 0.0f, 1.0f}, kTol));
}

TEST(RelativeRotation, TurnsTheFirstOrientationIntoTheSecond) {
  // d satisfies product(d, a) = b. With a a quarter turn about Z and b the identity, d is a
  // quarter turn back: (cos(-pi/4), 0, 0, sin(-pi/4)).
  const Rotation d = relative_rotation(about_z(kPi / 2.0f), Rotation{});
  EXPECT_EQ(d.form, Rotation::Form::Quaternion);
  EXPECT_THAT(quaternion_of(d), IsNearQuat(Quatf{kHalfSqrt2, 0.0f, 0.0f, -kHalfSqrt2}, kTol));

  std::mt19937 gen(11u);
  for (int n = 0; n < 200; ++n) {
    const Rotation a = Rotation::from_quaternion(random_unit_quat(gen));
    const Rotation b = Rotation::from_quaternion(random_unit_quat(gen));
    const Quatf turned = product(quaternion_of(relative_rotation(a, b)), quaternion_of(a));
    // IsNearQuat counts the sign, so this also checks that d is not the negated quaternion of the
    // same turn.
    ASSERT_THAT(turned, IsNearQuat(quaternion_of(b), kLooseTol));
  }
}

TEST(ScaledAngle, KeepsTheReportedAxisAndScalesTheAngle) {
  const Rotation x90q = Rotation::from_quaternion({kHalfSqrt2, kHalfSqrt2, 0.0f, 0.0f});
  // IsNearRotation also compares forms, so the quaternion input must come back in axis-angle form
  // with the X axis and half of pi/2.
  EXPECT_THAT(scaled_angle(x90q, 0.5f),
              IsNearRotation(Rotation::from_axis_angle({1.0f, 0.0f, 0.0f}, kPi / 4.0f), kTol));
  // An axis-angle input keeps its unnormalised axis; scaling again multiplies again.
  const Rotation long_axis = Rotation::from_axis_angle({2.0f, 0.0f, 0.0f}, 1.0f);
  // Axis (2, 0, 0) with angle 1 gives 3, then 1.5. Both are exact in float, so EXPECT_EQ works,
  // and the axis keeps its length of 2.
  EXPECT_EQ(scaled_angle(scaled_angle(long_axis, 3.0f), 0.5f),
            Rotation::from_axis_angle({2.0f, 0.0f, 0.0f}, 1.5f));
  // A zero scale keeps the stored axis with a zero angle, rather than turning into an identity
  // quaternion.
  EXPECT_EQ(scaled_angle(long_axis, 0.0f), Rotation::from_axis_angle({2.0f, 0.0f, 0.0f}, 0.0f));
}

TEST(Rotated, HandWorkedVectors) {
  const Vec3f v{1.0f, -2.0f, 0.5f};
  EXPECT_EQ(rotated(v, kIdentityQuaternion), v);
  EXPECT_THAT(rotated({1.0f, 0.0f, 0.0f}, quaternion_of(about_z(kPi / 2.0f))),
              IsNearVec(Vec3f{0.0f, 1.0f, 0.0f}, kTol));
  // A half turn about -Z has W = cos(pi/2), which is a tiny nonzero float rather than 0. Hence the
  // tolerance when X comes out as -X.
  const Quatf half_turn = quaternion_of(Rotation::from_axis_angle({0.0f, 0.0f, -1.0f}, kPi));
  EXPECT_THAT(rotated({1.0f, 0.0f, 0.0f}, half_turn), IsNearVec(Vec3f{-1.0f, 0.0f, 0.0f}, kTol));
  // Length is kept by any unit quaternion.
  std::mt19937 gen(3u);
  for (int n = 0; n < 100; ++n) {
    // v has length sqrt(1 + 4 + 0.25), about 2.29, and any unit quaternion must keep it.
    ASSERT_NEAR(length(rotated(v, random_unit_quat(gen))), length(v), kLooseTol);
  }
}

TEST(ShortestArc, HandWorkedDirections) {
  struct Case {
    const char* name;
    Vec3f u, v;
    Rotation expected;
  };
  // These cases show the fallbacks: opposite directions give a half turn about X, even when u
  // itself lies along X, and a zero u or v gives a zero-angle turn about X.
  const Rotation x_half_turn = Rotation::from_axis_angle({1.0f, 0.0f, 0.0f}, kPi);
  const Rotation none = Rotation::from_axis_angle({1.0f, 0.0f, 0.0f}, 0.0f);
  const Rotation z90 = about_z(kPi / 2.0f);
  const Rotation minus_z90 = Rotation::from_axis_angle({0.0f, 0.0f, -1.0f}, kPi / 2.0f);
  const Vec3f x{1.0f, 0.0f, 0.0f}, y{0.0f, 1.0f, 0.0f}, z{0.0f, 0.0f, 1.0f}, zero{};
  const Case cases[] = {
      {"equal directions: no turn, about X", 2.0f * y, 5.0f * y, none},
      {"quarter turn about Z", x, 2.0f * y, z90},
      {"quarter turn about -Z", 3.0f * y, 4.0f * x, minus_z90},
      {"opposite along Y: half turn about X", y, -3.0f * y, x_half_turn},
      {"opposite along X: still about X", 2.0f * x, -x, x_half_turn},
      {"zero u stays unnormalised: no turn", zero, y, none},
      {"zero v", 2.0f * z, zero, none},
  };
  for (const Case& c : cases) {
    const Rotation r = shortest_arc(c.u, c.v);
    // Every result is in axis-angle form, so each expected value is built with from_axis_angle as
    // well.
    EXPECT_EQ(r.form, Rotation::Form::AxisAngle) << c.name;
    // Rounding of sqrt(2 A) / 2 leaves an angle below 1e-3 where the exact one is 0.
    EXPECT_THAT(r, IsNearRotation(c.expected, 1e-3f)) << c.name;
  }
}

TEST(ShortestArc, OppositeDirectionsThatRoundPastZeroStillGiveTheHalfTurn) {
  // normalized(u) . normalized(-u) + 1 rounds to -1.19e-7 here; its square root would be NaN.
  const Vec3f u{5.56778431f, 6.01489258f, 4.31941032f};
  // EXPECT_EQ requires the angle to be exactly kPi and the axis exactly X. A clamped or
  // special-cased half turn gives this, where a rounded angle would not.
  EXPECT_EQ(shortest_arc(u, -u), Rotation::from_axis_angle({1.0f, 0.0f, 0.0f}, kPi));
}

TEST(ShortestArc, TurnsTheFirstDirectionOntoTheSecond) {
  std::mt19937 gen(5u);
  std::uniform_real_distribution<float> coord(-5.0f, 5.0f);
  for (int n = 0; n < 500; ++n) {
    const Vec3f u{coord(gen), coord(gen), coord(gen)};
    const Vec3f v{coord(gen), coord(gen), coord(gen)};
    if (dot(normalized(u), normalized(v)) < -0.999f) continue;  // ill-conditioned axis
    // Only directions are compared, because the arc turns normalized(u) onto normalized(v)
    // whatever the two lengths are.
    const Vec3f turned = rotated(normalized(u), quaternion_of(shortest_arc(u, v)));
    ASSERT_THAT(turned, IsNearVec(normalized(v), 1e-4f)) << "u " << u << " v " << v;
  }
}

// memcmp compares the bytes, so unlike == it tells 0 from -0 and finds two NaNs with the same bits
// equal.
bool same_bits(const Quatf& a, const Quatf& b) { return std::memcmp(&a, &b, sizeof(Quatf)) == 0; }

// The solver's steps take these shortcuts instead of converting form-valued rotations; a shortcut
// that rounds differently anywhere changes the node's output, so they are compared bit for bit.
TEST(QuaternionShortcuts, GiveTheConvertedRotationsBitForBit) {
  std::mt19937 gen(29u);
  std::uniform_real_distribution<float> coord(-5.0f, 5.0f);
  std::uniform_real_distribution<float> angle(-8.0f, 8.0f);
  // Special first vectors: zero, a tiny axis below the 1e-6 threshold, unit Z, and a length-2 axis
  // along -Y.
  const Vec3f special[] = {{}, {1e-7f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, -2.0f, 0.0f}};
  for (int n = 0; n < 20000; ++n) {
    // On every seventh trial u cycles through the special vectors by n % 4; for example, n = 0
    // gives zero and n = 7 gives (0, -2, 0).
    const Vec3f u = n % 7 == 0 ? special[n % 4] : Vec3f{coord(gen), coord(gen), coord(gen)};
    Vec3f v{coord(gen), coord(gen), coord(gen)};
    // Trials with n % 5 equal to 0 or 1 force the opposite and nearly parallel cases that the arc
    // code branches on. The other trials keep a random v.
    if (n % 5 == 0) v = -3.0f * u;                              // opposite
    if (n % 5 == 1) v = 2.0f * u + Vec3f{0.0f, 1e-4f, 0.0f};  // nearly parallel
    ASSERT_TRUE(same_bits(shortest_arc_quaternion(u, v), quaternion_of(shortest_arc(u, v))))
        << "u " << u << " v " << v;

    const CVector3f axis{u.x, u.y, u.z};
    // Every eleventh angle is exactly kPi. The others range over [-8, 8], beyond a full turn
    // either way.
    const float a = n % 11 == 0 ? kPi : angle(gen);
    // The shortcut takes the axis length computed ahead of time by axis_length, and must round the
    // same as the conversion that measures it itself.
    ASSERT_TRUE(same_bits(quaternion_of_measured_axis(axis, axis_length(axis), a),
                          quaternion_of_axis_angle(axis, a)))
        << "axis " << u << " angle " << a;

    // One set of numbers gives three forms. The quaternion uses the angle as W, so it is often far
    // from unit length. For each form, the direct inverse quaternion must match converting
    // inverse(r).
    const Rotation forms[] = {Rotation::from_axis_angle(axis, a), Rotation::from_euler(axis),
                              Rotation::from_quaternion({a, u.x, u.y, u.z})};
    for (const Rotation& r : forms) {
      ASSERT_TRUE(same_bits(inverse_quaternion_of(r), quaternion_of(inverse(r))));
    }
  }
}

TEST(HalfTurnFlip, SignsGiveOppositeQuaternionsThatCancelInPairs) {
  const Rotation identity{};
  // Plus gives (0, 0, 0, -1) and Minus gives (0, 0, 0, 1): the same half turn about Z, as
  // quaternions of opposite sign.
  const Rotation plus = half_turn_flip(identity, FlipSign::Plus);
  const Rotation minus = half_turn_flip(identity, FlipSign::Minus);
  EXPECT_EQ(plus.form, Rotation::Form::Quaternion);
  EXPECT_THAT(quaternion_of(plus), IsNearQuat(Quatf{0.0f, 0.0f, 0.0f, -1.0f}, kTol));
  EXPECT_THAT(quaternion_of(minus), IsNearQuat(Quatf{0.0f, 0.0f, 0.0f, 1.0f}, kTol));

  // The flip is applied on the right: for a quarter turn about X it is not the same as on the left.
  const Rotation x90 = Rotation::from_axis_angle({1.0f, 0.0f, 0.0f}, kPi / 2.0f);
  // On the right, (a + b i)(-k) = -a k + b j, which gives (0, 0, sqrt(0.5), -sqrt(0.5)). On the
  // left it would be (0, 0, -sqrt(0.5), -sqrt(0.5)).
  EXPECT_THAT(quaternion_of(half_turn_flip(x90, FlipSign::Plus)),
              IsNearQuat(Quatf{0.0f, 0.0f, kHalfSqrt2, -kHalfSqrt2}, kTol));

  std::mt19937 gen(13u);
  for (int n = 0; n < 200; ++n) {
    const Quatf q = random_unit_quat(gen);
    const Rotation a = Rotation::from_quaternion(q);
    // q(-k)(k) = q(-k squared) = q, so Plus then Minus, or Minus then Plus, returns q with its own
    // sign.
    ASSERT_THAT(quaternion_of(half_turn_flip(half_turn_flip(a, FlipSign::Plus), FlipSign::Minus)),
                IsNearQuat(q, kLooseTol));
    ASSERT_THAT(quaternion_of(half_turn_flip(half_turn_flip(a, FlipSign::Minus), FlipSign::Plus)),
                IsNearQuat(q, kLooseTol));
  }
}

}  // namespace
}  // namespace stiffness
}  // namespace quillmere
