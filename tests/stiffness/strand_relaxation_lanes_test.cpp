// The lane kernel of the stiffness relaxation against relax_strand, bit for bit (points, and the
// orientations' forms and values), on every instruction set it is compiled for and this CPU runs.
#include "nodes/stiffness/strand_relaxation_lanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/stiffness/rotation_ops.h"
#include "tests/support/random_strands.h"

namespace quillmere {
namespace stiffness {
namespace {

// One test strand as given to both solvers. lengths and local hold one entry per segment and
// factor holds one per point, as make_batch fills them.
struct Strand {
  std::vector<Vec3f> points;
  std::vector<Rotation> orientations;  // may hold more than the strand's segments
  std::vector<float> lengths, factor;
  std::vector<Rotation> local;
  Rotation start, end;
  StrandSettings settings;
};

// special_rate and with_nan go to RandomStrands, which uses them to mix infinities, denormals,
// signed zeros or NaN into the generated values.
struct Batch {
  const char* name;
  std::size_t strands;
  std::vector<std::size_t> point_counts;  // drawn from per strand
  bool same_settings;  // whole groups of one shape
  float special_rate;
  bool with_nan;
  bool straight = false;  // along X at rest frames: shortest arcs between opposite directions
};

// Each batch is seeded with 11 plus its index in this table, so any failure can be reproduced.
const Batch kBatches[] = {
    {"one shape", 37, {32}, true, 0.0f, false},
    {"mixed lengths and settings", 160, {2, 3, 4, 5, 31, 32, 33}, false, 0.0f, false},
    {"fewer strands than lanes", 3, {5, 6}, true, 0.0f, false},
    {"infinities, denormals, signed zeros", 120, {2, 3, 4, 5, 9}, false, 0.02f, false},
    {"NaN", 120, {2, 3, 4, 5, 9}, false, 0.02f, true},
    {"straight strands", 80, {2, 3, 4, 5, 9}, false, 0.0f, false, true},
};

// Random rotations in all three forms, with the near-degenerate values the conversions branch on:
// zero and tiny axes, angles near 0, pi and 2 pi, quaternions that are not unit or are zero.
class RandomRotations {
 public:
  // Keeps a reference, so the RandomStrands passed in must outlive this object.
  explicit RandomRotations(testing::RandomStrands& random) : random_(random) {}

  Rotation next() {
    // The braced list is evaluated left to right on every call, so both random angles are drawn
    // even when a fixed edge value is picked. This keeps the generator's sequence the same
    // whichever entry is chosen.
    const float angles[] = {0.0f, 1e-7f, 1e-4f, kPi, kPi - 1e-4f, 2.0f * kPi, -kPi,
                            random_.value(-7.0f, 7.0f), random_.value(-0.3f, 0.3f)};
    const float angle = angles[random_.count(0, std::size(angles) - 1)];
    switch (random_.integer(0, 3)) {
      case 0:
        return Rotation::from_axis_angle(axis(), angle);
      case 1:
        return Rotation::from_euler(
            {random_.value(-4.0f, 4.0f), random_.value(-4.0f, 4.0f), angle});
      // 1.0 appears twice, so unit quaternions come up more often. 0 and 1e-7 give zero and tiny
      // quaternions, and -1 gives the negated quaternion of the same turn.
      case 2: {  // a unit quaternion, or a slightly or far from unit one
        const Quatf q = quaternion_of_axis_angle(axis(), angle);
        const float scales[] = {1.0f, 1.0f, 1.0f + 1e-6f, 0.5f, 3.0f, 0.0f, 1e-7f, -1.0f};
        const float s = scales[random_.count(0, std::size(scales) - 1)];
        return Rotation::from_quaternion({q.w * s, q.x * s, q.y * s, q.z * s});
      }
      default:
        // W reaches 1.5 here, so |W| above 1 is produced on purpose.
        return Rotation::from_quaternion({random_.value(-1.5f, 1.5f), random_.value(-1.0f, 1.0f),
                                          random_.value(-1.0f, 1.0f),
                                          random_.value(-1.0f, 1.0f)});
    }
  }

 private:
  // Three of the choices are fixed: zero, a tiny axis along X, and unit -Z. Any other result gives
  // a random axis in the unit cube.
  CVector3f axis() {
    switch (random_.integer(0, 5)) {
      case 0:
        return {0.0f, 0.0f, 0.0f};
      case 1:
        return {1e-7f, 0.0f, 0.0f};
      case 2:
        return {0.0f, 0.0f, -1.0f};
      default:
        return {random_.value(-1.0f, 1.0f), random_.value(-1.0f, 1.0f),
                random_.value(-1.0f, 1.0f)};
    }
  }

