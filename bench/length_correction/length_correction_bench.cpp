// The length correction node on 10,000 strands of 32 points: through the host path (as the
// application runs it) and the kernel alone, with and without resampling, beside a copy of the
// same strand bytes and the square roots and divisions its segments take, measured in the same
// run. The counter `segment` is the time per segment. The host path also runs pinned to every
// SIMD instruction set of the node's lane kernel (".../target:AVX2" and so on).
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/evaluation/evaluation.h"
#include "app/plugins/plugin_registry.h"
#include "bench/support/baselines.h"
#include "bench/support/lane_targets.h"
#include "nodes/length_correction/length_walk.h"
#include "nodes/length_correction/length_walk_lanes.h"

namespace {

using quillmere::Vec3f;

constexpr int kStrands = 10000;
constexpr int kPoints = 32;

// A wavy strand per element, each segment 1.1 to 1.5 long against targets of 1.
std::vector<std::vector<Vec3f>> make_strands() {
  std::vector<std::vector<Vec3f>> strands(kStrands);
  for (int e = 0; e < kStrands; ++e) {
    Vec3f p{static_cast<float>(e % 100), 0.0f, static_cast<float>(e / 100)};
    for (int i = 0; i < kPoints; ++i) {
      strands[e].push_back(p);
      const float a = 0.3f * static_cast<float>(i) + 0.01f * static_cast<float>(e);
      p = p + Vec3f{0.4f * std::cos(a), 1.1f + 0.1f * static_cast<float>(i % 5), 0.4f * std::sin(a)};
    }
  }
  return strands;
}

const std::vector<std::vector<Vec3f>>& strands() {
  static const auto s = make_strands();
  return s;
}

nlohmann::json make_case(bool resample) {
  nlohmann::json points = nlohmann::json::array();
  for (const auto& strand : strands()) {
    nlohmann::json s = nlohmann::json::array();
    for (const Vec3f& p : strand) s.push_back({p.x, p.y, p.z});
    points.push_back(std::move(s));
  }
  return {{"node", "Ulbrisk_Core"},
          {"elements", kStrands},
          {"inputs",
           {{"Strands", std::move(points)},
            {"Length", {{"values", {std::vector<float>(kPoints - 1, 1.0f)}}, {"constant", true}}},
            {"Resample", {{"values", {resample}}, {"constant", true}}},
            {"Resample_Threshold", {{"values", {1.2f}}, {"constant", true}}}}}};
}

void set_points_per_second(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kStrands * kPoints);
  state.SetBytesProcessed(state.iterations() * kStrands * kPoints * 12);
  state.counters["segment"] = quillmere::bench::time_per(kStrands * (kPoints - 1));
}

// Baseline: the strand bytes copied once, strand by strand, into storage kept across runs.
void BM_CopyStrandBytes(benchmark::State& state) {
  std::vector<std::vector<Vec3f>> out(kStrands, std::vector<Vec3f>(kPoints));
  for (auto _ : state) {
    for (int e = 0; e < kStrands; ++e) {
      std::memcpy(out[e].data(), strands()[e].data(), kPoints * sizeof(Vec3f));
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_points_per_second(state);
}
BENCHMARK(BM_CopyStrandBytes)->Unit(benchmark::kMillisecond);

// The arithmetic floor: the square root and the division each segment takes, at full throughput
// (the walk's are a chain from point to point, so it cannot quite reach it).
void BM_SqrtDivideFloor(benchmark::State& state) {
  quillmere::bench::sqrt_divide_floor(state, std::size_t{kStrands} * (kPoints - 1));
  set_points_per_second(state);
}
BENCHMARK(BM_SqrtDivideFloor)->Unit(benchmark::kMillisecond);

void BM_LengthCorrectionKernel(benchmark::State& state) {
  const bool resample = state.range(0) != 0;
  const std::vector<float> lengths(kPoints - 1, 1.0f);
  std::vector<Vec3f> working, out;
  quillmere::length_correction::ResampleScratch scratch;
  for (auto _ : state) {
    for (const auto& strand : strands()) {
      working = strand;
      quillmere::length_correction::correct_strand(working, lengths, {resample, 1.2f, false},
                                                   scratch, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  set_points_per_second(state);
}
BENCHMARK(BM_LengthCorrectionKernel)->ArgName("resample")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The lane kernel alone, strands straight from their storage into outputs kept across runs.
void BM_LengthCorrectionLanes(benchmark::State& state) {
  const bool resample = state.range(0) != 0;
  const std::vector<float> lengths(kPoints - 1, 1.0f);
  std::vector<std::vector<Vec3f>> out(kStrands, std::vector<Vec3f>(kPoints));
  std::vector<quillmere::length_correction::LaneStrand> batch;
  for (int e = 0; e < kStrands; ++e) {
    batch.push_back({quillmere::coordinates(strands()[e].data()), kPoints, lengths.data(),
                     {resample, 1.2f, false}, quillmere::coordinates(out[e].data())});
  }
  quillmere::length_correction::CorrectLaneScratch scratch;
  for (auto _ : state) {
    quillmere::length_correction::correct_strands(batch.data(), batch.size(), scratch);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_points_per_second(state);
}
BENCHMARK(BM_LengthCorrectionLanes)
    ->ArgName("resample")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void run_host_path(benchmark::State& state, bool resample) {
  static auto registry = quillmere::app::PluginRegistry::load_folder(QUILLMERE_PLUGIN_DIR);
  const auto prepared = quillmere::app::prepare_case(make_case(resample), "bench", *registry);
  for (auto _ : state) {
    auto result = quillmere::app::evaluate(*prepared, {1, 0});
    benchmark::DoNotOptimize(result.outputs.data());
  }
  // The result of the last run: every strand keeps its 32 points.
  auto result = quillmere::app::evaluate(*prepared, {1, 0});
  for (int e = 0; e < kStrands; ++e) {
    if (result.outputs[0].column->size(static_cast<XSI::ULONG>(e)) != kPoints) {
      state.SkipWithError("wrong point count in the result");
      break;
    }
  }
  set_points_per_second(state);
}
void BM_LengthCorrectionHostPath(benchmark::State& state) {
  run_host_path(state, state.range(0) != 0);
}
BENCHMARK(BM_LengthCorrectionHostPath)->ArgName("resample")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The host path frame after frame, as a simulation runs it: the output storage of the previous
// evaluation is cleared and filled again rather than made anew.
void BM_LengthCorrectionHostPathReused(benchmark::State& state) {
  static auto registry = quillmere::app::PluginRegistry::load_folder(QUILLMERE_PLUGIN_DIR);
  const auto prepared =
      quillmere::app::prepare_case(make_case(state.range(0) != 0), "bench", *registry);
  quillmere::app::EvaluationResult result;
  quillmere::app::evaluate_into(*prepared, {1, 0}, result);
  for (auto _ : state) {
    quillmere::app::evaluate_into(*prepared, {1, 0}, result);
    benchmark::DoNotOptimize(result.outputs.data());
  }
  set_points_per_second(state);
}
BENCHMARK(BM_LengthCorrectionHostPathReused)
    ->ArgName("resample")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
const int kOnTargets = quillmere::bench::register_on_lane_targets(
    "BM_LengthCorrectionHostPath/resample:0",
    [](benchmark::State& state) { run_host_path(state, false); });

}  // namespace

BENCHMARK_MAIN();
