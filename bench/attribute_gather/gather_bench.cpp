// The gather node's callback on a million points, beside a plain copy of the same bytes.
//
// The node runs on a hand-built evaluation frame whose output column is kept between iterations,
// so after the first one a resize to the same length allocates nothing and the timing is the
// node's own work: the per-element sub-array reads and the copies.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/baselines.h"
#include "bench/support/node_frame.h"
#include "nodes/attribute_gather/dovrik_node.h"
#include "xsi/host_frame.h"
#include "xsi/xsi.h"

namespace {

using quillmere::bench::copy_bytes;

using XSI::code;
using XSI::ULONG;
using XSI::MATH::CVector3f;
using Evaluate = XSI::CStatus (*)(XSI::ICENodeContext&);

// Every benchmark below gathers this many per-point entries through the single evaluation index 0.
constexpr ULONG kPoints = 1000000;
using quillmere::attribute_gather::kArray;
using quillmere::attribute_gather::kIds;


// A per-point 3D vector array attribute: 0 to 8 vectors per point, lengths from a fixed hash.
struct VectorArrays {
  // Every vector of every point, laid end to end in point order.
  std::vector<CVector3f> values;
  // kPoints + 1 entries starting at 0. Point p owns values[offsets[p]] up to values[offsets[p +
  // 1]].
  std::vector<ULONG> offsets;
  VectorArrays() {
    offsets.reserve(kPoints + 1);
    offsets.push_back(0);
    std::uint32_t h = 12345u;
    for (ULONG p = 0; p < kPoints; ++p) {
      // Steps the same integer sequence on every run, so the lengths never change. From 12345 the
      // first step gives (h >> 16) = 1337, so the first point has 5 vectors.
      h = h * 1664525u + 1013904223u;
      const ULONG n = (h >> 16) % 9u;
      for (ULONG k = 0; k < n; ++k) {
        // Each vector's components come from its index in the whole list, so any entry copied to
        // the wrong place changes the bytes compared after the run.
        const float f = static_cast<float>(values.size());
        values.emplace_back(f, -f, 0.5f * f);
      }
      offsets.push_back(static_cast<ULONG>(values.size()));
    }
  }
};

struct Floats {
  std::vector<float> values;
  Floats() {
    values.resize(kPoints);
    for (ULONG p = 0; p < kPoints; ++p) values[p] = 0.25f * static_cast<float>(p);
  }
};

// Built once, on the first call, outside any timed loop, and shared by the copy baseline and the
// node benchmark that compare the same data.
const VectorArrays& vector_arrays() {
  static const VectorArrays data;
  return data;
}

const Floats& floats() {
  static const Floats data;
  return data;
}

// Describes the attribute as the node's one input, holding kPoints entries. For an array
// structure, offsets gives each point's range in values. A single structure passes null.
XSI::host::InputPortData attribute_port(ULONG type, ULONG structure, const void* values,
                                        const ULONG* offsets) {
  XSI::host::InputPortData port;
  port.id = quillmere::attribute_gather::kAttribute;
  port.info = {type, structure, code(XSI::ContextType::PerPoint)};
  port.has_data = true;
  port.count = kPoints;
  port.values = values;
  port.offsets = offsets;
  return port;
}

// Evaluates `output` over the attribute into `column`, `state` iterations long.
void run_node(benchmark::State& state, const XSI::host::InputPortData& port, ULONG output,
              XSI::host::OutputColumn& column) {
  // The callback is looked up by library and symbol name, so the benchmark runs the built plug-in
  // itself.
  const Evaluate evaluate = quillmere::bench::node_callback("Dovrik.so", "Dovrik_Evaluate");
  // One index, 0, because the node's output here is a single array that holds all points.
  const ULONG index = 0;
  XSI::CValue user_data;
  XSI::host::EvaluationFrame frame;
  frame.evaluated_output = output;
  frame.inputs = &port;
  frame.input_count = 1;
  frame.output = &column;
  frame.indices = &index;
  frame.index_count = 1;
  frame.user_data = &user_data;
  for (auto _ : state) {
    // A fresh context each iteration over the same frame, so the output column and its storage
    // carry over from the last one.
    XSI::ICENodeContext context(frame);
    evaluate(context);
    // Makes the compiler treat memory as read and written here, so it cannot drop the node's
    // stores as unused.
    benchmark::ClobberMemory();
  }
}

void BM_CopyVectorArrayBytes(benchmark::State& state) {
  const VectorArrays& a = vector_arrays();
  copy_bytes(state, a.values.data(), a.values.size() * sizeof(CVector3f));
}

void BM_GatherVectorArrays(benchmark::State& state) {
  const VectorArrays& a = vector_arrays();
  const XSI::host::InputPortData port = attribute_port(
      code(XSI::DataType::Vector3), code(XSI::Structure::Array), a.values.data(),
      a.offsets.data());
  XSI::host::OutputColumn column(code(XSI::DataType::Vector3), code(XSI::Structure::Array), 1);
  run_node(state, port, kArray, column);
  const std::size_t bytes = a.values.size() * sizeof(CVector3f);
  // Checked once, after timing: the gathered array must hold every vector, in order, byte for
  // byte.
  if (column.size(0) != a.values.size() || std::memcmp(column.data(0), a.values.data(), bytes))
    state.SkipWithError("gathered vectors differ from the attribute");
  // Throughput counts only the payload bytes moved, so it can be compared directly with the
  // matching copy baseline.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_CopyOffsetBytes(benchmark::State& state) {
  const VectorArrays& a = vector_arrays();
  // Skips the leading 0 and compares the end offset of each point. Lengths 3, 0, 2 give offsets 0,
  // 3, 3, 5 and so the values 3, 3, 5.
  copy_bytes(state, a.offsets.data() + 1, kPoints * sizeof(ULONG));
}

void BM_OffsetsOfVectorArrays(benchmark::State& state) {
  const VectorArrays& a = vector_arrays();
  const XSI::host::InputPortData port = attribute_port(
      code(XSI::DataType::Vector3), code(XSI::Structure::Array), a.values.data(),
      a.offsets.data());
  XSI::host::OutputColumn column(code(XSI::DataType::Integer), code(XSI::Structure::Array), 1);
  // kIds writes one integer per point, which is checked below against the end offsets of the
  // attribute.
  run_node(state, port, kIds, column);
  const std::size_t bytes = kPoints * sizeof(ULONG);
  if (column.size(0) != kPoints || std::memcmp(column.data(0), a.offsets.data() + 1, bytes))
    state.SkipWithError("offsets differ from the attribute's");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_CopyFloatBytes(benchmark::State& state) {
  copy_bytes(state, floats().values.data(), kPoints * sizeof(float));
}

void BM_GatherFloats(benchmark::State& state) {
  const Floats& f = floats();
  const XSI::host::InputPortData port = attribute_port(
      code(XSI::DataType::Float), code(XSI::Structure::Single), f.values.data(), nullptr);
  XSI::host::OutputColumn column(code(XSI::DataType::Float), code(XSI::Structure::Array), 1);
  // The same kArray output as for vectors, here collecting one float per point into a single
  // array.
  run_node(state, port, kArray, column);
  const std::size_t bytes = kPoints * sizeof(float);
  if (column.size(0) != kPoints || std::memcmp(column.data(0), f.values.data(), bytes))
    state.SkipWithError("gathered floats differ from the attribute");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Each node benchmark is registered right after its plain-copy baseline, and all report in
// milliseconds.
BENCHMARK(BM_CopyVectorArrayBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatherVectorArrays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyOffsetBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OffsetsOfVectorArrays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFloatBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatherFloats)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
