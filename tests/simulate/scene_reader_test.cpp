// Reading scene files: the values a scene reads as, and how a scene is refused (one line naming
// the file, the JSON path and what is wrong).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "app/errors.h"
#include "simulate/scene/scene_reader.h"
#include "tests/support/case_runner.h"

namespace quillmere {
namespace {

using sim::read_scene_text;

// A small scene; `top` is added to its top-level members, `input` is the graph step's "Weight".
std::string scene_text(const std::string& top = "", const std::string& input = "1") {
  // The `top` text lands between the "strands" member and "graph", so it must start with a space
  // and end with a comma. `input` is pasted in unquoted as raw JSON, so scene_text("", "2") makes
  // Weight the number 2.
  return R"({"version": 1, "frames": 4, "strands": {"curtain": {"count": 2, "points": 3}},)" + top +
         R"( "graph": [{"node": "Jorvath_Core", "inputs": {"Strands": "positions", "Weight": )" +
         input + R"(}, "outputs": {"Result": "positions"}}]})";
}

// The refusal of a scene text, or "" when it is read.
std::string refusal(const std::string& text) {
  // Only CaseError is caught and turned into its message. Any other exception escapes and fails
  // the test. The name "s.json" is why every expected message begins "s.json: ".
  try {
    read_scene_text(text, "s.json", ".");
  } catch (const app::CaseError& e) {
    return e.what();
  }
  return "";
}

// This is an empty array nested `depth` deep: nested(2) is "[[]]". The cases accept 1024 levels
// and refuse 1025.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// `keys` members "k0": 0, "k1": 1, ... each followed by a comma.
std::string many_members(std::size_t keys) {
  std::string text;
  // Every member keeps its trailing comma so the text can go straight into scene_text's `top`:
  // many_members(2) is ` "k0": 0, "k1": 1,`.
  for (std::size_t k = 0; k < keys; ++k) {
    text += " \"k" + std::to_string(k) + "\": " + std::to_string(k) + ",";
  }
  return text;
}

std::string many_keys(std::size_t keys) {
  std::string members = many_members(keys);
  // This drops the last member's comma so the braces close a valid object. It needs `keys` of at
  // least one, since the comma exists only then.
  members.pop_back();
  return "{" + members + "}";
}

TEST(SceneReader, RefusesWithTheFileThePathAndWhatIsWrong) {
  // Each case pairs a scene text with the complete expected refusal. The numeric cases probe both
  // sides of each bound and the split between integers that fit 64 bits and those that fall back
  // to doubles.
  const struct {
    const char* what;
    std::string text;
    std::string message;  // the whole message; "" when the scene is read
  } cases[] = {
      {"a duplicate key, named at the object that holds it",
       scene_text(R"( "forces": {"damping": 0.1, "gravity": [0, -9, 0], "damping": 0.2},)"),
       R"(s.json: $.forces: duplicate key "damping")"},
      {"a duplicate key inside a constant", scene_text("", R"({"value": 1, "value": 2})"),
       R"(s.json: $.graph[0].inputs.Weight: duplicate key "value")"},
      {"an unknown key", scene_text(R"( "forces": {"dampening": 0.1},)"),
       "s.json: $.forces.dampening: unknown field (allowed: gravity, damping, drag, wind)"},
      {"of unknown keys, the first in byte order", scene_text(R"( "zoom": 1, "colour": 2,)"),
       "s.json: $.colour: unknown field (allowed: version, frames, fps, substeps, strands, "
       "strand_radius, root_segments_free, walk_velocity_correction, emitter, colliders, "
       "self_collision, forces, graph, output, pin_roots)"},
      {"a number at its upper bound", scene_text(R"( "fps": 10000,)"), ""},
      {"a number above its upper bound", scene_text(R"( "fps": 10000.5,)"),
       "s.json: $.fps: must be from 1 to 10000"},
      {"a vector entry above its bound", scene_text(R"( "forces": {"gravity": [0, 1e5, 0]},)"),
       "s.json: $.forces.gravity[1]: must be from -10000 to 10000"},
      {"an integer above its upper bound", scene_text(R"( "substeps": 1001,)"),
       "s.json: $.substeps: must be from 1 to 1000"},
      {"an integer beyond 63 bits", scene_text(R"( "substeps": 18446744073709551615,)"),
       "s.json: $.substeps: must be from 1 to 1000"},
      {"an integer beyond 64 bits reads as a number, not an integer",
       scene_text(R"( "substeps": 98446744073709551615,)"), "s.json: $.substeps: expected an integer"},
      {"a number beyond a double", scene_text(R"( "fps": 1e400,)"),
       "s.json: $: not valid JSON: number overflow parsing '1e400'"},
      {"a constant nested as deep as a value may be copied",
       scene_text("", nested(1024)), ""},
      {"a constant nested deeper", scene_text("", nested(1025)),
       "s.json: $.graph[0].inputs.Weight: nested deeper than 1024 levels"},
      {"a spread constant nested far deeper than a call stack holds",
       scene_text("", R"({"per_point": )" + nested(55000) + "}"),
       "s.json: $.graph[0].inputs.Weight.per_point: nested deeper than 1024 levels"},
      {"deep nesting where a vector belongs", scene_text(R"( "emitter": {"pivot": )" +
                                                          nested(55000) + "},"),
       "s.json: $.emitter.pivot: expected a list of three numbers"},
      {"an object of 160k keys where the scene has fixed fields", scene_text(many_members(160000)),
       "s.json: $.k0: unknown field (allowed: version, frames, fps, substeps, strands, "
       "strand_radius, root_segments_free, walk_velocity_correction, emitter, colliders, "
       "self_collision, forces, graph, output, pin_roots)"},
      {"an object of 160k keys as a constant", scene_text("", many_keys(160000)), ""},
  };
  // The whole message is compared, so the file name, JSON path and wording all must match; `what`
  // labels the failing case.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.what;
}

TEST(SceneReader, BuiltInSceneIsNamedInItsMessages) {
  try {
    // An empty file name is shown as "(built-in scene)". A duplicate at the top level is placed at
    // "$".
    read_scene_text(R"({"version": 1, "version": 1})", "", ".");
    ADD_FAILURE() << "a duplicate key was read";
  } catch (const app::CaseError& e) {
    EXPECT_STREQ(e.what(), R"((built-in scene): $: duplicate key "version")");
  }
}

// Numbers read as the generic JSON reading of the text had them: a sign on zero is no sign on an
// integer, a float is no integer, and constants keep integers without a sign as unsigned.
TEST(SceneReader, ReadsNumbersAndConstantsAsTheTextSays) {
  // The float literal is compared exactly, so the reader must store fps as the float nearest
  // 23.976. A wind seed of -0 must read as the unsigned 0.
  const sim::Scene scene = read_scene_text(
      scene_text(R"( "fps": 23.976, "forces": {"wind": {"seed": -0}},)",
                 R"({"per_point": [1, -2, 2.5, -0.0, "x", true, null, {"b": [1], "a": 2}]})"),
      "s.json", ".");
  EXPECT_EQ(scene.fps, 23.976f);
  EXPECT_EQ(scene.forces.wind.seed, 0u);
  ASSERT_EQ(scene.graph.size(), 1u);
  // Inputs stay a list of pairs in the order the text gives them: "Strands" first, then "Weight".
  ASSERT_EQ(scene.graph[0].inputs.size(), 2u);
  EXPECT_EQ(scene.graph[0].inputs[0].first, "Strands");
  const sim::Binding& weight = scene.graph[0].inputs[1].second;
  EXPECT_EQ(weight.kind, sim::Binding::Kind::Constant);
  EXPECT_EQ(weight.spread, sim::Binding::Spread::PerPoint);
  // nlohmann::json orders object keys, so {"b":…, "a":…} and {"a":…, "b":…} compare and dump the
  // same. Comparing the dumps as well checks the forms the values print in, such as -0.0 and 2.5.
  const nlohmann::json expected =
      nlohmann::json::parse(R"([1, -2, 2.5, -0.0, "x", true, null, {"a": 2, "b": [1]}])");
  EXPECT_EQ(weight.constant, expected);
  EXPECT_EQ(weight.constant.dump(), expected.dump());
  // 1 must stay unsigned and -2 signed, as the generic parse types them.
  EXPECT_TRUE(weight.constant[0].is_number_unsigned());
  EXPECT_TRUE(weight.constant[1].is_number_integer() && !weight.constant[1].is_number_unsigned());

  // "4.0" is a float in the JSON text, so it is refused where an integer belongs, even though its
  // value is whole.
  EXPECT_EQ(refusal(scene_text(R"( "substeps": 4.0,)")), "s.json: $.substeps: expected an integer");
}

// A scene file is read under the case files' rules: a regular file, checked before reading.
TEST(SceneReader, ReadsOnlyRegularFiles) {
  // The process id in the name keeps parallel test runs from sharing a folder.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quillmere_scene_reader_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is flushed and closed at the end of this statement, before the file is
  // read back.
  std::ofstream(dir / "scene.json") << scene_text();
  // scene_text sets "frames" to 4, so reading 4 shows that the file's contents were parsed.
  EXPECT_EQ(sim::read_scene_file((dir / "scene.json").string()).frames, 4);
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {dir.string(), dir.string() + ": is a directory"},
      {"/dev/null",
       "/dev/null: not a regular file (a device, pipe or socket cannot be a scene file)"},
      {(dir / "missing.json").string(), (dir / "missing.json").string() + ": cannot be read"},
  };
  for (const auto& c : cases) {
    try {
      sim::read_scene_file(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const app::CaseError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // ADD_FAILURE does not throw, so this cleanup is reached even when a case fails.
  std::filesystem::remove_all(dir);
}

// Through the program: a refusal, exit 2 and one line, never a crash.
TEST(SceneReader, ProgramRefusesADeeplyNestedConstantInOneLine) {
  const auto out = std::filesystem::temp_directory_path() /
                   ("quillmere_scene_reader_out_" + std::to_string(getpid()));
  const testing::CliRun run = testing::run_quillmere(
      {"simulate", "{case}", "--out", out.string(), "--quiet"}, scene_text("", nested(55000)));
  EXPECT_EQ(run.exit_code, 2) << run.err;
  // The path is searched for together with its trailing newline, so it must end the message.
  EXPECT_NE(run.err.find(": $.graph[0].inputs.Weight: nested deeper than 1024 levels\n"),
            std::string::npos)
      << run.err;
  // Exactly one newline in all of stderr means the refusal came out as one line and nothing else
  // was printed.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  std::filesystem::remove_all(out);
}

}  // namespace
}  // namespace quillmere
