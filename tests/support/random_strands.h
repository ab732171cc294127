// Seeded random strands for comparing the lane kernels with the scalar ones bit for bit: mixed
// point counts, near-degenerate segments and, at a chosen rate, values that are not ordinary
// numbers (NaN, infinities, denormals, signed zeros, huge values). Also the instruction sets the
// lane kernels can run on here.
//
// Which NaN an operation passes on when both operands are NaN (x86 keeps the first operand's) is
// decided by the operand order the compiler picks for a commutative operation, in the scalar
// kernels as well, so with NaN inputs two NaNs count as the same value. Without NaN inputs every
// NaN an operation makes is the CPU's one default NaN, and every bit must match.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/highway.h>
#include <hwy/targets.h>

#include "common/vec3.h"
#include "nodes/lanes/strand_lanes.h"

namespace quillmere {
namespace testing {

class RandomStrands {
 public:
  // `special_rate`: the share of values that are special; `with_nan`: whether NaN is among them.
  RandomStrands(std::uint32_t seed, float special_rate, bool with_nan)
      : rng_(seed), special_rate_(special_rate), with_nan_(with_nan) {}

  std::size_t count(std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_);
  }
  std::int32_t integer(std::int32_t lo, std::int32_t hi) {
    return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  // A value in [lo, hi), or at the special rate one of the values arithmetic trips over.
  float value(float lo, float hi) {
    if (special_rate_ > 0.0f && chance(special_rate_)) return special();
    return std::uniform_real_distribution<float>(lo, hi)(rng_);
  }

  std::vector<float> values(std::size_t n, float lo, float hi) {
    std::vector<float> v(n);
    for (float& f : v) f = value(lo, hi);
    return v;
  }

  // A random walk of n points; some steps are zero, some around the 1e-6 rescale tolerance.
  std::vector<Vec3f> strand(std::size_t n) {
    std::vector<Vec3f> points;
    Vec3f p{value(-2.0f, 2.0f), value(-2.0f, 2.0f), value(-2.0f, 2.0f)};
    for (std::size_t i = 0; i < n; ++i) {
      points.push_back(p);
      const int kind = integer(0, 9);
      const float scale = kind == 0 ? 0.0f : kind == 1 ? 4e-7f : kind == 2 ? 1e-6f : 1.0f;
      p += scale * Vec3f{value(-1.0f, 1.0f), value(-1.0f, 1.0f), value(-1.0f, 1.0f)};
    }
    return points;
  }

 private:
  float special() {
    constexpr float kSpecials[] = {
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::denorm_min(),
        -3e-39f,
        0.0f,
        -0.0f,
        1e30f,
        -1e30f,
    };
    if (with_nan_ && chance(0.3)) {
      return chance(0.5) ? std::numeric_limits<float>::quiet_NaN()
                         : -std::numeric_limits<float>::quiet_NaN();
    }
    return kSpecials[count(0, std::size(kSpecials) - 1)];
  }

  std::mt19937 rng_;
  float special_rate_;
  bool with_nan_;
};

// Empty when two point lists hold the same bits (any two NaNs alike when `nan_is_one_value`);
// otherwise where and how they first differ.
inline std::string bit_difference(const std::vector<Vec3f>& actual,
                                  const std::vector<Vec3f>& expected, bool nan_is_one_value) {
  if (actual.size() != expected.size()) {
    return std::to_string(actual.size()) + " points instead of " + std::to_string(expected.size());
  }
  const float* a = coordinates(actual.data());
  const float* e = coordinates(expected.data());
  for (std::size_t i = 0; i < 3 * actual.size(); ++i) {
    std::uint32_t ab, eb;
    std::memcpy(&ab, a + i, sizeof ab);
    std::memcpy(&eb, e + i, sizeof eb);
    if (ab != eb && !(nan_is_one_value && std::isnan(a[i]) && std::isnan(e[i]))) {
      std::ostringstream out;
      out << "point " << i / 3 << " component " << i % 3 << ": " << a[i] << " (0x" << std::hex
          << ab << ") instead of " << e[i] << " (0x" << eb << ")";
      return out.str();
    }
  }
  return {};
}

// Every instruction set Highway compiled the kernels for that this CPU runs. Each entry is one
// target bit for hwy::SetSupportedTargetsForTest.
inline std::vector<std::int64_t> lane_targets() { return hwy::SupportedAndGeneratedTargets(); }

// Restricts dynamic dispatch to one target for its lifetime.
struct ForcedTarget {
  explicit ForcedTarget(std::int64_t target) { hwy::SetSupportedTargetsForTest(target); }
  ~ForcedTarget() { hwy::SetSupportedTargetsForTest(0); }
  ForcedTarget(const ForcedTarget&) = delete;
  ForcedTarget& operator=(const ForcedTarget&) = delete;
};

// Runs `run_lanes(out)` on every lane target, `out` holding one list per expected strand filled
// with a marker, and expects every strand's bits to match.
template <class RunLanes>
void expect_same_bits_on_every_target(const std::vector<std::vector<Vec3f>>& expected,
                                      bool nan_is_one_value, RunLanes run_lanes) {
  const std::vector<std::int64_t> targets = lane_targets();
  ASSERT_FALSE(targets.empty());
  for (const std::int64_t target : targets) {
    SCOPED_TRACE(hwy::TargetName(target));
    const ForcedTarget forced(target);
    std::vector<std::vector<Vec3f>> out;
    for (const auto& e : expected) out.emplace_back(e.size(), Vec3f{-7.0f, -7.0f, -7.0f});
    run_lanes(out);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(bit_difference(out[i], expected[i], nan_is_one_value), "") << "strand " << i;
    }
  }
}

}  // namespace testing
}  // namespace quillmere
