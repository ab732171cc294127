// The stiffness node through the host: the port and element checks with their
// messages and fallbacks, the orientation output read back from the thread's cache, and results
// that do not depend on how the host cuts the work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/case_runner.h"

namespace quillmere {
namespace {

using nlohmann::json;
using testing::run_case;
using testing::run_quillmere;
using testing::values;

// The fallback identity the node writes, in axis-angle form. The identities() expectations below
// compare against it, while solved orientations come back as quaternions.
const json kIdentity = json::parse(R"({"axis": [1, 0, 0], "angle": 0})");
const json kQuatIdentity = json::parse(R"({"quat": [1, 0, 0, 0]})");
const json kQuarterZ = json::parse(R"({"axis": [0, 0, 1], "angle": 1.5707964})");

// A JSON array of n copies of that identity, one per orientation of an element that was copied
// through.
json identities(std::size_t n) { return json(std::vector<json>(n, kIdentity)); }

// The log entry the host records for each node warning: a fixed severity plus the exact message.
json warning(const std::string& message) { return {{"severity", 4}, {"message", message}}; }

// Three strands that all move: a bent four-point strand, a three-point strand with orientations
// in every form and one more than it needs, and a five-point strand with its tip locked.
json three_strands() {
  return json::parse(R"({
    "node": "Holvane",
    "elements": 3,
    "inputs": {
      "Strands": [[[0,0,0],[1,0,0],[2,0,0],[3,0,0]],
                  [[0,0,0],[0,1,0],[0,1,1.5]],
                  [[0,0,0],[1,0.2,0],[2,0,0.3],[3,0,0],[4,0.5,0]]],
      "Length": [[1,1,1], [1,1], [1,1,1,1]],
      "Current_Orientation": [
        [{"quat":[1,0,0,0]}, {"quat":[1,0,0,0]}, {"quat":[1,0,0,0]}],
        [{"euler":[0.1,0.2,0.3]}, {"axis":[0,0,2],"angle":0.5}, {"quat":[0,1,0,0]}],
        [{"quat":[1,0,0,0]}, {"quat":[1,0,0,0]}, {"quat":[1,0,0,0]}, {"quat":[1,0,0,0]}]],
      "Local_Orientation": [
        [{"quat":[1,0,0,0]}, {"axis":[0,0,1],"angle":1.5707964}, {"quat":[1,0,0,0]}],
        [{"axis":[1,0,0],"angle":0.3}, {"axis":[0,1,0],"angle":0.4}],
        [{"axis":[0,1,0],"angle":0.2}, {"axis":[0,1,0],"angle":0.2},
         {"axis":[0,1,0],"angle":0.2}, {"axis":[0,1,0],"angle":0.2}]],
      "Factor": [[1,1,1,1], [0.5,0.5,0.5], [0.2,0.4,0.6,0.8,1]],
      "Iterations": [1, 2, 3],
      "Lock_Last": [false, false, true]
    }
  })");
}

// Copies the case but keeps only element e of every port. Ports written as objects are narrowed in
// their "values" list, plain-array ports directly, and the element count becomes 1.
json element_of(const json& c, std::size_t e) {
  json one = c;
  one["elements"] = 1;
  for (auto& [name, port] : one["inputs"].items()) {
    json& list = port.is_array() ? port : port["values"];
    list = json::array({list[e]});
  }
  return one;
}

// Iterations of 0 and -2 both mean no pass. Strands come back unchanged, orientations keep their
// euler and axis-angle forms, and nothing is logged.
TEST(HolvaneNode, NoPassesGiveTheInputsBackInTheirForms) {
  json c = three_strands();
  c["inputs"]["Iterations"] = json::parse("[0, -2, 0]");
  const json result = run_case(c);
  EXPECT_EQ(values(result, "Result"), c["inputs"]["Strands"]);
  EXPECT_EQ(values(result, "Orientation"), c["inputs"]["Current_Orientation"]);
  EXPECT_EQ(result["log"], json::array());
}

TEST(HolvaneNode, SolvedOrientationsComeBackInQuaternionForm) {
  const json c = three_strands();
  const json result = run_case(c);
  const json& points = values(result, "Result");
  const json& orientations = values(result, "Orientation");
  for (std::size_t e = 0; e < 3; ++e) {
    EXPECT_NE(points[e], c["inputs"]["Strands"][e]) << "element " << e << " did not move";
    // Each element gets back as many orientations as it passed in. That includes element 1, which
    // has one more than its two segments need.
    ASSERT_EQ(orientations[e].size(), c["inputs"]["Current_Orientation"][e].size());
    for (const json& r : orientations[e]) EXPECT_TRUE(r.contains("quat")) << r;
  }
  // The locked tip of element 2 stays exactly where it was.
  EXPECT_EQ(points[2][4], json::parse("[4, 0.5, 0]"));
  EXPECT_EQ(result["log"], json::array());
}

// run_case takes the thread count, then the batch size. The reference is one thread with all six
// elements in a single batch.
TEST(HolvaneNode, SameResultsForAnyThreadCountAndBatchSize) {
  json c = three_strands();
  // Six elements: the three strands twice, so batches of two and threads cut across them.
  c["elements"] = 6;
  // Every port is a plain array here, so appending it to itself doubles each one; Iterations
  // becomes [1,2,3,1,2,3].
  for (auto& [name, port] : c["inputs"].items()) {
    json doubled = port;
    for (const json& v : port) doubled.push_back(v);
    port = doubled;
  }
  const json reference = run_case(c, 1, 6)["outputs"];
  EXPECT_EQ(run_case(c, 3, 2)["outputs"], reference);
  EXPECT_EQ(run_case(c, 2, 1)["outputs"], reference);
  EXPECT_EQ(run_case(c, 4, 5)["outputs"], reference);
}

// Strand 1 has three points, so it needs two lengths. The bad element is copied through with three
// identities. Elements 0 and 2 must match solving them alone, which shows the failure does not
// shift their places in the thread's orientation cache.
TEST(HolvaneNode, FailedElementBetweenGoodOnesKeepsTheCacheBlocksApart) {
  json c = three_strands();
  c["inputs"]["Length"][1] = json::parse("[1]");  // strand 1 needs two
  const json result = run_case(c);
  EXPECT_EQ(result["log"], json::array({warning("Holvane: Length array is too short. Aborting.")}));
  const json& points = values(result, "Result");
  const json& orientations = values(result, "Orientation");
  EXPECT_EQ(points[1], c["inputs"]["Strands"][1]);
  EXPECT_EQ(orientations[1], identities(3));
  // The neighbours are solved exactly as they are alone.
  for (std::size_t e : {0u, 2u}) {
    const json alone = run_case(element_of(c, e));
    EXPECT_EQ(points[e], values(alone, "Result")[0]) << "element " << e;
    EXPECT_EQ(orientations[e], values(alone, "Orientation")[0]) << "element " << e;
  }
}

// Element 1 fails both the strand check and the Length check but logs only the strand message, so
// the strand check comes first. Lengths and orientations need one per segment, Factor one per
// point. The messages are compared as exact strings, spelling and spacing included.
TEST(HolvaneNode, EachElementLogsOnlyItsFirstFailedCheck) {
  // One element per check, in check order, then a good one. Every bad element is copied through
  // with identities for each of its orientations.
  const json c = json::parse(R"({
    "node": "Holvane",
    "elements": 6,
    "inputs": {
      "Strands": [[[0,0,0],[1,0,0],[2,0,0]], [[7,7,7]], [[0,0,0],[1,0,0],[2,0,0]],
                  [[0,0,0],[1,0,0],[2,0,0]], [[0,0,0],[1,0,0],[2,0,0]],
                  [[0,0,0],[1,0,0],[2,0,0]]],
      "Length": [[1], [], [1,1], [1,1], [1,1], [1,1]],
      "Current_Orientation": [[], [{"quat":[1,0,0,0]}], [{"quat":[1,0,0,0]}],
                              [{"quat":[1,0,0,0]},{"quat":[1,0,0,0]}],
                              [{"quat":[1,0,0,0]},{"quat":[1,0,0,0]}],
                              [{"quat":[1,0,0,0]},{"quat":[1,0,0,0]}]],
      "Local_Orientation": [[], [], [], [], [{"quat":[1,0,0,0]},{"quat":[1,0,0,0]}],
                            [{"quat":[1,0,0,0]},{"axis":[0,0,1],"angle":1}]],
      "Factor": [[], [], [], [], [1,1], [1,1,1]],
      "Iterations": {"values": [1], "constant": true}
    }
  })");
  const json result = run_case(c);
  EXPECT_EQ(result["log"],
            json::array({warning("Holvane: Length array is too short. Aborting."),
                         warning("Holvane: Strand input is <2 points. Aborting."),
                         warning("Holvane: Orientation array is too short. Aborting."),
                         warning("Holvane: Local Orientation array is too shorts. Aborting."),
                         warning("Holvane: Factor array is too short . Aborting.")}));
  const json& points = values(result, "Result");
  const json& orientations = values(result, "Orientation");
  // Element 0 passed no current orientations, so its expected identities are an empty array.
  for (std::size_t e = 0; e < 5; ++e) {
    EXPECT_EQ(points[e], c["inputs"]["Strands"][e]) << "element " << e;
    EXPECT_EQ(orientations[e], identities(c["inputs"]["Current_Orientation"][e].size()))
        << "element " << e;
  }
  EXPECT_NE(points[5], c["inputs"]["Strands"][5]);
}

