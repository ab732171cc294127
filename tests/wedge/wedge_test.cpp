// `quillmere wedge`: settings read from the command line, the scenes they make, the figures read
// back from each run, and the command end to end on a tiny scene (local runs, the job script run
// by hand, and every refusal before anything runs).
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "simulate/scene/scene_reader.h"
#include "tests/support/case_runner.h"
#include "wedge/scene_edit.h"
#include "wedge/wedge_summary.h"

namespace quillmere {
namespace wedge {
namespace {

namespace fs = std::filesystem;
using testing::run_quillmere;

// The base scene of every wedge test, found through the source folder given at build time.
const std::string kScene = QUILLMERE_SOURCE_DIR "/tests/wedge/tiny_scene.json";

// Whole file in binary mode, so output files can be compared byte for byte.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts newline characters, so a message of N full lines counts N. Text without a final newline
// counts one less.
std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// A temporary folder, removed with everything in it at the end of the test.
class Scratch {
 public:
  // mkdtemp replaces the XXXXXX in `name` in place, which is why `name` is a writable local array
  // and not a string literal.
  Scratch() {
    char name[] = "/tmp/quillmere-wedge-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
  }
  // Not copyable, so only one object ever removes the folder.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // Builds a path inside the folder, as in `scratch / "out"`.
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// PATH replaced while this lives.
class PathOverride {
 public:
  // Saves the old PATH, or "" when it is unset, and replaces it. The destructor puts the saved
  // text back.
  explicit PathOverride(const std::string& path) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() { setenv("PATH", old_.c_str(), 1); }
  PathOverride(const PathOverride&) = delete;
  PathOverride& operator=(const PathOverride&) = delete;

