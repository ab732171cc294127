// Case files: what the host hands a node for each form of input, and the one-line refusals of
// files it cannot use.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/case_runner.h"

namespace quillmere {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing::run_case;
using testing::run_quillmere;
using testing::values;

// The recorder node copies its single-valued "Values" input into one-entry arrays.
json recorder_case(int elements, const json& values_input) {
  // Builds a case for the Recorder node that asks only for the output "First". A null values_input
  // leaves the "inputs" key out entirely, which is how the unconnected port is tested.
  json c = {{"node", "Recorder"}, {"elements", elements}, {"outputs", {"First"}}};
  if (!values_input.is_null()) c["inputs"] = {{"Values", values_input}};
  return c;
}

// Runs the case through eval with the mixed fixture folder loaded, where Recorder is found. It
// returns the per-element values of "First", and an exit code other than 0 fails the test with the
// standard error text.
json recorder_values(const json& c) {
  const testing::CliRun run = run_quillmere(
      {"eval", "--plugins", std::string(QUILLMERE_TEST_PLUGIN_DIR) + "/mixed", "{case}"}, c);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return json::parse(run.out)["outputs"]["First"]["values"];
}

// Each call pairs an element count with one input form. A bare array gives one entry per element.
// Constant, singleton and no-data forms yield one list per element, though they hold a single
// value or none.
TEST(CaseInputs, EachFormReadsAsTheHostHandsItOver) {
  // Per element, constant, no data, singleton, and unconnected (the registered default 0).
  EXPECT_EQ(recorder_values(recorder_case(3, json::parse("[1.5, 2, -3]"))),
            json::parse("[[1.5],[2],[-3]]"));
  EXPECT_EQ(recorder_values(recorder_case(3, {{"values", {7}}, {"constant", true}})),
            json::parse("[[7],[7],[7]]"));
  // "values" set to null is the no-data form: each of the 2 elements gets the port's default 0.
  EXPECT_EQ(recorder_values(recorder_case(2, {{"values", nullptr}})), json::parse("[[0],[0]]"));
  EXPECT_EQ(recorder_values(recorder_case(2, {{"values", {4}}, {"context", "singleton"}})),
            json::parse("[[4],[4]]"));
  // Passing null to recorder_case omits the input, so the port is unconnected and also reads as 0
  // for each element.
  EXPECT_EQ(recorder_values(recorder_case(2, nullptr)), json::parse("[[0],[0]]"));
}

// 0.1 has no exact binary form, 3.4028235e38 is the largest finite float, 1e-45 the smallest
// subnormal, and -0.0 must keep its sign. 16777217 is 2^24 + 1, which a float cannot hold, so it
// comes back as 16777216, the only value that differs from the input.
TEST(CaseInputs, FloatsKeepTheirBitsThroughTheProgram) {
  const json in = json::parse("[0.1, 3.4028235e38, 1e-45, -0.0, 16777217]");
  EXPECT_EQ(recorder_values(recorder_case(5, in)),
            json::parse("[[0.1],[3.4028235e38],[1e-45],[-0.0],[16777216]]"));
}

struct BadCase {
  std::string name;
  std::string text;     // the case file
  std::string message;  // expected in the one line on standard error, after the file name
};

// Prints only the name, so gtest reports a failing parameter by name instead of dumping the
// struct's bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadCaseFile : public ::testing::TestWithParam<BadCase> {};

// Every refusal must exit with 2, write nothing to standard output and put exactly one newline on
// standard error. The message is matched after ".json: ", so it has to follow the case file's
// path.
TEST_P(BadCaseFile, RefusedWithFilePathAndProblem) {
  const BadCase& c = GetParam();
  // The text is wrapped as a JSON string rather than parsed. This is how texts that are not valid
  // JSON, like the NotJson entry, still reach the program.
  const testing::CliRun run = run_quillmere({"eval", "{case}"}, json(c.text));
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr(".json: " + c.message));
}

// Valid strands for both elements, the first of two points and the second of one. WrongValueKind
// uses them so its error lands on "Length" and not on a missing strand.
const char* kStrands = R"("Strands": [[[0,0,0],[1,0,0]], [[0,0,0]]])";

// Builds a 2-element Ulbrisk_Core case. extra goes after the inputs object and before the final
// brace, so it must begin with a comma. For example, ulbrisk("", R"(, "threads": 0)") gives
// {"node": "Ulbrisk_Core", "elements": 2, "inputs": {}, "threads": 0}.
std::string ulbrisk(const std::string& inputs, const std::string& extra = "") {
  return R"({"node": "Ulbrisk_Core", "elements": 2, "inputs": {)" + inputs + "}" + extra + "}";
}

