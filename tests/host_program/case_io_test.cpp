// Reading case texts and writing results: duplicate keys and names that would break the one-line
// message, files that are no case file, numbers read exactly as before, and the result bytes of
// every kind of value.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "app/evaluation/evaluation.h"
#include "app/evaluation/prepared_case.h"
#include "app/formats/case_file.h"
#include "app/formats/case_reader.h"
#include "app/formats/json_document.h"
#include "app/formats/result_writer.h"
#include "app/plugins/plugin_registry.h"
#include "tests/support/case_runner.h"
#include "xsi/host_frame.h"
#include "xsi/rotation.h"

namespace quillmere {
namespace {

using ::testing::HasSubstr;
using testing::CliRun;
using testing::run_quillmere;

// Counts newline characters, so a text whose last line has no newline counts one line fewer.
int line_count(const std::string& s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// Unlike the case file refusals, the exit code varies here. A text the reader refuses gives 2,
// while a node no plug-in registers gives 3.
struct RefusedText {
  std::string name;
  std::string text;     // the case file
  int exit_code;
  std::string message;  // expected in the one line on standard error
};

// Shows a failing instance by its name only.
void PrintTo(const RefusedText& c, std::ostream* os) { *os << c.name; }

class RefusedCaseText : public ::testing::TestWithParam<RefusedText> {};

TEST_P(RefusedCaseText, OneLineNamingThePathAndTheName) {
  const RefusedText& c = GetParam();
  const CliRun run = run_quillmere({"eval", "{case}"}, nlohmann::json(c.text));
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(line_count(run.err), 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr(c.message));
}

// DuplicateNode is refused even though its second "node" is a real node, so a repeat is never
// settled by keeping one of the values. DuplicateInsideAValue shows the check also reaches keys
// inside a value's own object.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedCaseText,
    ::testing::Values(
        RefusedText{"DuplicateNode", R"({"node": "Bogus", "node": "Ulbrisk_Core", "elements": 1})",
                    2, ".json: $: duplicate key \"node\""},
        RefusedText{"DuplicateInput",
                    R"({"node": "Ulbrisk_Core", "elements": 1,
                        "inputs": {"Strands": [[]], "Length": [[1]], "Strands": [[]]}})",
                    2, ".json: $.inputs: duplicate key \"Strands\""},
        RefusedText{"DuplicateInsideAValue",
                    R"({"node": "Dovrik", "elements": 2, "inputs": {"Attribute": {
                        "type": "rotation", "structure": "single",
                        "values": [{"euler": [0, 0, 0]}, {"euler": [0, 0, 0], "euler": [1, 0, 0]}]}}})",
                    2, ".json: $.inputs.Attribute.values[1]: duplicate key \"euler\""},
        RefusedText{"DuplicateKeyWithANewline", R"({"a\nb": 1, "a\nb": 2})", 2,
                    ".json: $: duplicate key \"a\\nb\""},
        RefusedText{"OutputNameWithANul",
                    R"({"node": "Ulbrisk_Core", "elements": 0, "outputs": ["Re\u0000sult"]})", 2,
                    "$.outputs[0]: the node has no output port \"Re\\u0000sult\""},
        RefusedText{"InputNameWithANewline",
                    R"({"node": "Ulbrisk_Core", "elements": 0, "inputs": {"Str\nands": []}})", 2,
                    "$.inputs[\"Str\\nands\"]: the node Ulbrisk_Core has no input port"},
        RefusedText{"TypeNameWithATab",
                    R"({"node": "Dovrik", "elements": 0, "inputs": {"Attribute":
                        {"type": "inte\tger", "values": []}}})",
                    2, "unknown data type \"inte\\tger\""},
        RefusedText{"NodeNameWithANewline", R"({"node": "No\nSuch", "elements": 0})", 3,
                    "no loaded plug-in registers the node \"No\\nSuch\""}),
    [](const ::testing::TestParamInfo<RefusedText>& info) { return info.param.name; });

