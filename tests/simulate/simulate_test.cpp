// `quillmere simulate` run as a user runs it, on small scenes: what it writes and how it fails.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "simulate/scene/keyframes.h"
#include "simulate/scene/scene_reader.h"
#include "tests/support/case_runner.h"
#include "tests/support/hair_bytes.h"
#include "tests/support/simulation_files.h"

namespace quillmere {
namespace {

using nlohmann::json;
using testing::run_quillmere;
using testing::slurp;
using testing::stats_column;
using testing::obj_points;
using testing::fresh_folder;


// One collision step: the strands, their previous positions, the collision soup and its previous
// copy, with the radii and strand ranges that go with them. Only the iteration count changes
// between tests; the outputs are kept as "displacement" and "hits".
json collision_step(int iterations) {
  return {{"node", "Fenwarra_Core"},
          {"inputs", {{"Strands", "positions"}, {"Strands_Prev", "previous"}, {"Collision_Strands", "soup"},
                      {"Collision_Strands_Prev", "soup_prev"}, {"Collision_Offset", "strand_radii"},
                      {"Target_Offset", "soup_radii"}, {"Strand_Range", "strand_range"},
                      {"Max_Distance", 10.0}, {"Search_Range", 1.5}, {"Damping", 0.0},
                      {"Iteration_Damping", 0.0}, {"Iterations", iterations}}},
          {"outputs", {{"Result", "displacement"}, {"Hits", "hits"}}}};
}

// One length step over the current positions and their rest lengths, with Push_Strand on; its
// result is kept under the name "walked_positions".
json length_step() {
  return {{"node", "Ulbrisk_Core"},
          {"inputs", {{"Strands", "positions"}, {"Length", "rest_lengths"}, {"Push_Strand", true}}},
          {"outputs", {{"Result", "walked_positions"}}}};
}

// A curtain of `count` strands over a resting ball, its rod moving and turning. The steps come as
// a vector: a braced list of one json converts to that json itself under some compilers.
json scene(int count, std::vector<json> steps) {
  // The steps are moved into a JSON array in the order given, so the graph's indices ($.graph[0],
  // $.graph[1]) follow the vector's order.
  json graph = json::array();
  for (json& step : steps) graph.push_back(std::move(step));
  // Twelve frames (0 to 11) of strands of 8 points each, so strand e's root is point e * 8 in
  // every frame file. The emitter's last key falls on frame 11, the last frame, and frame 11 is
  // the only picture drawn.
  return {{"version", 1},
          {"frames", 12},
          {"substeps", 2},
          {"strands", {{"curtain", {{"from", {-0.3, 1.0, 0.0}}, {"to", {0.3, 1.0, 0.0}}, {"count", count},
                                     {"points", 8}, {"length", 0.5}, {"direction", {0.0, -1.0, 0.2}}}}}},
          {"strand_radius", 0.01},
          {"emitter", {{"pivot", {0.0, 1.0, 0.0}},
                       {"keys", {{{"frame", 0}}, {{"frame", 11}, {"translate", {0.05, 0.0, 0.02}}, {"rotate", {0, 30, 10}}}}}}},
          {"colliders", {{{"sphere", {{"centre", {0.0, 0.55, 0.1}}, {"radius", 0.15}}}}}},
          {"forces", {{"wind", {{"direction", {0, 0, 1}}, {"strength", 2.0}, {"gust", 1.0}, {"seed", 3}}}}},
          {"graph", std::move(graph)},
          {"output", {{"pictures", {11}}, {"sheet", 4}}}};
}

// Runs with --quiet, so the error text holds only the program's own diagnostic lines. The thread
// count goes onto the command line as given; one thread is the default.
testing::CliRun simulate(const json& s, const std::filesystem::path& out, const std::string& threads = "1") {
  return run_quillmere({"simulate", "{case}", "--out", out.string(), "--threads", threads, "--quiet"}, s);
}

TEST(Simulate, WritesFiniteFramesWithRootsOnTheEmitterAndExactLengths) {
  const auto out = fresh_folder("lengths");
  const json s = scene(10, {collision_step(4), length_step()});
  const auto run = simulate(s, out);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // A whole run leaves its statistics, their plot, the contact sheet, the picture of frame 11 and
  // the OBJ of frame 11.
  for (const char* f : {"stats.csv", "stats.png", "contact_sheet.png", "frame_0011.png", "frames/frame_0011.obj"})
    EXPECT_TRUE(std::filesystem::exists(out / f)) << f;
  const std::vector<Vec3f> first = obj_points(out / "frames/frame_0000.obj");
  // 10 strands of 8 points give 80 points in each frame file.
  ASSERT_EQ(first.size(), 80u);
  // The emitter track is rebuilt with the same pivot and keys as the scene's JSON. sim::sample on
  // it then yields the transform the program applied at each frame.
  sim::Track emitter;
  emitter.pivot = {0.0f, 1.0f, 0.0f};
  emitter.keys = {{0.0f, {}, {}}, {11.0f, {0.05f, 0.0f, 0.02f}, {0.0f, 30.0f, 10.0f}}};
  for (int frame = 0; frame < 12; ++frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frames/frame_%04d.obj", frame);
    const std::vector<Vec3f> points = obj_points(out / name);
    ASSERT_EQ(points.size(), 80u);
    for (const Vec3f& p : points) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    const sim::Transform t = sim::sample(emitter, static_cast<float>(frame));
    for (std::size_t e = 0; e < 10; ++e) {
      // first[e * 8] is strand e's root at frame 0, where the key holds neither a move nor a turn.
      // Carrying it by the frame's transform gives where that root must be.
      const Vec3f want = sim::apply(t, first[e * 8]);
      // OBJ coordinates read back as the same floats: the roots are where the emitter puts them.
      EXPECT_EQ(points[e * 8].x, want.x) << "frame " << frame << " strand " << e;
      EXPECT_EQ(points[e * 8].y, want.y);
      EXPECT_EQ(points[e * 8].z, want.z);
    }
  }
  // Every frame's row must keep the largest length error below 1e-4, with the length step run
  // after the collision step.
  for (double err : stats_column(out / "stats.csv", "max_length_error")) EXPECT_LT(err, 1e-4);
}

// A graph that moves the roots: the two-sided length constraint at half the rest lengths with the
// root free to move pulls every root down its strand. The frames still show each root where the
// emitter carries it.
TEST(Simulate, RootsStayOnTheEmitterWhenTheGraphMovesThem) {
  // Rest lengths are halved and Skip_First is false, so the constraint may move the root point as
  // well as the rest of the strand.
  const json shrink = {{"node", "Kestrane_Core"},
                       {"inputs", {{"Strands", "positions"}, {"Length", {{"quantity", "rest_lengths"}, {"scale", 0.5}}},
                                   {"Iterations", 4}, {"Factor", 1.0}, {"Skip_First", false}}},
                       {"outputs", {{"Result", "positions"}}}};
  const auto out = fresh_folder("roots");
  // Four strands of 8 points give 32 points in each frame file.
  const auto run = simulate(scene(4, {shrink}), out);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<Vec3f> first = obj_points(out / "frames/frame_0000.obj");
  ASSERT_EQ(first.size(), 32u);
  sim::Track emitter;
  emitter.pivot = {0.0f, 1.0f, 0.0f};
  emitter.keys = {{0.0f, {}, {}}, {11.0f, {0.05f, 0.0f, 0.02f}, {0.0f, 30.0f, 10.0f}}};
  // Frame 0 is the reference the roots are taken from, so the check starts at frame 1.
  for (int frame = 1; frame < 12; ++frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frames/frame_%04d.obj", frame);
    const std::vector<Vec3f> points = obj_points(out / name);
    ASSERT_EQ(points.size(), 32u);
    const sim::Transform t = sim::sample(emitter, static_cast<float>(frame));
    for (std::size_t e = 0; e < 4; ++e) {
      const Vec3f want = sim::apply(t, first[e * 8]);
      EXPECT_EQ(points[e * 8].x, want.x) << "frame " << frame << " strand " << e;
      EXPECT_EQ(points[e * 8].y, want.y) << "frame " << frame << " strand " << e;
      EXPECT_EQ(points[e * 8].z, want.z) << "frame " << frame << " strand " << e;
    }
  }
  // The step did shorten the strands (the segments measure far from their rest lengths).
  const std::vector<double> error = stats_column(out / "stats.csv", "max_length_error");
  // The last frame's row shows the strands far from their rest lengths. This proves the step
  // acted, even though the roots were put back.
  EXPECT_GT(error.back(), 0.2);
}

TEST(Simulate, NoPointStaysInsideAStaticColliderAfterTheCollisionStep) {
  const auto out = fresh_folder("inside");
  const auto run = simulate(scene(10, {length_step(), collision_step(12)}), out);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // One value per frame row. Each must be exactly zero with 12 collision iterations run after the
  // length step.
  const std::vector<double> inside = stats_column(out / "stats.csv", "points_inside_colliders");
  for (std::size_t f = 0; f < inside.size(); ++f) EXPECT_EQ(inside[f], 0) << "frame " << f;
}

TEST(Simulate, OneAndTwoThreadsWriteTheSameBytes) {
  // More strands than one evaluation batch, so that two threads really share the work.
  const json s = scene(600, {collision_step(3), length_step()});
  const auto one = fresh_folder("one"), two = fresh_folder("two");
  ASSERT_EQ(simulate(s, one, "1").exit_code, 0);
  ASSERT_EQ(simulate(s, two, "2").exit_code, 0);
  for (int frame = 0; frame < 12; ++frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frames/frame_%04d.obj", frame);
    // Byte equality, not closeness: the thread count must not change any rounding in the frames or
    // in the picture.
    EXPECT_EQ(slurp(one / name), slurp(two / name)) << name;
  }
  EXPECT_EQ(slurp(one / "frame_0011.png"), slurp(two / "frame_0011.png"));
}

TEST(Simulate, RefusesBadScenesWithTheirExitCodeAndPath) {
  const json good = scene(4, {length_step()});
  struct Case {
    const char* what;
    json scene;
    int code;
    const char* message;
  };
  // Each bad scene is a copy of the good one with exactly one field changed, so each message
  // points at the single path that was broken.
  json bad_port = good, unknown_node = good, bad_quantity = good, no_obj = good, version = good, kept = good;
  // "positions" is per-point vector data, while Length takes float values, so the port refuses it.
  bad_port["graph"][0]["inputs"]["Length"] = "positions";
  unknown_node["graph"][0]["node"] = "Nobody_Core";
  bad_quantity["graph"][0]["inputs"]["Length"] = "lengths";
  no_obj["strands"] = {{"obj", "missing.obj"}};
  version["version"] = 2;
  // A {"kept": name} input must name an output kept by an earlier step; this graph has only one
  // step.
  kept["graph"][0]["inputs"]["Length"] = {{"kept", "nothing"}};
  // The last two cases are JSON strings holding raw text, because a JSON object built in code can
  // hold neither a duplicate key nor unfinished text.
  const std::vector<Case> cases = {
      {"a port fed the wrong data", bad_port, 2, "$.graph[0].inputs.Length: the port takes float"},
      {"an unknown node", unknown_node, 3, "$.graph[0].node: no loaded plug-in registers the node \"Nobody_Core\""},
      {"an unknown quantity", bad_quantity, 2, "$.graph[0].inputs.Length: unknown quantity \"lengths\""},
      {"a missing OBJ file", no_obj, 2, "$.strands.obj: "},
      {"an unknown version", version, 2, "$.version: version 2 is not known"},
      {"a kept name nobody keeps", kept, 2, "no earlier step keeps an output named \"nothing\""},
      {"duplicate keys", json("{\"version\": 1, \"version\": 1}"), 2, "$: duplicate key \"version\""},
      {"text that is not JSON", json("{\"version\": "), 2, "$: not valid JSON"},
  };
  for (const Case& c : cases) {
    const auto run = simulate(c.scene, fresh_folder("bad"));
    EXPECT_EQ(run.exit_code, c.code) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    // Each refusal is a single line on the error stream.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
  }
  // An output folder that cannot be made: a file stands where it should be.
  const auto blocker = fresh_folder("blocker");
  // fresh_folder gives a path; writing a file there means blocker / "out" cannot be created under
  // it.
  std::ofstream(blocker.string()) << "x";
  const auto run = simulate(good, blocker / "out");
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_NE(run.err.find("cannot create the folder"), std::string::npos) << run.err;
  // The blocking file is removed so later runs can reuse the path as a folder.
  std::filesystem::remove(blocker);
}

TEST(Simulate, ANodeOutputThatDoesNotFitStopsTheRunAndKeepsTheFramesWritten) {
  // The gather node lays out one value per segment; taking that as a value per point fails on
  // the first simulated frame.
  json s = scene(4, {length_step(),
                     {{"node", "Dovrik"}, {"inputs", {{"Attribute", "rest_lengths"}}}, {"outputs", {{"Array", "contact"}}}}});
  const auto out = fresh_folder("failure");
  const auto run = simulate(s, out);
  EXPECT_EQ(run.exit_code, 5) << run.err;
  // 4 strands of 8 points have 4 * 7 = 28 segments, hence 28 values where 32 points are expected.
  EXPECT_NE(run.err.find("$.graph[1] (Dovrik): output \"Array\" holds 28 values"), std::string::npos) << run.err;
  // Frame 0 is written before the graph first runs, so it survives the failure along with the
  // statistics.
  EXPECT_TRUE(std::filesystem::exists(out / "frames/frame_0000.obj"));
  EXPECT_TRUE(std::filesystem::exists(out / "stats.csv"));
}

TEST(Simulate, ANodeThatFailsOnAWorkerThreadStopsTheRunWithExitFive) {
  // Strand 500 lies in the second batch, which either of the two threads may take.
  struct Mode {
    const char* what;
    int mode;
    const char* reason;
  };
  // Each mode number selects how the test plug-in fails when it reaches strand 500. The reason
  // text is what must appear in the diagnostic.
  const Mode modes[] = {{"an exception", 1, "threw an exception: deliberate failure"},
                        {"an error status", 2, "returned the error status"},
                        {"running out of memory", 4, "ran out of memory"},
                        {"an exception inside the binding's guard", 5, "std::bad_alloc"}};
  for (const Mode& m : modes) {
    const json step = {{"node", "Misbehaving"},
                       {"inputs", {{"Values", "rest_lengths"}, {"Mode", m.mode}, {"Fail_At", 500}}},
                       {"outputs", {{"Result", {{"keep", "copy"}}}}}};
    const auto out = fresh_folder("worker_failure");
    // Two threads, and the plug-in folder that provides the Misbehaving node.
    const auto run = run_quillmere({"simulate", "{case}", "--out", out.string(), "--threads", "2", "--quiet",
                                    "--plugins", QUILLMERE_TEST_PLUGIN_DIR "/misbehaving"},
                                   scene(600, {step}));
    EXPECT_EQ(run.exit_code, 5) << m.what << ": " << run.err;
    // rfind with position 0 checks that the error text starts with this prefix: the program's
    // name, then the failing step's path and node.
    EXPECT_EQ(run.err.rfind("quillmere: $.graph[0] (Misbehaving): ", 0), 0u) << m.what << ": " << run.err;
    EXPECT_NE(run.err.find(m.reason), std::string::npos) << m.what << ": " << run.err;
    // The failure comes on the first simulated frame, so only frame 0 is reported as written.
    EXPECT_NE(run.err.find("(frames 0 to 0 are written)"), std::string::npos) << m.what << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << m.what << ": " << run.err;
    EXPECT_TRUE(std::filesystem::exists(out / "frames/frame_0000.obj")) << m.what;
    EXPECT_FALSE(std::filesystem::exists(out / "frames/frame_0001.obj")) << m.what;
    EXPECT_TRUE(std::filesystem::exists(out / "stats.csv")) << m.what;
  }
}

TEST(Simulate, ReadsStrandsFromObjPolylines) {
  const auto dir = fresh_folder("obj");
  std::filesystem::create_directories(dir);
  // Five vertices. "l 1 2 3" is one strand; "l 4/4 -1" is a second one, of vertex 4 (a texture
  // index after the slash) and vertex -1, counted back from the last vertex, that is, vertex 5.
  std::ofstream(dir / "hair.obj") << "# two strands\nv 0 1 0\nv 0 0.9 0\nv 0 0.8 0\nv 0.1 1 0\nv 0.1 0.9 0\n"
                                     "l 1 2 3\nl 4/4 -1\n";
  // The strand count given here has no effect once "strands" is replaced by the OBJ file.
  json s = scene(1, {length_step()});
  s["strands"] = {{"obj", "hair.obj"}};
  std::ofstream(dir / "scene.json") << s.dump();
  const auto run = run_quillmere({"simulate", (dir / "scene.json").string(), "--out", (dir / "out").string(),
                                  "--frames", "2", "--quiet"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<Vec3f> points = obj_points(dir / "out/frames/frame_0000.obj");
  ASSERT_EQ(points.size(), 5u);
  // Point 4 is the second strand's tip, read back exactly as written.
  EXPECT_EQ(points[4].x, 0.1f);
  EXPECT_EQ(points[4].y, 0.9f);
  // On output, the second strand's line uses plain one-based indices 4 and 5.
  EXPECT_NE(slurp(dir / "out/frames/frame_0000.obj").find("l 4 5\n"), std::string::npos);

  std::ofstream(dir / "hair.obj") << "v 0 1 0\nl 1 7\n";
  const auto bad = run_quillmere({"simulate", (dir / "scene.json").string(), "--out", (dir / "out").string(), "--quiet"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("$.strands.obj: " + (dir / "hair.obj").string() + ": line 2: vertex 7 does not exist"),
            std::string::npos) << bad.err;
}

TEST(Simulate, ReadsStrandsFromAHairFileAndRefusesABrokenOneWithExitTwo) {
  const auto dir = fresh_folder("hair");
  std::filesystem::create_directories(dir);
  const auto write = [&](const std::string& bytes) {
    // Binary and truncating, so the second write replaces the first file byte for byte.
    std::ofstream(dir / "h.hair", std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  write(testing::two_strands().bytes());
  json s = scene(1, {length_step()});
  s["strands"] = {{"hair", "h.hair"}};
  std::ofstream(dir / "scene.json") << s.dump();
  const auto run = run_quillmere({"simulate", (dir / "scene.json").string(), "--out", (dir / "out").string(),
                                  "--frames", "2", "--quiet"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<Vec3f> points = obj_points(dir / "out/frames/frame_0000.obj");
  ASSERT_EQ(points.size(), 5u);
  EXPECT_EQ(points[4].x, 0.1f);
  EXPECT_EQ(points[4].y, 0.8f);
  // The output line shows the second strand runs from point 3 to point 5.
  EXPECT_NE(slurp(dir / "out/frames/frame_0000.obj").find("l 3 4 5\n"), std::string::npos);

  std::string truncated = testing::two_strands().bytes();
  // With one byte dropped, the file holds one byte less than its header calls for. The message's
  // 291 means the whole file is 292 bytes.
  truncated.pop_back();
  write(truncated);
  const auto bad = run_quillmere({"simulate", (dir / "scene.json").string(), "--out", (dir / "out").string(), "--quiet"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("$.strands.hair: " + (dir / "h.hair").string() + ": holds 291 bytes where its header"),
            std::string::npos) << bad.err;
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
}

// Scenes whose strands come from a file made by a script (the furball's, scripts/furball.sh) run
// once the file is there.
TEST(Simulate, ExampleScenesRun) {
  for (const auto& entry : std::filesystem::directory_iterator(QUILLMERE_SOURCE_DIR "/examples/scenes")) {
    if (entry.path().extension() != ".json") continue;
    // The furball scene is skipped until the file made by its script exists beside it.
    if (entry.path().stem() == "furball" && !std::filesystem::exists(entry.path().parent_path() / "furball.hair")) continue;
    const auto out = fresh_folder("example");
    const auto run = run_quillmere({"simulate", entry.path().string(), "--out", out.string(), "--frames", "3", "--quiet"});
    EXPECT_EQ(run.exit_code, 0) << entry.path() << ": " << run.err;
    // --frames 3 must leave exactly three statistics rows.
    EXPECT_EQ(stats_column(out / "stats.csv", "max_length_error").size(), 3u) << entry.path();
    // A large groom leaves the OBJ frames out (its scene's "output": {"obj": false}).
    if (sim::read_scene_file(entry.path().string()).obj) {
      EXPECT_TRUE(std::filesystem::exists(out / "frames/frame_0002.obj")) << entry.path();
    }
  }
}

}  // namespace
}  // namespace quillmere
