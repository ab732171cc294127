// The two-sided length constraint node on 10,000 strands of 32 points (and the same 320,000
// points cut into shorter and longer strands), 8 iterations each, with and without force
// weighting, beside a plain copy of the strands' bytes and the square roots and divisions its
// segments take at full throughput. The counter segment_iteration is the time per segment and
// iteration (see bench/support/strand_length_bench.h). The node also runs pinned to every SIMD
// instruction set of its lane kernel (".../target:AVX2" and so on).
#include <cstddef>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/strand_length_bench.h"
#include "nodes/two_sided_length/kestrane_node.h"
#include "nodes/two_sided_length/segment_relaxation.h"
#include "xsi/host_frame.h"
#include "xsi/xsi.h"

namespace {

namespace node_ports = quillmere::two_sided_length;

using quillmere::bench::array_port;
using quillmere::bench::constant_port;
using quillmere::bench::kLengthNodePasses;
using quillmere::bench::WavyStrands;

using XSI::ULONG;

constexpr float kFactor = 0.5f;

// Per-point forces.
const quillmere::bench::LengthNodeBench kNode = {
    "Kestrane.so", "Kestrane_Core_Evaluate", "segment_iteration",
    [](ULONG i) { return 1.0f + 0.25f * static_cast<float>(i % 3); }};

WavyStrands strands(const benchmark::State& state) {
  return quillmere::bench::length_node_strands(kNode, static_cast<ULONG>(state.range(0)));
}

void BM_CopyStrandBytes(benchmark::State& state) {
  quillmere::bench::copy_strand_bytes(state, strands(state));
}

void run_node(benchmark::State& state, ULONG points, bool weighted) {
  const WavyStrands s = quillmere::bench::length_node_strands(kNode, points);
  const std::int32_t iterations = kLengthNodePasses;
  const float factor = kFactor;
  const std::uint32_t consider = weighted ? 1u : 0u;
  const std::uint32_t no = 0;
  const XSI::host::InputPortData ports[] = {
      array_port(node_ports::kStrands, XSI::DataType::Vector3, s.count, s.positions.data(),
                 s.point_offsets.data()),
      array_port(node_ports::kLength, XSI::DataType::Float, s.count, s.lengths.data(),
                 s.length_offsets.data()),
      constant_port(node_ports::kIterations, XSI::DataType::Integer, &iterations),
      array_port(node_ports::kForce, XSI::DataType::Float, s.count, s.per_point.data(),
                 s.point_offsets.data()),
      constant_port(node_ports::kFactor, XSI::DataType::Float, &factor),
      constant_port(node_ports::kConsiderForce, XSI::DataType::Boolean, &consider),
      constant_port(node_ports::kSkipFirst, XSI::DataType::Boolean, &no),
      constant_port(node_ports::kSkipLast, XSI::DataType::Boolean, &no),
  };
  // The last strand as the kernel computes it.
  const ULONG last = s.count - 1;
  std::vector<quillmere::Vec3f> expected = s.strand(last), displacements;
  quillmere::two_sided_length::relax_strand(
      expected, s.lengths_of(last),
      weighted ? s.per_point_of(last) : quillmere::Span<const float>(),
      {iterations, factor, false, false}, displacements);
  quillmere::bench::time_length_node(state, kNode, s, ports, node_ports::kResult, expected);
}

// Arguments: points per strand, and whether force weighting is on.
void BM_KestraneNode(benchmark::State& state) {
  run_node(state, static_cast<ULONG>(state.range(0)), state.range(1) != 0);
}

// The arithmetic floor: the square root and the division that each segment iteration of the
// 32-point strands takes, at full throughput.
void BM_SqrtDivideFloor(benchmark::State& state) {
  const WavyStrands s = strands(state);
  quillmere::bench::sqrt_divide_floor(state,
                                      std::size_t{s.count} * (s.points - 1) * kLengthNodePasses);
}

BENCHMARK(BM_CopyStrandBytes)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqrtDivideFloor)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestraneNode)
    ->ArgNames({"points", "forces"})
    ->Args({8, 0})
    ->Args({32, 0})
    ->Args({128, 0})
    ->Args({32, 1})
    ->Unit(benchmark::kMillisecond);
const int kOnTargets = quillmere::bench::register_on_lane_targets(
    "BM_KestraneNode/points:32/forces:0",
    [](benchmark::State& state) { run_node(state, 32, false); });

}  // namespace

BENCHMARK_MAIN();