// A folder of its own for files made by a test, removed with everything in it.
struct ScratchFolder {
  // Absolute path of the folder, which the tests below fill with files.
  std::string path;
  // mkdtemp rewrites the six X's in place and creates the folder, so the template must be a
  // writable array and not a string literal.
  ScratchFolder() {
    char name[] = "/tmp/quillmere-io-XXXXXX";
    path = mkdtemp(name);
  }
  // rm -rf removes the folder with everything the test left in it, the fifo and the sparse file
  // included.
  ~ScratchFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// Each path must be refused by what it is, before its contents are read. Exit 2 and a single line
// are required for all four.
TEST(CaseFileLimits, NoRegularFileOrOneAboveTheLimitIsReadAtAll) {
  const ScratchFolder scratch;
  const std::string fifo = scratch.path + "/pipe.json";
  // A FIFO with no writer: a plain open to read would wait for one, so the run must reject it by
  // its type.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Sparse: holds no data, and is refused before a byte of it is read.
  const std::string big = scratch.path + "/big.json";
  // Creates the file empty and closes it at once, so truncate below only sets its length.
  std::ofstream(big).close();
  // Extending by truncate leaves a hole, so the file reports 1073741825 bytes, one over
  // kMaxCaseFileBytes, without holding any data on disk.
  ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(app::kMaxCaseFileBytes + 1)), 0);

  // /dev/zero is a character device whose reads never reach an end; it must fail the regular-file
  // check like the fifo.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {scratch.path, ": is a directory"},
      {fifo, ": not a regular file"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {big, ": the file holds 1073741825 bytes, more than the limit of 1073741824 bytes"},
  };
  // Each path goes straight on the command line, with no case document from the runner.
  for (const auto& c : cases) {
    const CliRun run = run_quillmere({"eval", c.path});
    EXPECT_EQ(run.exit_code, 2) << c.path;
    EXPECT_EQ(line_count(run.err), 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
  }
}

// A leading byte order mark is skipped; an integer beyond 64 bits reads as the nearest number;
// "-0" is the integer 0, "-0.0" the float -0.
TEST(CaseNumbers, ReadAsTheyAlwaysWere) {
  // The recorder node copies its single-valued float input "Values" into one-entry arrays.
  const std::string text =
      "\xEF\xBB\xBF"
      R"({"node": "Recorder", "elements": 4, "outputs": ["First"],
      "inputs": {"Values": [100000000000000000000000000000, -0, -0.0, 18446744073709551615]}})";
  // Recorder is registered in the mixed fixture folder, so that folder is loaded instead of the
  // default one.
  const CliRun run = run_quillmere(
      {"eval", "--plugins", std::string(QUILLMERE_TEST_PLUGIN_DIR) + "/mixed", "{case}"},
      nlohmann::json(text));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The integer beyond 64 bits reads as 1e+29, and "-0" as the integer 0 while "-0.0" keeps its
  // sign. 18446744073709551615 (2^64 - 1) rounds to the nearest float, 2^64, which is written with
  // eight digits as 1.8446744e+19.
  EXPECT_THAT(run.out, HasSubstr(R"("values":[[1e+29],[0],[-0],[1.8446744e+19]])"));
}

