// The stiffness node on 10,000 strands of 32 points (and the same 320,000 points cut into shorter
// and longer strands), 4 passes each, beside a plain copy of the inputs' bytes; the node also
// pinned to each SIMD instruction set its lane kernel runs on.
//
// Every strand is a slightly stretched arc whose segment frames follow its segments and whose
// rest rotations are the turns between neighbouring frames, tilted differently per strand. The
// node's callbacks run on a hand-built evaluation frame whose output columns are kept between
// iterations, so after the first one the resizes allocate nothing. Items are strands.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/support/lane_targets.h"
#include "bench/support/node_frame.h"
#include "nodes/stiffness/holvane_node.h"
#include "nodes/stiffness/rotation_ops.h"
#include "nodes/stiffness/strand_relaxation.h"
#include "nodes/stiffness/strand_relaxation_lanes.h"
#include "xsi/host_frame.h"
#include "xsi/xsi.h"

namespace {

namespace node_ports = quillmere::stiffness;

using quillmere::bench::array_port;
using quillmere::bench::constant_port;

using quillmere::Vec3f;
using quillmere::stiffness::Rotation;
using XSI::code;
using XSI::ULONG;
using XSI::MATH::CRotationf;
using XSI::MATH::CVector3f;
using Callback = XSI::CStatus (*)(XSI::ICENodeContext&);

// Split evenly into strands: 32 points per strand gives 10,000 strands, 8 gives 40,000 and 128
// gives 2,500; a count that does not divide 320,000 drops the leftover points.
constexpr ULONG kTotalPoints = 320000;
// Passes per relaxation, fed to the node's Iterations port and to the reference kernels alike, so
// their results can be compared bit for bit.
constexpr std::int32_t kIterations = 4;

struct Holvane {
  Callback begin = nullptr;
  Callback evaluate = nullptr;
};

// The function-local static opens the plug-in and looks up both symbols only on the first call;
// node_callback throws if either is missing, and that throw leaves the first benchmark that asks.
Holvane holvane() {
  static const Holvane callbacks = {
      quillmere::bench::node_callback("Holvane.so", "Holvane_BeginEvaluate"),
      quillmere::bench::node_callback("Holvane.so", "Holvane_Evaluate")};
  return callbacks;
}

// Each strand has `points` positions and factors and points - 1 lengths, current rotations and
// rest rotations; point_offsets and segment_offsets each hold count + 1 entries, so strand e spans
// [offsets[e], offsets[e + 1]).
struct Strands {
  ULONG count = 0;
  ULONG points = 0;
  std::vector<CVector3f> positions;
  std::vector<float> lengths;
  std::vector<CRotationf> current, local;
  std::vector<float> factors;
  std::vector<ULONG> point_offsets, segment_offsets;
  std::vector<ULONG> indices;

  // points_per_strand must be at least 2: set_items subtracts 2 from it in unsigned arithmetic.
  explicit Strands(ULONG points_per_strand)
      : count(kTotalPoints / points_per_strand), points(points_per_strand) {
    using namespace quillmere::stiffness;
    point_offsets.push_back(0);
    segment_offsets.push_back(0);
    for (ULONG e = 0; e < count; ++e) {
      // The tilt about x grows by 0.0001 rad per strand, so the last of 10,000 strands is tilted
      // by about 1 rad.
      const float tilt = 0.0001f * static_cast<float>(e);
      const Rotation base = Rotation::from_axis_angle({1.0f, 0.0f, 0.0f}, tilt);
      // Start points lie on a grid 100 strands wide in x: strand 250 starts at (50, 0, 2).
      Vec3f p{static_cast<float>(e % 100), 0.0f, static_cast<float>(e / 100)};
      Rotation previous;
      for (ULONG i = 0; i < points; ++i) {
        positions.emplace_back(p.x, p.y, p.z);
        factors.push_back(0.5f);
        // The last point has no outgoing segment, so a strand records points - 1 segments.
        if (i + 1 == points) break;
        // Segment i's frame is the strand's tilt composed with a turn of 0.05 * i about z, which
        // bends the strand into an arc.
        const Rotation frame = compose(
            base, Rotation::from_axis_angle({0.0f, 0.0f, 1.0f}, 0.05f * static_cast<float>(i)));
        // Each step is 1.05 along the frame's x axis while the rest length is 1, so every segment
        // starts 5% too long.
        p = p + 1.05f * rotated({1.0f, 0.0f, 0.0f}, quaternion_of(frame));
        lengths.push_back(1.0f);
        current.push_back(CRotationf(frame));
        // Segment 0 has no previous frame, so its rest rotation is the tilt composed with a 0.05
        // turn; later segments take the turn from the previous frame to this one.
        local.push_back(CRotationf(
            i == 0 ? compose(base, Rotation::from_axis_angle({0.0f, 0.0f, 1.0f}, 0.05f))
                   : relative_rotation(previous, frame)));
        // The default-constructed value of previous is never read, because segment 0 takes the
        // other branch.
        previous = frame;
      }
      point_offsets.push_back(static_cast<ULONG>(positions.size()));
      segment_offsets.push_back(static_cast<ULONG>(lengths.size()));
      indices.push_back(e);
    }
  }

