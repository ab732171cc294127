// The two-sided length constraint node on 10,000 strands of 32 points (and the same 320,000
// points cut into shorter and longer strands), 8 iterations each, with and without force
// weighting, beside a plain copy of the strands' bytes and the square roots and divisions its
// segments take at full throughput.
//
// The node's callback runs on a hand-built evaluation frame whose output column is kept between
// iterations, so after the first one the resizes allocate nothing. Items are point iterations:
// points x iterations, so items per second is points per second per iteration; the counter
// segment_iteration is the time per segment and iteration. The node also runs pinned to every
// SIMD instruction set of its lane kernel (".../target:AVX2" and so on).
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/baselines.h"
#include "bench/support/lane_targets.h"
#include "bench/support/node_frame.h"
#include "bench/support/wavy_strands.h"
#include "nodes/two_sided_length/kestrane_node.h"
#include "nodes/two_sided_length/segment_relaxation.h"
#include "xsi/host_frame.h"
#include "xsi/xsi.h"

namespace {

namespace node_ports = quillmere::two_sided_length;

using quillmere::bench::array_port;
using quillmere::bench::constant_port;

using XSI::code;
using XSI::ULONG;
using XSI::MATH::CVector3f;
using Evaluate = XSI::CStatus (*)(XSI::ICENodeContext&);

constexpr ULONG kTotalPoints = 320000;
constexpr std::int32_t kIterations = 8;
constexpr float kFactor = 0.5f;

// Wavy strands stretched to about 1.5 times their lengths, with per-point forces.
struct Strands : quillmere::bench::WavyStrands {
  explicit Strands(ULONG points_per_strand)
      : WavyStrands(kTotalPoints, points_per_strand,
                    [](ULONG i) { return 1.0f + 0.25f * static_cast<float>(i % 3); }) {}
};

void set_items(benchmark::State& state, const Strands& s) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.count) * s.points *
                          kIterations);
  state.counters["strands"] = static_cast<double>(s.count);
  state.counters["segment_iteration"] =
      quillmere::bench::time_per(static_cast<double>(s.count) * (s.points - 1) * kIterations);
}

void BM_CopyStrandBytes(benchmark::State& state) {
  const Strands s(static_cast<ULONG>(state.range(0)));
  quillmere::bench::copy_bytes(state, s.positions.data(), s.positions.size() * sizeof(CVector3f));
}

void run_node(benchmark::State& state, ULONG points, bool weighted) {
  const Strands s(points);
  const std::int32_t iterations = kIterations;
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
  XSI::host::OutputColumn column(code(XSI::DataType::Vector3), code(XSI::Structure::Array),
                                 s.count);
  XSI::CValue user_data;
  XSI::host::EvaluationFrame frame =
      quillmere::bench::node_frame(ports, s.indices.data(), s.count, user_data);
  frame.evaluated_output = node_ports::kResult;
  frame.output = &column;
  const Evaluate evaluate =
      quillmere::bench::node_callback("Kestrane.so", "Kestrane_Core_Evaluate");
  quillmere::bench::time_calls(state, evaluate, frame);

  // The last strand as the kernel computes it, bit for bit.
  const ULONG last = s.count - 1;
  std::vector<quillmere::Vec3f> expected = s.strand(last), displacements;
  quillmere::two_sided_length::relax_strand(
      expected, s.lengths_of(last),
      weighted ? s.per_point_of(last) : quillmere::Span<const float>(),
      {iterations, factor, false, false}, displacements);
  if (!quillmere::bench::holds_points(column, last, expected)) {
    state.SkipWithError("the node's strand differs from the kernel's");
  }
  set_items(state, s);
}

// Arguments: points per strand, and whether force weighting is on.
void BM_KestraneNode(benchmark::State& state) {
  run_node(state, static_cast<ULONG>(state.range(0)), state.range(1) != 0);
}

// The arithmetic floor: the square root and the division that each segment iteration of the
// 32-point strands takes, at full throughput.
void BM_SqrtDivideFloor(benchmark::State& state) {
  const Strands s(static_cast<ULONG>(state.range(0)));
  quillmere::bench::sqrt_divide_floor(state, std::size_t{s.count} * (s.points - 1) * kIterations);
  set_items(state, s);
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
