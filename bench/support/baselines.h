// The baseline a node is measured against in the same run: its input bytes copied once per
// iteration into storage kept across iterations, checked after the timed loop.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/sqrt_divide.h"

namespace quillmere {
namespace bench {

inline void copy_bytes(benchmark::State& state, const void* data, std::size_t bytes) {
  std::vector<unsigned char> out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), data, bytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (std::memcmp(out.data(), data, bytes) != 0) state.SkipWithError("copy differs");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// One square root and one division for each of `values` floats per iteration, at the best
// throughput the CPU has (a buffer that stays in the first-level cache, gone through again and
// again): the floor of a length kernel that visits `values` segments.
inline void sqrt_divide_floor(benchmark::State& state, std::size_t values) {
  constexpr std::size_t kBuffer = 4096;
  std::vector<float> in(kBuffer), out(kBuffer);
  for (std::size_t i = 0; i < kBuffer; ++i) in[i] = 1.0f + static_cast<float>(i) * 0.001f;
  for (auto _ : state) {
    for (std::size_t done = 0; done < values; done += kBuffer) {
      sqrt_divide(in.data(), out.data(), kBuffer);
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
}

}  // namespace bench
}  // namespace quillmere