// Every float bit pattern that is finite goes through a case file and the result unchanged.
TEST(CaseNumbers, RandomFloatsKeepTheirBitsFromCaseToResult) {
  // Seed 7 makes every run draw the same floats. Each draw's 32 bits are used as a float's bit
  // pattern, and infinities and NaNs are skipped.
  std::mt19937 random(7);
  std::vector<float> floats;
  // 3000 is a multiple of 3, so the loop below that reads i + 1 and i + 2 never runs past the end.
  while (floats.size() < 3000) {
    const std::uint32_t bits = random();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (std::isfinite(f)) floats.push_back(f);
  }
  // One element whose "Attribute" is an array of vector3, three floats per vector, 1000 vectors in
  // all.
  std::string text = R"({"node": "Dovrik", "elements": 1, "inputs": {"Attribute":
      {"type": "vector3", "structure": "array", "values": [[)";
  for (std::size_t i = 0; i < floats.size(); i += 3) {
    char buf[100];
    // %.9g gives nine significant digits, enough for every float to read back to the same bits.
    // The ", " separator is left off before the first vector.
    std::snprintf(buf, sizeof buf, "%s[%.9g, %.9g, %.9g]", i ? ", " : "",
                  static_cast<double>(floats[i]), static_cast<double>(floats[i + 1]),
                  static_cast<double>(floats[i + 2]));
    text += buf;
  }
  // Closes the vector list and the values list, then the Attribute object, the inputs object and
  // the case.
  text += "]]}}}";
  const CliRun run = run_quillmere({"eval", "{case}"}, nlohmann::json(text));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The output "Array" of element 0 holds the 1000 vectors written back.
  const nlohmann::json values = nlohmann::json::parse(run.out)["outputs"]["Array"]["values"][0];
  ASSERT_EQ(values.size(), floats.size() / 3);
  for (std::size_t i = 0; i < floats.size(); ++i) {
    // Compared with memcmp on the bits rather than ==, so a -0 read back as 0 would fail here.
    const auto read = static_cast<float>(values[i / 3][i % 3].get<double>());
    EXPECT_EQ(std::memcmp(&read, &floats[i], sizeof read), 0) << i << ": " << floats[i];
  }
}

// The result is built by hand, with no plug-in run, to pin the exact bytes the writer produces for
// each data type.
TEST(ResultWriter, EveryKindOfValueAsTheContractWritesIt) {
  using XSI::DataType;
  using XSI::host::OutputColumn;
  app::EvaluationResult result;
  result.node = "Any_Node";
  // Sized once to 6 before any output takes the address of an entry; growing it later would move
  // the entries and leave out.port pointing at freed memory.
  std::vector<XSI::OutputPortRecord> ports(6);
  // Fills port i, appends an output of the given type and structure with n elements, and returns
  // its column for raw writes. Only index 5 is marked singleton, which is why only "Shape" reads
  // "context":"singleton".
  const auto add = [&](std::size_t i, const char* name, DataType type, bool array, XSI::ULONG n) {
    ports[i].script_name = name;
    app::EvaluatedOutput out;
    out.port = &ports[i];
    out.type = XSI::code(type);
    out.structure = XSI::code(array ? XSI::Structure::Array : XSI::Structure::Single);
    out.singleton = i == 5;
    out.column = std::make_unique<OutputColumn>(out.type, out.structure, n);
    result.outputs.push_back(std::move(out));
    return result.outputs.back().column.get();
  };
  OutputColumn* floats = add(0, "Floats", DataType::Float, false, 4);
  // -0 keeps its sign, 1e-45 the smallest subnormal, NaN comes out as the string "NaN", and 0.1 as
  // its shortest form.
  const float f[4] = {-0.0f, 1e-45f, std::numeric_limits<float>::quiet_NaN(), 0.1f};
  std::memcpy(floats->single_values(), f, sizeof f);
  OutputColumn* flags = add(1, "Flags", DataType::Boolean, true, 2);
  *static_cast<std::uint32_t*>(flags->resize(0, 3)) = 0b101u;
  OutputColumn* turns = add(2, "Turns", DataType::Rotation, true, 1);
  // Each rotation is written back in the form it was made in: quaternion, axis and angle, or Euler
  // angles.
  const XSI::MATH::CRotationf r[3] = {XSI::MATH::CRotationf::FromQuaternion({1, 0, 0, 0}),
                                      XSI::MATH::CRotationf::FromAxisAngle({0, 0, 1}, 0.5f),
                                      XSI::MATH::CRotationf::FromEuler({1, 2, 3})};
  std::memcpy(turns->resize(0, 3), r, sizeof r);
  OutputColumn* texts = add(3, "Texts", DataType::String, true, 1);
  texts->resize(0, 2);
  // The quote and newline come out escaped. The byte \xff, not valid UTF-8, is replaced by the
  // three bytes in the expected text.
  texts->texts(0) = {"a \"quoted\"\nline", "bad \xff byte"};
  OutputColumn* bytes = add(4, "Bytes", DataType::Custom, false, 1);
  // The length 2 is needed because the leading \x00 would otherwise end the C string. Custom bytes
  // are written as numbers, here [0,255].
  bytes->texts(0)[0] = std::string("\x00\xff", 2);
  OutputColumn* shapes = add(5, "Shape", DataType::Shape, false, 1);
  const XSI::CShape shape{3};
  std::memcpy(shapes->single_values(), &shape, sizeof shape);
  // Severity 4 with a tab in the message, written back as \t.
  result.log.push_back({4, "one\ttab"});

  // The document is one line ending in a newline, with outputs in the order they were added.
  EXPECT_EQ(app::result_text(result),
            R"({"node":"Any_Node","outputs":{)"
            R"("Floats":{"type":"float","structure":"single","context":"per_point",)"
            R"("values":[-0,1e-45,"NaN",0.1]},)"
            R"("Flags":{"type":"boolean","structure":"array","context":"per_point",)"
            R"("values":[[true,false,true],[]]},)"
            R"("Turns":{"type":"rotation","structure":"array","context":"per_point","values":[[)"
            R"({"quat":[1,0,0,0]},{"axis":[0,0,1],"angle":0.5},{"euler":[1,2,3]}]]},)"
            R"("Texts":{"type":"string","structure":"array","context":"per_point",)"
            R"("values":[["a \"quoted\"\nline","bad )" "\xEF\xBF\xBD" R"( byte"]]},)"
            R"("Bytes":{"type":"custom","structure":"single","context":"per_point",)"
            R"("values":[[0,255]]},)"
            R"("Shape":{"type":"shape","structure":"single","context":"singleton",)"
            R"("values":[{"shape":3}]}},)"
            R"("log":[{"severity":4,"message":"one\ttab"}]})"
            "\n");
}

