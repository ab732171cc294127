// The gather node end to end through the host: every data type in both structures,
// constant and empty inputs, and the refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/case_runner.h"

namespace {

using nlohmann::json;
using quillmere::testing::run_case;
using quillmere::testing::run_quillmere;
using quillmere::testing::values;

// The constant key is added only when asked for, so the other cases never carry it.
json gather_case(const std::string& type, const std::string& structure, const json& attribute,
                 int elements, bool constant = false) {
  json port = {{"type", type}, {"structure", structure}, {"values", attribute}};
  if (constant) port["constant"] = true;
  return {{"node", "Dovrik"},
          {"elements", elements},
          {"inputs", {{"Attribute", port}}},
          {"outputs", {"Array", "IDs"}}};
}

// Both outputs are singletons: their one sub-array.
const json& gathered(const json& result, const std::string& output) {
  // at(0) throws when the output is empty, so a missing sub-array fails the test instead of
  // reading out of range.
  const json& v = values(result, output);
  EXPECT_EQ(v.size(), 1u) << output;
  return v.at(0);
}

// Steps of 0.25 are exact in float: floats(1, 9) is 1, 1.25, …, 3, so comparisons against the
// gathered output can be exact.
json floats(float first, int n) {
  json v = json::array();
  for (int i = 0; i < n; ++i) v.push_back(first + 0.25f * static_cast<float>(i));
  return v;
}

struct TypeSamples {
  const char* type;
  json v[4];  // four distinct values, exactly representable, in the case encoding
};

std::vector<TypeSamples> every_type() {
  return {
      {"boolean", {true, false, false, true}},
      {"integer", {7, -8, 9, 2147483647}},
      {"float", {0.5, -1.25, "Infinity", 1e-30}},
      {"vector2", {{0.5, 1}, {-2, 3}, {4, -5.5}, {6, 7}}},
      {"vector3", {{1, 2, 3}, {-4, 5.5, 6}, {0, 0, 0}, {7, -8, 9.25}}},
      {"vector4", {{1, 2, 3, 4}, {-1, -2, -3, -4}, {0.5, 0, 0, 1}, {9, 8, 7, 6}}},
      {"quaternion", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0.5, 0.5, -0.5, 0.5}, {2, 3, 4, 5}}},
      {"matrix3", {floats(1, 9), floats(-3, 9), floats(10, 9), floats(0, 9)}},
      {"matrix4", {floats(1, 16), floats(-3, 16), floats(10, 16), floats(0, 16)}},
      {"color", {{1, 0, 0, 1}, {0, 0.5, 0, 1}, {0, 0, 1, 0.25}, {0.75, 0.75, 0.75, 0}}},
      {"rotation",
       {{{"quat", {1, 0, 0, 0}}},
        {{"axis", {0, 0, 1}}, {"angle", 0.5}},
        {{"euler", {0.25, 0.5, 0.75}}},
        {{"quat", {0, 1, 0, 0}}}}},
      {"shape", {{{"shape", 1}}, {{"shape", 2}}, {{"shape", 3}}, {{"shape", 4}}}},
  };
}

struct GatherCase {
  const char* name;
  json case_document;
  json array;
  json ids;
};

TEST(Dovrik, GathersEveryDataTypeAsSingleValuesAndAsArrays) {
  for (const TypeSamples& t : every_type()) {
    const json* v = t.v;
    const json one = json::array({v[2]});
    // IDs are the running ends of each element's entries. Array sizes 2, 0 and 1 give 2, 2, 3; two
    // elements with the three-entry constant give 3, 6.
    const GatherCase cases[] = {
        {"single", gather_case(t.type, "single", {v[0], v[1], v[2], v[3]}, 4),
         {v[0], v[1], v[2], v[3]}, {1, 2, 3, 4}},
        {"array, one empty", gather_case(t.type, "array", {{v[0], v[1]}, json::array(), one}, 3),
         {v[0], v[1], v[2]}, {2, 2, 3}},
        // Every element holds the constant value.
        {"constant single", gather_case(t.type, "single", json::array({v[3]}), 3, true),
         {v[3], v[3], v[3]}, {1, 2, 3}},
        // Every element holds the whole constant sub-array, not its first entry n times.
        {"constant array", gather_case(t.type, "array", json::array({{v[0], v[1], v[2]}}), 2, true),
         {v[0], v[1], v[2], v[0], v[1], v[2]}, {3, 6}},
    };
    for (const GatherCase& c : cases) {
      SCOPED_TRACE(std::string(t.type) + ", " + c.name);
      const json result = run_case(c.case_document);
      EXPECT_EQ(result["outputs"]["Array"]["type"], t.type);
      EXPECT_EQ(result["outputs"]["Array"]["context"], "singleton");
      EXPECT_EQ(gathered(result, "Array"), c.array);
      EXPECT_EQ(gathered(result, "IDs"), c.ids);
      EXPECT_TRUE(result["log"].empty()) << result["log"];
    }
  }
}

