// The lane kernel of the length limit against limit_strand, bit for bit, on every instruction set
// it is compiled for and this CPU runs.
#include "nodes/length_limit/length_sweeps_lanes.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/length_limit/length_sweeps.h"
#include "tests/support/random_strands.h"

namespace quillmere {
namespace length_limit {
namespace {

struct Strand {
  std::vector<Vec3f> points;
  std::vector<float> lengths, weights;
  SweepSettings settings;
};

struct Batch {
  const char* name;
  std::size_t strands, min_points, max_points;
  float special_rate;
  bool with_nan;
};

// Fewer strands than lanes, counts that leave a partial group of either chain, strands too
// short to adjust.
constexpr Batch kBatches[] = {
    {"equal point counts", 37, 32, 32, 0.0f, false},
    {"mixed point counts", 71, 0, 40, 0.0f, false},
    {"fewer strands than lanes", 3, 5, 9, 0.0f, false},
    {"empty, one- and two-point strands", 29, 0, 2, 0.0f, false},
    {"infinities, denormals, signed zeros", 61, 0, 40, 0.03f, false},
    {"NaN", 61, 0, 40, 0.03f, true},
};

std::vector<Strand> make_batch(const Batch& batch, std::uint32_t seed) {
  testing::RandomStrands random(seed, batch.special_rate, batch.with_nan);
  std::vector<Strand> strands(batch.strands);
  for (Strand& s : strands) {
    const std::size_t n = random.count(batch.min_points, batch.max_points);
    s.points = random.strand(n);
    // Mostly positive limits; a negative one mirrors a point through its neighbour.
    s.lengths = random.values(n > 0 ? n - 1 : 0, -0.1f, 1.2f);
    s.weights = random.values(n, -0.2f, 1.0f);
    const float ranges[] = {0.0f, -1.0f, 0.5f, 1.0f, random.value(-0.2f, 1.2f)};
    for (std::size_t i = 0; i < n; ++i) {
      if (random.chance(0.1)) s.weights[i] = ranges[3];  // at the range: snaps back
    }
    s.settings = {ranges[random.count(0, 4)], random.integer(-2, 9), random.chance(0.3),
                  random.chance(0.3)};
  }
  return strands;
}

TEST(LimitStrandsLanes, SameBitsAsScalarOnEveryTarget) {
  LimitLaneScratch scratch;  // shared by all runs: nothing may carry over from one to the next
  for (const Batch& batch : kBatches) {
    SCOPED_TRACE(batch.name);
    const auto strands = make_batch(batch, static_cast<std::uint32_t>(&batch - kBatches));
    std::vector<std::vector<Vec3f>> expected(strands.size());
    for (std::size_t i = 0; i < strands.size(); ++i) {
      const Strand& s = strands[i];
      limit_strand(s.points, s.lengths, s.weights, s.settings, expected[i]);
    }
    testing::expect_same_bits_on_every_target(expected, batch.with_nan, [&](auto& out) {
      std::vector<LaneStrand> lanes;
      for (std::size_t i = 0; i < strands.size(); ++i) {
        const Strand& s = strands[i];
        lanes.push_back({coordinates(s.points.data()), s.points.size(), s.lengths.data(),
                         s.weights.data(), s.settings, coordinates(out[i].data())});
      }
      limit_strands(lanes.data(), lanes.size(), scratch);
    });
  }
}

}  // namespace
}  // namespace length_limit
}  // namespace quillmere
