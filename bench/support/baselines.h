// The baseline a node is measured against in the same run: its input bytes copied once per
// iteration into storage kept across iterations, checked after the timed loop.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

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

}  // namespace bench
}  // namespace quillmere
