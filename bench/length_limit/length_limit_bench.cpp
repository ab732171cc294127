// The length limit node on 10,000 strands of 32 points (and the same 320,000 points cut into
// shorter and longer strands), 8 sweeps each, beside a plain copy of the strands' bytes.
//
// The node's callback runs on a hand-built evaluation frame whose output column is kept between
// iterations, so after the first one the resizes allocate nothing. Items are point sweeps:
// points x sweeps, so items per second is points per second per sweep; the counter segment_sweep
// is the time per segment and sweep. The node also runs pinned to every SIMD instruction set of
// its lane kernel (".../target:AVX2" and so on).
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/baselines.h"
#include "bench/support/lane_targets.h"
#include "bench/support/node_frame.h"
#include "bench/support/wavy_strands.h"
#include "nodes/length_limit/jorvath_node.h"
#include "nodes/length_limit/length_sweeps.h"
#include "xsi/host_frame.h"
#include "xsi/xsi.h"

namespace {

namespace node_ports = quillmere::length_limit;

using quillmere::bench::array_port;
using quillmere::bench::constant_port;

using XSI::code;
using XSI::ULONG;
using XSI::MATH::CVector3f;
using Evaluate = XSI::CStatus (*)(XSI::ICENodeContext&);

constexpr ULONG kTotalPoints = 320000;
constexpr std::int32_t kSweeps = 8;
constexpr float kRange = 1.0f;

// Wavy strands stretched to about 1.5 times their lengths, with per-point pull-back weights.
struct Strands : quillmere::bench::WavyStrands {
  explicit Strands(ULONG points_per_strand)
      : WavyStrands(kTotalPoints, points_per_strand,
                    [](ULONG i) { return 0.05f * static_cast<float>(i % 4); }) {}
};

void set_items(benchmark::State& state, const Strands& s) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.count) * s.points *
                          kSweeps);
  state.counters["strands"] = static_cast<double>(s.count);
  state.counters["segment_sweep"] =
      quillmere::bench::time_per(static_cast<double>(s.count) * (s.points - 1) * kSweeps);
}

void BM_CopyStrandBytes(benchmark::State& state) {
  const Strands s(static_cast<ULONG>(state.range(0)));
  quillmere::bench::copy_bytes(state, s.positions.data(), s.positions.size() * sizeof(CVector3f));
}

void run_node(benchmark::State& state, ULONG points) {
  const Strands s(points);
  const std::int32_t sweeps = kSweeps;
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
  XSI::host::OutputColumn column(code(XSI::DataType::Vector3), code(XSI::Structure::Array),
                                 s.count);
  XSI::CValue user_data;
  XSI::host::EvaluationFrame frame =
      quillmere::bench::node_frame(ports, s.indices.data(), s.count, user_data);
  frame.evaluated_output = node_ports::kResult;
  frame.output = &column;
  const Evaluate evaluate =
      quillmere::bench::node_callback("Jorvath.so", "Jorvath_Core_Evaluate");
  quillmere::bench::time_calls(state, evaluate, frame);

  // The last strand as the kernel computes it, bit for bit.
  const ULONG last = s.count - 1;
  const std::vector<quillmere::Vec3f> input = s.strand(last);
  std::vector<quillmere::Vec3f> expected;
  quillmere::length_limit::limit_strand(input, s.lengths_of(last), s.per_point_of(last),
                                        {range, sweeps, false, false}, expected);
  if (!quillmere::bench::holds_points(column, last, expected)) {
    state.SkipWithError("the node's strand differs from the kernel's");
  }
  set_items(state, s);
}

void BM_JorvathNode(benchmark::State& state) {
  run_node(state, static_cast<ULONG>(state.range(0)));
}

// The kernel alone, with the per-strand copies in and out that the callback makes.
void BM_LimitStrandKernel(benchmark::State& state) {
  const Strands s(static_cast<ULONG>(state.range(0)));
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
                                            {kRange, kSweeps, false, false},
                                            working);
      for (ULONG i = 0; i < s.points; ++i) {
        out[first + i] = {working[i].x, working[i].y, working[i].z};
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_items(state, s);
}

BENCHMARK(BM_CopyStrandBytes)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JorvathNode)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LimitStrandKernel)->Arg(32)->Unit(benchmark::kMillisecond);
const int kOnTargets = quillmere::bench::register_on_lane_targets(
    "BM_JorvathNode/32", [](benchmark::State& state) { run_node(state, 32); });

}  // namespace

BENCHMARK_MAIN();
