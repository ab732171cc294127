// Each node evaluated through the host's evaluator on one and on two threads (default batches): on
// the project's example cases made large, and the strand nodes also on production-shaped strands;
// and the heap allocations an evaluation makes once its output storage exists: a counting operator
// new replaces the global one in this executable.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "app/evaluation/evaluation.h"
#include "app/evaluation/prepared_case.h"
#include "app/formats/result_writer.h"
#include "app/plugins/plugin_registry.h"
#include "tests/host_program/repeated_example.h"

namespace {

std::atomic<std::size_t> g_allocations{0};

}  // namespace

// g++ takes the replaced pair for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using quillmere::app::EvaluationResult;

// Elements of each case: the example's elements times this.
constexpr unsigned kRepeats = 20000;

const quillmere::app::PluginRegistry& registry() {
  static const auto loaded = quillmere::app::PluginRegistry::load_folder(QUILLMERE_PLUGIN_DIR);
  return *loaded;
}

std::shared_ptr<const quillmere::app::PreparedCase> prepared(const std::string& example) {
  return quillmere::app::prepare_case(quillmere::testing::repeated_example(example, kRepeats),
                                      example, registry());
}

// Wall time of one evaluation of the whole case on state.range(0) threads; the CPU column is the
// whole process's, so on a busy machine it still shows whether the threads add work.
void BM_HostEvaluate(benchmark::State& state, const std::string& example) {
  const auto c = prepared(example);
  const auto threads = static_cast<unsigned>(state.range(0));
  EvaluationResult result;
  quillmere::app::evaluate_into(*c, {threads, 0}, result);  // output storage made once
  for (auto _ : state) {
    quillmere::app::evaluate_into(*c, {threads, 0}, result);
    benchmark::DoNotOptimize(result.outputs.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * c->elements);
  // The threads must not change a bit of the result.
  const EvaluationResult one_thread = quillmere::app::evaluate(*c, {1, 0});
  if (quillmere::app::result_text(result) !=
      quillmere::app::result_text(one_thread)) {
    state.SkipWithError("the result differs from the one-thread result");
  }
}

// Allocations of one evaluation after the first, per evaluation and per element.
void BM_HostEvaluateAllocations(benchmark::State& state, const std::string& example) {
  const auto c = prepared(example);
  const auto threads = static_cast<unsigned>(state.range(0));
  EvaluationResult result;
  quillmere::app::evaluate_into(*c, {threads, 0}, result);
  std::size_t allocations = 0;
  for (auto _ : state) {
    const std::size_t before = g_allocations.load();
    quillmere::app::evaluate_into(*c, {threads, 0}, result);
    allocations += g_allocations.load() - before;
  }
  const double evaluations = static_cast<double>(state.iterations());
  state.counters["allocs_per_eval"] = static_cast<double>(allocations) / evaluations;
  state.counters["allocs_per_element"] = static_cast<double>(allocations) / evaluations / c->elements;
}

// Production-shaped cases: 10,000 wavy strands of 32 points (segments about 1.5 times their
// target length of 1), with the settings of the nodes' own benchmarks.
constexpr int kStrands = 10000;
constexpr int kPoints = 32;

nlohmann::json strand_case(const std::string& node) {
  using nlohmann::json;
  json strands = json::array(), lengths = json::array(), per_point = json::array(),
       orientations = json::array();
  for (int e = 0; e < kStrands; ++e) {
    json s = json::array(), l = json::array(), w = json::array(), o = json::array();
    const double phase = 0.001 * e;
    for (int i = 0; i < kPoints; ++i) {
      s.push_back({std::sin(phase + 0.3 * i), 1.5 * i, std::cos(phase + 0.2 * i)});
      w.push_back(1.0 - 0.02 * i);
      if (i + 1 < kPoints) {
        l.push_back(1.0);
        o.push_back({{"axis", {0.0, 0.0, 1.0}}, {"angle", 0.05 * i + phase}});
      }
    }
    strands.push_back(std::move(s));
    lengths.push_back(std::move(l));
    per_point.push_back(std::move(w));
    orientations.push_back(std::move(o));
  }
  json inputs = {{"Strands", std::move(strands)}, {"Length", std::move(lengths)}};
  if (node == "Kestrane_Core") {
    inputs["Iterations"] = {{"values", {8}}, {"constant", true}};
    inputs["Factor"] = {{"values", {0.5}}, {"constant", true}};
  } else if (node == "Jorvath_Core") {
    inputs["Weight"] = std::move(per_point);
    inputs["Range"] = {{"values", {1.0}}, {"constant", true}};
    inputs["Iterations"] = {{"values", {8}}, {"constant", true}};
  } else if (node == "Holvane") {
    inputs["Current_Orientation"] = orientations;
    inputs["Local_Orientation"] = std::move(orientations);
    inputs["Factor"] = std::move(per_point);
    inputs["Iterations"] = {{"values", {4}}, {"constant", true}};
  }
  return {{"node", node}, {"elements", kStrands}, {"inputs", std::move(inputs)}};
}

// The same thread grid on a production-shaped case.
void BM_HostEvaluateStrands(benchmark::State& state, const std::string& node) {
  const auto c = quillmere::app::prepare_case(strand_case(node), node, registry());
  const auto threads = static_cast<unsigned>(state.range(0));
  EvaluationResult result;
  quillmere::app::evaluate_into(*c, {threads, 0}, result);
  for (auto _ : state) {
    quillmere::app::evaluate_into(*c, {threads, 0}, result);
    benchmark::DoNotOptimize(result.outputs.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kStrands * kPoints);
  if (quillmere::app::result_text(result) !=
      quillmere::app::result_text(quillmere::app::evaluate(*c, {1, 0}))) {
    state.SkipWithError("the result differs from the one-thread result");
  }
}

#define QUILLMERE_STRAND_GRID(name)                                                             \
  BENCHMARK_CAPTURE(BM_HostEvaluateStrands, name, std::string(#name))                         \
      ->ArgName("threads")->Arg(1)->Arg(2)->MeasureProcessCPUTime()->UseRealTime()              \
      ->Unit(benchmark::kMillisecond)

QUILLMERE_STRAND_GRID(Holvane);
QUILLMERE_STRAND_GRID(Jorvath_Core);
QUILLMERE_STRAND_GRID(Kestrane_Core);
QUILLMERE_STRAND_GRID(Ulbrisk_Core);

#define QUILLMERE_THREAD_GRID(name, example)                                                   \
  BENCHMARK_CAPTURE(BM_HostEvaluate, name, std::string(example))                              \
      ->ArgName("threads")->Arg(1)->Arg(2)->MeasureProcessCPUTime()->UseRealTime()              \
      ->Unit(benchmark::kMillisecond);                                                        \
  BENCHMARK_CAPTURE(BM_HostEvaluateAllocations, name, std::string(example))                   \
      ->ArgName("threads")->Arg(1)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond)

QUILLMERE_THREAD_GRID(Dovrik, "attribute_gather");
QUILLMERE_THREAD_GRID(Fenwarra_Core, "collision");
QUILLMERE_THREAD_GRID(Holvane, "stiffness");
QUILLMERE_THREAD_GRID(Jorvath_Core, "length_limit");
QUILLMERE_THREAD_GRID(Kestrane_Core, "two_sided_length");
QUILLMERE_THREAD_GRID(Ulbrisk_Core, "length_correction");

}  // namespace

BENCHMARK_MAIN();
