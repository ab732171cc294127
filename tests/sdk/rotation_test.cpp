// The rotation value: conversions between its three forms against values worked out by hand, the
// degenerate axis and angle rules, the inverse of each form, and seeded round trips.
#include "xsi/rotation.h"

#include <cmath>
#include <random>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/sdk/xsi_printers.h"

namespace {

using ::testing::PrintToString;
using XSI::MATH::CQuaternionf;
using XSI::MATH::CRotationf;
using XSI::MATH::CVector3f;
using Form = CRotationf::Form;

// Half-angle values for the expected quaternions. A quarter turn has half angle pi/4, so W and the
// axis part are both kHalfRoot2. kHalfRoot3 is sin(2 pi / 3), the axis part of the 4 pi / 3 turn
// below.
constexpr float kPi = 3.14159265358979f;
constexpr float kHalfRoot2 = 0.70710678f;
constexpr float kHalfRoot3 = 0.86602540f;
// One float trigonometric evaluation and a few products, all near unit magnitude.
constexpr float kTolerance = 1e-6f;
// A few float ulps of an angle up to 2 pi.
constexpr float kAngleTolerance = 4e-6f;

// Compares the four components one by one against an absolute bound, which suits unit-scale
// quaternions. The description spells out 1e-6 by hand, so it has to follow kTolerance if that
// changes.
MATCHER_P(IsNearQuaternion, expected, "is within 1e-6 of " + PrintToString(expected)) {
  return std::fabs(arg.w - expected.w) <= kTolerance &&
         std::fabs(arg.x - expected.x) <= kTolerance &&
         std::fabs(arg.y - expected.y) <= kTolerance && std::fabs(arg.z - expected.z) <= kTolerance;
}

// Takes its bound as a parameter so the seeded round trip can use a looser one than the
// hand-worked cases.
MATCHER_P2(IsNearVector, expected, tolerance,
           "is within " + PrintToString(tolerance) + " of " + PrintToString(expected)) {
  return std::fabs(arg.x - expected.x) <= tolerance && std::fabs(arg.y - expected.y) <= tolerance &&
         std::fabs(arg.z - expected.z) <= tolerance;
}

struct AxisAngleCase {
  const char* name;
  CVector3f axis;
  float angle;
  CQuaternionf expected;
};

// Each expected quaternion is (cos(a/2), sin(a/2) times the unit axis). For the 3-4-5 axis, the
// length of 5 gives the unit axis (0.6, 0, 0.8), and a half turn gives cos(pi/2) = 0 and sin(pi/2)
// = 1, hence (0, 0.6, 0, 0.8). A full turn gives W = cos(pi) = -1 rather than folding back to +1.
// A zero, NaN or too-short axis yields the identity instead of dividing by a length near zero.
TEST(RotationAxisAngle, QuaternionNormalisesTheAxisOnlyAbove1e6) {
  const float nan = std::nanf("");
  const CQuaternionf identity{1.0f, 0.0f, 0.0f, 0.0f};
  const AxisAngleCase cases[] = {
      {"unit axis, quarter turn", {0.0f, 0.0f, 1.0f}, kPi / 2.0f,
       {kHalfRoot2, 0.0f, 0.0f, kHalfRoot2}},
      {"long axis is normalised", {0.0f, 0.0f, 2.0f}, kPi / 2.0f,
       {kHalfRoot2, 0.0f, 0.0f, kHalfRoot2}},
      {"3-4-5 axis, half turn", {3.0f, 0.0f, 4.0f}, kPi, {0.0f, 0.6f, 0.0f, 0.8f}},
      {"negative angle", {1.0f, 0.0f, 0.0f}, -kPi / 2.0f, {kHalfRoot2, -kHalfRoot2, 0.0f, 0.0f}},
      {"full turn keeps W = -1", {0.0f, 1.0f, 0.0f}, 2.0f * kPi, {-1.0f, 0.0f, 0.0f, 0.0f}},
      {"zero angle", {0.0f, 1.0f, 0.0f}, 0.0f, identity},
      {"zero axis", {0.0f, 0.0f, 0.0f}, 1.0f, identity},
      {"axis below 1e-6", {0.0f, 5e-7f, 0.0f}, kPi / 2.0f, identity},
      {"axis just above 1e-6", {0.0f, 2e-6f, 0.0f}, kPi / 2.0f,
       {kHalfRoot2, 0.0f, kHalfRoot2, 0.0f}},
      {"NaN axis", {nan, 0.0f, 0.0f}, kPi / 2.0f, identity},
  };
  // Both the free function and the rotation built from an axis and angle are checked, so the two
  // paths must agree case for case.
  for (const AxisAngleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(XSI::MATH::quaternion_of_axis_angle(c.axis, c.angle), IsNearQuaternion(c.expected));
    EXPECT_THAT(CRotationf::FromAxisAngle(c.axis, c.angle).GetQuaternion(),
                IsNearQuaternion(c.expected));
  }
}

struct QuaternionCase {
  const char* name;
  CQuaternionf q;
  float angle;
  CVector3f axis;
};

// The angle is 2 acos(W) with W clamped to [-1, 1], and the axis is xyz divided by sqrt(1 - W^2).
// For W = -0.5, acos gives 2 pi / 3, so the angle is 4 pi / 3, and dividing by sqrt(0.75) =
// kHalfRoot3 turns z into 1. Only where W reaches +-1 does the axis fall back to x. A zero-filled
// entry has W = 0, so it divides by 1 and keeps the zero axis with angle pi.
TEST(RotationAxisAngle, OfAQuaternionClampsWAndFallsBackToX) {
  const QuaternionCase cases[] = {
      {"quarter turn about y", {kHalfRoot2, 0.0f, kHalfRoot2, 0.0f}, kPi / 2.0f,
       {0.0f, 1.0f, 0.0f}},
      {"identity falls back to x", {1.0f, 0.0f, 0.0f, 0.0f}, 0.0f, {1.0f, 0.0f, 0.0f}},
      {"W = -1 is a full turn", {-1.0f, 0.0f, 0.0f, 0.0f}, 2.0f * kPi, {1.0f, 0.0f, 0.0f}},
      {"negative W gives an angle above pi", {-0.5f, 0.0f, 0.0f, kHalfRoot3}, 4.0f * kPi / 3.0f,
       {0.0f, 0.0f, 1.0f}},
      {"W above 1 is clamped, xyz ignored", {1.5f, 0.2f, 0.1f, 0.0f}, 0.0f, {1.0f, 0.0f, 0.0f}},
      {"W below -1 is clamped", {-1.25f, 0.0f, 0.5f, 0.0f}, 2.0f * kPi, {1.0f, 0.0f, 0.0f}},
      // angle 2 acos(0.6); s = sqrt(1 - W^2) = 0.8 divides the stored xyz, nothing renormalises.
      {"non-unit quaternion", {0.6f, 0.0f, 0.0f, 0.4f}, 1.8545904f, {0.0f, 0.0f, 0.5f}},
      {"zero-filled entry", {0.0f, 0.0f, 0.0f, 0.0f}, kPi, {0.0f, 0.0f, 0.0f}},
  };
  for (const QuaternionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts far outside any expected angle, so a call that never writes it fails the check.
    float angle = -100.0f;
    const CVector3f axis = CRotationf::FromQuaternion(c.q).GetAxisAngle(angle);
    EXPECT_NEAR(angle, c.angle, kAngleTolerance);
    EXPECT_THAT(axis, IsNearVector(c.axis, kTolerance));
  }
}

struct EulerCase {
  const char* name;
  CVector3f xyz;
  CQuaternionf expected;
};

// Pairs of quarter turns tell every order apart: q(Z) * q(Y) * q(X) applies X first.
TEST(RotationEuler, QuaternionAppliesXThenYThenZ) {
  // h is a quarter turn. The expected values come from multiplying the single-axis quaternions in
  // Z, Y, X order.
  const float h = kPi / 2.0f;
  const EulerCase cases[] = {
      {"x only", {h, 0.0f, 0.0f}, {kHalfRoot2, kHalfRoot2, 0.0f, 0.0f}},
      {"y only", {0.0f, h, 0.0f}, {kHalfRoot2, 0.0f, kHalfRoot2, 0.0f}},
      {"z only", {0.0f, 0.0f, h}, {kHalfRoot2, 0.0f, 0.0f, kHalfRoot2}},
      {"x then y", {h, h, 0.0f}, {0.5f, 0.5f, 0.5f, -0.5f}},
      {"y then z", {0.0f, h, h}, {0.5f, -0.5f, 0.5f, 0.5f}},
      {"x then z", {h, 0.0f, h}, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"x, y, z quarter turns make a quarter turn about y", {h, h, h},
       {kHalfRoot2, 0.0f, kHalfRoot2, 0.0f}},
  };
  for (const EulerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The Euler form is kept as stored, while the quaternion is derived when asked for.
    const CRotationf r = CRotationf::FromEuler(c.xyz);
    EXPECT_EQ(r.GetForm(), Form::Euler);
    EXPECT_THAT(r.GetQuaternion(), IsNearQuaternion(c.expected));
  }

  // The axis-angle read of an Euler rotation agrees with its quaternion: the three quarter turns
  // come out as a quarter turn about y.
  float angle = 0.0f;
  const CVector3f axis = CRotationf::FromEuler({h, h, h}).GetAxisAngle(angle);
  EXPECT_NEAR(angle, h, kAngleTolerance);
  EXPECT_THAT(axis, IsNearVector(CVector3f(0.0f, 1.0f, 0.0f), kTolerance));
}

// Exact equality, not a tolerance: storing a form and reading the same form back must return the
// stored numbers unchanged.
TEST(RotationForms, StoredFormIsReportedUnchanged) {
  // Neither unit length nor a usable axis is imposed on what was stored.
  for (const CQuaternionf q : {CQuaternionf{2.0f, 0.0f, 0.0f, 0.0f},
                               CQuaternionf{0.5f, 0.5f, 0.5f, 0.9f},
                               CQuaternionf{-0.3f, 0.0f, -4.0f, 1e-8f}}) {
    const CRotationf r = CRotationf::FromQuaternion(q);
    EXPECT_EQ(r.GetForm(), Form::Quaternion);
    EXPECT_EQ(r.GetQuaternion(), q);
  }
  const struct {
    CVector3f axis;
    float angle;
  } stored[] = {
      {{0.0f, 0.0f, 2.0f}, 7.0f}, {{0.0f, 0.0f, 0.0f}, 0.5f}, {{1.0f, -1.0f, 3.0f}, -9.5f}};
  for (const auto& s : stored) {
    const CRotationf r = CRotationf::FromAxisAngle(s.axis, s.angle);
    EXPECT_EQ(r.GetForm(), Form::AxisAngle);
    float angle = 0.0f;
    EXPECT_EQ(r.GetAxisAngle(angle), s.axis);
    EXPECT_EQ(angle, s.angle);
  }
  const CRotationf euler = CRotationf::FromEuler({0.1f, -0.2f, 3.0f});
  EXPECT_EQ(euler.GetEulerAngles(), CVector3f(0.1f, -0.2f, 3.0f));

  // A default-constructed rotation is the identity in quaternion form.
  const CRotationf identity;
  EXPECT_EQ(identity.GetForm(), Form::Quaternion);
  EXPECT_EQ(identity.GetQuaternion(), CQuaternionf(1.0f, 0.0f, 0.0f, 0.0f));
}

// A quaternion inverts by negating xyz and keeping W. An axis-angle inverts by negating the angle
// and keeping the stored axis, its length of 2 included. An Euler rotation comes back in
// quaternion form, here the conjugate of (0.5, 0.5, 0.5, -0.5) from the x-then-y case above.
TEST(RotationInverse, EachFormInvertsAsDocumented) {
  const CRotationf q = CRotationf::FromQuaternion({0.5f, 0.5f, -0.5f, 0.5f}).Inverted();
  EXPECT_EQ(q.GetForm(), Form::Quaternion);
  EXPECT_EQ(q.GetQuaternion(), CQuaternionf(0.5f, -0.5f, 0.5f, -0.5f));

  const CRotationf aa = CRotationf::FromAxisAngle({0.0f, 0.0f, 2.0f}, 0.3f).Inverted();
  EXPECT_EQ(aa.GetForm(), Form::AxisAngle);
  float angle = 0.0f;
  EXPECT_EQ(aa.GetAxisAngle(angle), CVector3f(0.0f, 0.0f, 2.0f));
  EXPECT_EQ(angle, -0.3f);

  const CRotationf euler = CRotationf::FromEuler({kPi / 2.0f, kPi / 2.0f, 0.0f}).Inverted();
  EXPECT_EQ(euler.GetForm(), Form::Quaternion);
  EXPECT_THAT(euler.GetQuaternion(), IsNearQuaternion(CQuaternionf(0.5f, -0.5f, -0.5f, 0.5f)));

  // In-place inversion and the inverted copy must land on the same form and the same quaternion.
  CRotationf in_place = CRotationf::FromEuler({0.3f, -1.1f, 2.0f});
  const CRotationf copy = in_place.Inverted();
  in_place.Invert();
  EXPECT_EQ(in_place.GetForm(), copy.GetForm());
  EXPECT_EQ(in_place.GetQuaternion(), copy.GetQuaternion());
}

// Axis-angle to quaternion and back recovers the normalised axis and the angle over the whole
// range (0, 2 pi), angles above pi included: no sign flip on the way back.
TEST(RotationRoundTrip, AxisAngleThroughQuaternionSeeded) {
  // acos loses digits near W = +-1; the angles stay 0.05 away from 0 and 2 pi.
  constexpr float kRoundTripTolerance = 1e-4f;
  // A fixed seed makes the 500 trials the same on every run, so a failing trial number can be
  // reproduced.
  std::mt19937 rng(20240611u);
  std::uniform_real_distribution<float> component(-1.0f, 1.0f);
  std::uniform_real_distribution<float> angle_of(0.05f, 2.0f * kPi - 0.05f);
  for (int trial = 0; trial < 500; ++trial) {
    CVector3f axis(component(rng), component(rng), component(rng));
    const float len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    // Axes shorter than 0.1 are skipped: dividing by a small length would magnify float error past
    // the tolerance. The kept axes also stay far above the 1e-6 cut-off that would give the
    // identity.
    if (len < 0.1f) continue;
    const float angle = angle_of(rng);
    const CQuaternionf q = CRotationf::FromAxisAngle(axis, angle).GetQuaternion();
    float back_angle = 0.0f;
    const CVector3f back_axis = CRotationf::FromQuaternion(q).GetAxisAngle(back_angle);
    SCOPED_TRACE("trial " + std::to_string(trial));
    EXPECT_NEAR(back_angle, angle, kRoundTripTolerance);
    // The axis comes back normalised, so it is compared with the input divided by its length.
    EXPECT_THAT(back_axis, IsNearVector(CVector3f(axis.x / len, axis.y / len, axis.z / len),
                                        kRoundTripTolerance));
  }
}

}  // namespace