  // Only the five arrays the node reads count; the offsets and indices are left out, so this sizes
  // the copy baseline.
  std::size_t input_bytes() const {
    return positions.size() * sizeof(CVector3f) + lengths.size() * sizeof(float) +
           (current.size() + local.size()) * sizeof(CRotationf) + factors.size() * sizeof(float);
  }
};


// Items are strands; "step" is the time per step (strands x passes x (points - 2) steps).
void set_items(benchmark::State& state, const Strands& s) {
  // With 10,000 strands of 32 points, "step" counts 10,000 x 4 x 30 = 1,200,000 steps per
  // iteration, and the inverted rate reports seconds per step.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.count));
  state.counters["strands"] = static_cast<double>(s.count);
  state.counters["step"] = benchmark::Counter(
      static_cast<double>(s.count) * kIterations * static_cast<double>(s.points - 2),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Copies the five input arrays back to back into one buffer per iteration, the cost of just moving
// the bytes the node reads.
void BM_CopyInputBytes(benchmark::State& state) {
  const Strands s(static_cast<ULONG>(state.range(0)));
  std::vector<unsigned char> out(s.input_bytes());
  for (auto _ : state) {
    unsigned char* o = out.data();
    const auto copy = [&o](const void* from, std::size_t bytes) {
      std::memcpy(o, from, bytes);
      o += bytes;
    };
    copy(s.positions.data(), s.positions.size() * sizeof(CVector3f));
    copy(s.lengths.data(), s.lengths.size() * sizeof(float));
    copy(s.current.data(), s.current.size() * sizeof(CRotationf));
    copy(s.local.data(), s.local.size() * sizeof(CRotationf));
    copy(s.factors.data(), s.factors.size() * sizeof(float));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Only the positions, at the start of the buffer, are checked after the timed loop.
  if (std::memcmp(out.data(), s.positions.data(), s.positions.size() * sizeof(CVector3f)) != 0) {
    state.SkipWithError("copy differs");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.input_bytes()));
  set_items(state, s);
}

// "Result", then "Orientation" from the thread's cache, as the host pulls them.
void run_node(benchmark::State& state, ULONG points_per_strand) {
  const Strands s(points_per_strand);
  const std::int32_t iterations = kIterations;
  // A 4-byte zero read by all four Boolean inputs, so no end is constrained or locked.
  const std::uint32_t no = 0;
  // Positions and factors are split by point offsets; lengths and both rotation inputs are split
  // by segment offsets, one entry fewer per strand.
  const XSI::host::InputPortData ports[] = {
      array_port(node_ports::kStrands, XSI::DataType::Vector3, s.count, s.positions.data(),
                 s.point_offsets.data()),
      array_port(node_ports::kLength, XSI::DataType::Float, s.count, s.lengths.data(),
                 s.segment_offsets.data()),
      array_port(node_ports::kCurrentOrientation, XSI::DataType::Rotation, s.count,
                 s.current.data(), s.segment_offsets.data()),
      array_port(node_ports::kLocalOrientation, XSI::DataType::Rotation, s.count, s.local.data(),
                 s.segment_offsets.data()),
      array_port(node_ports::kFactor, XSI::DataType::Float, s.count, s.factors.data(),
                 s.point_offsets.data()),
      constant_port(node_ports::kIterations, XSI::DataType::Integer, &iterations),
      constant_port(node_ports::kConstrainFirst, XSI::DataType::Boolean, &no),
      constant_port(node_ports::kConstrainLast, XSI::DataType::Boolean, &no),
      constant_port(node_ports::kLockFirst, XSI::DataType::Boolean, &no),
      constant_port(node_ports::kLockLast, XSI::DataType::Boolean, &no),
  };
  // One sub-array per strand, built outside the timed loop so every iteration writes into the same
  // columns.
  XSI::host::OutputColumn result(code(XSI::DataType::Vector3), code(XSI::Structure::Array),
                                 s.count);
  XSI::host::OutputColumn orientation(code(XSI::DataType::Rotation), code(XSI::Structure::Array),
                                      s.count);
  // Filled through the node's begin callback and released after the check through the release
  // function it carries, if any.
  XSI::CValue user_data;
  XSI::host::EvaluationFrame frame =
      quillmere::bench::node_frame(ports, s.indices.data(), s.count, user_data);
  // Begin runs once, untimed, on its own context before any evaluation.
  const Holvane node = holvane();
  {
    XSI::ICENodeContext context(frame);
    node.begin(context);
  }
  for (auto _ : state) {
    // Each iteration evaluates Result and then Orientation on the same frame, switching the
    // evaluated port and its column and building a new context for each call.
    frame.evaluated_output = node_ports::kResult;
    frame.output = &result;
    XSI::ICENodeContext result_context(frame);
    node.evaluate(result_context);
    frame.evaluated_output = node_ports::kOrientation;
    frame.output = &orientation;
    XSI::ICENodeContext orientation_context(frame);
    node.evaluate(orientation_context);
    benchmark::ClobberMemory();
  }

  // The last strand as the kernel computes it, bit for bit.
  using namespace quillmere::stiffness;
  // Rebuilds the last strand's inputs and relaxes them with relax_strand, using identity end
  // rotations and all flags off as the ports give, to compare with both output columns.
  const ULONG last = s.count - 1;
  std::vector<Vec3f> points;
  std::vector<Rotation> orientations, locals;
  for (ULONG i = s.point_offsets[last]; i < s.point_offsets[last + 1]; ++i) {
    points.push_back({s.positions[i].x, s.positions[i].y, s.positions[i].z});
  }
  for (ULONG i = s.segment_offsets[last]; i < s.segment_offsets[last + 1]; ++i) {
    orientations.push_back(s.current[i].GetValue());
    locals.push_back(s.local[i].GetValue());
  }
  RelaxScratch scratch;
  relax_strand(points, orientations,
               {{&s.lengths[s.segment_offsets[last]], s.points - 1}, locals,
                {&s.factors[s.point_offsets[last]], s.points}, Rotation{}, Rotation{}},
               {kIterations, false, false, false, false}, scratch);
  const auto* out = static_cast<const CVector3f*>(result.data(last));
  const auto* rot = static_cast<const CRotationf*>(orientation.data(last));
  // Result must hold `points` vectors and Orientation one rotation per segment before any value is
  // compared.
  bool same = result.size(last) == s.points && orientation.size(last) == orientations.size();
  for (ULONG i = 0; same && i < s.points; ++i) {
    same = out[i].x == points[i].x && out[i].y == points[i].y && out[i].z == points[i].z;
  }
  for (ULONG i = 0; same && i < orientation.size(last); ++i) {
    same = rot[i].GetValue() == orientations[i];
  }
  if (!same) state.SkipWithError("the node's strand differs from the kernel's");
  // Released after the comparison, since the check reads only the columns.
  if (const auto release = user_data.GetReleaseFunction()) release(static_cast<void*>(user_data));
  set_items(state, s);
}

void BM_HolvaneNode(benchmark::State& state) {
  // The argument is points per strand: 8, 32 or 128.
  run_node(state, static_cast<ULONG>(state.range(0)));
}

// The kernel alone, with the per-strand copies in and out that the callback makes.
void BM_RelaxStrandKernel(benchmark::State& state) {
  using namespace quillmere::stiffness;
  // The working vectors and scratch live outside the timed loop; every strand has the same length,
  // so after the first strand the resizes keep their size.
  const Strands s(static_cast<ULONG>(state.range(0)));
  std::vector<Vec3f> points;
  std::vector<Rotation> orientations, locals;
  RelaxScratch scratch;
  std::vector<CVector3f> out(s.positions.size());
  for (auto _ : state) {
    for (ULONG e = 0; e < s.count; ++e) {
      const ULONG first = s.point_offsets[e];
      const ULONG seg = s.segment_offsets[e];
      points.resize(s.points);
      for (ULONG i = 0; i < s.points; ++i) {
        const CVector3f& p = s.positions[first + i];
        points[i] = {p.x, p.y, p.z};
      }
      orientations.resize(s.points - 1);
      locals.resize(s.points - 1);
      for (ULONG i = 0; i + 1 < s.points; ++i) {
        orientations[i] = s.current[seg + i].GetValue();
        locals[i] = s.local[seg + i].GetValue();
      }
      relax_strand(points, orientations,
                   {{&s.lengths[seg], s.points - 1}, locals, {&s.factors[first], s.points},
                    Rotation{}, Rotation{}},
                   {kIterations, false, false, false, false}, scratch);
      // Writing each strand back into one output array mirrors the callback's copy out.
      for (ULONG i = 0; i < s.points; ++i) out[first + i] = {points[i].x, points[i].y, points[i].z};
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_items(state, s);
}

// The lane kernel alone on the same strands, with the copies of the orientations and rest
// rotations into value arrays that the callback makes.
void BM_RelaxStrandsLanes(benchmark::State& state) {
  using namespace quillmere::stiffness;
  const Strands s(static_cast<ULONG>(state.range(0)));
  // The rotations are converted into plain value arrays once per iteration for all strands, and
  // each LaneStrand then points into them at its segment offset.
  std::vector<Rotation> orientations(s.current.size()), locals(s.local.size());
  std::vector<CVector3f> out(s.positions.size());
  std::vector<LaneStrand> lanes(s.count);
  RelaxLaneScratch scratch;
  for (auto _ : state) {
    for (std::size_t i = 0; i < s.current.size(); ++i) {
      orientations[i] = s.current[i].GetValue();
      locals[i] = s.local[i].GetValue();
    }
    for (ULONG e = 0; e < s.count; ++e) {
      const ULONG first = s.point_offsets[e];
      const ULONG seg = s.segment_offsets[e];
      // Each lane strand reads its positions from s and writes to the same offsets in out, with
      // identity end rotations and the same settings as the other runs.
      lanes[e] = {quillmere::coordinates(&s.positions[first]), s.points,
                  quillmere::coordinates(&out[first]), &orientations[seg], s.points - 1,
                  &s.lengths[seg], &locals[seg], &s.factors[first], Rotation{}, Rotation{},
                  {kIterations, false, false, false, false}};
    }
    // One call relaxes every strand; the scratch is reused across iterations.
    relax_strands(lanes.data(), lanes.size(), scratch);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_items(state, s);
}

// The libm calls a step cannot start the next one without: the full turn's acos, the moving
// turn's sine and cosine, then the next segment's arc acos, sine and cosine, each fed by the one
// before (a floor no reordering of the bit-identical step can go below), and the same calls
// independent of each other (what they cost when nothing waits on them). Items are steps.
constexpr int kChainSteps = 1000;

void BM_StepLibmChain(benchmark::State& state) {
  // Starting near 1 keeps every acos argument in range: the update below keeps w between 0.9985
  // and 0.9995.
  float w = 0.9995f;
  for (auto _ : state) {
    for (int k = 0; k < kChainSteps; ++k) {
      const float full = 2.0f * std::acos(w) * 0.5f;
      const float moving = full * 0.5f / 2.0f;
      const float arc = std::acos(std::cos(moving) - 0.0001f);
      const float sin_arc = std::sin(arc), cos_arc = std::cos(arc);
      // The next w depends on every call of this step, so step k + 1 cannot start before step k
      // ends.
      w = 0.999f + 0.0004f * cos_arc + 0.0001f * std::sin(moving) * sin_arc;
    }
    benchmark::DoNotOptimize(w);
  }
  state.SetItemsProcessed(state.iterations() * kChainSteps);
}

void BM_StepLibmIndependent(benchmark::State& state) {
  float sum = 0.0f;
  for (auto _ : state) {
    for (int k = 0; k < kChainSteps; ++k) {
      // Each w depends only on k, so no call waits on another; over 1000 steps w falls by about
      // 0.0001, to near 0.9994.
      const float w = 0.9995f - 1e-7f * static_cast<float>(k);
      const float moving = std::acos(w) * 0.25f;
      const float arc = std::acos(w - 0.0001f);
      sum += std::sin(moving) + std::cos(moving) + std::sin(arc) + std::cos(arc);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kChainSteps);
}

BENCHMARK(BM_CopyInputBytes)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HolvaneNode)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelaxStrandKernel)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelaxStrandsLanes)->Arg(32)->Unit(benchmark::kMillisecond);
// Registered during static initialisation, before BENCHMARK_MAIN runs; the constant holds how many
// pinned copies of the 32-point node run were added.
const int kOnTargets = quillmere::bench::register_on_lane_targets(
    "BM_HolvaneNode/32", [](benchmark::State& state) { run_node(state, 32); });
BENCHMARK(BM_StepLibmChain);
BENCHMARK(BM_StepLibmIndependent);

}  // namespace

BENCHMARK_MAIN();
