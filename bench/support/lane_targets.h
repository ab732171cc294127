// Node benchmarks pinned to one SIMD instruction set, beside the unpinned ones (which run on the
// best set the CPU has): the lane kernels inside the plug-ins dispatch through the one Highway
// library of the process, so restricting its targets here reaches them.
#pragma once

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <hwy/highway.h>
#include <hwy/targets.h>

namespace quillmere {
namespace bench {

// Registers `run` as "<name>/target:<T>" for every target the lane kernels were compiled for and
// this CPU runs; returns how many it registered.
template <class Run>
int register_on_lane_targets(const std::string& name, Run run) {
  int registered = 0;
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    auto* b = benchmark::RegisterBenchmark(
        (name + "/target:" + hwy::TargetName(target)).c_str(),
        [run, target](benchmark::State& state) {
          hwy::SetSupportedTargetsForTest(target);
          run(state);
          hwy::SetSupportedTargetsForTest(0);
        });
    b->Unit(benchmark::kMillisecond);
    ++registered;
  }
  return registered;
}

// A counter that shows the time per item: `items` per benchmark iteration.
inline benchmark::Counter time_per(double items) {
  return benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate |
                                       benchmark::Counter::kInvert);
}

}  // namespace bench
}  // namespace quillmere