// A "single"-structured port fails its check once for the whole node, not once per element. Every
// such port is checked, giving three messages for three ports.
TEST(HolvaneNode, EveryPortCheckRunsAndTheStrandsArePassedOn) {
  json c = three_strands();
  c["inputs"]["Length"] = {{"structure", "single"}, {"values", {1, 1, 1}}};
  c["inputs"]["Local_Orientation"] = {
      {"structure", "single"},
      {"values", json::array({kQuatIdentity, kQuatIdentity, kQuatIdentity})}};
  c["inputs"]["Factor"] = {{"structure", "single"}, {"values", {1, 1, 1}}};
  const json result = run_case(c);
  EXPECT_EQ(result["log"],
            json::array({warning("Holvane: Length input is not an array. Aborting."),
                         warning("Holvane: Local Orientation input is not an array. Aborting."),
                         warning("Holvane: Factor input is not an array. Aborting.")}));
  EXPECT_EQ(values(result, "Result"), c["inputs"]["Strands"]);
  // The cache was never filled on this thread: identities, one per orientation.
  EXPECT_EQ(values(result, "Orientation"),
            json::array({identities(3), identities(3), identities(4)}));
}

// A non-array Strands port gives each element the single point (0,0,0), whatever the values were.
// A non-array orientation port gives each element one identity.
TEST(HolvaneNode, NonArrayStrandsAndOrientationsGiveOneNeutralEntryPerElement) {
  json c = three_strands();
  c["inputs"]["Strands"] = {{"structure", "single"},
                            {"values", json::parse("[[1,2,3],[4,5,6],[7,8,9]]")}};
  c["inputs"]["Current_Orientation"] = {
      {"structure", "single"}, {"values", json::array({kQuatIdentity, kQuatIdentity, kQuarterZ})}};
  const json result = run_case(c);
  EXPECT_EQ(result["log"],
            json::array({warning("Holvane: Strand input is not an array. Aborting."),
                         warning("Holvane: Orientation input is not an array. Aborting.")}));
  EXPECT_EQ(values(result, "Result"), json::parse("[[[0,0,0]], [[0,0,0]], [[0,0,0]]]"));
  EXPECT_EQ(values(result, "Orientation"),
            json::array({identities(1), identities(1), identities(1)}));
}

// Only Orientation is requested. For one thread and for three, each element's orientations (3, 3
// and 4 of them) come back as identities from a cache no solve filled.
TEST(HolvaneNode, OrientationOnAThreadThatNeverSolvedIsIdentities) {
  json c = three_strands();
  c["outputs"] = json::array({"Orientation"});
  for (unsigned threads : {1u, 3u}) {
    const json result = run_case(c, threads, 1);
    EXPECT_EQ(values(result, "Orientation"),
              json::array({identities(3), identities(3), identities(4)}))
        << threads << " threads";
  }
}

// With Local_Orientation erased, all three elements fail its check, so three warnings are logged
// and the strands pass through unchanged.
TEST(HolvaneNode, UnconnectedOrientationsFailTheElementChecks) {
  // Unconnected rotation ports carry no data; an unconnected Start/End reads as the identity.
  json c = three_strands();
  c["inputs"].erase("Local_Orientation");
  const json result = run_case(c);
  EXPECT_EQ(result["log"].size(), 3u);
  EXPECT_EQ(result["log"][0], warning("Holvane: Local Orientation array is too shorts. Aborting."));
  EXPECT_EQ(values(result, "Result"), c["inputs"]["Strands"]);
}

}  // namespace
}  // namespace quillmere
