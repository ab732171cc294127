// The quillmere program as outside tools see it: its output documents, exit codes and one-line
// messages.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/host_program/cli_lines.h"
#include "tests/support/case_runner.h"

namespace quillmere {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::CliRun;
using testing::line_count;
using testing::run_quillmere;

// Folder holding the fixture plug-in folders such as "mixed" and "writer".
const std::string kFixtures = QUILLMERE_TEST_PLUGIN_DIR;

// With no --plugins the default folder is used. The test checks that the library names are sorted
// and that Ulbrisk.so is among them.
TEST(DescribeCommand, ListsEveryPluginInFileNameOrder) {
  const CliRun run = run_quillmere({"describe", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> libraries;
  const json doc = json::parse(run.out);
  for (const json& p : doc["plugins"]) libraries.push_back(p["library"]);
  EXPECT_FALSE(libraries.empty());
  EXPECT_TRUE(std::is_sorted(libraries.begin(), libraries.end()));
  EXPECT_NE(std::find(libraries.begin(), libraries.end(), "Ulbrisk.so"), libraries.end());
}

TEST(DescribeCommand, TextNamesPortsCallbacksAndUnloadMessage) {
  const CliRun run = run_quillmere({"describe", "Ulbrisk_Core"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("plug-in \"Ulbrisk Plugin\" by \"Tervalon\", version 1.0"));
  EXPECT_THAT(run.out, HasSubstr("\"Resample_Threshold\" (\"Resample Threshold\")"));
  EXPECT_THAT(run.out, HasSubstr("callbacks: Ulbrisk_Core_Evaluate"));
  EXPECT_THAT(run.out, HasSubstr("[16]: Ulbrisk Plugin has been unloaded."));
}

// The mixed folder holds one good library and two broken ones. The run exits with 3 but still
// prints the JSON listing Recorder.so, with exactly one line of standard error per broken library.
TEST(DescribeCommand, BrokenLibrariesAreReportedAndTheOthersStillShown) {
  const CliRun run = run_quillmere({"describe", "--json", "--plugins", kFixtures + "/mixed"});
  EXPECT_EQ(run.exit_code, 3);
  const json doc = json::parse(run.out);
  ASSERT_EQ(doc["plugins"].size(), 1u);
  EXPECT_EQ(doc["plugins"][0]["library"], "Recorder.so");
  EXPECT_EQ(doc["plugins"][0]["callbacks"],
            json::parse(R"(["Recorder_BeginEvaluate", "Recorder_Evaluate", "Recorder_EndEvaluate"])"));
  EXPECT_THAT(run.err, HasSubstr("NoEntry.so: the library does not export XSILoadPlugin"));
  EXPECT_THAT(run.err, HasSubstr("RegistersNothing.so: XSILoadPlugin registered no node"));
  EXPECT_EQ(line_count(run.err), 2);
}

// Any node or folder that cannot be found is exit 3. The newline in the folder name must appear as
// \n inside a single line.
TEST(DescribeCommand, UnknownNodeOrFolderIsALoadFailure) {
  CliRun run = run_quillmere({"describe", "No_Such_Node"});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_THAT(run.err, HasSubstr("No_Such_Node"));
  run = run_quillmere({"describe", "--plugins", "/nonexistent/plugins"});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(line_count(run.err), 1);
  // A newline in the folder's name is escaped, never splits the line.
  run = run_quillmere({"describe", "--plugins", "/nonexistent/plu\ngins"});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(line_count(run.err), 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("/nonexistent/plu\\ngins: not a plug-in folder"));
}

// The third output point is (1,0,0) plus the unit vector toward (2,2,0), that is 1 + 1/√5 and
// 2/√5. The one-point strand comes back as it was, and the empty strand stays empty.
TEST(EvalCommand, PrintsTheResultDocument) {
  const json case_doc = json::parse(R"({
    "node": "Ulbrisk_Core", "elements": 3,
    "inputs": {
      "Strands": [[[0,0,0],[2,0,0],[2,2,0]], [[0,0,0]], []],
      "Length": {"values": [[1, 1]], "constant": true},
      "Resample": {"values": [false, true, false]},
      "Resample_Threshold": {"values": [1.5], "constant": true}
    },
    "outputs": ["Result"], "threads": 1, "batch": 1000})");
  const CliRun run = run_quillmere({"eval", "{case}"}, case_doc);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            R"({"node":"Ulbrisk_Core","outputs":{"Result":{"type":"vector3","structure":"array",)"
            R"("context":"per_point","values":[[[0,0,0],[1,0,0],[1.4472136,0.8944272,0]],)"
            R"([[0,0,0]],[]]}},"log":[]})"
            "\n");
  // A successful run writes nothing to standard error.
  EXPECT_EQ(run.err, "");
}

// JSON has no numbers for NaN or infinities, so they are given as strings and must come back as
// the same strings.
TEST(EvalCommand, NonFiniteFloatsAreWrittenAsStrings) {
  const json case_doc = {
      {"node", "Ulbrisk_Core"},
      {"elements", 1},
      {"inputs", {{"Strands", json::parse(R"([[["NaN", "Infinity", "-Infinity"]]])")}}}};
  const CliRun run = run_quillmere({"eval", "{case}"}, case_doc);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(R"([[["NaN","Infinity","-Infinity"]]])"));
}

// A node that writes into its read-only input ends the run with exit 4 before any result is
// written.
TEST(EvalCommand, NodeThatWritesIntoItsInputIsStopped) {
  const json case_doc = {{"node", "Input_Writer"}, {"elements", 1},
                         {"inputs", {{"Values", json::parse("[[1, 2]]")}}}};
  const CliRun run = run_quillmere({"eval", "--plugins", kFixtures + "/writer", "{case}"}, case_doc);
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr("wrote into its input \"Values\", which is read-only"));
}

