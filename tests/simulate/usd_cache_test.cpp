// The USD curve cache and the viewer data that `quillmere simulate` writes: read back with our own
// reader, every frame's points carry the same bits as the OBJ frames; the switches that turn the
// files off; a run that stops early; and the encodings the viewer page decodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "simulate/output/usd_cache.h"
#include "simulate/output/usd_cache_reader.h"
#include "simulate/output/viewer_data.h"
#include "tests/support/case_runner.h"
#include "tests/support/simulation_files.h"

namespace quillmere {
namespace {

using nlohmann::json;
using sim::read_usd_samples;
using testing::run_quillmere;
using testing::slurp;
using testing::obj_points;
using testing::fresh_folder;

// The OBJ frame's points, read as the run's 32-bit floats.
bool same_bits(const std::vector<Vec3f>& a, const std::vector<Vec3f>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3f)) == 0);
}


json length_step() {
  return {{"node", "Ulbrisk_Core"},
          {"inputs", {{"Strands", "positions"}, {"Length", "rest_lengths"}, {"Push_Strand", true}}},
          {"outputs", {{"Result", "walked_positions"}}}};
}

// A curtain of strands of different lengths swinging over a ball and against a moving capsule.
json scene(std::vector<json> steps, json output = json::object()) {
  json graph = json::array();
  for (json& step : steps) graph.push_back(std::move(step));
  return {{"version", 1},
          {"frames", 6},
          {"fps", 30},
          {"strands", {{"curtain", {{"from", {-0.3, 1.0, 0.0}}, {"to", {0.3, 1.0, 0.0}}, {"count", 9},
                                     {"points", 7}, {"length", 0.5}, {"direction", {0.0, -1.0, 0.3}}}}}},
          {"strand_radius", 0.01},
          {"emitter", {{"pivot", {0.0, 1.0, 0.0}}, {"keys", {{{"frame", 0}}, {{"frame", 5}, {"rotate", {0, 40, 0}}}}}}},
          {"colliders", {{{"sphere", {{"centre", {0.0, 0.55, 0.1}}, {"radius", 0.15}}}},
                         {{"capsule", {{"from", {-0.2, 0.7, 0.2}}, {"to", {0.2, 0.7, 0.2}}, {"radius", 0.05}}},
                          {"motion", {{"keys", {{{"frame", 0}}, {{"frame", 5}, {"translate", {0, 0, -0.2}}, {"rotate", {0, 0, 30}}}}}}}}}},
          {"graph", std::move(graph)},
          {"output", std::move(output)}};
}

testing::CliRun simulate(const json& s, const std::filesystem::path& out, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"simulate", "{case}", "--out", out.string(), "--threads", "2", "--quiet"};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_quillmere(args, s);
}

// Every time sample of the cache's points has the bits of the OBJ frame of that number, and the
// velocities are the backward differences of those frames in units per second.
void expect_cache_matches_obj(const std::filesystem::path& out, int frames, float fps) {
  std::vector<Vec3f> previous;
  int next = 0;
  const sim::UsdCacheSummary points = read_usd_samples((out / "strands.usda").string(), "points", [&](double t, const std::vector<Vec3f>& p) {
    ASSERT_EQ(t, next);
    const auto obj = obj_points(out / "frames" / ("frame_000" + std::to_string(next) + ".obj"));
    EXPECT_TRUE(same_bits(p, obj)) << "frame " << next;
    ++next;
  });
  EXPECT_EQ(points.samples, frames);
  EXPECT_EQ(points.end_time, frames - 1);
  EXPECT_EQ(points.fps, static_cast<double>(fps));
  next = 0;
  read_usd_samples((out / "strands.usda").string(), "velocities", [&](double, const std::vector<Vec3f>& v) {
    const auto now = obj_points(out / "frames" / ("frame_000" + std::to_string(next) + ".obj"));
    std::vector<Vec3f> expected(now.size());
    for (std::size_t i = 0; next > 0 && i < now.size(); ++i) expected[i] = (now[i] - previous[i]) * fps;
    EXPECT_TRUE(same_bits(v, expected)) << "frame " << next;
    previous = now;
    ++next;
  });
  EXPECT_EQ(next, frames);
}