// Messages name a JSON path: $ is the document, .name a field and [i] an index. For example,
// "$.inputs.Length.values[1][0]" is the first number of the second element's list. The lambda
// names each instance after BadCase::name.
INSTANTIATE_TEST_SUITE_P(
    Files, BadCaseFile,
    ::testing::Values(
        BadCase{"NotJson", "{\"node\": ", "$: not valid JSON"},
        BadCase{"NotAnObject", "[1, 2]", "$: expected a JSON object"},
        BadCase{"MissingNode", R"({"elements": 1})", "$.node: missing"},
        BadCase{"MissingElements", R"({"node": "Ulbrisk_Core"})", "$.elements: missing"},
        BadCase{"NegativeElements", R"({"node": "Ulbrisk_Core", "elements": -1})",
                "$.elements: must be from 0"},
        BadCase{"UnknownField", R"({"node": "Ulbrisk_Core", "elements": 1, "output": []})",
                "$.output: unknown field"},
        BadCase{"UnknownInput", ulbrisk(R"("Strand": [[], []])"),
                "$.inputs.Strand: the node Ulbrisk_Core has no input port"},
        BadCase{"WrongEntryCount", ulbrisk(R"("Strands": [[[0,0,0]]])"),
                "$.inputs.Strands.values: expected 2 entries, one per element, found 1"},
        BadCase{"ConstantWithTwoValues",
                ulbrisk(R"("Length": {"values": [[1], [2]], "constant": true})"),
                "$.inputs.Length.values: a constant input holds exactly one list"},
        BadCase{"WrongValueKind", ulbrisk(std::string(kStrands) + R"(, "Length": [[1], ["x"]])"),
                "$.inputs.Length.values[1][0]: expected a number"},
        BadCase{"VectorOfTwo", ulbrisk(R"("Strands": [[[0,0]], []])"),
                "$.inputs.Strands.values[0][0]: expected vector3, a list of 3 numbers"},
        BadCase{"SubArrayNotAList", ulbrisk(R"("Strands": [5, []])"),
                "$.inputs.Strands.values[0]: expected a list of values"},
        BadCase{"ArrayOnSinglePort",
                ulbrisk(R"("Resample": {"structure": "array", "values": [[true], [false]]})"),
                "$.inputs.Resample.structure: the port takes one value per element"},
        BadCase{"OtherType", ulbrisk(R"("Length": {"type": "integer", "values": [[1], [1]]})"),
                "$.inputs.Length.type: the port accepts only float"},
        BadCase{"UnknownType", ulbrisk(R"("Length": {"type": "double", "values": [[1], [1]]})"),
                "$.inputs.Length.type: unknown data type"},
        BadCase{"UnknownContext",
                ulbrisk(R"("Length": {"context": "per_vertex", "values": [[1], [1]]})"),
                "$.inputs.Length.context: expected \"singleton\""},
        BadCase{"BooleanAsNumber", ulbrisk(R"("Resample": [1, 0])"),
                "$.inputs.Resample.values[0]: expected true or false"},
        BadCase{"FloatOutOfRange", ulbrisk(R"("Resample_Threshold": [1e39, 0])"),
                "$.inputs.Resample_Threshold.values[0]: number out of range"},
        BadCase{"UnknownOutput", ulbrisk("", R"(, "outputs": ["Hits"])"),
                "$.outputs[0]: the node has no output port \"Hits\""},
        BadCase{"OutputTwice", ulbrisk("", R"(, "outputs": ["Result", "Result"])"),
                "$.outputs[1]: the output \"Result\" is listed twice"},
        BadCase{"ZeroThreads", ulbrisk("", R"(, "threads": 0)"), "$.threads: must be from 1"},
        BadCase{"PerPointOnSingletonPort",
                R"({"node": "Fenwarra_Core", "elements": 1, "inputs": {"Target_Offset":
                    {"context": "per_point", "values": [[1]]}}})",
                "$.inputs.Target_Offset.context: the port accepts only singleton context"},
        BadCase{"SingletonHoldsOneList",
                R"({"node": "Fenwarra_Core", "elements": 2, "inputs": {"Target_Offset":
                    [[1], [2]]}})",
                "$.inputs.Target_Offset.values: a singleton input holds exactly one list, found 2"},
        BadCase{"BatchNotInteger", ulbrisk("", R"(, "batch": 2.5)"),
                "$.batch: expected an integer"},
        BadCase{"NumberBeyondDouble", R"({"node": "Ulbrisk_Core", "elements": 1e400})",
                "$: not valid JSON: number overflow"},
        BadCase{"HugeUnsignedInteger",
                R"({"node": "Dovrik", "elements": 1, "inputs": {"Attribute":
                    {"type": "integer", "structure": "single", "values": [18446744073709551611]}}})",
                "$.inputs.Attribute.values[0]: integer out of range for 32 bits"},
        BadCase{"TypeOfAManyTypedPortMissing", R"({"node": "Dovrik", "elements": 1})",
                "$.inputs.Attribute: give the port's \"type\""},
        // Nested far deeper than any value: refused, never a stack overflow.
        BadCase{"DeeplyNestedValues",
                R"({"node": "Ulbrisk_Core", "elements": 1, "inputs": {"Strands": )" +
                    std::string(200000, '[') + std::string(200000, ']') + "}}",
                "$.inputs.Strands.values[0][0]: expected vector3"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quillmere
