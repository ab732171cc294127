// The length limit node on 10,000 strands of 32 points (and the same 320,000 points cut into
// shorter and longer strands), 8 sweeps each, beside a plain copy of the strands' bytes and the
// kernel alone. The counter segment_sweep is the time per segment and sweep (see
// bench/support/strand_length_bench.h). The node also runs pinned to every SIMD instruction set
// of its lane kernel (".../target:AVX2" and so on).
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/strand_length_bench.h"
#include "nodes/length_limit/jorvath_node.h"
#include "nodes/length_limit/length_sweeps.h"
#include "xsi/host_frame.h"
#include "xsi/xsi.h"

namespace {

namespace node_ports = quillmere::length_limit;

using quillmere::bench::array_port;
using quillmere::bench::constant_port;
using quillmere::bench::kLengthNodePasses;
using quillmere::bench::WavyStrands;

using XSI::ULONG;
using XSI::MATH::CVector3f;

constexpr float kRange = 1.0f;

// Per-point pull-back weights.
const quillmere::bench::LengthNodeBench kNode = {
    "Jorvath.so", "Jorvath_Core_Evaluate", "segment_sweep",
    [](ULONG i) { return 0.05f * static_cast<float>(i % 4); }};

WavyStrands strands(const benchmark::State& state) {
  return quillmere::bench::length_node_strands(kNode, static_cast<ULONG>(state.range(0)));
}

void BM_CopyStrandBytes(benchmark::State& state) {
  quillmere::bench::copy_strand_bytes(state, strands(state));
}

void run_node(benchmark::State& state, ULONG points) {
  const WavyStrands s = quillmere::bench::length_node_strands(kNode, points);
  const std::int32_t sweeps = kLengthNodePasses;
  const float range = kRange;
  const std::uint32_t no = 0;
  const XSI::host::InputPortData ports[] = {
      array_port(node_ports::kStrands, XSI::DataType::Vector3, s.count, s.positions.data(),
                 s.point_offsets.data()),
      array_port(node_ports::kLength, XSI::DataType::Float, s.count, s.lengths.data(),
                 s.length_offsets.data()),
      array_port(node_ports::kWeight, XSI::DataType::Float, s.count, s.per_point.data(),
                 s.point_offsets.data()),
      constant_port(node_ports::kRange, XSI::DataType::Float, &range),
      constant_port(node_ports::kIterations, XSI::DataType::Integer, &sweeps),
      constant_port(node_ports::kSkipFirst, XSI::DataType::Boolean, &no),
      constant_port(node_ports::kSkipLast, XSI::DataType::Boolean, &no),
  };
  // The last strand as the kernel computes it.
  const ULONG last = s.count - 1;
  std::vector<quillmere::Vec3f> expected;
  quillmere::length_limit::limit_strand(s.strand(last), s.lengths_of(last), s.per_point_of(last),
                                        {range, sweeps, false, false}, expected);
  quillmere::bench::time_length_node(state, kNode, s, ports, node_ports::kResult, expected);
}

void BM_JorvathNode(benchmark::State& state) {
  run_node(state, static_cast<ULONG>(state.range(0)));
}

// The kernel alone, with the per-strand copies in and out that the callback makes.
void BM_LimitStrandKernel(benchmark::State& state) {
  const WavyStrands s = strands(state);
  std::vector<quillmere::Vec3f> input, working;
  std::vector<CVector3f> out(s.positions.size());
  for (auto _ : state) {
    for (ULONG e = 0; e < s.count; ++e) {
      const ULONG first = s.point_offsets[e];
      input.resize(s.points);
      for (ULONG i = 0; i < s.points; ++i) {
        const CVector3f& p = s.positions[first + i];
        input[i] = {p.x, p.y, p.z};
      }
      quillmere::length_limit::limit_strand(input, s.lengths_of(e), s.per_point_of(e),
                                            {kRange, kLengthNodePasses, false, false}, working);
      for (ULONG i = 0; i < s.points; ++i) {
        out[first + i] = {working[i].x, working[i].y, working[i].z};
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  quillmere::bench::set_length_node_items(state, kNode, s);
}

BENCHMARK(BM_CopyStrandBytes)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JorvathNode)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LimitStrandKernel)->Arg(32)->Unit(benchmark::kMillisecond);
const int kOnTargets = quillmere::bench::register_on_lane_targets(
    "BM_JorvathNode/32", [](benchmark::State& state) { run_node(state, 32); });

}  // namespace

BENCHMARK_MAIN();
