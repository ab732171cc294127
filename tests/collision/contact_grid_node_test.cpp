// The collision node through the host against the kernels walking every pair: random calls in
// batches on two threads, so that each thread's grid serves several calls with collision points
// that Move_Target moved differently. Result, Hits and Contact must match bit for bit.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nodes/collision/strand_solver.h"
#include "tests/collision/random_collision_call.h"
#include "tests/support/case_runner.h"

namespace quillmere::collision {
namespace {

using nlohmann::json;
using testing::RandomCall;

// JSON numbers cannot hold NaN or infinity, so those become the strings "NaN", "Infinity" and
// "-Infinity", and every finite value passes through as a plain number; as_float reads them back.
json number(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0.0f ? "Infinity" : "-Infinity";
  return v;
}

// Each point becomes a three-entry array in x, y, z order, with every coordinate passed through
// number so that non-finite coordinates survive the JSON.
json points_json(const std::vector<Vec3f>& points) {
  json out = json::array();
  for (const Vec3f& p : points) out.push_back({number(p.x), number(p.y), number(p.z)});
  return out;
}

// Every per-element port gets one entry per element, in element order. The collision points, their
// previous positions and Target_Offset are instead wrapped in an outer array of a single entry.
json case_json(const RandomCall& call) {
  json strands = json::array(), prev = json::array(), radii = json::array(),
       range = json::array();
  json max_distance = json::array(), search_range = json::array(), damping = json::array(),
       iteration_damping = json::array(), intersect_angle = json::array(),
       iterations = json::array(), check = json::array(), sort = json::array(),
       move = json::array();
  // Entry e of every port array belongs to element e, which is what lets the check below index
  // result_values[e] against call.elements[e].
  for (const testing::RandomElement& e : call.elements) {
    strands.push_back(points_json(e.points));
    prev.push_back(points_json(e.prev));
    json r = json::array();
    for (float v : e.radii) r.push_back(number(v));
    radii.push_back(r);
    range.push_back(e.range);
    max_distance.push_back(number(e.settings.max_distance));
    search_range.push_back(number(e.settings.search_range));
    damping.push_back(number(e.settings.damping));
    iteration_damping.push_back(number(e.settings.iteration_damping));
    intersect_angle.push_back(number(e.settings.intersect_angle));
    // Integers and booleans are pushed as they are, since they cannot be non-finite.
    iterations.push_back(e.settings.iterations);
    check.push_back(e.settings.check_intersections);
    sort.push_back(e.settings.sort_by_distance);
    move.push_back(e.settings.move_target);
  }
  json target = json::array();
  for (float v : call.target_radii) target.push_back(number(v));
  // The outputs named here are the three columns that values reads back below, under the same
  // names.
  return {{"node", "Fenwarra_Core"},
          {"elements", call.elements.size()},
          {"outputs", {"Result", "Hits", "Contact"}},
          {"inputs",
           {{"Strands", strands},
            {"Strands_Prev", prev},
            {"Collision_Strands", {points_json(call.soup)}},
            {"Collision_Strands_Prev", {points_json(call.soup_prev)}},
            {"Target_Offset", {target}},
            {"Collision_Offset", radii},
            {"Strand_Range", range},
            {"Max_Distance", max_distance},
            {"Search_Range", search_range},
            {"Damping", damping},
            {"Iteration_Damping", iteration_damping},
            {"Intersect_Angle", intersect_angle},
            {"Iterations", iterations},
            {"Check_Intersections", check},
            {"Sort_By_Distance", sort},
            {"Move_Target", move}}}};
}

// Inverse of number. Any string other than "NaN" and "Infinity" reads as negative infinity, so
// only the three strings that number writes should reach it.
float as_float(const json& j) {
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    if (s == "NaN") return std::nanf("");
    return s == "Infinity" ? INFINITY : -INFINITY;
  }
  return j.get<float>();
}

// Compares bits, so 0.0 and -0.0 count as different. Any two NaNs match whatever their payload
// bits, because the NaN branch short-circuits before memcmp.
bool same(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// The kernels without a grid, one call per batch of consecutive elements, each on a fresh copy
// of the collision points; then the host's answer element by element.
void expect_node_matches_walk(const RandomCall& call, unsigned batch, std::uint32_t seed) {
  // The reference below restarts the collision points every batch elements, so it expects the host
  // to give each batch of consecutive elements one shared copy.
  const json result = quillmere::testing::run_case(case_json(call), 2, batch);
  const json& result_values = quillmere::testing::values(result, "Result");
  const json& hit_values = quillmere::testing::values(result, "Hits");
  const json& contact_values = quillmere::testing::values(result, "Contact");
  // There is one collision segment per target radius.
  const auto count = static_cast<std::uint32_t>(call.target_radii.size());
  std::vector<Vec3f> soup;
  SolverScratch scratch;
  CollisionSegments segments;
  for (std::size_t e = 0; e < call.elements.size(); ++e) {
    // At the start of each batch the collision points are copied fresh from call.soup, and
    // segments is rebuilt to point into that copy. Rebuilding is needed because the assignment may
    // reallocate soup. Within a batch, solve_strand writes Move_Target's moves into soup through
    // segments, so later elements see them. For example, with batch 3 elements 0, 1 and 2 share
    // one copy and element 3 starts anew.
    if (e % batch == 0) {
      soup = call.soup;
      segments = {soup.data(), call.soup_prev, call.target_radii, count};
    }
    const testing::RandomElement& element = call.elements[e];
    const std::size_t n = element.points.size();
    ElementSettings settings = element.settings;
    settings.previous_frame = true;  // every element brings its previous points
    std::vector<Vec3f> displacement(n);
    std::vector<std::uint8_t> hits(n, 0);
    std::vector<float> contact(n, 0.0f);
    solve_strand({element.points, {element.radii, element.prev}, element.range}, segments,
                 settings, scratch, {displacement, hits, contact});
    for (std::size_t i = 0; i < n; ++i) {
      const json& p = result_values[e][i];
      // The label names seed, batch, element and point, so a failure points at the exact value
      // that differs.
      const std::string at = "seed " + std::to_string(seed) + " batch " + std::to_string(batch) +
                             " element " + std::to_string(e) + " point " + std::to_string(i);
      const Vec3f d = displacement[i];
      // All three components must agree under same, so NaN matches NaN and the sign of a zero
      // counts.
      ASSERT_TRUE(same(as_float(p[0]), d.x) && same(as_float(p[1]), d.y) &&
                  same(as_float(p[2]), d.z))
          << at << " Result";
      // Hits arrive as JSON booleans; the kernel's hit byte counts as true when it is nonzero.
      ASSERT_EQ(hit_values[e][i].get<bool>(), hits[i] != 0) << at << " Hits";
      ASSERT_TRUE(same(as_float(contact_values[e][i]), contact[i])) << at << " Contact";
    }
  }
}

TEST(CollisionNodeGrid, MatchesTheKernelsWalkingEveryPair) {
  int checked = 0;
  // Seeds count up from 700 until 12 calls pass the size filter. The loop stops only through that
  // count or a fatal failure.
  for (std::uint32_t seed = 700; checked < 12; ++seed) {
    // The second argument is true on even seeds, as odd_values is in compare_calls.
    RandomCall call = testing::random_call(seed, seed % 2 == 0);
    // Calls with fewer than 40 collision segments or 4 elements are skipped, so every call spans
    // at least two batches; for example, 4 elements at batch 3 give the batches {0, 1, 2} and {3}.
    if (call.target_radii.size() < 40 || call.elements.size() < 4) continue;
    // Move_Target is on unless the seed is a multiple of 3: seeds 700 and 701 move the colliders,
    // and 702 does not.
    for (testing::RandomElement& e : call.elements) e.settings.move_target = seed % 3 != 0;
    for (const unsigned batch : {2u, 3u}) expect_node_matches_walk(call, batch, seed);
    // A failed ASSERT inside the helper returns only from the helper, so this check ends the test
    // at the first mismatch.
    if (HasFatalFailure()) return;
    ++checked;
  }
}

}  // namespace
}  // namespace quillmere::collision
