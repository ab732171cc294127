// The lane kernel of the length correction against correct_strand, bit for bit, on every
// instruction set it is compiled for and this CPU runs.
#include "nodes/length_correction/length_walk_lanes.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/length_correction/length_walk.h"
#include "tests/support/random_strands.h"

namespace quillmere {
namespace length_correction {
namespace {

struct Strand {
  std::vector<Vec3f> points;
  std::vector<float> lengths;
  WalkSettings settings;
};

struct Batch {
  const char* name;
  std::size_t strands, min_points, max_points;
  float special_rate;
  bool with_nan;
  double resample_rate;
  bool low_thresholds;  // most strands with Resample on start the pass
};

// Fewer strands than lanes, counts that leave a partial group of either chain, strands too short
// to walk, and groups in which some walks hand over to the resample pass and others do not.
constexpr Batch kBatches[] = {
    {"equal point counts", 37, 32, 32, 0.0f, false, 0.0, false},
    {"mixed point counts", 71, 0, 40, 0.0f, false, 0.0, false},
    {"fewer strands than lanes", 3, 5, 9, 0.0f, false, 0.0, false},
    {"empty, one- and two-point strands", 29, 0, 2, 0.0f, false, 0.3, false},
    {"some strands resample", 71, 0, 40, 0.0f, false, 0.5, false},
    {"most strands resample", 301, 20, 40, 0.0f, false, 0.9, true},
    {"infinities, denormals, signed zeros", 61, 0, 40, 0.03f, false, 0.3, false},
    {"NaN", 61, 0, 40, 0.03f, true, 0.3, false},
};

std::vector<Strand> make_batch(const Batch& batch, std::uint32_t seed) {
  testing::RandomStrands random(seed, batch.special_rate, batch.with_nan);
  std::vector<Strand> strands(batch.strands);
  for (Strand& s : strands) {
    const std::size_t n = random.count(batch.min_points, batch.max_points);
    s.points = random.strand(n);
    s.lengths = random.values(n > 0 ? n - 1 : 0, -0.2f, 1.5f);
    // Thresholds the walk's segments rarely, sometimes or always exceed.
    const float thresholds[] = {0.0f, 1.0f, 1.5f, 1e9f, random.value(0.5f, 3.0f)};
    s.settings = {random.chance(batch.resample_rate),
                  thresholds[random.count(0, batch.low_thresholds ? 1 : 4)],
                  random.chance(0.5)};
  }
  return strands;
}

TEST(CorrectStrandsLanes, SameBitsAsScalarOnEveryTarget) {
  CorrectLaneScratch scratch;  // shared by all runs: nothing may carry over from one to the next
  for (const Batch& batch : kBatches) {
    SCOPED_TRACE(batch.name);
    const auto strands = make_batch(batch, static_cast<std::uint32_t>(&batch - kBatches));
    std::vector<std::vector<Vec3f>> expected(strands.size());
    ResampleScratch resample;
    for (std::size_t i = 0; i < strands.size(); ++i) {
      std::vector<Vec3f> working = strands[i].points;
      correct_strand(working, strands[i].lengths, strands[i].settings, resample,
                     expected[i]);
    }
    testing::expect_same_bits_on_every_target(expected, batch.with_nan, [&](auto& out) {
      std::vector<LaneStrand> lanes;
      for (std::size_t i = 0; i < strands.size(); ++i) {
        const Strand& s = strands[i];
        lanes.push_back({coordinates(s.points.data()), s.points.size(), s.lengths.data(),
                         s.settings, coordinates(out[i].data())});
      }
      correct_strands(lanes.data(), lanes.size(), scratch);
    });
  }
}

}  // namespace
}  // namespace length_correction
}  // namespace quillmere