  testing::RandomStrands& random_;
};

std::vector<Strand> make_batch(const Batch& batch, std::uint32_t seed) {
  testing::RandomStrands random(seed, batch.special_rate, batch.with_nan);
  RandomRotations rotations(random);
  // Used for every strand of a same_settings batch, so a whole group of strands shares one
  // settings value.
  const StrandSettings shared{4, true, false, true, false};
  std::vector<Strand> strands(batch.strands);
  for (Strand& s : strands) {
    const std::size_t n = batch.point_counts[random.count(0, batch.point_counts.size() - 1)];
    if (batch.straight) {
      // Rest lengths past the next point move it through its neighbour: exactly opposite
      // directions.
      const float lengths[] = {0.0f, 0.5f, 1.0f, 3.0f};
      for (std::size_t i = 0; i < n; ++i) {
        // Point i lies at x = 2i plus -1, 0 or 1. Neighbours are therefore 0 to 4 apart, and equal
        // x values give zero-length segments.
        s.points.push_back({static_cast<float>(random.integer(-1, 1) + 2 * static_cast<int>(i)),
                            0.0f, 0.0f});
        s.factor.push_back(random.chance(0.5) ? 1.0f : 0.5f);
        // Breaking before the per-segment pushes leaves n - 1 orientations, locals and lengths,
        // with factor still holding n entries.
        if (i + 1 == n) break;
        // These are two encodings of no turn: an identity quaternion and a zero angle about Y.
        s.orientations.push_back(random.chance(0.5) ? Rotation{}
                                                    : Rotation::from_axis_angle({0, 1, 0}, 0));
        s.local.push_back(Rotation{});
        s.lengths.push_back(lengths[random.count(0, 3)]);
      }
      s.start = s.end = Rotation::from_euler({0.0f, 0.0f, 0.0f});
      s.settings = {random.integer(1, 3), random.chance(0.5), random.chance(0.5),
                    random.chance(0.5), random.chance(0.5)};
      continue;
    }
    s.points = random.strand(n);
    // Steps straight back give opposite directions, the shortest arc's half turn.
    for (std::size_t i = 2; i < n; ++i) {
      // Copying point i - 2 makes segment i - 1 to i point exactly opposite the segment before it.
      if (random.chance(0.05)) s.points[i] = s.points[i - 2];
    }
    // One strand in five gets one or two orientations beyond its n - 1 segments, which the solver
    // must leave alone.
    const std::size_t orientations = n - 1 + (random.chance(0.2) ? random.count(1, 2) : 0);
    for (std::size_t i = 0; i < orientations; ++i) s.orientations.push_back(rotations.next());
    s.lengths = random.values(n - 1, 0.0f, 1.5f);
    if (n > 2 && random.chance(0.1)) s.lengths[1] = 0.0f;
    s.factor = random.values(n, -0.5f, 1.5f);
    for (float& f : s.factor) {
      // Exact 0 and 1 factors are mixed in because the continuous draw in [-0.5, 1.5] almost never
      // hits them.
      if (random.chance(0.2)) f = random.chance(0.5) ? 0.0f : 1.0f;
    }
    for (std::size_t i = 0; i + 1 < n; ++i) s.local.push_back(rotations.next());
    s.start = rotations.next();
    s.end = rotations.next();
    s.settings = batch.same_settings
                     ? shared
                     : StrandSettings{random.integer(-1, 5), random.chance(0.5),
                                      random.chance(0.5), random.chance(0.5), random.chance(0.5)};
  }
  return strands;
}

// In NaN batches any two NaNs count as equal whatever their sign or payload. All other values must
// match bit for bit.
bool same_float(float a, float b, bool nan_is_one_value) {
  return std::memcmp(&a, &b, sizeof a) == 0 ||
         (nan_is_one_value && std::isnan(a) && std::isnan(b));
}

// Returns an empty string when every expected orientation matches in form and all four values.
// Otherwise it describes the first mismatch only. actual must be at least as long as expected.
std::string rotation_difference(const std::vector<Rotation>& actual,
                                const std::vector<Rotation>& expected, bool nan_is_one_value) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Rotation& a = actual[i];
    const Rotation& e = expected[i];
    bool same = a.form == e.form;
    for (int c = 0; c < 4; ++c) same = same && same_float(a.v[c], e.v[c], nan_is_one_value);
    if (!same) {
      std::ostringstream out;
      out << "orientation " << i << ": form " << static_cast<int>(a.form) << " (" << a.v[0]
          << ", " << a.v[1] << ", " << a.v[2] << ", " << a.v[3] << ") instead of form "
          << static_cast<int>(e.form) << " (" << e.v[0] << ", " << e.v[1] << ", " << e.v[2]
          << ", " << e.v[3] << ")";
      return out.str();
    }
  }
  return {};
}

TEST(RelaxStrandsLanes, SameBitsAsScalarOnEveryTarget) {
  RelaxLaneScratch scratch;  // shared by all runs: nothing may carry over from one to the next
  for (const Batch& batch : kBatches) {
    SCOPED_TRACE(batch.name);
    const std::vector<Strand> strands =
        make_batch(batch, 11u + static_cast<std::uint32_t>(&batch - kBatches));
    std::vector<std::vector<Vec3f>> expected_points;
    std::vector<std::vector<Rotation>> expected_orientations;
    // The strand is taken by value, so relax_strand changes a copy and strands stays unsolved for
    // the lane runs.
    for (Strand s : strands) {
      RelaxScratch strand_scratch;
      relax_strand(s.points, s.orientations, {s.lengths, s.local, s.factor, s.start, s.end},
                   s.settings, strand_scratch);
      expected_points.push_back(s.points);
      expected_orientations.push_back(s.orientations);
    }
    std::vector<std::vector<Rotation>> orientations;
    testing::expect_same_bits_on_every_target(
        expected_points, batch.with_nan, [&](std::vector<std::vector<Vec3f>>& out) {
          // The lambda runs once per instruction set, and relax_strands overwrites orientations in
          // place, so they are reset from the inputs each time.
          orientations.clear();
          for (const Strand& s : strands) orientations.push_back(s.orientations);
          std::vector<LaneStrand> lanes;
          for (std::size_t i = 0; i < strands.size(); ++i) {
            const Strand& s = strands[i];
            // Points are read from the strand and written to out[i]. Orientations are solved in
            // place in orientations[i], with their full count, spares included.
            lanes.push_back({coordinates(s.points.data()), s.points.size(),
                             coordinates(out[i].data()), orientations[i].data(),
                             orientations[i].size(), s.lengths.data(), s.local.data(),
                             s.factor.data(), s.start, s.end, s.settings});
          }
          relax_strands(lanes.data(), lanes.size(), scratch);
          for (std::size_t i = 0; i < strands.size(); ++i) {
            // The empty string is the expected value, so a failure prints the description of the
            // mismatch.
            EXPECT_EQ(rotation_difference(orientations[i], expected_orientations[i],
                                          batch.with_nan),
                      "")
                << "strand " << i;
          }
        });
  }
}

// Strands relax_strand does not solve (fewer than two points, too few orientations) come back as
// they went in, without a read past their arrays.
TEST(RelaxStrandsLanes, UnsolvableStrandsStayAsTheyAre) {
  const std::vector<Vec3f> points = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 0.0f}};
  const std::vector<float> lengths = {1.0f, 1.0f}, factor = {1.0f, 1.0f, 1.0f};
  const std::vector<Rotation> local(2);
  const Rotation tilted = Rotation::from_axis_angle({0.0f, 0.0f, 1.0f}, 0.5f);
  std::vector<Rotation> one = {tilted}, none;
  std::vector<Vec3f> out(3, Vec3f{-7.0f, -7.0f, -7.0f}), single(1, Vec3f{-7.0f, -7.0f, -7.0f});
  const StrandSettings settings{3, true, true, false, false};
  // The first lane has three points but only one orientation, fewer than its two segments. The
  // second has a single point, no orientations and null lengths and locals, which the solver must
  // not read.
  const LaneStrand lanes[] = {
      {coordinates(points.data()), 3, coordinates(out.data()), one.data(), 1, lengths.data(),
       local.data(), factor.data(), {}, {}, settings},
      {coordinates(points.data()), 1, coordinates(single.data()), none.data(), 0, nullptr,
       nullptr, factor.data(), {}, {}, settings},
  };
  RelaxLaneScratch scratch;
  relax_strands(lanes, 2, scratch);
  // out was filled with -7 beforehand, so this shows the input points were copied out unchanged.
  EXPECT_EQ(out, points);
  EXPECT_EQ(single, std::vector<Vec3f>{points[0]});
  EXPECT_EQ(one, std::vector<Rotation>{tilted});
}

}  // namespace
}  // namespace stiffness
}  // namespace quillmere