// Both failures are load failures, exit 3, the same as for describe.
TEST(EvalCommand, UnregisteredNodeOrMissingFolderExitsWithThree) {
  const json case_doc = {{"node", "No_Such_Node"}, {"elements", 0}};
  CliRun run = run_quillmere({"eval", "{case}"}, case_doc);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_THAT(run.err, HasSubstr("No_Such_Node"));
  run = run_quillmere({"eval", "--plugins", "/nonexistent", "{case}"}, case_doc);
  EXPECT_EQ(run.exit_code, 3);
}

struct BadCommand {
  std::string name;
  std::vector<std::string> args;
  std::string message;  // expected in the one line on standard error
};

void PrintTo(const BadCommand& c, std::ostream* os) { *os << c.name; }

class BadCommandLine : public ::testing::TestWithParam<BadCommand> {};

// The case itself is valid, so the exit 2, the single line and the "quillmere: " prefix come from
// the arguments alone.
TEST_P(BadCommandLine, OneLineAndExitTwo) {
  const BadCommand& c = GetParam();
  const json case_doc = {{"node", "Ulbrisk_Core"}, {"elements", 0}};
  const CliRun run = run_quillmere(c.args, case_doc);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(line_count(run.err), 1) << run.err;
  EXPECT_THAT(run.err, StartsWith("quillmere: "));
  EXPECT_THAT(run.err, HasSubstr(c.message));
  EXPECT_EQ(run.out, "");
}

// A newline in an unknown command name must appear quoted and escaped, as "frob\nnicate", in one
// line.
INSTANTIATE_TEST_SUITE_P(
    Flags, BadCommandLine,
    ::testing::Values(
        BadCommand{"NoCommand", {}, "subcommand"},
        BadCommand{"UnknownCommand", {"frobnicate"}, "frobnicate"},
        BadCommand{"UnknownCommandWithANewline", {"frob\nnicate"}, "\"frob\\nnicate\""},
        BadCommand{"ZeroThreads", {"eval", "--threads", "0", "{case}"}, "threads"},
        BadCommand{"BatchNotANumber", {"eval", "--batch", "many", "{case}"}, "batch"},
        BadCommand{"MissingCase", {"eval"}, "CASE"},
        BadCommand{"UnknownFlag", {"eval", "--fast", "{case}"}, "--fast"},
        BadCommand{"UnreadableCase", {"eval", "/nonexistent/case.json"},
                   "/nonexistent/case.json: cannot be read"}),
    [](const ::testing::TestParamInfo<BadCommand>& info) { return info.param.name; });

}  // namespace
}  // namespace quillmere
