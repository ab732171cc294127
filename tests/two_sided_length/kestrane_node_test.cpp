// The two-sided length constraint node through the host: evaluation of case documents.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nodes/two_sided_length/segment_relaxation.h"
#include "tests/support/case_runner.h"

namespace quillmere {
namespace two_sided_length {
namespace {

using nlohmann::json;
using testing::points_of;
using testing::run_case;
using testing::run_quillmere;
using testing::values;

// One evaluation: `document` is the whole case as JSON text, with the node name, the element count
// and each input given per element or as `{"values": ..., "constant": true}` for all elements.
// `expected` is compared exactly, after parsing, with the values of output "Result".
struct EvalCase {
  const char* name;
  const char* document;
  const char* expected;  // the Result values
};

// Every case is small enough to hold exact binary fractions, so results compare exactly.
TEST(KestraneNode, EvaluatesCases) {
  // Traced through the first case: element 0 has excess length 2 - 1 = 1, and forces 3 and 1 split
  // it a quarter and three quarters, so the root moves +0.25 and the tip moves -0.75. Elements 3,
  // 4 and 5 take the even split and end at 0.5 and 1.5: one force for two points, Consider_Force
  // false, and opposite forces. Elements 1 and 6 have fewer than two points. Element 2 has one
  // length for two segments, so it comes back unchanged.
  const EvalCase cases[] = {
      {"force weighting per element, unusable elements copied", R"({
         "node": "Kestrane_Core", "elements": 7,
         "inputs": {
           "Strands": [[[0,0,0],[2,0,0]], [[5,5,5]], [[0,0,0],[2,0,0],[4,0,0]],
                       [[0,0,0],[2,0,0]], [[0,0,0],[2,0,0]], [[0,0,0],[2,0,0]], []],
           "Length": [[1], [], [1], [1], [1], [1], []],
           "Force": [[3,1], [], [], [3], [3,1], [2,-2], []],
           "Consider_Force": [true, true, true, true, false, true, true],
           "Iterations": {"values": [1], "constant": true},
           "Factor": {"values": [1], "constant": true}}})",
       R"([[[0.25,0,0],[1.25,0,0]], [[5,5,5]], [[0,0,0],[2,0,0],[4,0,0]],
           [[0.5,0,0],[1.5,0,0]], [[0.5,0,0],[1.5,0,0]], [[0.5,0,0],[1.5,0,0]], []])"},
      {"pinned ends, factor 0 and no iterations", R"({
         "node": "Kestrane_Core", "elements": 5,
         "inputs": {
           "Strands": {"values": [[[0,0,0],[2,0,0]]], "constant": true},
           "Length": {"values": [[1]], "constant": true},
           "Iterations": [1, 1, 1, 0, 3],
           "Factor": [1, 1, 1, 1, 0],
           "Skip_First": [true, false, true, false, false],
           "Skip_Last": [false, true, true, false, false]}})",
       R"([[[0,0,0],[1.5,0,0]], [[0.5,0,0],[2,0,0]], [[0,0,0],[2,0,0]], [[0,0,0],[2,0,0]],
           [[0,0,0],[2,0,0]]])"},
      {"force of single structure gives the even split", R"({
         "node": "Kestrane_Core", "elements": 1,
         "inputs": {
           "Strands": [[[0,0,0],[0,2,0]]], "Length": [[1]],
           "Force": {"structure": "single", "values": [3]},
           "Consider_Force": [true], "Iterations": [1], "Factor": [1]}})",
       R"([[[0,0.5,0],[0,1.5,0]]])"},
      {"force without data gives the even split", R"({
         "node": "Kestrane_Core", "elements": 1,
         "inputs": {
           "Strands": [[[0,0,0],[0,0,2]]], "Length": [[1]],
           "Consider_Force": [true], "Iterations": [1], "Factor": [1]}})",
       R"([[[0,0,0.5],[0,0,1.5]]])"},
      {"unconnected inputs run no iterations", R"({
         "node": "Kestrane_Core", "elements": 1,
         "inputs": {"Strands": [[[0,0,0],[0,9,0]]]}})",
       R"([[[0,0,0],[0,9,0]]])"},
      {"strands of single structure give one origin point each", R"({
         "node": "Kestrane_Core", "elements": 2,
         "inputs": {
           "Strands": {"structure": "single", "values": [[1,2,3],[4,5,6]]},
           "Length": [[1], [1]], "Iterations": [1, 1], "Factor": [1, 1]}})",
       R"([[[0,0,0]], [[0,0,0]]])"},
      {"length of single structure copies the strands", R"({
         "node": "Kestrane_Core", "elements": 2,
         "inputs": {
           "Strands": [[[0,0,0],[0,9,0]], [[1,1,1]]],
           "Length": {"structure": "single", "values": [1, 1]},
           "Iterations": [1, 1], "Factor": [1, 1]}})",
       R"([[[0,0,0],[0,9,0]], [[1,1,1]]])"},
  };
  // SCOPED_TRACE puts the case name on every failure inside the loop, so the failing case can be
  // found among the seven.
  for (const EvalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const json result = run_case(json::parse(c.document));
    EXPECT_EQ(values(result, "Result"), json::parse(c.expected));
    // An empty log means no case, including the ones whose elements are copied, may print a
    // warning.
    EXPECT_EQ(result.at("log"), json::array());
  }
}

