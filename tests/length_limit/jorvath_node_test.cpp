// The length limit node through the host: evaluation of case documents.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nodes/length_limit/length_sweeps.h"
#include "tests/support/case_runner.h"

namespace quillmere {
namespace length_limit {
namespace {

using nlohmann::json;
using testing::points_of;
using testing::run_case;
using testing::run_quillmere;
using testing::values;

// One table row: a label shown through SCOPED_TRACE, a case document parsed at run time, and the
// Result values it must produce.
struct EvalCase {
  const char* name;
  const char* document;
  const char* expected;  // the Result values
};

// Every case is small enough to hold exact binary fractions, so results compare exactly.
TEST(JorvathNode, EvaluatesCases) {
  // In the first row, element 1 has one Length for two segments, element 3 has one Weight for two
  // points, and element 2 has no points; these come out unchanged. Elements 0 and 4 have complete
  // lists and are pulled to their targets: (0,3,0) to (0,1,0), and (0,0,4),(0,0,8) to
  // (0,0,2),(0,0,4).
  const EvalCase cases[] = {
      {"unusable elements pass through between limited ones", R"({
         "node": "Jorvath_Core", "elements": 5,
         "inputs": {
           "Strands": [[[0,0,0],[0,3,0]], [[0,0,0],[0,3,0],[0,6,0]], [], [[0,0,0],[4,0,0]],
                       [[0,0,0],[0,0,4],[0,0,8]]],
           "Length": [[1], [1], [], [1], [2,2]],
           "Weight": [[0,0], [0,0,0], [], [0], [0,0,0]],
           "Range": {"values": [1], "constant": true},
           "Iterations": {"values": [1], "constant": true}}})",
       R"([[[0,0,0],[0,1,0]], [[0,0,0],[0,3,0],[0,6,0]], [], [[0,0,0],[4,0,0]],
           [[0,0,0],[0,0,2],[0,0,4]]])"},
      {"constant arrays with per-element values", R"({
         "node": "Jorvath_Core", "elements": 4,
         "inputs": {
           "Strands": {"values": [[[0,0,0],[2,0,0],[4,0,0]]], "constant": true},
           "Length": {"values": [[1,1]], "constant": true},
           "Weight": {"values": [[2,2,2]], "constant": true},
           "Range": [0, 2, 0, 0],
           "Iterations": [1, 3, 2, 2],
           "Skip_First": [false, false, false, true],
           "Skip_Last": [false, false, true, true]}})",
       R"([[[0,0,0],[1,0,0],[2,0,0]], [[0,0,0],[2,0,0],[4,0,0]], [[2,0,0],[3,0,0],[4,0,0]],
           [[0,0,0],[3,0,0],[4,0,0]]])"},
      {"quarter pull-back with a negative length mirroring the tip", R"({
         "node": "Jorvath_Core", "elements": 1,
         "inputs": {
           "Strands": [[[0,0,0],[0,4,0],[0,2.5,4]]],
           "Length": [[2,-1]],
           "Weight": [[0,1,0]],
           "Range": [4],
           "Iterations": [1]}})",
       R"([[[0,0,0],[0,2.5,0],[0,2.5,-1]]])"},
      {"unconnected inputs run no sweeps", R"({
         "node": "Jorvath_Core", "elements": 2,
         "inputs": {"Strands": [[[0,0,0],[0,9,0]], [[1,1,1]]]}})",
       R"([[[0,0,0],[0,9,0]], [[1,1,1]]])"},
      {"strands of single structure give one origin point each", R"({
         "node": "Jorvath_Core", "elements": 2,
         "inputs": {
           "Strands": {"structure": "single", "values": [[1,2,3],[4,5,6]]},
           "Length": [[1], [1]], "Weight": [[0], [0]], "Iterations": [1, 1]}})",
       R"([[[0,0,0]], [[0,0,0]]])"},
      {"length of single structure copies the strands", R"({
         "node": "Jorvath_Core", "elements": 2,
         "inputs": {
           "Strands": [[[0,0,0],[0,9,0]], [[0,0,0]]],
           "Length": {"structure": "single", "values": [1, 1]},
           "Weight": [[0,0], [0]], "Iterations": [1, 1]}})",
       R"([[[0,0,0],[0,9,0]], [[0,0,0]]])"},
      {"weight of single structure copies the strands", R"({
         "node": "Jorvath_Core", "elements": 1,
         "inputs": {
           "Strands": [[[0,0,0],[0,9,0]]], "Length": [[1]],
           "Weight": {"structure": "single", "values": [0]}, "Iterations": [1]}})",
       R"([[[0,0,0],[0,9,0]]])"},
  };
  // In the second row, one constant strand at x = 0, 2, 4 meets four settings. Range 0 pulls it to
  // 0, 1, 2; range 2 leaves it alone; Skip_Last keeps the tip and pulls the others to 3 and 2;
  // skipping both ends moves only the middle point, to 3. In the third row, the tip ends at z =
  // −1, opposite its original direction from the moved middle point.
  for (const EvalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Here run_case gets only the document; split settings are used in the next test.
    const json result = run_case(json::parse(c.document));
    EXPECT_EQ(values(result, "Result"), json::parse(c.expected));
    // Every row, including those with unusable or single-structure inputs, must leave the log
    // empty. These fall-backs pass through silently, unlike the length correction node's non-array
    // warnings.
    EXPECT_EQ(result.at("log"), json::array());
  }
}

