// What `quillmere simulate` refuses before frame 0: strand files that are not regular files or are
// too large, inputs the nodes cannot run on, coordinates and pictures beyond their limits, runs
// that cannot fit in memory; and every failure as one line with control characters escaped.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/case_runner.h"
#include "tests/support/simulation_files.h"
#include "tests/support/sanitized_build.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CliRun;
using testing::fresh_folder;
using testing::run_quillmere;

using testing::kSanitized;

json length_step() {
  return {{"node", "Ulbrisk_Core"},
          {"inputs", {{"Strands", "positions"}, {"Length", "rest_lengths"}, {"Push_Strand", true}}},
          {"outputs", {{"Result", "walked_positions"}}}};
}

json small_scene() {
  return {{"version", 1},
          {"frames", 3},
          {"strands", {{"curtain", {{"from", {-0.3, 1.0, 0.0}}, {"to", {0.3, 1.0, 0.0}}, {"count", 4},
                                     {"points", 8}, {"length", 0.5}}}}},
          {"graph", {length_step()}},
          {"output", {{"sheet", 2}}}};
}

// A one-line failure: exactly one newline, at the end, and no other control byte.
::testing::AssertionResult one_clean_line(const std::string& err) {
  if (std::count(err.begin(), err.end(), '\n') != 1 || err.back() != '\n')
    return ::testing::AssertionFailure() << "not one line: " << err;
  for (std::size_t i = 0; i + 1 < err.size(); ++i) {
    const auto u = static_cast<unsigned char>(err[i]);
    if (u < 0x20 || u == 0x7f) return ::testing::AssertionFailure() << "raw control byte " << int{u} << " in: " << err;
  }
  return ::testing::AssertionSuccess();
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

CliRun simulate_file(const fs::path& scene, const fs::path& out, const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"simulate", scene.string(), "--out", out.string(), "--threads", "1", "--quiet"};
  args.insert(args.end(), more.begin(), more.end());
  return run_quillmere(args);
}

// Every OBJ the scene names is read under the case files' rules: a regular file within their size
// limit, checked before a byte is read (a pipe would block, a device or sparse giant would be
// read until memory runs out).
TEST(SimulateChecks, StrandFilesThatAreNotRegularOrTooLargeAreRefusedNamingFileAndPath) {
  const fs::path dir = fresh_folder("obj_kinds");
  fs::create_directories(dir / "folder.obj");
  ASSERT_EQ(mkfifo((dir / "pipe.obj").c_str(), 0600), 0);
  {
    std::ofstream sparse(dir / "sparse.obj");
  }
  fs::resize_file(dir / "sparse.obj", (std::uintmax_t{3} << 29));  // 1.5 GiB, no blocks
  std::ofstream(dir / "good.obj") << "v 0 1 0\nv 0 0.9 0\nl 1 2\n";
  struct Case {
    const char* what;
    std::string file;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {"a pipe", (dir / "pipe.obj").string(), "not a regular file"},
      {"a folder", (dir / "folder.obj").string(), "is a directory"},
      {"a device", "/dev/zero", "not a regular file"},
      {"a sparse file above the limit", (dir / "sparse.obj").string(),
       "the file holds 1610612736 bytes, more than the limit of 1073741824 bytes"},
      {"a missing file", (dir / "missing.obj").string(), "cannot be read"},
  };
  for (const char* key : {"obj", "rest_obj"}) {
    for (const Case& c : cases) {
      json s = small_scene();
      s["strands"] = {{"obj", (dir / "good.obj").string()}};
      s["strands"][key] = c.file;
      std::ofstream(dir / "scene.json") << s.dump();
      const auto start = std::chrono::steady_clock::now();
      const CliRun run = simulate_file(dir / "scene.json", dir / "out");
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const std::string what = std::string(key) + ", " + c.what;
      EXPECT_EQ(run.exit_code, 2) << what << ": " << run.err;
      EXPECT_TRUE(one_clean_line(run.err)) << what;
      EXPECT_TRUE(has(run.err, (dir / "scene.json").string() + ": $.strands." + key + ": " + c.file + ": " + c.problem))
          << what << ": " << run.err;
      EXPECT_LT(seconds, 20.0) << what;
    }
  }
}

