// Each node evaluated through the host's evaluator on one and on two threads (default batches), and
// the heap allocations an evaluation makes once its output storage exists: a counting operator new
// replaces the global one in this executable.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "quillmere/evaluation.h"
#include "quillmere/plugin_registry.h"
#include "quillmere/prepared_case.h"
#include "quillmere/result_writer.h"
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
