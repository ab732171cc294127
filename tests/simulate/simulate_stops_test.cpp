// `quillmere simulate` stopped part-way (a signal, a full disk) and run again into the folder of
// an earlier run: what stays on disk is always one run's frames with their rows of statistics.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/support/simulation_files.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::fresh_folder;
using testing::slurp;

json length_step() {
  return {{"node", "Ulbrisk_Core"},
          {"inputs", {{"Strands", "positions"}, {"Length", "rest_lengths"}, {"Push_Strand", true}}},
          {"outputs", {{"Result", "walked_positions"}}}};
}

// A few short strands swinging under a ball; tiny pictures.
json tiny_scene(int frames, std::vector<int> pictures, std::vector<json> steps) {
  json graph = json::array();
  for (json& step : steps) graph.push_back(std::move(step));
  return {{"version", 1},
          {"frames", frames},
          {"substeps", 2},
          {"strands", {{"curtain", {{"from", {-0.2, 1.0, 0.0}}, {"to", {0.2, 1.0, 0.0}}, {"count", 4},
                                     {"points", 6}, {"length", 0.3}, {"direction", {0.3, -1.0, 0.2}}}}}},
          {"emitter", {{"pivot", {0.0, 1.0, 0.0}},
                       {"keys", {{{"frame", 0}}, {{"frame", 10}, {"rotate", {0, 40, 0}}}}}}},
          {"colliders", {{{"sphere", {{"centre", {0.0, 0.75, 0.05}}, {"radius", 0.08}}}}}},
          {"graph", std::move(graph)},
          {"output", {{"pictures", pictures}, {"sheet", 3}, {"view", {{"width", 48}, {"image_height", 48}}}}}};
}

struct Finished {
  int exit_code = -1;
  std::string err;
};

// Runs the program in a child: `prepare` runs in the child before the program starts (limits,
// signal dispositions); `meanwhile` runs in the parent while it works.
Finished run_program(const fs::path& scene_file, const std::vector<std::string>& extra, const fs::path& err,
                     const std::function<void()>& prepare, const std::function<void(pid_t)>& meanwhile) {
  std::vector<std::string> args = {QUILLMERE_BIN, "simulate", scene_file.string(), "--threads", "1", "--quiet"};
  args.insert(args.end(), extra.begin(), extra.end());
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!std::freopen(err.c_str(), "w", stderr)) _exit(127);
    prepare();
    execv(argv[0], argv.data());
    _exit(127);
  }
  meanwhile(pid);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return {};
  Finished f;
  f.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  f.err = slurp(err);
  return f;
}