// Names and paths with newlines, escape and NUL bytes are shown escaped: the failure stays one
// line with no raw control byte. A folder of plug-ins with a broken library adds to that line.
TEST(SimulateChecks, HostileNamesAndPathsGiveOneEscapedLine) {
  const fs::path dir = fresh_folder("hostile");
  fs::create_directories(dir / "plugins");
  std::ofstream(dir / "plugins/Broken\x1b.so") << "not a library";
  std::ofstream(dir / "blocker") << "x";
  struct Case {
    const char* what;
    json scene;
    std::vector<std::string> more;
    int code;
    const char* message;
  };
  json node = small_scene(), quantity = small_scene(), kept = small_scene(), obj = small_scene(),
       port = small_scene(), label = small_scene();
  node["graph"][0]["node"] = std::string("Bad\nNode\x1b") + std::string(1, '\0') + "x";
  quantity["graph"][0]["inputs"]["Length"] = "lengths\n\x1b[31m";
  kept["graph"][0]["inputs"]["Length"] = {{"kept", "a\nb"}};
  obj["strands"] = {{"obj", "no\nsuch\x1b.obj"}};
  port["graph"][0]["inputs"]["Le\ngth"] = 1.0;
  label["graph"][0]["node"] = "Nobody\n";
  const std::vector<Case> cases = {
      {"a node name", node, {}, 3, "no loaded plug-in registers the node \"Bad\\nNode\\u001b\\u0000x\""},
      {"a quantity name", quantity, {}, 2, "unknown quantity \"lengths\\n\\u001b[31m\""},
      {"a kept name", kept, {}, 2, "no earlier step keeps an output named \"a\\nb\""},
      {"an OBJ path", obj, {}, 2, "no\\nsuch\\u001b.obj: cannot be read"},
      {"a port name", port, {}, 2, "$.graph[0].inputs[\"Le\\ngth\"]"},
      {"an output folder", small_scene(), {"--out", (dir / "blocker").string() + "/out\n\x1b"}, 2, "/out\\u000a\\u001b"},
      {"an unusable plug-in", label, {"--plugins", (dir / "plugins").string()}, 3, "Broken\\u001b.so is unusable"},
  };
  for (const Case& c : cases) {
    std::ofstream(dir / "scene.json") << c.scene.dump();
    std::vector<std::string> args = {"simulate", (dir / "scene.json").string(), "--quiet"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    if (std::find(args.begin(), args.end(), "--out") == args.end()) {
      args.push_back("--out");
      args.push_back((dir / "out").string());
    }
    const CliRun run = run_quillmere(args);
    EXPECT_EQ(run.exit_code, c.code) << c.what << ": " << run.err;
    EXPECT_TRUE(one_clean_line(run.err)) << c.what;
    EXPECT_TRUE(has(run.err, c.message)) << c.what << ": " << run.err;
  }
}

// What used to surface only after frame 0 (exit 5 or 6 without the file, or "cannot be written"
// after every frame had run) is refused before the first frame, naming the file and JSON path.
TEST(SimulateChecks, InputsTheRunCannotFinishAreRefusedBeforeFrameZero) {
  const fs::path dir = fresh_folder("late");
  fs::create_directories(dir);
  std::ofstream(dir / "far.obj") << "v 0 1 0\nv 0 0.9 0\nv 1e38 0.8 0\nl 1 2 3\n";
  std::ofstream(dir / "edge.obj") << "v 0 1 0\nv 0 0.9 0\nv 1000001 0.8 0\nl 1 2 3\n";
  json unbound = small_scene(), soup = small_scene(), kept_list = small_scene(), far = small_scene(),
       edge = small_scene(), sheet = small_scene(), frames = small_scene();
  unbound["graph"][0]["inputs"].erase("Strands");
  soup["graph"][0]["inputs"]["Strands"] = "soup";
  // A singleton list kept by the gather node feeds the strands of a step applied per point.
  kept_list["graph"] = {{{"node", "Dovrik"}, {"inputs", {{"Attribute", "positions"}}}, {"outputs", {{"Array", {{"keep", "all"}}}}}},
                        length_step()};
  kept_list["graph"][1]["inputs"]["Strands"] = {{"kept", "all"}};
  far["strands"] = {{"obj", "far.obj"}};
  edge["strands"] = {{"obj", "edge.obj"}};
  sheet["output"] = {{"sheet", 12}, {"view", {{"width", 16}, {"image_height", 4096}}}};
  frames["graph"][0]["outputs"] = {{"Result", {{"keep", "r"}}}};
  frames["graph"].push_back({{"node", "Holvane"},
                             {"inputs", {{"Length", "rest_lengths"}, {"Current_Orientation", "frames"}}},
                             {"outputs", {{"Orientation", "frames"}}}});
  struct Case {
    const char* what;
    json scene;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Strands unbound", unbound, "$.graph[0].inputs: the output \"Result\" is applied to the strands point by point"},
      {"Strands bound to the soup", soup, "$.graph[0].inputs.Strands: the output \"Result\" is applied"},
      {"Strands from a singleton kept list", kept_list, "$.graph[1].inputs.Strands: "},
      {"frames from a step whose strands are unbound", frames, "$.graph[1].inputs: the output \"Orientation\""},
      {"an OBJ coordinate of 1e38", far, "$.strands.obj: " + (dir / "far.obj").string() + ": line 3: a coordinate beyond"},
      {"an OBJ coordinate just past the limit", edge, "line 3: a coordinate beyond the limit of 1000000"},
      {"a contact sheet too tall to write", sheet, "$.output.view: the contact sheet of 3 frames would be"},
  };
  for (const Case& c : cases) {
    const fs::path out = dir / "out";
    fs::remove_all(out);
    std::ofstream(dir / "scene.json") << c.scene.dump();
    const CliRun run = simulate_file(dir / "scene.json", out);
    EXPECT_EQ(run.exit_code, 2) << c.what << ": " << run.err;
    EXPECT_TRUE(one_clean_line(run.err)) << c.what;
    EXPECT_TRUE(has(run.err, "quillmere: " + (dir / "scene.json").string() + ": ")) << c.what << ": " << run.err;
    EXPECT_TRUE(has(run.err, c.message)) << c.what << ": " << run.err;
    EXPECT_FALSE(fs::exists(out / "frames/frame_0000.obj")) << c.what;
  }
  // At the limits the run goes through: a coordinate of exactly 1e6, a tall view on a short sheet.
  std::ofstream(dir / "edge.obj") << "v 0 1 0\nv 0 0.9 0\nv 1000000 0.8 0\nl 1 2 3\n";
  json tall = small_scene();
  tall["output"] = {{"sheet", 1}, {"view", {{"width", 160}, {"image_height", 4096}}}};  // 240 x 6144
  for (const json& s : {edge, tall}) {
    std::ofstream(dir / "scene.json") << s.dump();
    const CliRun run = simulate_file(dir / "scene.json", dir / "out", {"--frames", "2", "--no-usd"});
    EXPECT_NE(run.exit_code, 2) << s.dump() << ": " << run.err;
  }
}

