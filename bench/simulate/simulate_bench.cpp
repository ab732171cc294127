// Frames per second of simulations at 1 and 2 threads: the built-in scene (its first frames), the
// earlier built-in scene kept in bench/scenes/builtin_v1.json (2,000 strands of 24 points) and the
// same scene at 32,000 strands. Whole runs (loading the plug-ins and writing every output
// included) and the simulation alone, with the host's share of a frame beside the sum of the node
// evaluations, read from the run's statistics.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "simulate/scene/scene_reader.h"
#include "simulate/simulate.h"
#include "simulate/solver/solver_state.h"

namespace {

constexpr int kFrames = 8;
constexpr int kFramesLarge = 3;  // the 32,000-strand scene: about a second a frame

// The cells of one CSV line.
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, ',');) out.push_back(cell);
  return out;
}

// What the statistics say about the simulated frames (frame 0, the rest state, is skipped): the
// sums of the host column and of every node column, found by their names in the header (the host's
// is host_ms, each node step's is its label followed by _ms), and how many frames were simulated.
struct Shares {
  double host_ms = 0, nodes_ms = 0;
  int frames = 0;
};

Shares shares(const std::filesystem::path& csv) {
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> header = cells(line);
  const auto ends_with_ms = [](const std::string& name) {
    return name.size() > 3 && name.compare(name.size() - 3, 3, "_ms") == 0;
  };
  Shares s;
  for (int row = 0; std::getline(in, line); ++row) {
    if (row == 0) continue;
    const std::vector<std::string> values = cells(line);
    for (std::size_t column = 0; column < values.size() && column < header.size(); ++column) {
      if (header[column] == "host_ms") {
        s.host_ms += std::stod(values[column]);
      } else if (ends_with_ms(header[column])) {
        s.nodes_ms += std::stod(values[column]);
      }
    }
    ++s.frames;
  }
  return s;
}

// A folder of this process's own under the temporary folder.
std::filesystem::path scratch(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("quillmere_simulate_bench_" + name + "_" + std::to_string(getpid()));
}

// Runs the scene (`scene_file` "": the built-in one) `frames` frames on the benchmark's thread
// count per iteration and reports whole-run and simulation-only rates.
void run_scene(benchmark::State& state, const std::string& scene_file, int frames) {
  const auto out = scratch("out");
  quillmere::sim::SimulateOptions options;
  options.scene_file = scene_file;
  options.plugins = QUILLMERE_PLUGIN_DIR;
  options.out = out.string();
  options.threads = static_cast<unsigned>(state.range(0));
  options.frames = frames;
  options.quiet = true;
  Shares total;
  for (auto _ : state) {
    if (quillmere::sim::run_simulate(options) != 0) {
      state.SkipWithError("the simulation failed");
      break;
    }
    const Shares s = shares(out / "stats.csv");
    if (s.frames != frames - 1 || !(s.host_ms + s.nodes_ms > 0.0)) {
      state.SkipWithError("the statistics do not hold every simulated frame");
      break;
    }
    total.host_ms += s.host_ms;
    total.nodes_ms += s.nodes_ms;
    total.frames += s.frames;
  }
  std::error_code ignored;
  std::filesystem::remove_all(out, ignored);
  if (total.frames == 0) return;
  const double simulated_ms = total.host_ms + total.nodes_ms;
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(frames - 1), benchmark::Counter::kIsIterationInvariantRate);
  // Simulation only: the host's steps and the node evaluations, without loading and writing files.
  state.counters["simulated_frames_per_s"] = static_cast<double>(total.frames) / (simulated_ms / 1e3);
  state.counters["host_share"] = total.host_ms / simulated_ms;
  state.counters["node_share"] = total.nodes_ms / simulated_ms;
}

void BM_DefaultScene(benchmark::State& state) { run_scene(state, "", kFrames); }
BENCHMARK(BM_DefaultScene)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_BuiltinV1Scene(benchmark::State& state) {
  run_scene(state, QUILLMERE_BENCH_SCENES "/builtin_v1.json", kFrames);
}
BENCHMARK(BM_BuiltinV1Scene)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// builtin_v1.json with `count` strands and one picture, written to a file of this process's own.
std::string scene_with_strands(int count) {
  std::ifstream in(QUILLMERE_BENCH_SCENES "/builtin_v1.json");
  nlohmann::json scene = nlohmann::json::parse(in);
  scene["strands"]["sphere"]["count"] = count;
  scene["output"]["pictures"] = nlohmann::json::array({kFramesLarge - 1});
  scene["output"]["sheet"] = 0;
  const auto path = scratch("scene_" + std::to_string(count) + ".json");
  std::ofstream(path) << scene.dump(1);
  return path.string();
}

void BM_BuiltinV1Scene32k(benchmark::State& state) {
  const std::string scene = scene_with_strands(32000);
  run_scene(state, scene, kFramesLarge);
  std::error_code ignored;
  std::filesystem::remove(scene, ignored);
}
BENCHMARK(BM_BuiltinV1Scene32k)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The host's own steps of one substep on builtin_v1.json's strands, each alone: range(0) picks the
// step, range(1) the threads. The state is the rest state moved by one integration step, so that
// every segment turns.
void BM_HostStep(benchmark::State& state) {
  using namespace quillmere::sim;
  const Scene scene = read_scene_file(QUILLMERE_BENCH_SCENES "/builtin_v1.json");
  SolverState s = start_state(scene);
  const float dt = step_length(scene.fps, scene.substeps);
  integrate(s, scene.forces, dt, 0.0f, 1);
  const auto threads = static_cast<unsigned>(state.range(1));
  const char* names[] = {"orientation frames", "integration", "collision soup", "step check"};
  state.SetLabel(names[state.range(0)]);
  bool finite = true;
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: update_frames(s, threads); break;
      case 1: integrate(s, scene.forces, dt, 0.0f, threads); break;
      case 2: update_soup(s, scene, 1.0f, false, threads); break;
      default: finite &= check_step(s, true, 10.0f, threads).finite; break;
    }
    benchmark::DoNotOptimize(s.positions.data());
  }
  // Checked after the timed loop: every frame is still a unit quaternion, nothing stopped being finite.
  for (const Quaternion& q : s.frames) {
    if (std::fabs(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z - 1.0f) > 1e-4f) {
      state.SkipWithError("an orientation frame is no longer of unit length");
      break;
    }
  }
  if (!finite) state.SkipWithError("the state is not finite");
  state.counters["points_per_s"] = benchmark::Counter(static_cast<double>(s.positions.size()),
                                                      benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_HostStep)->ArgsProduct({{0, 1, 2, 3}, {1, 2}})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
