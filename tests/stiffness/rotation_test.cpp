// The kernels' rotation value: its conversions must give the host rotation type's results bit for
// bit, or a strand solved in a kernel test would differ from the same strand solved in the host.
#include "nodes/stiffness/rotation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "nodes/stiffness/rotation_bridge.h"
#include "tests/stiffness/rotation_matchers.h"
#include "xsi/rotation.h"

namespace quillmere {
namespace stiffness {
namespace {

using XSI::MATH::CRotationf;

std::uint32_t bits(float f) {
  std::uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

void expect_same_bits(Quatf q, XSI::MATH::CQuaternionf h) {
  EXPECT_EQ(bits(q.w), bits(h.w));
  EXPECT_EQ(bits(q.x), bits(h.x));
  EXPECT_EQ(bits(q.y), bits(h.y));
  EXPECT_EQ(bits(q.z), bits(h.z));
}

void expect_same_bits(const Rotation& r, const CRotationf& h) {
  const Rotation back = to_rotation(h);
  EXPECT_EQ(r.form, back.form);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bits(r.v[i]), bits(back.v[i])) << "value " << i;
}

// Random rotations of every form, with the degenerate tiers mixed in: axes at, below and above
// the 1e-6 threshold, quaternions off the unit sphere and with |W| > 1.
std::vector<Rotation> sample_rotations() {
  std::mt19937 gen(20240611u);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<float> angle(-10.0f, 10.0f);
  std::vector<Rotation> out = {
      Rotation{},
      Rotation::from_quaternion({0.0f, 0.0f, 0.0f, 0.0f}),
      Rotation::from_quaternion({-1.5f, 0.0f, 0.0f, 0.0f}),
      Rotation::from_quaternion({2.0f, 1.0f, 0.0f, 0.0f}),
      Rotation::from_axis_angle({0.0f, 0.0f, 0.0f}, 1.0f),
      Rotation::from_axis_angle({1e-6f, 0.0f, 0.0f}, 1.0f),
      Rotation::from_axis_angle({2e-6f, 0.0f, 0.0f}, 1.0f),
      Rotation::from_axis_angle({0.0f, 0.0f, -1.0f}, 3.14159265f),
      Rotation::from_euler({0.0f, 0.0f, 0.0f}),
  };
  for (int i = 0; i < 2000; ++i) {
    const float scale = i % 3 == 0 ? 1e-3f : 1.0f;
    out.push_back(Rotation::from_quaternion(
        {scale * unit(gen), scale * unit(gen), scale * unit(gen), scale * unit(gen)}));
    out.push_back(Rotation::from_axis_angle(
        {scale * unit(gen), scale * unit(gen), scale * unit(gen)}, angle(gen)));
    out.push_back(Rotation::from_euler({angle(gen), angle(gen), angle(gen)}));
  }
  return out;
}

TEST(RotationConversions, MatchTheHostRotationBitForBit) {
  for (const Rotation& r : sample_rotations()) {
    SCOPED_TRACE(::testing::PrintToString(r));
    const CRotationf h = to_host_rotation(r);
    expect_same_bits(r, h);
    expect_same_bits(quaternion_of(r), h.GetQuaternion());

    float host_angle = 0.0f;
    const XSI::MATH::CVector3f host_axis = h.GetAxisAngle(host_angle);
    const AxisAngle aa = axis_angle_of(r);
    EXPECT_EQ(bits(aa.angle), bits(host_angle));
    EXPECT_EQ(bits(aa.axis.x), bits(host_axis.x));
    EXPECT_EQ(bits(aa.axis.y), bits(host_axis.y));
    EXPECT_EQ(bits(aa.axis.z), bits(host_axis.z));

    expect_same_bits(inverse(r), h.Inverted());
  }
}

TEST(RotationConversions, ReportTheStoredFormUnchanged) {
  const Quatf off_sphere{2.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(quaternion_of(Rotation::from_quaternion(off_sphere)), off_sphere);

  const AxisAngle aa = axis_angle_of(Rotation::from_axis_angle({0.0f, 3.0f, 0.0f}, 7.0f));
  EXPECT_EQ(aa.axis, (Vec3f{0.0f, 3.0f, 0.0f}));
  EXPECT_EQ(aa.angle, 7.0f);
}

TEST(RotationConversions, DegenerateAxesAndAngles) {
  // An axis of length <= 1e-6 is no rotation at all.
  EXPECT_EQ(quaternion_of(Rotation::from_axis_angle({1e-7f, 0.0f, 0.0f}, 2.0f)), Quatf{});
  // Axis-angle of a quaternion with no vector part falls back to the X axis.
  const AxisAngle identity = axis_angle_of(Rotation{});
  EXPECT_EQ(identity.axis, (Vec3f{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(identity.angle, 0.0f);
  // A negative W gives an angle above pi, not a flipped axis.
  const AxisAngle large = axis_angle_of(Rotation::from_quaternion({-0.5f, 0.0f, 0.0f, 0.8660254f}));
  EXPECT_NEAR(large.angle, 4.18879020f, 1e-5f);
  EXPECT_THAT(large.axis, IsNearVec(Vec3f{0.0f, 0.0f, 1.0f}, 1e-5f));
}

TEST(RotationConversions, InverseKeepsAxisAngleAndTurnsEulerIntoQuaternion) {
  EXPECT_EQ(inverse(Rotation::from_axis_angle({0.0f, 1.0f, 0.0f}, 0.5f)),
            Rotation::from_axis_angle({0.0f, 1.0f, 0.0f}, -0.5f));
  const Rotation euler = Rotation::from_euler({0.3f, 0.0f, 0.0f});
  const Rotation inv = inverse(euler);
  EXPECT_EQ(inv.form, Rotation::Form::Quaternion);
  EXPECT_THAT(quaternion_of(inv),
              IsNearQuat(Quatf{std::cos(0.15f), -std::sin(0.15f), 0.0f, 0.0f}, 1e-6f));
}

}  // namespace
}  // namespace stiffness
}  // namespace quillmere