// Random strands with per-element settings and forces (some too short), evaluated whole and in
// small batches on several threads: every split gives the kernel's bits for every element.
TEST(KestraneNode, MatchesTheKernelForAnyBatchAndThreadCount) {
  // A fixed seed gives the same document on every run, so a failure can be reproduced.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const int elements = 41;
  json strands = json::array(), lengths = json::array(), forces = json::array();
  json consider = json::array(), factor = json::array(), iterations = json::array();
  json skip_first = json::array(), skip_last = json::array();
  for (int e = 0; e < elements; ++e) {
    // `e % 9` gives 0 to 8 points, so empty and one-point strands are among the 41.
    const int n = e % 9;
    // When `e % 6 == 2` there is one force fewer than points, which falls outside the `weighted`
    // rule below. For n = 0 this is -1, and the loop then never pushes a force.
    const int force_count = e % 6 == 2 ? n - 1 : n;
    json s = json::array(), l = json::array(), f = json::array();
    for (int i = 0; i < n; ++i) {
      s.push_back({coordinate(random), coordinate(random), coordinate(random)});
      // One target per segment (n - 1 of them), each between 0.2 and 1.2.
      if (i + 1 < n) l.push_back(0.2f + unit(random));
      // For `e % 5 == 3` all forces are 1, so every segment of that strand takes the even split.
      if (i < force_count) f.push_back(e % 5 == 3 ? 1.0f : 4.0f * unit(random));
    }
    strands.push_back(s);
    lengths.push_back(l);
    forces.push_back(f);
    consider.push_back(e % 2 == 0);
    // Every eighth element, starting at 0, has factor 0 and must come back unchanged.
    factor.push_back(e % 8 == 0 ? 0.0f : unit(random));
    // Iterations run from -1 to 5, so zero and negative counts appear as well.
    iterations.push_back(e % 7 - 1);
    skip_first.push_back(e % 3 == 0);
    skip_last.push_back(e % 4 == 1);
  }
  const json document = {
      {"node", "Kestrane_Core"},
      {"elements", elements},
      {"inputs",
       {{"Strands", strands}, {"Length", lengths}, {"Force", forces},
        {"Consider_Force", consider}, {"Factor", factor}, {"Iterations", iterations},
        {"Skip_First", skip_first}, {"Skip_Last", skip_last}}}};

  // The same document is evaluated once whole and then with two other argument pairs to run_case.
  // Every evaluation must give exactly the same Result.
  const json whole = values(run_case(document), "Result");
  EXPECT_EQ(values(run_case(document, 3, 4), "Result"), whole);
  EXPECT_EQ(values(run_case(document, 2, 1), "Result"), whole);

  // Next, each element is recomputed with the kernel directly, and the node's output must match
  // it.
  ASSERT_EQ(whole.size(), static_cast<std::size_t>(elements));
  std::vector<Vec3f> displacements;
  for (int e = 0; e < elements; ++e) {
    SCOPED_TRACE(e);
    std::vector<Vec3f> points = points_of(strands[e]);
    const std::vector<float> l = lengths[e].get<std::vector<float>>();
    const std::vector<float> f = forces[e].get<std::vector<float>>();
    // The test's rule for force weighting: Consider_Force is true and there is at least one force
    // per point. Otherwise an empty span is passed, which gives the even split.
    const bool weighted = consider[e].get<bool>() && f.size() >= points.size();
    // relax_strand changes `points` in place. `displacements` is scratch space reused across
    // elements.
    relax_strand(points, l, weighted ? Span<const float>(f) : Span<const float>(),
                 {iterations[e].get<int>(), factor[e].get<float>(), skip_first[e].get<bool>(),
                  skip_last[e].get<bool>()},
                 displacements);
    const std::vector<Vec3f> output = points_of(whole[e]);
    ASSERT_EQ(output.size(), points.size());
    for (std::size_t i = 0; i < output.size(); ++i) {
      // Exact `==` rather than a tolerance, because the host must give the kernel's own bits.
      EXPECT_TRUE(output[i] == points[i]) << "point " << i;
    }
  }
}

}  // namespace
}  // namespace two_sided_length
}  // namespace quillmere
