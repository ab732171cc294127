// Frames per second of the built-in scene (its first frames) at 1 and 2 threads, whole runs
// (loading the plug-ins and writing every output included) and the simulation alone, with the
// host's share of a frame beside the sum of the node evaluations, read from the run's statistics.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "simulate/simulate.h"

namespace {

constexpr int kFrames = 8;

// Sums of the host column and of every node column over the simulated frames (frame 0 is the
// rest state and is skipped).
void shares(const std::filesystem::path& csv, double& host_ms, double& nodes_ms) {
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  host_ms = nodes_ms = 0;
  for (int row = 0; std::getline(in, line); ++row) {
    if (row == 0) continue;
    std::istringstream cells(line);
    std::string cell;
    for (int column = 0; std::getline(cells, cell, ','); ++column) {
      if (column == 8) host_ms += std::stod(cell);
      if (column > 8) nodes_ms += std::stod(cell);
    }
  }
}

void BM_DefaultScene(benchmark::State& state) {
  const auto out = std::filesystem::temp_directory_path() /
                   ("quillmere_simulate_bench_" + std::to_string(getpid()));
  quillmere::sim::SimulateOptions options;
  options.plugins = QUILLMERE_PLUGIN_DIR;
  options.out = out.string();
  options.threads = static_cast<unsigned>(state.range(0));
  options.frames = kFrames;
  options.quiet = true;
  double host = 0, nodes = 0;
  for (auto _ : state) {
    if (quillmere::sim::run_simulate(options) != 0) state.SkipWithError("the simulation failed");
    double h = 0, n = 0;
    shares(out / "stats.csv", h, n);
    host += h;
    nodes += n;
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(kFrames - 1), benchmark::Counter::kIsIterationInvariantRate);
  // Simulation only: the host's steps and the node evaluations, without loading and writing files.
  state.counters["simulated_frames_per_s"] =
      static_cast<double>(kFrames - 1) * static_cast<double>(state.iterations()) / ((host + nodes) / 1e3);
  state.counters["host_share"] = host / (host + nodes);
  state.counters["node_share"] = nodes / (host + nodes);
  std::error_code ignored;
  std::filesystem::remove_all(out, ignored);
}
BENCHMARK(BM_DefaultScene)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
