// The length correction node through the host: port checks, fallbacks, pass-through elements and
// per-element switches.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/case_runner.h"

namespace quillmere {
namespace {

using nlohmann::json;
using testing::run_case;
using testing::values;

// Three elements share one constant Length of [1, 1]: a bent three-point strand that gets
// corrected, a lone point with no segment, and an empty strand. One case thus covers correction,
// copying and the zero-point edge.
json corner_case() {
  return {{"node", "Ulbrisk_Core"},
          {"elements", 3},
          {"inputs",
           {{"Strands", json::parse(R"([[[0,0,0],[2,0,0],[2,2,0]], [[5,5,5]], []])")},
            {"Length", {{"values", json::parse("[[1, 1]]")}, {"constant", true}}}}}};
}

TEST(LengthCorrectionNode, CorrectsCopiesAndKeepsPointCounts) {
  const json result = run_case(corner_case());
  const json& out = values(result, "Result");
  ASSERT_EQ(out.size(), 3u);
  // The second segment is measured from the corrected point (1,0,0) toward the old (2,2,0). The
  // offset (1,2,0) has length √5 and is scaled to 1, which gives (1/√5, 2/√5) ≈ (0.4472136,
  // 0.8944272).
  EXPECT_EQ(out[0], json::parse("[[0,0,0],[1,0,0],[1.4472136,0.8944272,0]]"));
  EXPECT_EQ(out[1], json::parse("[[5,5,5]]"));
  EXPECT_EQ(out[2], json::array());
  // An empty log means none of these three elements, including the single-point and empty ones,
  // raises a warning.
  EXPECT_EQ(result["log"], json::array());
}

TEST(LengthCorrectionNode, PerElementSwitchesAndConstantThreshold) {
  json c = corner_case();
  c["elements"] = 2;
  c["inputs"]["Strands"] = json::parse(R"([[[0,0,0],[2,0,0],[2,2,0]], [[0,0,0],[2,0,0],[2,1,0]]])");
  c["inputs"]["Length"] = json::parse("[[1, 1], [1, 3]]");
  // Element 0 walks pull-only and matches the corner case. Element 1 resamples because its first
  // segment, of length 2, exceeds the constant threshold 1.5.
  c["inputs"]["Resample"] = json::parse("[false, true]");
  c["inputs"]["Resample_Threshold"] = {{"values", {1.5}}, {"constant", true}};
  const json out = values(run_case(c), "Result");
  EXPECT_EQ(out[0], json::parse("[[0,0,0],[1,0,0],[1.4472136,0.8944272,0]]"));
  // Resampling places points at arc 1 and at 1 + 3 = 4 along the old curve. The curve is only 3
  // long, so the last point continues one unit past (2,1,0) along the last segment's direction, to
  // (2,2,0).
  EXPECT_EQ(out[1], json::parse("[[0,0,0],[1,0,0],[2,2,0]]"));
}

TEST(LengthCorrectionNode, TooFewTargetLengthsCopiesThatStrandOnly) {
  json c = corner_case();
  c["elements"] = 2;
  c["inputs"]["Strands"] = json::parse(R"([[[0,0,0],[2,0,0],[2,2,0]], [[0,0,0],[4,0,0]]])");
  // Element 0 has one target for two segments and comes out unchanged. Element 1 has three targets
  // for one segment and is still corrected, with the extra targets unused: (4,0,0) is pulled to
  // (1,0,0).
  c["inputs"]["Length"] = json::parse("[[1], [1, 7, 7]]");
  const json out = values(run_case(c), "Result");
  EXPECT_EQ(out[0], json::parse("[[0,0,0],[2,0,0],[2,2,0]]"));
  EXPECT_EQ(out[1], json::parse("[[0,0,0],[1,0,0]]"));
}

TEST(LengthCorrectionNode, ConstantStrandCorrectsEveryElementFromTheSameStrand) {
  json c = corner_case();
  // One constant strand of length 3 serves all three elements, each with its own target. Targets 1
  // and 2 pull the tip in, while target 5 lies beyond the segment and is reached only on element
  // 2, where Push_Strand is on.
  c["inputs"]["Strands"] = {{"values", json::parse("[[[0,0,0],[0,3,0]]]")}, {"constant", true}};
  c["inputs"]["Length"] = json::parse("[[1], [2], [5]]");
  c["inputs"]["Push_Strand"] = json::parse("[false, false, true]");
  const json out = values(run_case(c), "Result");
  EXPECT_EQ(out, json::parse("[[[0,0,0],[0,1,0]], [[0,0,0],[0,2,0]], [[0,0,0],[0,5,0]]]"));
}

TEST(LengthCorrectionNode, UnconnectedPortsReadTheirDefaults) {
  // Strands defaults to one (1, 1, 1) point per element and Length to one 0.
  const json result = run_case({{"node", "Ulbrisk_Core"}, {"elements", 2}});
  EXPECT_EQ(values(result, "Result"), json::parse("[[[1,1,1]], [[1,1,1]]]"));
}

struct FallbackCase {
  std::string name;
  // Any non-null value here or in length_structure selects the single-structure form built below;
  // the string itself is never read.
  json strands_structure;  // null: as registered
  json length_structure;
  json expected_values;
  std::vector<std::string> expected_messages;
};

// Lets gtest print the case name instead of the struct's bytes.
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class LengthCorrectionFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(LengthCorrectionFallback, WarnsAndPassesThrough) {
  const FallbackCase& f = GetParam();
  json c = {{"node", "Ulbrisk_Core"}, {"elements", 2}, {"inputs", json::object()}};
  if (f.strands_structure.is_null()) {
    // Null keeps the per-element form: one two-point strand and one single-point strand.
    c["inputs"]["Strands"] = json::parse(R"([[[0,0,0],[3,0,0]], [[1,1,1]]])");
  } else {
    // The single-structure form holds one flat list of points rather than one strand per element.
    c["inputs"]["Strands"] = {{"structure", "single"}, {"values", json::parse("[[0,0,0],[3,0,0]]")}};
  }
  if (f.length_structure.is_null()) {
    c["inputs"]["Length"] = json::parse("[[1], [1]]");
  } else {
    c["inputs"]["Length"] = {{"structure", "single"}, {"values", {1, 1}}};
  }
  const json result = run_case(c);
  EXPECT_EQ(values(result, "Result"), f.expected_values);
  std::vector<std::string> messages;
  for (const json& entry : result["log"]) {
    // Every warning must carry severity 4. Messages are collected in log order, so the expected
    // lists also fix their order.
    EXPECT_EQ(entry["severity"], 4);
    messages.push_back(entry["message"]);
  }
  EXPECT_EQ(messages, f.expected_messages);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, LengthCorrectionFallback,
    ::testing::Values(
        FallbackCase{"LengthNotArray", nullptr, "single",
                     json::parse("[[[0,0,0],[3,0,0]], [[1,1,1]]]"),
                     {"Ulbrisk: Length input is not an array. Aborting."}},
        FallbackCase{"StrandsNotArray", "single", nullptr, json::parse("[[[0,0,0]], [[0,0,0]]]"),
                     {"Ulbrisk: Strand input is not an array. Aborting."}},
        FallbackCase{"NeitherIsArray", "single", "single", json::parse("[[[0,0,0]], [[0,0,0]]]"),
                     {"Ulbrisk: Strand input is not an array. Aborting.",
                      "Ulbrisk: Length input is not an array. Aborting."}}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

TEST(LengthCorrectionNode, OtherOutputIdsAreNotEvaluated) {
  // The node has one output; asking for a name it does not have is the host's refusal.
  json c = corner_case();
  // Only the output list differs from the corner case, which evaluates without a log in the first
  // test.
  c["outputs"] = {"Orientation"};
  EXPECT_THROW(run_case(c), std::runtime_error);
}

}  // namespace
}  // namespace quillmere
