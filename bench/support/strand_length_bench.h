// What the benchmarks of the two segment length nodes (the length limit and the two-sided length
// constraint) share: 320,000 points of wavy strands stretched to about 1.5 times their lengths,
// cut into strands of a given point count, 8 passes (sweeps or iterations) over each, the node's
// callback timed on a hand-built frame and its last strand checked against the kernel's bits.
//
// The output column is kept between iterations, so after the first one the resizes allocate
// nothing. Items are point passes (points x passes), so items per second is points per second per
// pass; the node's segment counter is the time per segment and pass.
#pragma once

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/baselines.h"
#include "bench/support/lane_targets.h"
#include "bench/support/node_frame.h"
#include "bench/support/wavy_strands.h"
#include "common/vec3.h"
#include "xsi/host_frame.h"
#include "xsi/xsi.h"

namespace quillmere {
namespace bench {

inline constexpr XSI::ULONG kLengthNodePoints = 320000;
inline constexpr std::int32_t kLengthNodePasses = 8;

// One length node as its benchmark runs it.
struct LengthNodeBench {
  const char* library;          // e.g. "Jorvath.so"
  const char* callback;         // e.g. "Jorvath_Core_Evaluate"
  const char* segment_counter;  // the counter of time per segment and pass
  float (*per_point)(XSI::ULONG i);  // the node's per-point input at point i of every strand
};

// The benchmark strands, `points_per_strand` points each, with the node's per-point values.
inline WavyStrands length_node_strands(const LengthNodeBench& node, XSI::ULONG points_per_strand) {
  return WavyStrands(kLengthNodePoints, points_per_strand, node.per_point);
}

inline void set_length_node_items(benchmark::State& state, const LengthNodeBench& node,
                                  const WavyStrands& s) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.count) * s.points *
                          kLengthNodePasses);
  state.counters["strands"] = static_cast<double>(s.count);
  state.counters[node.segment_counter] =
      time_per(static_cast<double>(s.count) * (s.points - 1) * kLengthNodePasses);
}

// The baseline: the strands' point bytes copied once per iteration.
inline void copy_strand_bytes(benchmark::State& state, const WavyStrands& s) {
  copy_bytes(state, s.positions.data(), s.positions.size() * sizeof(XSI::MATH::CVector3f));
}

// Times the node's callback on `ports` over the strands `s`, writing its Result (3D vector
// arrays), then fails the benchmark unless the last strand is `expected_last` bit for bit.
template <std::size_t N>
void time_length_node(benchmark::State& state, const LengthNodeBench& node, const WavyStrands& s,
                      const XSI::host::InputPortData (&ports)[N], XSI::ULONG result_port,
                      const std::vector<Vec3f>& expected_last) {
  XSI::host::OutputColumn column(XSI::code(XSI::DataType::Vector3),
                                 XSI::code(XSI::Structure::Array), s.count);
  XSI::CValue user_data;
  XSI::host::EvaluationFrame frame = node_frame(ports, s.indices.data(), s.count, user_data);
  frame.evaluated_output = result_port;
  frame.output = &column;
  time_calls(state, node_callback(node.library, node.callback), frame);
  if (!holds_points(column, s.count - 1, expected_last)) {
    state.SkipWithError("the node's strand differs from the kernel's");
  }
  set_length_node_items(state, node, s);
}

}  // namespace bench
}  // namespace quillmere