fs::path write_scene(const fs::path& dir, const json& scene) {
  fs::create_directories(dir);
  const fs::path file = dir / "scene.json";
  std::ofstream(file) << scene.dump();
  return file;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int stats_rows(const fs::path& csv) {
  const std::string text = slurp(csv);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n')) - 1;
}

// What a run stopped after `written` frames must leave: the frames 0 .. written-1 and no other,
// a row of statistics for each, no temporary file, the viewer and USD cache of those frames and no
// contact sheet (it is drawn only for a whole run).
void expect_stopped_run(const fs::path& out, int written, bool usd_kept) {
  std::vector<std::string> frames;
  for (int f = 0; f < written; ++f) frames.push_back(fmt::format("frame_{:04d}.obj", f));
  EXPECT_EQ(names_in(out / "frames"), frames);
  EXPECT_EQ(stats_rows(out / "stats.csv"), written);
  const std::vector<double> numbers = testing::stats_column(out / "stats.csv", "frame");
  for (int f = 0; f < static_cast<int>(numbers.size()); ++f) EXPECT_EQ(numbers[static_cast<std::size_t>(f)], f);
  EXPECT_FALSE(fs::exists(out / "contact_sheet.png"));
  for (const auto& entry : fs::recursive_directory_iterator(out))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path() << " is a partly written file";
  if (usd_kept && written > 0) {
    const std::string usd = slurp(out / "strands.usda");
    EXPECT_NE(usd.find(fmt::format("endTimeCode = {:<12}\n", written - 1)), std::string::npos);
    EXPECT_NE(usd.find(fmt::format(" {}: [", written - 1)), std::string::npos);
    EXPECT_EQ(usd.find(fmt::format(" {}: [", written)), std::string::npos);
    EXPECT_TRUE(fs::exists(out / "viewer.html"));
  }
}

TEST(SimulateStops, ASignalFinishesTheFrameFilesAndKeepsTheStatistics) {
  // A node that raises SIGINT inside its evaluation, as a user's Ctrl-C arrives mid-step: frame 1
  // is dropped, frame 0 is kept.
  const json raising = {{"node", "Misbehaving"},
                        {"inputs", {{"Values", "rest_lengths"}, {"Mode", 6}, {"Fail_At", 0}}},
                        {"outputs", {{"Result", {{"keep", "copy"}}}}}};
  const fs::path dir = fresh_folder("signal_raised");
  const fs::path scene = write_scene(dir, tiny_scene(6, {0, 5}, {raising}));
  const Finished raised = run_program(scene, {"--out", (dir / "out").string(), "--plugins",
                                              QUILLMERE_TEST_PLUGIN_DIR "/misbehaving"},
                                      dir / "err", [] {}, [](pid_t) {});
  EXPECT_EQ(raised.exit_code, 130) << raised.err;
  EXPECT_EQ(raised.err, "quillmere: " + scene.string() +
                            ": interrupted by signal 2 (SIGINT) at frame 1; frames 0 to 0 are written\n");
  expect_stopped_run(dir / "out", 1, true);
  EXPECT_TRUE(fs::exists(dir / "out/frame_0000.png"));

  // SIGTERM from outside once frame 2 is on disk: the run stops at some later frame, and what the
  // line says is what is on disk.
  const fs::path dir2 = fresh_folder("signal_sent");
  const fs::path scene2 = write_scene(dir2, tiny_scene(100000, {0}, {length_step()}));
  const fs::path out2 = dir2 / "out";
  const Finished sent = run_program(scene2, {"--out", out2.string()}, dir2 / "err", [] {}, [&](pid_t pid) {
    for (int i = 0; i < 2000 && !fs::exists(out2 / "frames/frame_0002.obj"); ++i) usleep(5000);
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(sent.exit_code, 143) << sent.err;
  int at = -1, last = -1;
  ASSERT_EQ(std::sscanf(sent.err.c_str(), ("quillmere: " + scene2.string() +
                                           ": interrupted by signal 15 (SIGTERM) at frame %d; frames 0 to %d are written\n")
                                              .c_str(), &at, &last), 2) << sent.err;
  EXPECT_EQ(last, at - 1);
  EXPECT_GE(at, 3);
  EXPECT_EQ(std::count(sent.err.begin(), sent.err.end(), '\n'), 1) << sent.err;
  expect_stopped_run(out2, at, true);
}

TEST(SimulateStops, ASecondRunIntoTheFolderOfALongerOneLeavesOnlyItsOwnFiles) {
  const fs::path dir = fresh_folder("stale");
  const fs::path out = dir / "out";
  const fs::path scene = write_scene(dir, tiny_scene(6, {0, 1, 2, 3, 4, 5}, {length_step()}));
  ASSERT_EQ(run_program(scene, {"--out", out.string()}, dir / "err", [] {}, [](pid_t) {}).exit_code, 0);
  ASSERT_TRUE(fs::exists(out / "frames/frame_0005.obj"));
  ASSERT_TRUE(fs::exists(out / "frame_0005.png"));
  ASSERT_TRUE(fs::exists(out / "strands.usda"));
  // Files that are not the program's stay, whatever they look like; a temporary file of a run
  // that was killed goes, one of a run still going stays.
  std::ofstream(out / "notes.txt") << "mine";
  std::ofstream(out / "frames/frame_12.obj") << "mine";
  std::ofstream(out / "frame_0001.png.bak") << "mine";
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string abandoned = ".frame_0003.obj.part" + std::to_string(gone);
  const std::string running = ".frame_0003.obj.part" + std::to_string(getpid());
  std::ofstream(out / "frames" / abandoned) << "v 0";
  std::ofstream(out / "frames" / running) << "v 0";

  const Finished second = run_program(scene, {"--out", out.string(), "--frames", "2", "--no-usd"}, dir / "err",
                                      [] {}, [](pid_t) {});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(names_in(out / "frames"), (std::vector<std::string>{running, "frame_0000.obj", "frame_0001.obj", "frame_12.obj"}));
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"contact_sheet.png", "frame_0000.png", "frame_0001.png",
                                                     "frame_0001.png.bak", "frames", "notes.txt", "stats.csv",
                                                     "stats.png", "viewer.html", "viewer_data.js"}));
  EXPECT_EQ(stats_rows(out / "stats.csv"), 2);
  EXPECT_EQ(slurp(out / "notes.txt"), "mine");
}

// A file-size limit in the child makes writes fail with EFBIG as a full disk makes them fail with
// ENOSPC. A frame's files stay below it; the files that grow with the run (stats.csv, the viewer's
// frame spool) meet it part-way, and the viewer page and USD cache cannot be finished.
TEST(SimulateStops, AFullDiskKeepsTheFramesWrittenAndTheirStatistics) {
  const fs::path dir = fresh_folder("full_disk");
  const fs::path out = dir / "out";
  const fs::path scene = write_scene(dir, tiny_scene(40, {0}, {length_step()}));
  const Finished full = run_program(scene, {"--out", out.string()}, dir / "err", [] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit cap{2048, 2048};
    setrlimit(RLIMIT_FSIZE, &cap);
  }, [](pid_t) {});
  EXPECT_EQ(full.exit_code, 2) << full.err;
  EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
  EXPECT_NE(full.err.find("cannot be written"), std::string::npos) << full.err;
  int last = -1;
  const auto at = full.err.find("(frames 0 to ");
  ASSERT_NE(at, std::string::npos) << full.err;
  ASSERT_EQ(std::sscanf(full.err.c_str() + at, "(frames 0 to %d are written)", &last), 1) << full.err;
  EXPECT_GT(last, 0);
  EXPECT_LT(last, 39);
  expect_stopped_run(out, last + 1, false);
  EXPECT_FALSE(fs::exists(out / "strands.usda")) << "a cache that could not be written whole is not left";
}

}  // namespace
}  // namespace quillmere