// The in-memory entry point reads exactly the text it is given: here a slice of a longer buffer.
TEST(CaseText, ASliceOfMemoryIsReadAsACase) {
  // Used in-process through prepare_case_text and evaluate, with no program run.
  const auto registry =
      app::PluginRegistry::load_folder(std::string(QUILLMERE_TEST_PLUGIN_DIR) + "/mixed");
  const std::string buffer =
      R"(garbage{"node": "Recorder", "elements": 2, "outputs": ["First"], "inputs": {"Values": [1, 2]}}]]]])";
  // The length L - 11 drops the 7 bytes before the object and the 4 brackets after it. A reader
  // that looked past the slice would meet those brackets.
  const std::string_view text(buffer.data() + 7, buffer.size() - 11);
  const auto prepared = app::prepare_case_text(text, "slice.json", *registry);
  EXPECT_THAT(app::result_text(app::evaluate(*prepared, {})), HasSubstr(R"("values":[[1],[2]])"));

  // The name passed in, here "slice.json", is the prefix of the message.
  try {
    app::prepare_case_text(R"({"node": "Recorder", "node": "Recorder"})", "slice.json", *registry);
    ADD_FAILURE() << "a duplicate key was read";
  } catch (const app::CaseError& e) {
    EXPECT_STREQ(e.what(), "slice.json: $: duplicate key \"node\"");
  }
}

// The repeat named is the one that comes first in the text, in small and large objects alike, at
// the path of the object that holds it; nesting far deeper than the call stack is walked through.
TEST(JsonDocument, NamesTheFirstRepeatAtItsPath) {
  // Cases are read directly through JsonDocument, so each message is the whole what() text.
  const struct {
    std::string text;
    std::string message;  // empty when the text is read
  } cases[] = {
      {R"({"x": 1, "y": 2, "y": 3, "x": 4})", "f.json: $: duplicate key \"y\""},
      {R"({"a":0,"b":1,"d":2,"e":3,"f":4,"g":5,"h":6,"i":7,"j":8,"k":9,"d":10,"b":11})",
       "f.json: $: duplicate key \"d\""},
      {R"({"a": [1, [2, {"b": 3}], [[{"c": {}, "c": []}]]], "a": 0})",
       "f.json: $: duplicate key \"a\""},
      {R"({"a": [1, [2, {"b": 3}], [[{"c": {}, "c": []}]]]})",
       "f.json: $.a[2][0][0]: duplicate key \"c\""},
      {R"([{"k": 1}, {"k": 2}, {"odd key": {"k": 1, "k": 1}}])",
       "f.json: $[2][\"odd key\"]: duplicate key \"k\""},
      {std::string(300000, '[') + R"({"k": 1})" + std::string(300000, ']'), ""},
  };
  // In the third text the outer repeat of "a" is named, though the inner "c" repeat comes earlier.
  // The fourth text, without the outer repeat, names "c" at $.a[2][0][0]. A key that is not a
  // plain name is shown bracketed, as ["odd key"].
  for (const auto& c : cases) {
    // simdjson reads from a padded_string, which copies the text with the extra bytes past its end
    // that its parser needs.
    const simdjson::padded_string text(c.text);
    try {
      // Reading happens in the constructor, which throws CaseError on a repeat. The 300000-deep
      // text must be accepted.
      const app::JsonDocument document(text, "f.json");
      EXPECT_EQ(c.message, "") << "read: " << c.text.substr(0, 80);
    } catch (const app::CaseError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// A result that cannot be written is a failure, never a silent success.
TEST(ResultWriter, AFullDiskIsReported) {
  app::EvaluationResult result;
  result.node = "Any_Node";
  // 20000 entries make the output larger than one buffer, so the failure has to be caught while
  // writing and not only at the final flush.
  result.log.assign(20000, {4, "a message that fills more than one buffer"});
  // Every write to /dev/full fails as if the disk were full, so write_result must return false.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(app::write_result(result, full));
  std::fclose(full);
  // The same result to /dev/null, which takes every write, must return true.
  std::FILE* null = std::fopen("/dev/null", "w");
  ASSERT_NE(null, nullptr);
  EXPECT_TRUE(app::write_result(result, null));
  std::fclose(null);
}

}  // namespace
}  // namespace quillmere
