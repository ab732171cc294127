// The two segment length nodes through the host, one table over both: the length limit
// (Jorvath_Core) and the two-sided length constraint (Kestrane_Core). Both take strands and
// per-segment lengths with per-point settings and give the corrected strands as "Result".
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nodes/length_limit/length_sweeps.h"
#include "nodes/two_sided_length/segment_relaxation.h"
#include "tests/support/case_runner.h"

namespace quillmere {
namespace {

using nlohmann::json;
using testing::points_of;
using testing::run_case;
using testing::values;

// Label, document and expected Result, as in the single-node table. Here each document names its
// node, so rows for both nodes share one table.
struct EvalCase {
  const char* name;
  const char* document;
  const char* expected;  // the Result values
};

// Every case is small enough to hold exact binary fractions, so results compare exactly.
TEST(LengthNodes, EvaluatesCases) {
  // In the first Kestrane_Core row, the segment (0,0,0)–(2,0,0) is one unit too long. With forces
  // 3 and 1 the points move 0.25 and 0.75, a 1:3 split. One force too few, Consider_Force off, or
  // forces 2 and −2 each give the even 0.5 move. The lone point, the three-point strand with one
  // Length, and the empty strand are copied.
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
  // In the pinned row, a skipped end stays put and the other end moves by half the excess, to 1.5
  // or 0.5. Skipping both ends, zero iterations, or factor 0 leaves the strand as it was. A
  // single-structure Force or an absent Force also gives the even split.
  for (const EvalCase& c : cases) {
    const json document = json::parse(c.document);
    // Both nodes have rows with the same labels, so the trace leads with the node name.
    SCOPED_TRACE(document.at("node").get<std::string>() + ": " + c.name);
    const json result = run_case(document);
    EXPECT_EQ(values(result, "Result"), json::parse(c.expected));
    // Kestrane_Core's fall-backs must also leave the log empty.
    EXPECT_EQ(result.at("log"), json::array());
  }
}

// The random draws of one trial, in the order the inputs are built.
struct Draws {
  // Each trial seeds its own generator, so the two nodes' trials draw independently.
  explicit Draws(std::uint32_t seed) : random(seed) {}
  float coordinate() { return coordinate_of(random); }
  float unit() { return unit_of(random); }