TEST(UsdCache, PointsOfEveryFrameReadBackWithTheBitsOfTheObjFrames) {
  const auto out = fresh_folder("bits");
  const auto run = simulate(scene({length_step()}), out);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  expect_cache_matches_obj(out, 6, 30.0f);
  const sim::UsdCacheSummary s = read_usd_samples((out / "strands.usda").string(), "points", [](double, const auto&) {});
  EXPECT_EQ(s.curve_vertex_counts, std::vector<int>(9, 7));
  const std::string text = slurp(out / "strands.usda");
  for (const char* expected : {"uniform token type = \"linear\"", "uniform token wrap = \"nonperiodic\"",
                               "float[] widths = [0.02] (\n            interpolation = \"constant\"",
                               "upAxis = \"Y\"", "metersPerUnit = 1", "timeCodesPerSecond = 30",
                               "defaultPrim = \"Simulation\"", "def Sphere \"Sphere_0\"", "def Capsule \"Capsule_1\""})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  // Nothing but the finished files is left in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(out))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

TEST(UsdCache, TheBuiltInSceneReadsBackBitForBit) {
  const auto out = fresh_folder("builtin");
  const auto run = run_quillmere({"simulate", "--out", out.string(), "--frames", "3", "--threads", "2", "--quiet"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  expect_cache_matches_obj(out, 3, 24.0f);
}

TEST(UsdCache, ACapsulePlacementPutsItsEndsWhereTheColliderIs) {
  // The capsule of the scene above, turned 30 degrees about z and moved at frame 5: its prim's
  // +Z axis, turned by the orientation and half the height long, must reach the collider's ends.
  sim::Collider c;
  c.kind = sim::Collider::Kind::Capsule;
  c.a = {-0.2f, 0.7f, 0.2f};
  c.b = {0.2f, 0.7f, 0.2f};
  c.track.keys = {{0.0f, {}, {}}, {5.0f, {0.0f, 0.0f, -0.2f}, {0.0f, 0.0f, 30.0f}}};
  sim::Scene s;
  s.colliders = {c};
  for (int frame : {0, 3, 5}) {
    const sim::ColliderPose pose = sim::collider_poses(s, frame)[0];
    const sim::Transform t = sim::sample(c.track, static_cast<float>(frame));
    const Vec3f half = sim::rotate(pose.orient, {0.0f, 0.0f, 0.5f * sim::collider_axis_length(c)});
    const Vec3f a = sim::apply(t, c.a), b = sim::apply(t, c.b);
    EXPECT_LT(length(pose.centre + half - b), 1e-6f) << frame;
    EXPECT_LT(length(pose.centre - half - a), 1e-6f) << frame;
  }
}

TEST(UsdCache, KeysAndFlagsTurnTheCacheAndTheObjFramesOff) {
  struct Case {
    const char* what;
    json output;
    std::vector<std::string> flags;
    bool usd, obj;
  };
  const Case cases[] = {
      {"defaults", json::object(), {}, true, true},
      {"output.usd false", {{"usd", false}}, {}, false, true},
      {"--no-usd", json::object(), {"--no-usd"}, false, true},
      {"output.obj false", {{"obj", false}}, {}, true, false},
      {"--no-obj", json::object(), {"--no-obj"}, true, false},
      {"both flags", {{"usd", true}, {"obj", true}}, {"--no-usd", "--no-obj"}, false, false},
  };
  for (const Case& c : cases) {
    const auto out = fresh_folder("switches");
    const auto run = simulate(scene({length_step()}, c.output), out, c.flags);
    ASSERT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
    EXPECT_EQ(std::filesystem::exists(out / "strands.usda"), c.usd) << c.what;
    EXPECT_EQ(std::filesystem::exists(out / "frames/frame_0005.obj"), c.obj) << c.what;
    // The viewer and the statistics are written either way.
    EXPECT_TRUE(std::filesystem::exists(out / "viewer.html")) << c.what;
    EXPECT_TRUE(std::filesystem::exists(out / "viewer_data.js")) << c.what;
    EXPECT_TRUE(std::filesystem::exists(out / "stats.csv")) << c.what;
  }
  const auto run = simulate(scene({length_step()}, {{"usd", "yes"}}), fresh_folder("bad_switch"));
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("$.output.usd: expected true or false"), std::string::npos) << run.err;
}

TEST(UsdCache, ARunThatStopsEarlyKeepsACacheOfTheFramesItWrote) {
  // The gather node lays out one value per segment; taking that as a value per point fails on
  // the first simulated frame, after frame 0 is written.
  const auto out = fresh_folder("early");
  const auto run = simulate(scene({length_step(), {{"node", "Dovrik"},
                                                   {"inputs", {{"Attribute", "rest_lengths"}}},
                                                   {"outputs", {{"Array", "contact"}}}}}),
                            out);
  ASSERT_EQ(run.exit_code, 5) << run.err;
  expect_cache_matches_obj(out, 1, 30.0f);
  EXPECT_NE(slurp(out / "viewer_data.js").find("\"frames\": 1,"), std::string::npos);
}

TEST(UsdCache, AnUnfinishedWriterLeavesNoFileAndAFinishedOneEndsItsTimeRangeAtItsLastFrame) {
  const auto out = fresh_folder("writer");
  std::filesystem::create_directories(out);
  sim::Scene s;
  s.strands.add({{0, 0, 0}, {0, 1, 0}});
  s.strands.add({{1, 0, 0}, {1, 1, 0}, {1, 2, 0}});
  const std::string path = (out / "strands.usda").string();
  {
    sim::UsdCacheWriter unfinished(path, s, s.strands, 10);
    unfinished.add_frame(0, s.strands.points);
  }
  EXPECT_TRUE(std::filesystem::is_empty(out));
  {
    sim::FrameSpool spool((out / "spool").string(), s.strands.points.size());
    sim::UsdCacheWriter writer(path, s, s.strands, 10);
    std::vector<Vec3f> p = s.strands.points;
    for (int frame = 0; frame < 2; ++frame) {
      writer.add_frame(frame, p);
      spool.append(p, std::vector<std::uint8_t>(2));
      p[4].x += 0.5f;
    }
    writer.finish(spool);
  }
  const sim::UsdCacheSummary summary = read_usd_samples(path, "velocities", [&](double t, const std::vector<Vec3f>& v) {
    EXPECT_EQ(v[4].x, t == 0 ? 0.0f : 0.5f * 24.0f);
  });
  EXPECT_EQ(summary.samples, 2);
  EXPECT_EQ(summary.end_time, 1);
  EXPECT_EQ(summary.curve_vertex_counts, (std::vector<int>{2, 3}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 1);  // the spool is gone too
}

// The writing thread formats a frame from the spool a piece at a time, beside the run appending
// the next: the file is the one whole frames make, with more points than a piece so that the
// pieces meet inside the frame; and the spool reads back only points it holds.
TEST(UsdCache, AFrameReadBackFromTheSpoolInPiecesWritesTheSameFile) {
  const auto out = fresh_folder("pieces");
  std::filesystem::create_directories(out);
  sim::Scene s;
  const std::size_t strands = 2 * sim::kUsdPieceBytes / sizeof(Vec3f) / 3 + 7;
  for (std::size_t e = 0; e < strands; ++e) {
    const float x = static_cast<float>(e) * 0.37f;
    s.strands.add({{x, 0, 0}, {x, 1.0f / 3.0f, 0.1f}, {x, 2, -0.2f}});
  }
  const std::size_t points = s.strands.points.size();
  const std::string whole = (out / "whole.usda").string(), pieces = (out / "pieces.usda").string();
  {
    sim::FrameSpool spool((out / "spool").string(), points);
    sim::UsdCacheWriter from_frames(whole, s, s.strands, 3), from_spool(pieces, s, s.strands, 3);
    std::vector<Vec3f> p = s.strands.points;
    Vec3f read_back{};
    EXPECT_FALSE(spool.read_points(0, 0, 1, &read_back));  // nothing appended yet
    for (int frame = 0; frame < 3; ++frame) {
      spool.append(p, std::vector<std::uint8_t>((points + 3) / 4));
      from_frames.add_frame(frame, p);
      from_spool.add_frame(frame, spool);
      for (Vec3f& q : p) q = q * 1.5f + Vec3f{0.25f, -0.125f, 0.0625f};
    }
    EXPECT_TRUE(spool.read_points(2, points - 1, 1, &read_back));
    EXPECT_FALSE(spool.read_points(2, points - 1, 2, &read_back));
    EXPECT_FALSE(spool.read_points(3, 0, 1, &read_back));
    from_frames.finish(spool);
    from_spool.finish(spool);
  }
  EXPECT_EQ(slurp(whole), slurp(pieces));
  EXPECT_EQ(read_usd_samples(pieces, "points", [](double, const std::vector<Vec3f>&) {}).samples, 3);
}

TEST(UsdCacheReader, RefusesWhatItCannotRead) {
  const auto out = fresh_folder("reader");
  std::filesystem::create_directories(out);
  const std::string good = "#usda 1.0\n(\n    endTimeCode = 1\n)\n"
                           "        point3f[] points.timeSamples = {\n"
                           "            0: [(0, 1, 2), (3, 4, 5)],\n"
                           "            1: [(0, 1, 2), (3, 4, 1e-05)],\n"
                           "        }\n";
  struct Case {
    const char* what;
    std::string text;
    const char* error;  // "" when it reads
  };
  const Case cases[] = {
      {"well formed", good, ""},
      {"cut inside a sample", good.substr(0, good.find("(3, 4, 1e")), "line 7"},
      {"cut before the closing brace", good.substr(0, good.rfind('}')), "are not closed"},
      {"a missing comma", std::string(good).replace(good.find("1, 2), (3"), 4, "1 2)"), "line 6"},
      {"no such attribute", "#usda 1.0\n", "has no time samples of \"points\""},
  };
  for (const Case& c : cases) {
    const std::string path = (out / "cache.usda").string();
    std::ofstream(path, std::ios::binary) << c.text;
    try {
      int samples = 0;
      read_usd_samples(path, "points", [&](double, const std::vector<Vec3f>& p) {
        ++samples;
        EXPECT_EQ(p.size(), 2u);
      });
      EXPECT_STREQ(c.error, "") << c.what;
      EXPECT_EQ(samples, 2) << c.what;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
      EXPECT_STRNE(c.error, "") << c.what << ": " << e.what();
    }
  }
}

TEST(ViewerData, QuantisesWithinTheBoxAndNeverDividesByAnEmptyRange) {
  struct Case {
    float v, low, high;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 1.0f, 0},        {1.0f, 0.0f, 1.0f, 65535},     {0.5f, 0.0f, 1.0f, 32768},
      {-3.0f, 0.0f, 1.0f, 0},       {7.0f, 0.0f, 1.0f, 65535},     {2.0f, 2.0f, 2.0f, 0},
      {-1.25f, -2.0f, -0.5f, 32768}, {1.0f, 1.0f, 1.0f + 1e-7f, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(sim::quantise(c.v, c.low, c.high), c.expected) << c.v << " in " << c.low << ".." << c.high;
}

TEST(ViewerData, EveryByteSurvivesTheStringLiteralAndMarksPackFourToAByte) {
  std::vector<std::uint8_t> all(256);
  for (int b = 0; b < 256; ++b) all[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
  std::string literal;
  sim::append_js_bytes(literal, all.data(), all.size());
  // Read back as a JavaScript string literal body: the escapes the writer uses, every other byte
  // as itself; no raw quote, backslash or line break may stand in it.
  std::vector<std::uint8_t> back;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    const auto c = static_cast<unsigned char>(literal[i]);
    ASSERT_TRUE(c != '"' && c != '\n' && c != '\r') << i;
    if (c != '\\') {
      back.push_back(c);
      continue;
    }
    const char e = literal[++i];
    if (e == 'x') {
      back.push_back(static_cast<std::uint8_t>(std::stoi(literal.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      back.push_back(static_cast<std::uint8_t>(e == 'n' ? '\n' : e == 'r' ? '\r' : e));
      ASSERT_TRUE(e == 'n' || e == 'r' || e == '"' || e == '\\') << e;
    }
  }
  EXPECT_EQ(back, all);
  EXPECT_LE(literal.size(), all.size() + 8);

  using M = sim::PointMark;
  EXPECT_EQ(sim::pack_marks({M::Hit, M::None, M::Contact, M::Hit, M::Contact}),
            (std::vector<std::uint8_t>{0b10'01'00'10, 0b01}));
  EXPECT_TRUE(sim::pack_marks({}).empty());
}

}  // namespace
}  // namespace quillmere