// A run that cannot fit is refused before its strands are made, with the estimate and the limit
// that applies (the process's, not the machine's); one whose strands fit but whose node
// evaluations and frame files do not is refused before frame 0.
TEST(SimulateChecks, ARunThatCannotFitIsRefusedBeforeTheWorkNamingTheLimit) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit stops a sanitized program from starting";
  const fs::path dir = fresh_folder("memory");
  fs::create_directories(dir);
  struct Case {
    const char* what;
    int count, points;
    rlim_t limit;
    const char* message;
  };
  const Case cases[] = {
      {"50 million points under 4 GiB", 1000000, 50, rlim_t{4} << 30,
       "$.strands.curtain: the strands and the solver state need about "},
      {"4.2 million points under 1 GiB", 210000, 20, rlim_t{1} << 30, "$.strands"},
  };
  for (const Case& c : cases) {
    json s = small_scene();
    s["strands"]["curtain"]["count"] = c.count;
    s["strands"]["curtain"]["points"] = c.points;
    std::ofstream(dir / "scene.json") << s.dump();
    const auto start = std::chrono::steady_clock::now();
    const CliRun run = testing::run_quillmere_with_address_space(
        c.limit, {"simulate", (dir / "scene.json").string(), "--out", (dir / "out").string(), "--threads", "2",
                  "--quiet"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.exit_code, 2) << c.what << ": " << run.err;
    EXPECT_TRUE(one_clean_line(run.err)) << c.what;
    EXPECT_TRUE(has(run.err, c.message)) << c.what << ": " << run.err;
    EXPECT_TRUE(has(run.err, "MiB this process's address-space limit (ulimit -v) leaves")) << c.what << ": " << run.err;
    EXPECT_FALSE(fs::exists(dir / "out/frames/frame_0000.obj")) << c.what;
    EXPECT_LT(seconds, 30.0) << c.what;
  }
}

}  // namespace
}  // namespace quillmere
