// The contact search with its grid against the walk over every pair, on seeded random calls:
// contact lists, hits, contact measures, displacements and the moved collision points must match
// bit for bit, whatever the settings, degenerate segments and non-finite coordinates.
#include "nodes/collision/contact_grid.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/collision/fenwarra_node.h"
#include "nodes/collision/strand_solver.h"
#include "tests/collision/random_collision_call.h"

namespace quillmere::collision {
namespace {

using testing::kInf;
using testing::kNaN;
using testing::random_call;
using testing::RandomCall;
using testing::RandomElement;

// Everything a call produces, as float bits and indices in a fixed order, with a label per entry
// so that a mismatch names where it is.
struct CallRecord {
  std::vector<std::uint32_t> values;
  std::vector<std::string> labels;
  std::size_t contacts = 0, hits = 0, moved_points = 0, measured_points = 0;

  void add(std::uint32_t v, const std::string& label) {
    values.push_back(v);
    labels.push_back(label);
  }
  void add(float f, const std::string& label) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    add(b, label);
  }
  void add(Vec3f v, const std::string& label) {
    add(v.x, label + ".x");
    add(v.y, label + ".y");
    add(v.z, label + ".z");
  }
};

CallRecord run_call(const RandomCall& call, ContactGrid* grid) {
  CallRecord record;
  std::vector<Vec3f> soup = call.soup;
  const auto count = static_cast<std::uint32_t>(call.target_radii.size());
  CollisionSegments segments{soup.data(), call.soup_prev, call.target_radii, count};
  if (grid != nullptr) reset_contact_grid(*grid);
  SolverScratch scratch;
  scratch.grid = grid;
  for (std::size_t e = 0; e < call.elements.size(); ++e) {
    const RandomElement& element = call.elements[e];
    const std::size_t n = element.points.size();
    std::vector<Vec3f> displacement(n);
    std::vector<std::uint8_t> hits(n, 0);
    std::vector<float> contact(n, 0.0f);
    solve_strand({element.points, {element.radii, element.prev}, element.range}, segments,
                 element.settings, scratch, {displacement, hits, contact});
    const std::string at = "element " + std::to_string(e);
    for (std::size_t k = 0; k + 1 < n; ++k) {
      const std::string list = at + " segment " + std::to_string(k);
      record.add(static_cast<std::uint32_t>(scratch.contacts[k].size()), list + " count");
      for (const SegmentContact& c : scratch.contacts[k]) {
        record.add(c.index, list + " index");
        record.add(c.target, list + " target");
        record.add(c.depth, list + " depth");
      }
      record.contacts += scratch.contacts[k].size();
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::string point = at + " point " + std::to_string(i);
      record.add(std::uint32_t{hits[i]}, point + " hit");
      record.add(contact[i], point + " contact");
      record.add(displacement[i], point + " displacement");
      record.hits += hits[i];
      record.measured_points += contact[i] != 0.0f;
      record.moved_points += !(displacement[i] == Vec3f{});
    }
  }
  for (std::size_t i = 0; i < soup.size(); ++i) {
    record.add(soup[i], "collision point " + std::to_string(i));
  }
  return record;
}

void expect_same_record(const CallRecord& grid, const CallRecord& walk, std::uint32_t seed) {
  ASSERT_EQ(grid.values.size(), walk.values.size()) << "seed " << seed;
  for (std::size_t i = 0; i < walk.values.size(); ++i) {
    ASSERT_EQ(grid.values[i], walk.values[i])
        << "seed " << seed << ": " << walk.labels[i] << " differs";
  }
}

struct Totals {
  std::size_t contacts = 0, hits = 0, moved_points = 0, grids = 0;
};

Totals compare_calls(std::uint32_t first_seed, int trials, bool odd_values) {
  Totals totals;
  ContactGrid grid;  // reused from call to call, as a thread's state
  for (int t = 0; t < trials; ++t) {
    const std::uint32_t seed = first_seed + static_cast<std::uint32_t>(t);
    const RandomCall call = random_call(seed, odd_values);
    const CallRecord walk = run_call(call, nullptr);
    const CallRecord with_grid = run_call(call, &grid);
    expect_same_record(with_grid, walk, seed);
    if (::testing::Test::HasFatalFailure()) return totals;
    totals.contacts += walk.contacts;
    totals.hits += walk.hits;
    totals.moved_points += walk.moved_points;
    totals.grids += grid.cells_ready;
  }
  return totals;
}

TEST(ContactGrid, MatchesTheWalkOverEveryPairOnRandomCalls) {
  const Totals totals = compare_calls(1000, 300, false);
  // The scenes exercise what they claim: contacts, crossings, moves and grids that were built.
  EXPECT_GT(totals.contacts, 1000u);
  EXPECT_GT(totals.hits, 20u);
  EXPECT_GT(totals.moved_points, 200u);
  EXPECT_GT(totals.grids, 50u);
}

TEST(ContactGrid, MatchesTheWalkWithNonFiniteAndOddValues) {
  const Totals totals = compare_calls(5000, 300, true);
  EXPECT_GT(totals.contacts, 500u);
  EXPECT_GT(totals.grids, 30u);
}

// A collider that Move_Target pushes out of its cell stays a candidate for later elements: they
// sweep across where the first element's collider went.
TEST(ContactGrid, FollowsCollidersThatMoveTargetMoves) {
  RandomCall call;
  for (std::uint32_t i = 0; i < 64; ++i) {
    call.soup.push_back({static_cast<float>(i), 0.0f, 0.0f});
    call.target_radii.push_back(0.1f);
  }
  for (std::uint32_t i = 0; i < 64; ++i) call.soup.push_back({static_cast<float>(i), 0.0f, 0.2f});
  call.soup_prev = call.soup;
  RandomElement first;
  first.points = {{10.1f, -1.0f, 0.1f}, {10.1f, 1.0f, 0.1f}};  // 0.1 beside collider 10
  first.prev = first.points;
  first.radii = {0.1f};
  first.range = {0, 0};
  first.settings.max_distance = 0.5f;
  first.settings.search_range = 1.0f;
  first.settings.damping = -40.0f;  // a target of 41 x the overlap: collider 10 goes to x ~ 8
  first.settings.iteration_damping = 0.0f;
  first.settings.iterations = 2;
  first.settings.move_target = true;
  call.elements.push_back(first);
  RandomElement later = first;
  later.settings.move_target = false;
  for (float x = 7.0f; x <= 9.0f; x += 0.05f) {
    later.points = {{x, -1.0f, 0.1f}, {x, 1.0f, 0.1f}};
    later.prev = later.points;
    call.elements.push_back(later);
  }
  ContactGrid grid;
  const CallRecord walk = run_call(call, nullptr);
  const CallRecord with_grid = run_call(call, &grid);
  expect_same_record(with_grid, walk, 0);
  EXPECT_TRUE(grid.cells_ready);
  ASSERT_EQ(grid.unplaced.size(), 1u);
  EXPECT_EQ(grid.unplaced[0], 10u);
  EXPECT_GT(walk.moved_points, 2u);
}

// Without crossing tests the grid leaves out pairs too far apart to add anything even when
// Max_Distance lets them through. End-to-end collinear pairs are the tightest case of that bound:
// gaps on both sides of radii x Search_Range (no previous data) and of radii + 0.5 (with it).
TEST(ContactGrid, KeepsEveryPairThatCanAddAnythingAtTheDefaultMaxDistance) {
  for (const bool previous : {false, true}) {
    RandomCall call;
    std::vector<Vec3f> ends;
    for (int i = 0; i < 40; ++i) {
      call.soup.push_back({-20.0f + static_cast<float>(i % 7) * 7.0f,
                           static_cast<float>(i / 7) * 3.0f, 5.0f});
      ends.push_back(call.soup.back() + Vec3f{1.0f, 0.0f, 0.0f});
      call.target_radii.push_back(0.1f);
    }
    call.soup.push_back({});  // the probe collider, moved per element below
    ends.push_back({});
    call.target_radii.push_back(0.1f);
    call.soup.insert(call.soup.end(), ends.begin(), ends.end());
    call.soup_prev = call.soup;

    // Each element is a call of its own: the probe collider sits at a gap after its strand. The
    // pair slides along x so that cell borders fall everywhere between them.
    const float threshold = previous ? 0.2f + 0.5f : 0.2f * 2.0f;
    ContactGrid grid;
    std::size_t found = 0;
    for (int case_number = 0; case_number < 13 * 50; ++case_number) {
      const int step = case_number % 13 - 10;
      const float x = static_cast<float>(case_number / 13) * 0.03f;
      const float gap = threshold + static_cast<float>(step) * 0.002f;
      RandomCall one = call;
      one.soup[40] = {x + 1.0f + gap, 0.0f, 0.0f};
      one.soup[81] = {x + 2.0f + gap, 0.0f, 0.0f};
      one.soup_prev = one.soup;
      RandomElement element;
      element.points = {{x, 0.0f, 0.0f}, {x + 1.0f, 0.0f, 0.0f}};
      element.prev = {{x - 0.1f, 0.0f, 0.0f}, {x + 0.9f, 0.0f, 0.0f}};  // heading for the probe
      element.radii = {0.1f};
      element.range = {0, 0};
      element.settings = default_settings();  // Max_Distance and the rest as the ports give them
      element.settings.search_range = 2.0f;
      element.settings.check_intersections = false;
      element.settings.previous_frame = previous;
      one.elements.push_back(element);
      const CallRecord walk = run_call(one, nullptr);
      expect_same_record(run_call(one, &grid), walk, static_cast<std::uint32_t>(case_number));
      EXPECT_TRUE(grid.cells_ready);
      found += previous ? walk.measured_points : walk.contacts;
    }
    // Pairs closer than the threshold add something, the others not (the gap at the threshold
    // itself may round either way).
    EXPECT_GE(found, 10u * 50u);
    EXPECT_LE(found, 11u * 50u);
  }
}

// The walk's midpoint cut compares a float length: for a midpoint only 2^-76 away the square
// underflows to 0, so the pair passes a cut of 2^-77 that it misses in exact arithmetic. The grid
// must hand out that collider although its midpoint lies on the next cell's border, beyond the
// cut along x: the query box is wider than the cut radius by more than such rounding.
TEST(ContactGrid, FindsAColliderOnTheNextCellsBorderThatTheRoundedCutLetsThrough) {
  RandomCall call;
  std::vector<Vec3f> ends;
  // 33 colliders 2^-53 apart along x make cells of 2^-59 (2049 of them along x, one across).
  for (int i = 0; i <= 32; ++i) {
    const float x = std::ldexp(static_cast<float>(i), -53);
    call.soup.push_back({x, 0.0f, -1.0f});
    ends.push_back({x, 0.0f, 1.0f});
    call.target_radii.push_back(0.1f);
  }
  const float border = std::ldexp(1.0f, -59);  // where cell 1 starts
  call.soup.push_back({border, 0.0f, -1.0f});
  ends.push_back({border, 0.0f, 1.0f});
  call.target_radii.push_back(0.1f);
  call.soup.insert(call.soup.end(), ends.begin(), ends.end());
  call.soup_prev = call.soup;

  RandomElement element;
  const float x = border - std::ldexp(1.0f, -76);  // in cell 0, 2^-76 before the border
  element.points = {{x, -1.0f, 0.0f}, {x, 1.0f, 0.0f}};
  element.prev = element.points;
  element.radii = {0.1f};
  element.range = {0, 0};
  element.settings = default_settings();
  element.settings.max_distance = std::ldexp(1.0f, -77);
  element.settings.previous_frame = false;
  call.elements.push_back(element);

  ContactGrid grid;
  const CallRecord walk = run_call(call, nullptr);
  const CallRecord with_grid = run_call(call, &grid);
  EXPECT_TRUE(grid.cells_ready);
  EXPECT_EQ(grid.cell_size, std::ldexp(1.0, -59));
  EXPECT_EQ(walk.contacts, 1u) << "the collider on the border, and only it, passes the cut";
  EXPECT_EQ(with_grid.contacts, walk.contacts);
  expect_same_record(with_grid, walk, 0);
}

TEST(SqrtThreshold, DecidesAsTheSquareRootDoes) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::uint32_t> any_bits;
  const float ds[] = {0.25f, 1.0f, 500.0f, 1e-30f, 3e19f, 0.0f, -1.0f, kNaN, kInf, 1.7e-38f};
  for (float d : ds) {
    const float threshold = sqrt_threshold(d);
    for (int i = 0; i < 20000; ++i) {
      // Squares near the threshold, and anything at all.
      float s;
      if (i % 2 == 0) {
        const float around = std::isfinite(threshold) && threshold > 0.0f ? threshold : 1.0f;
        std::uint32_t b;
        std::memcpy(&b, &around, sizeof b);
        b += static_cast<std::uint32_t>(i % 64) - 32u;
        std::memcpy(&s, &b, sizeof s);
      } else {
        const std::uint32_t b = any_bits(rng) & 0x7fffffffu;
        std::memcpy(&s, &b, sizeof s);
      }
      ASSERT_EQ(std::sqrt(s) >= d, s >= threshold) << "d " << d << " s " << s;
    }
    const float special[] = {0.0f, kInf, kNaN};
    for (float s : special) ASSERT_EQ(std::sqrt(s) >= d, s >= threshold) << d << " " << s;
  }
}

}  // namespace
}  // namespace quillmere::collision
