// The simulator's per-frame writing work on bench/scenes/builtin_v1.json (2,000 strands of 24
// points, 2 substeps): a frame's OBJ text and its row of statistics, each beside the earlier way
// of doing it (fmt's "{}" per coordinate; the collider distances with each collider placed again
// for every point), and their share of a whole run's processor time. The results of both ways are
// compared after the timed loops.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "simulate/output/frame_measure.h"
#include "simulate/output/output_files.h"
#include "simulate/scene/scene_reader.h"
#include "simulate/simulate.h"
#include "simulate/solver/colliders.h"

namespace {

using namespace quillmere;
using namespace quillmere::sim;

const char* const kScene = QUILLMERE_SOURCE_DIR "/bench/scenes/builtin_v1.json";
constexpr int kRunFrames = 12;

// The OBJ text as it was written before: a format string per vertex line.
std::string baseline_obj_text(const std::vector<Vec3f>& points, const StrandSet& layout, int frame) {
  fmt::memory_buffer out;
  fmt::format_to(std::back_inserter(out), "# quillmere simulate: frame {}, {} strands\n", frame, layout.count());
  for (const Vec3f& p : points) fmt::format_to(std::back_inserter(out), "v {} {} {}\n", p.x, p.y, p.z);
  for (std::size_t e = 0; e < layout.count(); ++e) {
    out.push_back('l');
    for (std::uint32_t i = layout.offsets[e]; i < layout.offsets[e + 1]; ++i)
      fmt::format_to(std::back_inserter(out), " {}", i + 1);
    out.push_back('\n');
  }
  return fmt::to_string(out);
}

// The statistics' collider part as it was measured before: every collider placed again for each
// point (collider_distance); the rest of the row is the same work either way.
FrameStats baseline_measure(const Scene& scene, const SolverState& s, int frame) {
  FrameStats r = measure_frame(scene, s, frame);
  r.points_inside = r.contacts = 0;
  const float touching = scene.strand_radius + kContactMargin;
  for (const Vec3f& p : s.positions) {
    float gap = std::numeric_limits<float>::infinity();
    for (const Collider& c : scene.colliders)
      gap = std::min(gap, collider_distance(c, collider_transform(c, s.emitter, static_cast<float>(frame)), p));
    r.points_inside += gap < -1e-4f ? 1 : 0;
    r.contacts += gap < touching ? 1 : 0;
  }
  return r;
}

struct Fixture {
  Scene scene = read_scene_file(kScene);
  SolverState state = start_state(scene);
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

double cpu_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_ObjText(benchmark::State& state) {
  const Fixture& f = fixture();
  const bool baseline = state.range(0) == 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = baseline ? baseline_obj_text(f.state.positions, f.state.rest, 7)
                                      : obj_text(f.state.positions, f.state.rest, 7);
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetLabel(baseline ? "baseline (fmt per vertex)" : "to_chars");
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  if (obj_text(f.state.positions, f.state.rest, 7) != baseline_obj_text(f.state.positions, f.state.rest, 7))
    state.SkipWithError("the OBJ text differs from the baseline's");
}
BENCHMARK(BM_ObjText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

bool same_row(const FrameStats& a, const FrameStats& b) {
  return a.max_length_error == b.max_length_error && a.mean_length_error == b.mean_length_error &&
         a.points_inside == b.points_inside && a.contacts == b.contacts && a.hits == b.hits &&
         a.contact_measure == b.contact_measure && a.max_stretch == b.max_stretch && a.kinetic == b.kinetic &&
         a.potential == b.potential;
}

void BM_Measure(benchmark::State& state) {
  const Fixture& f = fixture();
  const bool baseline = state.range(0) == 0;
  for (auto _ : state) {
    const FrameStats row = baseline ? baseline_measure(f.scene, f.state, 30) : measure_frame(f.scene, f.state, 30);
    benchmark::DoNotOptimize(row.contacts);
  }
  state.SetLabel(baseline ? "baseline (colliders placed per point)" : "colliders placed per frame");
  if (!same_row(measure_frame(f.scene, f.state, 30), baseline_measure(f.scene, f.state, 30)))
    state.SkipWithError("the statistics differ from the baseline's");
}
BENCHMARK(BM_Measure)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A run of kRunFrames frames (one thread, every output written) and, beside it, kRunFrames
// frames' OBJ texts and rows both ways: their share of the run's processor time (all threads),
// now and as it was.
void BM_WritingShareOfARun(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto out = std::filesystem::temp_directory_path() / ("quillmere_frame_output_bench_" + std::to_string(getpid()));
  SimulateOptions options;
  options.scene_file = kScene;
  options.plugins = QUILLMERE_PLUGIN_DIR;
  options.out = out.string();
  options.threads = 1;
  options.frames = kRunFrames;
  options.quiet = true;
  double run = 0, now = 0, before = 0;
  for (auto _ : state) {
    const double start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    if (run_simulate(options) != 0) state.SkipWithError("the simulation failed");
    run += cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - start;
    for (int pass = 0; pass < 2; ++pass) {
      const double t0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
      for (int frame = 0; frame < kRunFrames; ++frame) {
        const std::string text = pass == 0 ? obj_text(f.state.positions, f.state.rest, frame)
                                           : baseline_obj_text(f.state.positions, f.state.rest, frame);
        const FrameStats row = pass == 0 ? measure_frame(f.scene, f.state, frame) : baseline_measure(f.scene, f.state, frame);
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(row.contacts);
      }
      (pass == 0 ? now : before) += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    }
  }
  state.counters["run_cpu_s"] = run / static_cast<double>(state.iterations());
  state.counters["share"] = now / run;
  // The run as it was spent `before` where it now spends `now`.
  state.counters["baseline_share"] = before / (run - now + before);
  std::error_code ignored;
  std::filesystem::remove_all(out, ignored);
}
BENCHMARK(BM_WritingShareOfARun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
