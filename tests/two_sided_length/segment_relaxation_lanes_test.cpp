// The lane kernel of the two-sided length constraint against relax_strand, bit for bit, on every
// instruction set it is compiled for and this CPU runs.
#include "nodes/two_sided_length/segment_relaxation_lanes.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/two_sided_length/segment_relaxation.h"
#include "tests/support/random_strands.h"

namespace quillmere {
namespace two_sided_length {
namespace {

struct Strand {
  std::vector<Vec3f> points;
  std::vector<float> lengths, forces;  // forces empty: even split
  RelaxSettings settings;
};

struct Batch {
  const char* name;
  std::size_t strands, min_points, max_points;
  float special_rate;
  bool with_nan;
  bool same_iterations;  // whole groups of equal strands
  double force_rate;     // share of strands split by their forces
};

// Fewer strands than lanes, counts that leave a partial group, strands too short to relax.
constexpr Batch kBatches[] = {
    {"equal strands", 37, 32, 32, 0.0f, false, true, 0.0},
    {"equal strands, forces", 37, 32, 32, 0.0f, false, true, 1.0},
    {"equal point counts", 37, 32, 32, 0.0f, false, false, 0.6},
    {"mixed point counts", 53, 0, 40, 0.0f, false, false, 0.6},
    {"mixed point counts without forces", 53, 0, 40, 0.0f, false, false, 0.0},
    {"fewer strands than lanes", 3, 5, 9, 0.0f, false, false, 0.6},
    {"empty, one- and two-point strands", 29, 0, 2, 0.0f, false, false, 0.6},
    {"infinities, denormals, signed zeros", 61, 0, 40, 0.03f, false, false, 0.6},
    {"NaN", 61, 0, 40, 0.03f, true, false, 0.6},
};

std::vector<Strand> make_batch(const Batch& batch, std::uint32_t seed) {
  testing::RandomStrands random(seed, batch.special_rate, batch.with_nan);
  std::vector<Strand> strands(batch.strands);
  for (Strand& s : strands) {
    const std::size_t n = random.count(batch.min_points, batch.max_points);
    s.points = random.strand(n);
    s.lengths = random.values(n > 0 ? n - 1 : 0, -0.2f, 1.5f);
    if (random.chance(batch.force_rate)) {
      s.forces = random.values(n, -1.0f, 3.0f);
      // Equal neighbours take the even split.
      for (std::size_t i = 1; i < n; ++i) {
        if (random.chance(0.2)) s.forces[i] = s.forces[i - 1];
      }
    }
    const float factors[] = {0.0f, 0.5f, 1.0f, random.value(-0.5f, 1.5f)};
    s.settings = {batch.same_iterations ? 5 : random.integer(-2, 9), factors[random.count(0, 3)],
                  random.chance(0.3), random.chance(0.3)};
  }
  return strands;
}

std::vector<Vec3f> scalar_result(const Strand& s) {
  std::vector<Vec3f> points = s.points, displacements;
  relax_strand(points, s.lengths, s.forces, s.settings,
               displacements);
  return points;
}

TEST(RelaxStrandsLanes, SameBitsAsScalarOnEveryTarget) {
  RelaxLaneScratch scratch;  // shared by all runs: nothing may carry over from one to the next
  for (const Batch& batch : kBatches) {
    SCOPED_TRACE(batch.name);
    const auto strands = make_batch(batch, static_cast<std::uint32_t>(&batch - kBatches));
    std::vector<std::vector<Vec3f>> expected;
    for (const Strand& s : strands) expected.push_back(scalar_result(s));
    testing::expect_same_bits_on_every_target(expected, batch.with_nan, [&](auto& out) {
      std::vector<LaneStrand> lanes;
      for (std::size_t i = 0; i < strands.size(); ++i) {
        const Strand& s = strands[i];
        lanes.push_back({coordinates(s.points.data()), s.points.size(), s.lengths.data(),
                         s.forces.empty() ? nullptr : s.forces.data(), s.settings,
                         coordinates(out[i].data())});
      }
      relax_strands(lanes.data(), lanes.size(), scratch);
    });
  }
}

}  // namespace
}  // namespace two_sided_length
}  // namespace quillmere