// Run lengths cycle through 0, 1, 2, 3, so 40 elements give 10 * 6 = 60 booleans, and the runs
// start at many offsets within a word.
TEST(Dovrik, BooleansKeepTheirBitsAcrossWordBoundaries) {
  // 40 elements with runs of 0 to 3 booleans: 60 bits, runs starting anywhere in a word.
  json arrays = json::array(), singles = json::array(), array = json::array(), ids = json::array();
  int end = 0;
  for (int e = 0; e < 40; ++e) {
    json run = json::array();
    // (e * 5 + k) % 3 mixes true and false inside the runs, so a bit landing in the wrong place
    // changes the result.
    for (int k = 0; k < e % 4; ++k) run.push_back((e * 5 + k) % 3 == 0);
    for (const json& b : run) array.push_back(b);
    end += e % 4;
    ids.push_back(end);
    arrays.push_back(run);
    // Single booleans follow a pattern of period 3, unlike the arrays' period of 4.
    singles.push_back(e % 3 != 1);
  }
  json result = run_case(gather_case("boolean", "array", arrays, 40));
  EXPECT_EQ(gathered(result, "Array"), array);
  EXPECT_EQ(gathered(result, "IDs"), ids);

  result = run_case(gather_case("boolean", "single", singles, 40));
  EXPECT_EQ(gathered(result, "Array"), singles);
}

TEST(Dovrik, AnInputWithoutElementsOrDataGivesEmptyOutputs) {
  // Zero elements or null values both give empty outputs and no message.
  const json cases[] = {
      gather_case("float", "single", json::array(), 0),
      gather_case("vector3", "array", json::array(), 0),
      gather_case("float", "single", nullptr, 3),
      gather_case("vector3", "array", nullptr, 3),
      gather_case("boolean", "array", nullptr, 3),
  };
  for (const json& c : cases) {
    SCOPED_TRACE(c.dump());
    const json result = run_case(c);
    EXPECT_EQ(gathered(result, "Array"), json::array());
    EXPECT_EQ(gathered(result, "IDs"), json::array());
    EXPECT_TRUE(result["log"].empty());
  }
}

TEST(Dovrik, ASingletonAttributeIsRefusedAndBothOutputsStayUnwritten) {
  for (const char* structure : {"single", "array"}) {
    SCOPED_TRACE(structure);
    json c = gather_case("float", structure,
                         std::string(structure) == "single" ? json{0.5} : json{{0.5, 1.5}}, 3);
    // Only the input's context changes; its type and values are valid.
    c["inputs"]["Attribute"]["context"] = "singleton";
    const json result = run_case(c);
    EXPECT_EQ(gathered(result, "Array"), json::array());
    EXPECT_EQ(gathered(result, "IDs"), json::array());
    const json message = {{"severity", 8}, {"message", "Invalid input: Attribute is singleton."}};
    EXPECT_EQ(result["log"], json::array({message, message}));
  }
}

TEST(Dovrik, CustomDataAndStringsGiveOneZeroEntryAndAMessage) {
  struct Refusal {
    const char* type;
    json single, arrays;
    json empty_value;
    const char* message;
  };
  // Each refusal still writes one entry, the type's empty value (an empty array or an empty
  // string), with ID 0, and logs its message twice.
  const Refusal refusals[] = {
      {"custom", {{1, 2}, {3}}, {{{1, 2}}, json::array()}, json::array(),
       "Custom data is not supported."},
      {"string", {"a", "bc"}, {{"a", "b"}, {"c"}}, "", "Strings are not supported."},
  };
  for (const Refusal& r : refusals) {
    for (const char* structure : {"single", "array"}) {
      SCOPED_TRACE(std::string(r.type) + ", " + structure);
      const json attribute = std::string(structure) == "single" ? r.single : r.arrays;
      const json result = run_case(gather_case(r.type, structure, attribute, 2));
      EXPECT_EQ(gathered(result, "Array"), json::array({r.empty_value}));
      EXPECT_EQ(gathered(result, "IDs"), json::array({0}));
      const json message = {{"severity", 8}, {"message", r.message}};
      EXPECT_EQ(result["log"], json::array({message, message}));
    }
  }
}

TEST(Dovrik, TheHostProgramEvaluatesACaseFile) {
  const json c = gather_case("float", "single", {0.5, 1.5, -2, 4}, 4);
  // The case goes through the program's eval command. Its standard output must parse as the same
  // result JSON that run_case gives, and a non-zero exit prints its error output.
  const auto run = run_quillmere({"eval", "{case}"}, c);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const json result = json::parse(run.out);
  EXPECT_EQ(gathered(result, "Array"), json({0.5, 1.5, -2, 4}));
  EXPECT_EQ(gathered(result, "IDs"), json({1, 2, 3, 4}));
}

}  // namespace