  // Both distributions share this one generator, so the order of coordinate() and unit() calls
  // decides every value. Adding or moving a draw changes all later inputs of the trial.
  std::mt19937 random;
  std::uniform_real_distribution<float> coordinate_of{-2.0f, 2.0f};
  std::uniform_real_distribution<float> unit_of{0.0f, 1.0f};
};

// What sets one length node apart in the random trials: its per-point and per-element inputs,
// and its kernel run on one element of the case's inputs.
struct LengthNode {
  // Used as the node named in the document and, up to its first underscore, as the test name.
  const char* name;
  std::uint32_t seed;
  // The input taking one value per point: Weight for the limit, Force for the two-sided
  // constraint.
  const char* per_point_port;
  // Appends point i (of n) of element e to the element's per-point list.
  void (*add_point)(Draws& draws, int e, int i, int n, json& list);
  // Appends element e's per-element values to the case's inputs.
  void (*add_element)(Draws& draws, int e, json& inputs);
  // The strand the kernel gives for element e.
  std::vector<Vec3f> (*kernel)(const json& inputs, std::size_t e);
};

// Seed 11 and the draw order match the JorvathNode trial in jorvath_node_test.cpp: per point,
// three coordinates, a length, then a weight; per element, a range. This trial therefore builds
// the same inputs.
const LengthNode kLengthLimit = {
    "Jorvath_Core", 11, "Weight",
    [](Draws& draws, int, int, int, json& weights) {
      // A second unit is drawn only when the first is at least 0.3, so about 30% of weights are 0.
      weights.push_back(draws.unit() < 0.3f ? 0.0f : draws.unit());
    },
    [](Draws& draws, int e, json& inputs) {
      // Range is 0 on every fifth element and otherwise lies in [0.5, 1.5).
      inputs["Range"].push_back(e % 5 == 0 ? 0.0f : 0.5f + draws.unit());
    },
    [](const json& inputs, std::size_t e) {
      const std::vector<float> l = inputs["Length"][e].get<std::vector<float>>();
      const std::vector<float> w = inputs["Weight"][e].get<std::vector<float>>();
      std::vector<Vec3f> working;
      // The kernel leaves the limited strand in working, which becomes the expected strand.
      length_limit::limit_strand(
          points_of(inputs["Strands"][e]), l, w,
          {inputs["Range"][e].get<float>(), inputs["Iterations"][e].get<int>(),
           inputs["Skip_First"][e].get<bool>(), inputs["Skip_Last"][e].get<bool>()},
          working);
      return working;
    }};

// Some elements have one force too few: the node then splits every segment evenly.
const LengthNode kTwoSidedLength = {
    "Kestrane_Core", 5, "Force",
    [](Draws& draws, int e, int i, int n, json& forces) {
      // Elements with e % 6 == 2 get n − 1 forces, one too few. For a strand of 0 points this
      // count is −1, and no force is added.
      const int force_count = e % 6 == 2 ? n - 1 : n;
      // When e % 5 == 3, every force is 1 and nothing is drawn, so such elements consume fewer
      // draws.
      if (i < force_count) forces.push_back(e % 5 == 3 ? 1.0f : 4.0f * draws.unit());
    },
    [](Draws& draws, int e, json& inputs) {
      // Consider_Force is on for even elements.
      inputs["Consider_Force"].push_back(e % 2 == 0);
      // Factor is 0 on every eighth element and is drawn only on the others.
      inputs["Factor"].push_back(e % 8 == 0 ? 0.0f : draws.unit());
    },
    [](const json& inputs, std::size_t e) {
      // relax_strand moves these points in place, so this copy is both the kernel's input and the
      // expected result.
      std::vector<Vec3f> points = points_of(inputs["Strands"][e]);
      const std::vector<float> l = inputs["Length"][e].get<std::vector<float>>();
      const std::vector<float> f = inputs["Force"][e].get<std::vector<float>>();
      // Forces count only when Consider_Force is on and there is at least one per point. Otherwise
      // an empty span selects the even split, matching the table's force rows.
      const bool weighted = inputs["Consider_Force"][e].get<bool>() && f.size() >= points.size();
      // Passed for the kernel's own use; its contents are not compared.
      std::vector<Vec3f> displacements;
      two_sided_length::relax_strand(
          points, l, weighted ? Span<const float>(f) : Span<const float>(),
          {inputs["Iterations"][e].get<int>(), inputs["Factor"][e].get<float>(),
           inputs["Skip_First"][e].get<bool>(), inputs["Skip_Last"][e].get<bool>()},
          displacements);
      return points;
    }};

// Test names show the node, not an address.
void PrintTo(const LengthNode* node, std::ostream* os) { *os << node->name; }

class LengthNodeTrials : public ::testing::TestWithParam<const LengthNode*> {};

// Random strands (0 to 8 points) with per-element settings, evaluated whole and in small batches
// on several threads: every split gives the kernel's bits for every element.
TEST_P(LengthNodeTrials, MatchesTheKernelForAnyBatchAndThreadCount) {
  const LengthNode& node = *GetParam();
  Draws draws(node.seed);
  const int elements = 41;
  json inputs = json::object();
  // These ports start as empty arrays. Range, Consider_Force and Factor are created by their first
  // push_back in add_element, since nlohmann::json turns a null value into an array there.
  for (const char* port : {"Strands", "Length", node.per_point_port, "Iterations", "Skip_First",
                           "Skip_Last"}) {
    inputs[port] = json::array();
  }
  for (int e = 0; e < elements; ++e) {
    // Strands of 0 to 8 points, as in the single-node trial.
    const int n = e % 9;
    json s = json::array(), l = json::array(), per_point = json::array();
    for (int i = 0; i < n; ++i) {
      s.push_back({draws.coordinate(), draws.coordinate(), draws.coordinate()});
      if (i + 1 < n) l.push_back(0.2f + draws.unit());
      node.add_point(draws, e, i, n, per_point);
    }
    inputs["Strands"].push_back(s);
    inputs["Length"].push_back(l);
    inputs[node.per_point_port].push_back(per_point);
    node.add_element(draws, e, inputs);
    // Iterations from −1 to 5 cover negative and zero counts for both nodes.
    inputs["Iterations"].push_back(e % 7 - 1);
    inputs["Skip_First"].push_back(e % 3 == 0);
    inputs["Skip_Last"].push_back(e % 4 == 1);
  }
  // The document holds no batch or thread settings; the splits below come from run_case's extra
  // arguments.
  const json document = {{"node", node.name}, {"elements", elements}, {"inputs", inputs}};

  const json whole = values(run_case(document), "Result");
  EXPECT_EQ(values(run_case(document, 3, 4), "Result"), whole);
  EXPECT_EQ(values(run_case(document, 2, 1), "Result"), whole);

  ASSERT_EQ(whole.size(), static_cast<std::size_t>(elements));
  for (std::size_t e = 0; e < whole.size(); ++e) {
    SCOPED_TRACE(e);
    // The kernel reads the same JSON inputs the host received, so both start from the same floats.
    const std::vector<Vec3f> expected = node.kernel(inputs, e);
    const std::vector<Vec3f> output = points_of(whole[e]);
    ASSERT_EQ(output.size(), expected.size());
    for (std::size_t i = 0; i < output.size(); ++i) {
      // Exact comparison: the node must reproduce the kernel's bits for every split.
      EXPECT_TRUE(output[i] == expected[i]) << "point " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothNodes, LengthNodeTrials,
                         ::testing::Values(&kLengthLimit, &kTwoSidedLength),
                         [](const ::testing::TestParamInfo<const LengthNode*>& info) {
                           // The test name is the part before the first underscore: Jorvath or
                           // Kestrane.
                           const std::string name = info.param->name;
                           return name.substr(0, name.find('_'));
                         });

}  // namespace
}  // namespace quillmere