 private:
  std::string old_;
};

// The message of the CaseError that `f` throws ("" when it throws none).
template <class F>
std::string refusal(F f) {
  // Only CaseError is caught. Any other exception leaves the test and fails it.
  try {
    f();
  } catch (const app::CaseError& e) {
    return e.what();
  }
  return "";
}

// Dots and brackets may be mixed. A numeric dotted step reads as a list index. A leading `$` is
// optional. A quoted key in brackets may hold dots.
TEST(WedgeSettings, KeyPathsInEveryWrittenForm) {
  struct Case {
    const char* text;
    const char* read_as;
  };
  const Case cases[] = {{"forces.damping", "$.forces.damping"},
                        {"frames", "$.frames"},
                        {"graph.0.inputs.Factor.scale", "$.graph[0].inputs.Factor.scale"},
                        {"$.graph[0].inputs.Factor", "$.graph[0].inputs.Factor"},
                        {"graph[1][\"odd key.x\"]", "$.graph[1][\"odd key.x\"]"}};
  for (const Case& c : cases) EXPECT_EQ(path_text(parse_path(c.text)), c.read_as) << c.text;

  struct Bad {
    const char* text;
    const char* problem;
  };
  const Bad bad[] = {{"", "expected a key path"},          {"$", "expected a key path"},
                     {"forces..damping", "an empty step"}, {"forces.", "an empty step"},
                     {"graph[", "unclosed ["},             {"graph[\"a]", "unclosed ["},
                     {"graph[x]", "expected a list index or a quoted key"},
                     {"graph[0]x", "expected . or ["}};
  for (const Bad& b : bad) {
    const std::string message = refusal([&] { parse_path(b.text); });
    // `rfind(x, 0) == 0` checks that the message starts with x: it must begin with "--set " and
    // the printable form of the text.
    EXPECT_EQ(message.rfind("--set " + app::printable(b.text), 0), 0u) << b.text << ": " << message;
    EXPECT_NE(message.find(b.problem), std::string::npos) << b.text << ": " << message;
  }
}

// The commas inside `[...]`, `{...}` and quoted strings do not split. Each piece is read as JSON,
// and a bare word such as Holvane becomes a string.
TEST(WedgeSettings, ValuesSplitAtTheCommasOutsideListsObjectsAndStrings) {
  struct Case {
    const char* text;
    const char* values;  // the values as one JSON list
  };
  const Case cases[] = {{"0.05,0.1,1", "[0.05,0.1,1]"},
                        {"[0,-9.81,0],[0,-5,0]", "[[0,-9.81,0],[0,-5,0]]"},
                        {"\"a,b\",Holvane,true", "[\"a,b\",\"Holvane\",true]"},
                        {"{\"quantity\":\"rest_lengths\",\"scale\":1.02},0.5",
                         "[{\"quantity\":\"rest_lengths\",\"scale\":1.02},0.5]"},
                        {"-1", "[-1]"},
                        {"\"]\",x", "[\"]\",\"x\"]"}};
  for (const Case& c : cases) EXPECT_EQ(Json(parse_values(c.text, "k")).dump(), c.values) << c.text;

  // Here `values` holds a fragment of the expected message, not a result.
  const Case bad[] = {{"", "a value is empty"},          {"1,,2", "a value is empty"},
                      {"[1,2", "unclosed [ or {"},        {"\"abc", "unclosed string"},
                      {"1]", "unmatched ]"},              {"[1,2,]", "is not valid JSON"},
                      {"\xff", "is not valid UTF-8"}};
  for (const Case& c : bad) {
    const std::string message = refusal([&] { parse_values(c.text, "k"); });
    EXPECT_NE(message.find(c.values), std::string::npos) << c.text << ": " << message;
  }
  // A setting without `=` is refused with the form it expects.
  EXPECT_NE(refusal([] { parse_setting("forces.damping"); }).find("expected KEY=V1,V2,..."), std::string::npos);
}

// Setting a value creates missing object keys at any depth: "forces.wind.strength" creates "wind".
// A list entry must already exist. "graph.0" replaces the whole entry.
TEST(WedgeSettings, SettingAValueWalksObjectsAndListsAndRefusesWhatIsNotThere) {
  const Json base = Json::parse(R"({"frames": 12, "forces": {"damping": 0.05},
                                    "graph": [{"node": "A", "inputs": {"Length": "rest_lengths"}}]})");
  struct Case {
    const char* path;
    const char* result;  // the document after setting 7, as compact JSON
  };
  const Case cases[] = {
      {"forces.damping", R"({"frames":12,"forces":{"damping":7},"graph":[{"node":"A","inputs":{"Length":"rest_lengths"}}]})"},
      {"graph.0.inputs.Factor", R"({"frames":12,"forces":{"damping":0.05},"graph":[{"node":"A","inputs":{"Length":"rest_lengths","Factor":7}}]})"},
      {"forces.wind.strength", R"({"frames":12,"forces":{"damping":0.05,"wind":{"strength":7}},"graph":[{"node":"A","inputs":{"Length":"rest_lengths"}}]})"},
      {"graph.0", R"({"frames":12,"forces":{"damping":0.05},"graph":[7]})"}};
  for (const Case& c : cases) {
    Json scene = base;
    set_at(scene, parse_path(c.path), Json(7), c.path);
    EXPECT_EQ(scene.dump(), c.result) << c.path;
  }
  // Each message starts with the setting as written, then the deepest path that exists, then why
  // the next step cannot be taken.
  const Case bad[] = {{"graph.1.node", "--set graph.1.node: $.graph: the list has 1 entry, no [1]"},
                      {"frames.x", "--set frames.x: $.frames: is a value, not an object or a list, so it has no \"x\""},
                      {"graph.node", "--set graph.node: $.graph: is a list: expected an index, not \"node\""},
                      {"forces.damping.x.y", "--set forces.damping.x.y: $.forces.damping: is a value"}};
  for (const Case& c : bad) {
    Json scene = base;
    const std::string message = refusal([&] { set_at(scene, parse_path(c.path), Json(7), c.path); });
    EXPECT_EQ(message.rfind(c.result, 0), 0u) << c.path << ": " << message;
  }
}

// One value for frames, two for a and three for b gives 1 × 2 × 3 = 6 wedges. Only the settings
// with more than one value appear in the labels.
TEST(WedgeSettings, CrossProductChangesTheLastSettingFastestAndLabelsWhatVaries) {
  const std::vector<Setting> settings = {parse_setting("frames=4"), parse_setting("a=1,2"),
                                         parse_setting("b=x,y,z")};
  const std::vector<std::vector<std::size_t>> wedges = cross_product(settings);
  ASSERT_EQ(wedges.size(), 6u);
  const std::vector<std::string> expected = {"a=1 b=x", "a=1 b=y", "a=1 b=z", "a=2 b=x", "a=2 b=y", "a=2 b=z"};
  for (std::size_t w = 0; w < wedges.size(); ++w) EXPECT_EQ(wedge_label(settings, wedges[w]), expected[w]);
  // With nothing that varies, every setting names the wedge.
  const std::vector<Setting> fixed = {parse_setting("frames=4"), parse_setting("fps=30")};
  EXPECT_EQ(wedge_label(fixed, cross_product(fixed).front()), "frames=4 fps=30");
  // Too many combinations are refused before anything is made.
  const std::vector<Setting> huge(6, parse_setting("a=1,2,3,4,5,6,7,8,9,10"));
  EXPECT_NE(refusal([&] { cross_product(huge); }).find("more than 100000 wedges"), std::string::npos);
}

// The rate uses host_ms plus stiffness_ms of every row: 200 + 200 + 200 = 600 ms, and 3 frames /
// 0.6 s = 5. The mean contact count is (4 + 6 + 11) / 3 = 7.
TEST(WedgeSummary, FiguresFromTheStatisticsTable) {
  const std::string stats =
      "frame,time_s,max_length_error,mean_length_error,points_inside_colliders,hits,contact_points,"
      "contact_measure,host_ms,stiffness_ms\n"
      "0,0.0000,0,0,0,0,4,0,100.000,100.000\n"
      "1,0.0417,1.5e-05,1e-06,0,0,6,0.5,50.000,150.000\n"
      "2,0.0833,2.25e-05,1e-06,0,0,11,0.5,50.000,150.000\n";
  const RunFigures f = read_figures(stats);
  EXPECT_EQ(f.frames, 3);
  EXPECT_EQ(f.final_max_length_error, "2.25e-05");  // as the table writes it
  EXPECT_EQ(f.mean_contact_points, "7");
  EXPECT_EQ(f.energy, "");
  EXPECT_EQ(f.frames_per_second, "5");  // 3 frames over 600 ms

  // With an energy_j column, the energy is the last row's text. Every host_ms is 0, so the rate is
  // left empty.
  const RunFigures energy = read_figures("frame,energy_j,host_ms\n0,1.5,0\n1,1.25,0\n");
  EXPECT_EQ(energy.energy, "1.25");
  EXPECT_EQ(energy.frames_per_second, "");  // no time measured: no rate rather than a division by zero
  // A simulation's table: kinetic and potential energy per unit mass, summed at the last frame.
  EXPECT_EQ(read_figures("frame,kinetic,potential,host_ms\n0,0,0,1\n1,0.25,-1.5,1\n").energy, "-1.25");

  // No text at all and a header without rows both give zero frames and no final error.
  for (const char* empty : {"", "frame,max_length_error\n"}) {
    const RunFigures none = read_figures(empty);
    EXPECT_EQ(none.frames, 0) << empty;
    EXPECT_EQ(none.final_max_length_error, "") << empty;
  }
}

// Every refusal must exit with its code (2 for settings and files, 3 for an unregistered node),
// write exactly one stderr line holding the message, and leave the output folder unmade.
TEST(WedgeCommand, RefusesBadSettingsScenesAndMissingSbatchWithOneLineBeforeAnythingRuns) {
  Scratch scratch;
  const std::string out = (scratch / "out").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const std::string scene = kScene;
  // "One value of several out of range" expects the message to name the scene and the single value
  // 2. So each value is checked against the scene before any wedge is made.
  const std::vector<Case> cases = {
      {"a list index past the end", {"--set", "graph.9.name=x"}, 2, "--set graph.9.name: $.graph: the list has 2 entries, no [9]"},
      {"a key below a value", {"--set", "frames.x=1"}, 2, "--set frames.x: $.frames: is a value"},
      {"a value of the wrong kind", {"--set", "forces.damping=abc"}, 2,
       scene + " with forces.damping=abc: $.forces.damping: expected a number"},
      {"one value of several out of range", {"--set", "forces.damping=0.5,2"}, 2,
       scene + " with forces.damping=2: $.forces.damping: must be from 0 to 1"},
      {"a field the scene does not have", {"--set", "forces.dampnig=0.1"}, 2, "$.forces.dampnig: unknown field"},
      {"a node nobody registers", {"--set", "graph.0.node=Nobody"}, 3, "$.graph[0].node: no loaded plug-in registers the node \"Nobody\""},
      {"no values", {"--set", "forces.damping="}, 2, "a value is empty"},
      {"no =", {"--set", "forces.damping"}, 2, "--set forces.damping: expected KEY=V1,V2,..."},
      {"the same key twice", {"--set", "frames=2", "--set", "$.frames=3"}, 2, "the key is already set by --set frames"},
      {"an unknown way to run", {"--set", "frames=2", "--run", "cloud"}, 2, "--run"},
      {"no --set", {}, 2, "--set is required"},
  };
  for (const Case& c : cases) {
    // The common arguments come first; each case adds its own.
    std::vector<std::string> args = {"wedge", kScene, "--out", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::CliRun run = run_quillmere(args);
    EXPECT_EQ(run.exit_code, c.code) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(lines(run.err), 1u) << c.what << ": " << run.err;
    EXPECT_FALSE(fs::exists(out)) << c.what << ": the output folder was made";
  }
  // A missing scene file is refused with exit 2 and a message naming the file.
  const testing::CliRun missing = run_quillmere({"wedge", (scratch / "none.json").string(), "--set", "frames=2", "--out", out});
  EXPECT_EQ(missing.exit_code, 2) << missing.err;
  EXPECT_NE(missing.err.find("none.json: cannot be read"), std::string::npos) << missing.err;

  // No sbatch on PATH: refused before anything is written; --no-submit needs none.
  fs::create_directories(scratch / "empty_bin");
  // PATH is now an empty folder, so no sbatch can be found. The override lasts until the end of
  // the test.
  const PathOverride path((scratch / "empty_bin").string());
  const testing::CliRun slurm = run_quillmere({"wedge", kScene, "--set", "frames=2", "--out", out, "--run", "slurm"});
  EXPECT_EQ(slurm.exit_code, 2) << slurm.err;
  // The whole stderr is compared exactly, so the one line and its wording are both fixed.
  EXPECT_EQ(slurm.err, "quillmere: --run slurm: sbatch is not on PATH (install the Slurm client, or add --no-submit to "
                       "write the job script only)\n");
  EXPECT_FALSE(fs::exists(out));
}

// Two wedges, at most two at a time, each on one thread.
TEST(WedgeCommand, LocalRunsGiveTheBytesOfPlainSimulationsAndASummaryAndPicture) {
  Scratch scratch;
  const fs::path out = scratch / "wedges";
  // 0.05 is the base scene's own damping: that wedge is the base scene, run from another folder.
  const testing::CliRun run = run_quillmere({"wedge", kScene, "--set", "forces.damping=0.05,0.3", "--out", out.string(),
                                             "--jobs", "2", "--threads", "1"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(lines(run.err), 3u) << run.err;  // a line per wedge and the closing one
  EXPECT_NE(run.err.find("wedge_001 (forces.damping=0.3): done"), std::string::npos) << run.err;

  // The plain run uses 2 threads while the wedge used 1. Equal bytes below therefore also require
  // output that does not depend on the thread count.
  const testing::CliRun plain = run_quillmere({"simulate", kScene, "--out", (scratch / "plain").string(), "--threads", "2", "--quiet"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  for (int frame = 0; frame < 4; ++frame) {
    // The name "frame_000" + digit only holds for frames 0 to 9; this scene has 4.
    const std::string obj = "frames/frame_000" + std::to_string(frame) + ".obj";
    EXPECT_EQ(slurp(out / "wedge_000" / obj), slurp(scratch / "plain" / obj)) << obj;
  }
  EXPECT_EQ(slurp(out / "wedge_000/frame_0003.png"), slurp(scratch / "plain/frame_0003.png"));
  // The other damping must change the last frame, or the comparison above would prove nothing.
  EXPECT_NE(slurp(out / "wedge_001/frames/frame_0003.obj"), slurp(scratch / "plain/frames/frame_0003.obj"));

  // The strand file, relative to the base scene, is named so that the copy still finds it.
  const Json copy = Json::parse(slurp(out / "wedge_001/scene.json"));
  // The copy sits in another folder, so it must hold the canonical absolute path of the strand
  // file.
  EXPECT_EQ(copy["strands"]["obj"], fs::canonical(QUILLMERE_SOURCE_DIR "/tests/wedge/tiny_strands.obj").string());
  EXPECT_EQ(copy["forces"]["damping"], 0.3);

  EXPECT_EQ(slurp(out / "wedges.csv"), "index,folder,forces.damping\n0,wedge_000,0.05\n1,wedge_001,0.3\n");
  std::istringstream summary(slurp(out / "summary.csv"));
  std::string header, row;
  std::getline(summary, header);
  EXPECT_EQ(header, "index,folder,forces.damping,exit_code,frames_simulated,final_max_length_error,"
                    "mean_contact_points,energy,frames_per_second");
  // Only the start of each row is checked: index, folder, value, exit code 0 and 4 frames. The
  // timing figures differ from run to run.
  for (const char* start : {"0,wedge_000,0.05,0,4,", "1,wedge_001,0.3,0,4,"}) {
    ASSERT_TRUE(std::getline(summary, row));
    EXPECT_EQ(row.rfind(start, 0), 0u) << row;
  }
  // Bytes 1 to 3 of a PNG file's signature are "PNG".
  EXPECT_EQ(slurp(out / "wedges.png").substr(1, 3), "PNG");
}

TEST(WedgeCommand, AFailedWedgeIsReportedByItsExitCodeAndTheOthersStillRun) {
  Scratch scratch;
  const fs::path out = scratch / "wedges";
  // Laid out per segment, the gather's output does not fit the points: the run stops with exit 5.
  const testing::CliRun run = run_quillmere({"wedge", kScene, "--set", "graph.1.inputs.Attribute=rest_lengths,root_ramp",
                                             "--out", out.string(), "--threads", "1"});
  EXPECT_EQ(run.exit_code, 5) << run.err;
  // The search starts just before the last character, so it finds where the closing line begins
  // even though the text ends with a newline.
  const std::string closing = run.err.substr(run.err.rfind("quillmere: ", run.err.size() - 2));
  EXPECT_EQ(closing.rfind("quillmere: 1 of 2 wedges failed; the first, wedge_000 (graph.1.inputs.Attribute=rest_lengths), "
                          "with exit 5: $.graph[1] (Dovrik): output \"Array\" holds 20 values",
                          0),
            0u)
      << run.err;
  EXPECT_NE(run.err.find("wedge_001 (graph.1.inputs.Attribute=root_ramp): done"), std::string::npos) << run.err;
  const std::string summary = slurp(out / "summary.csv");
  // The failed wedge still gets a summary row, with its exit code 5 and the 1 frame it simulated.
  EXPECT_NE(summary.find("\n0,wedge_000,rest_lengths,5,1,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\n1,wedge_001,root_ramp,0,4,"), std::string::npos) << summary;
  EXPECT_TRUE(fs::exists(out / "wedges.png"));
}

TEST(WedgeCommand, TheJobScriptRunsOneWedgePerArrayTask) {
  Scratch scratch;
  const fs::path out = scratch / "wedges";
  fs::create_directories(scratch / "empty_bin");
  {
    // The empty PATH only covers writing the script: --no-submit needs no sbatch. The block ends
    // before bash and the later runs, which must find their programs on the real PATH.
    const PathOverride path((scratch / "empty_bin").string());
    const testing::CliRun run = run_quillmere({"wedge", kScene, "--set", "forces.damping=0.05,0.3", "--out", out.string(),
                                               "--run", "slurm", "--no-submit", "--jobs", "1", "--threads", "3"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("submit them with: sbatch " + fs::canonical(out).string() + "/wedge.sbatch"), std::string::npos) << run.err;
  }
  const std::string script = slurp(out / "wedge.sbatch");
  // Expected from --jobs 1 and --threads 3: two tasks, at most one at a time, 3 CPUs each, and a
  // log in each task's own wedge folder.
  for (const char* line : {"#SBATCH --array=0-1%1\n", "#SBATCH --cpus-per-task=3\n", "/wedge_%3a/slurm.log\n"})
    EXPECT_NE(script.find(line), std::string::npos) << line << " in\n" << script;
  EXPECT_FALSE(fs::exists(out / "wedge_000/frames"));  // nothing ran

  // What one task of the array does, run by hand.
  const std::string command = "SLURM_ARRAY_TASK_ID=1 SLURM_CPUS_PER_TASK=1 bash " + (out / "wedge.sbatch").string() +
                              " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(slurp(out / "wedge_001/exit_code"), "0\n");
  // Task 1 must leave wedge_000 untouched.
  EXPECT_FALSE(fs::exists(out / "wedge_000/exit_code"));
  // A plain simulation of the wedge's own scene copy must give the same bytes as the job.
  const testing::CliRun plain = run_quillmere({"simulate", (out / "wedge_001/scene.json").string(), "--out",
                                               (scratch / "plain").string(), "--quiet"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(slurp(out / "wedge_001/frames/frame_0003.obj"), slurp(scratch / "plain/frames/frame_0003.obj"));
}

// The base scene draws frames 0 and 3 of 4. With 2 frames, 3 becomes the last frame 1, giving
// [0,1]. With 3 frames it gives [0,2]. With 6 frames, [0,3] is kept. Replacing "output" by an
// object without "pictures" leaves no list, which is expected as "null".
TEST(WedgeCommand, AShorterRunDrawsItsLastFrameInPlaceOfPicturesPastItsEnd) {
  Scratch scratch;
  struct Case {
    std::vector<std::string> sets;
    std::vector<const char*> pictures;  // per wedge, as JSON
  };
  // The base scene draws frames 0 and 3 of 4.
  const Case cases[] = {{{"frames=2,3,6"}, {"[0,1]", "[0,2]", "[0,3]"}},
                        {{"frames=2", "output.pictures=[0],[1]"}, {"[0]", "[1]"}},
                        {{"frames=3", "output={\"sheet\":2}"}, {"null"}}};
  for (const Case& c : cases) {
    const fs::path out = scratch / "wedges";
    std::vector<std::string> args = {"wedge", kScene, "--out", out.string(), "--no-submit"};
    for (const std::string& set : c.sets) args.insert(args.end(), {"--set", set});
    const testing::CliRun run = run_quillmere(args);
    ASSERT_EQ(run.exit_code, 0) << c.sets.front() << ": " << run.err;
    for (std::size_t w = 0; w < c.pictures.size(); ++w) {
      // "wedge_00" + index only holds for up to ten wedges; these cases have at most three.
      const Json scene = Json::parse(slurp(out / ("wedge_00" + std::to_string(w)) / "scene.json"));
      const Json* pictures = &scene["output"];
      EXPECT_EQ(pictures->contains("pictures") ? (*pictures)["pictures"].dump() : "null", c.pictures[w])
          << c.sets.front() << ", wedge " << w;
    }
    // Removed so the next case starts without an output folder.
    fs::remove_all(out);
  }
}

// The command is started by fork and execv rather than run_quillmere, so that the test holds the
// child's pid and can send it SIGINT.
TEST(WedgeCommand, SigintStopsTheRunsAndLeavesOnlyWholeFiles) {
  Scratch scratch;
  const fs::path out = scratch / "wedges";
  const std::string err = (scratch / "err").string();
  // Runs of the built-in scene take seconds each: the signal comes once the first one has started.
  const std::vector<std::string> args = {QUILLMERE_BIN, "wedge", QUILLMERE_SOURCE_DIR "/examples/wedge/built_in.json",
                                         "--set", "frames=60", "--set", "forces.damping=0.05,0.1", "--jobs", "1",
                                         "--threads", "1", "--out", out.string()};
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // _exit rather than returning or calling exit, so the child runs none of the test program's
    // exit handlers.
    if (!std::freopen(err.c_str(), "w", stderr)) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Waits up to 1200 × 50 ms = 60 s for the first run to start, then 200 ms more so it is well
  // under way.
  for (int i = 0; i < 1200 && !fs::exists(out / "wedge_000/simulate.log"); ++i) usleep(50000);
  usleep(200000);
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << slurp(err);
  // The expected exit code 130 is 128 + 2, the number of SIGINT.
  EXPECT_EQ(WEXITSTATUS(status), 130) << slurp(err);
  EXPECT_EQ(slurp(err), "quillmere: stopped by signal 2 (SIGINT): 0 of 2 wedges had finished, their outputs are kept\n");
  EXPECT_FALSE(fs::exists(out / "summary.csv"));
  // With --jobs 1, the second run waits for the first and must never start once the signal
  // arrives.
  EXPECT_FALSE(fs::exists(out / "wedge_001/simulate.log"));  // the second run never started
  // Every file left is checked: a name starting with '.' is, as the test's message says, a file
  // caught partly written.
  for (const auto& entry : fs::recursive_directory_iterator(out))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path() << " is a partly written file";
}

TEST(WedgeCommand, TheShippedBuiltInSceneIsTheBuiltInScene) {
  // Wedges of the built-in scene start from this file; it must not drift from the program's own.
  const Json shipped = Json::parse(slurp(QUILLMERE_SOURCE_DIR "/examples/wedge/built_in.json"));
  // Both sides are parsed as nlohmann::json values, so layout and key order in the two texts do
  // not matter, only the content.
  EXPECT_EQ(nlohmann::json::parse(shipped.dump()), nlohmann::json::parse(sim::default_scene_text()));
}

}  // namespace
}  // namespace wedge
}  // namespace quillmere