// Random strands with per-element settings, evaluated whole and in small batches on several
// threads: every split gives the kernel's bits for every element.
TEST(JorvathNode, MatchesTheKernelForAnyBatchAndThreadCount) {
  // A fixed seed gives the same random strands on every run, so a failure can be reproduced.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const int elements = 41;
  json strands = json::array(), lengths = json::array(), weights = json::array();
  json range = json::array(), iterations = json::array();
  json skip_first = json::array(), skip_last = json::array();
  for (int e = 0; e < elements; ++e) {
    // e % 9 gives strands of 0 to 8 points, so empty, single-point and two-point strands all
    // appear among the 41 elements.
    const int n = e % 9;
    json s = json::array(), l = json::array(), w = json::array();
    for (int i = 0; i < n; ++i) {
      s.push_back({coordinate(random), coordinate(random), coordinate(random)});
      // Lengths fall in [0.2, 1.2), one fewer than the points. A weight is 0 when the first draw
      // is below 0.3; otherwise it is a second draw, so the number of draws per point varies.
      if (i + 1 < n) l.push_back(0.2f + unit(random));
      w.push_back(unit(random) < 0.3f ? 0.0f : unit(random));
    }
    strands.push_back(s);
    lengths.push_back(l);
    weights.push_back(w);
    // Every fifth element gets range 0; the others get a range in [0.5, 1.5).
    range.push_back(e % 5 == 0 ? 0.0f : 0.5f + unit(random));
    // Iterations run from −1 to 5, so negative and zero counts are exercised.
    iterations.push_back(e % 7 - 1);
    // Skip_First and Skip_Last overlap on elements 9, 21 and 33, where both ends are held.
    skip_first.push_back(e % 3 == 0);
    skip_last.push_back(e % 4 == 1);
  }
  const json document = {
      {"node", "Jorvath_Core"},
      {"elements", elements},
      {"inputs",
       {{"Strands", strands}, {"Length", lengths}, {"Weight", weights}, {"Range", range},
        {"Iterations", iterations}, {"Skip_First", skip_first}, {"Skip_Last", skip_last}}}};

  // The undivided result is the reference that two differently split runs must match as identical
  // JSON.
  const json whole = values(run_case(document), "Result");
  EXPECT_EQ(values(run_case(document, 3, 4), "Result"), whole);
  EXPECT_EQ(values(run_case(document, 2, 1), "Result"), whole);

  ASSERT_EQ(whole.size(), static_cast<std::size_t>(elements));
  // limit_strand leaves each element's result in working, which the comparison below reads.
  std::vector<Vec3f> working;
  for (int e = 0; e < elements; ++e) {
    SCOPED_TRACE(e);
    const std::vector<Vec3f> input = points_of(strands[e]);
    // Inputs are read back from the same JSON the host received, so kernel and node start from the
    // same floats.
    const std::vector<float> l = lengths[e].get<std::vector<float>>();
    const std::vector<float> w = weights[e].get<std::vector<float>>();
    limit_strand(input, l, w,
                 {range[e].get<float>(), iterations[e].get<int>(), skip_first[e].get<bool>(),
                  skip_last[e].get<bool>()},
                 working);
    const std::vector<Vec3f> output = points_of(whole[e]);
    ASSERT_EQ(output.size(), working.size());
    for (std::size_t i = 0; i < output.size(); ++i) {
      // Whole points are compared with == rather than a tolerance, so any rounding difference
      // fails.
      EXPECT_TRUE(output[i] == working[i]) << "point " << i;
    }
  }
}

}  // namespace
}  // namespace length_limit
}  // namespace quillmere
